#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "link/DirectLink.h"
#include "link/LinkEventFifo.h"
#include "link/LinkKind.h"
#include "link/LinkStatus.h"
#include "link/SharedText.h"
#include "platform/NamedLock.h"
#include "platform/WebSocket.h"

class LodestarProcessor;

// The network link of one processor: a room hosted or joined on the local
// network (TCP) or through the relay, its peers, and the note, sound and
// tempo exchange between the players. The processor makes it on first use
// and ends it first in its destructor.
//
// Threads: the message thread runs the mode operations, stop and update (a
// 100 ms timer and an async update); the network thread "Orvo link" runs the
// loop in run; each TCP peer has a reader thread "Orvo link peer"; a host has
// an accept thread "Orvo link server". The network side only queues what
// changes the sound; update applies it on the message thread. The audio
// thread reads running and muted and trades notes through the two FIFOs.
class Link : public juce::Thread,
             public juce::Timer,
             public juce::AsyncUpdater,
             public juce::AudioProcessorParameter::Listener
{
public:
    class Peer;
    class Server;

    enum class Mode : int { off = 0, host = 1, join = 2 };

    // Milliseconds, compared by unsigned difference. Tests replace it.
    using Clock = std::function<juce::uint32()>;

    static constexpr int LinkPort = 46969;
    static constexpr int portCount = 8;
    static constexpr int maxPeers = 8;
    static constexpr int protocolVersion = 3;
    static constexpr int nonceSize = 16;
    static constexpr int connectTimeoutMs = 2500;
    static constexpr juce::uint32 connectIntervalMs = 3000;
    static constexpr juce::uint32 keepAliveIntervalMs = 1000;
    static constexpr juce::uint32 silenceLimitMs = 6000;
    // A connection that has not finished the handshake by then is closed, so
    // idle sockets can't hold the peer places or a joiner's attempts.
    static constexpr juce::uint32 handshakeLimitMs = 10000;
    // Wrong room numbers are answered at most this often per host.
    static constexpr juce::uint32 wrongAnswerSpacingMs = 1000;
    static constexpr juce::uint32 addressCheckIntervalMs = 2000;
    static constexpr juce::uint32 slowPassMs = 15;
    static constexpr juce::uint32 motionHoldMs = 500;
    static constexpr juce::uint32 bandPingIntervalMs = 2000;
    static constexpr int stopThreadMs = 6000;
    static constexpr int timerMs = 100;
    static constexpr size_t maxQueuedBytes = 32u * 1024u * 1024u;

    explicit Link (LodestarProcessor& owner);
    ~Link() override;

    Link (const Link&) = delete;
    Link& operator= (const Link&) = delete;

    //==========================================================================
    // Session (message thread).

    // Starts a session once the mode and room are set.
    void begin (LinkStatus startStatus);
    // Ends any session; calling it again changes nothing but the status.
    void stop();
    // The message-thread work: applies queued messages, welcomes new peers,
    // ends a session whose host said bye.
    void update();
    // Writes the "link" log line when the status changes; always raises changeCounter.
    void setStatus (LinkStatus newStatus);
    // Peers authenticated, not closing and not replaced.
    int linkedPeerCount() const;
    // Sends the panic to every linked peer while running.
    void sendPanic();

    // Only while off: the clock every time rule reads.
    void setClock (Clock newClock);
    // Only while off: where localAddresses finds this machine's addresses.
    // Tests replace it.
    using AddressFinder = std::function<juce::Array<juce::IPAddress>()>;
    void setAddressFinder (AddressFinder finder);
    juce::uint32 nowMs() const { return clock(); }
    // now is at or past due, by unsigned difference.
    static bool reachedTime (juce::uint32 now, juce::uint32 due) noexcept { return (int32_t) (now - due) >= 0; }

    //==========================================================================
    // Rooms on the local network (message thread).

    // Listens on the first free port of 46969..46976 with the room number
    // given (six digits, not starting with 0) or a random one. False, with
    // status noPort and the mode off, when no port opens.
    bool startHost (const juce::String& wantedCode);
    // Keeps trying the comma-separated host addresses (each optionally with
    // ":port") in turn every 3000 ms until linked or refused.
    void joinLan (const juce::String& addressesText, const juce::String& code);

    // At most 3 of this machine's private IPv4 addresses, best first.
    juce::StringArray localAddresses() const;
    // The ranking behind localAddresses for a given list of found addresses.
    static juce::StringArray rankAddresses (const juce::Array<juce::IPAddress>& found, int port);

    // "Orvo-link-" and the code's lower-case letters and digits; empty when none.
    static juce::String roomLockName (const juce::String& code);
    void claimRoomLock();
    void releaseRoomLock();
    // True when another Link of this process or another process of this user
    // hosts that room on this machine.
    bool isRoomTakenHere (const juce::String& code) const;

    //==========================================================================
    // Messages.

    // Decides for a received payload: handshake, at once, queued, forwarded.
    void handleMessage (Peer& peer, const juce::MemoryBlock& payload, bool allowForward);
    void handleHandshake (Peer& peer, uint8_t kind, const juce::MemoryBlock& payload);
    void sendHello (Peer& peer);
    // reason LinkStatus::wrongCode sends "XC", anything else "XV".
    void sendRefusal (Peer& peer, LinkStatus reason);
    void peerLost (Peer& peer);
    int64_t layoutHash() const noexcept { return layoutHashValue; }
    juce::MemoryBlock authAnswer (const void* nonce, size_t size) const;

    // Sends the bytes unchanged to every linked peer but except.
    void broadcast (const juce::MemoryBlock& message, const Peer* except);
    // An own message to every linked peer, inside a band envelope in band mode.
    void sendToPeers (const juce::MemoryBlock& message);
    static juce::MemoryBlock wrapForBand (int64_t playerId, const juce::MemoryBlock& message);

    static juce::String randomRoomNumber();

    //==========================================================================
    // Hooks of the sound, note, band, relay and direct-channel exchange.

    void rememberSentSound();
    void sendSoundChanges();
    void sendParamChanges();
    juce::MemoryBlock sendStamp();
    juce::MemoryBlock sendChordTable (LodestarProcessor& source);
    void handleQueuedMessage (const juce::MemoryBlock& message);

    //==========================================================================
    // The shared sound (LinkSoundSync.cpp). Message thread unless noted.

    // A stamp orders sounds: epoch in the high half, session id in the low.
    static uint64_t makeStamp (juce::uint32 epochPart, juce::uint32 sessionPart) noexcept
    {
        return ((uint64_t) epochPart << 32) | sessionPart;
    }
    // The next epoch (held at 0xFFFFFFFF), the new stamp, every changed flag
    // cleared, and the 'V' message with every value. Caller holds changeLock.
    juce::MemoryBlock sendSoundInfo();
    // 'V' for any processor (own or a layer child) with the stamp given.
    static juce::MemoryBlock soundInfoMessage (LodestarProcessor& source, juce::uint32 epochPart,
                                               juce::uint32 sessionPart);
    // The chord table after the 'G': false, with nothing set, for a table
    // that is short, has a row of more than 8 or an offset beyond 36.
    static bool readChordTable (juce::InputStream& in, bool& magicOn, juce::var& table);
    // The macro-state JSON of a named custom sound; empty for anything else.
    juce::String macroStateText() const;
    // Makes a peer's named custom sound the current sound here.
    void adoptCustomSound (const juce::var& info);
    // A received 'V', read from just after its kind byte.
    void applySoundInfo (juce::MemoryInputStream& in);

    // Raised each time a received 'V' was applied.
    std::atomic<int> soundInfoChanges { 0 };

    void sendLocalNotes();
    void readPeerNotes (const juce::MemoryBlock& message, Peer& peer);
    // The valid events of a LinkNotes body from start on: a length byte
    // outside 1..3 or an event past the end stops the reading; an invalid
    // event is skipped alone.
    static void forEachNoteEvent (const juce::MemoryBlock& message, size_t start,
                                  const std::function<void (const uint8_t*, int)>& take);
    void releasePeerNotes (Peer& peer);
    juce::MemoryBlock sendControllerState();
    juce::MemoryBlock sendWheelHold();
    // A received 'W' and 'Q' (message thread).
    void applyWheelHold (const juce::MemoryBlock& message);
    void applyPanic();

    //==========================================================================
    // Band mode (LinkBand.cpp): every player keeps a sound of their own and
    // is heard through a layer child here. Message thread unless noted.

    // The page's choice; a running host switches the room with it.
    void setBand (bool on);
    // First step of every update: the processor's band flags, band requests,
    // tempo following, departed players, layers and their display names.
    void updateBand();
    // The at-once handler of 'F' (receiving thread): false rejects the
    // envelope, which is then not forwarded either.
    bool readBandEnvelope (Peer& peer, const juce::MemoryBlock& message);
    // A queued envelope, applied to its player's layer.
    void handleBandMessage (const juce::MemoryBlock& message);
    // 'E' from the host (receiving thread).
    void applyBandState (const juce::MemoryBlock& message);
    // Any thread: the player (0: everyone) has left; the sync source falls back.
    void playerGone (int64_t playerId);
    // A lost peer's player leaves the band (any thread, band on only).
    void peerLeftBand (Peer& peer);
    void clearBandPlayers();
    // Any thread: the player's layer slot, its record made (at most 16) or
    // marked present; -1 without a slot.
    int playerSlot (int64_t playerId);
    // The own sound, chord table and name to the room.
    void announceBandSound();

    // What a host sends a peer linked in band mode, built once per update
    // before the peers lock is taken: each message with the player it
    // speaks for (0 for the sync source, which goes to everyone).
    struct CatchUpItem
    {
        int64_t playerId = 0;
        juce::MemoryBlock message;
    };
    std::vector<CatchUpItem> buildBandCatchUp();
    void bandCatchUp (Peer& peer, const std::vector<CatchUpItem>& items);

    juce::MemoryBlock sendBandState();
    static juce::MemoryBlock playerNameMessage (const juce::String& name);
    // 'V' with a zero stamp for any processor, own or a layer child.
    static juce::MemoryBlock bandSoundInfo (LodestarProcessor& source);
    // CR, LF and TAB removed, trimmed, at most 30 characters; sent to the
    // band when it changed.
    void setPlayerName (const juce::String& text);
    // A moment picked (1), a take started (2, its name) or stopped (3).
    void share (int kind, const juce::String& text);
    // A top-level 'T' (receiving thread).
    void readMotion (const juce::MemoryBlock& message);

    // The band clock and round trips (network and receiving threads).
    void sendBeatClock (juce::uint32 now);
    void sendBandPing (juce::uint32 now);
    void applyBeatClock (int64_t playerId, const juce::MemoryBlock& envelope);
    void answerBandPing (const juce::MemoryBlock& envelope);
    void applyBandPong (int64_t playerId, const juce::MemoryBlock& envelope);
    juce::MemoryBlock sendSyncSource();
    // A queued 'Y' (message thread).
    void applySyncSource (const juce::MemoryBlock& message);

    //==========================================================================
    // Rooms through the relay (LinkRelay.cpp).

    // Message thread: a room hosted through the relay, with the code given
    // (or a new one) and a resume token kept only with a valid code.
    void hostRemote (const juce::String& code, const juce::String& token);
    // Message thread: false, with nothing changed, for an invite without a
    // valid code (only the part after its last "#" counts).
    bool joinRemote (const juce::String& invite, const juce::String& token);
    void setResumeToken (const juce::String& token);
    juce::String currentResumeToken() const;
    // The relay's WebSocket address: the central base in ws(s) form with
    // "/link"; empty when the central service is not configured.
    static juce::String relayUrl();
    // The relay frames of Link::run (network thread).
    void pumpRelay();
    void sendRelayQueue();
    void sendRelayBye();
    void closeRelay();
    void resetRelayState();
    // Any thread: one link message for the relay; false for an empty one or
    // while more than 32 MiB wait.
    bool sendToRelay (int target, const juce::MemoryBlock& message, bool exact = false, bool handover = false);
    // Network thread.
    void connectRelay();
    void handleRelayFrame (const juce::String& text);
    void handleRelayData (int sender, const juce::MemoryBlock& frame);
    void reassembleRelayData (int sender, const uint8_t* chunks, size_t size, Peer& peer);
    void relayClosed (int closeStatus);
    void retryAfter (juce::uint32 delayMs);
    juce::uint32 nextRetryDelay();
    std::vector<int> relayRecipients (int target, bool exact) const;
    void sendRelayFrame (const juce::MemoryBlock& frame, bool exact = false);
    // A message as chunk records of at most 49,152 bytes each.
    static void appendChunked (juce::MemoryBlock& chunks, const void* data, size_t size);
    // 'Z' and the raw deflate stream of the message.
    static juce::MemoryBlock compressForRelay (const juce::MemoryBlock& message);
    // The message inside a 'Z': empty unless it inflates to 1 byte .. 16 MiB.
    static juce::MemoryBlock inflateFromRelay (const void* data, size_t size);

    //==========================================================================
    // Direct data channels between relay members (LinkDirect.cpp), network
    // thread.

    // The members to keep direct links with: none unless joined to the
    // relay with "direct" on; a joiner's only once it is linked.
    std::vector<int> directTargets() const;
    struct DirectRecord
    {
        std::unique_ptr<DirectLink::Peer> peer; // none until the member's first signal
        juce::uint32 startMs = 0;
        bool hiSent = false, readySent = false;
        // Frames to the member go directly; frames from it are taken directly.
        bool sendDirect = false, receiveDirect = false;
        std::deque<juce::MemoryBlock> held; // direct frames before its marker
        uint64_t heldBytes = 0;
    };
    DirectRecord& directPeerRecord (int id);
    void startDirectPeer (int id, DirectRecord& record);
    // The record goes (its held frames handled as relay frames), with a
    // cooldown before the next attempt when cooldownMs is not 0.
    void dropDirectPeer (int id, juce::uint32 cooldownMs);
    void queueRelaySignal (int id, const juce::String& text);
    void handleRelaySignal (int from, const juce::String& text);
    void serviceDirectLinks();
    // After a handled relay frame: the member's marker came, so its held
    // direct frames follow in order.
    void releaseHeldDirectFrames (int sender);

    //==========================================================================
    // What the page sees and sets (LinkState.cpp). Message thread.

    // LinkState: the status, the room of the mode in force, band mode.
    juce::var stateJson() const;
    // A player id as the page writes it: lower-case hexadecimal without leading zeros.
    static juce::String hexId (int64_t id);
    // A band player's gain (not finite: 1; else held to 0..1) and audible
    // switch, and its layer's when it has one; an unknown id changes nothing.
    void setPlayerMix (int64_t playerId, float gain, bool audible);
    // While running in band mode: target (not 0) becomes the sync source
    // under a new sync sequence, and the room hears of it.
    void chooseSyncSource (int64_t target);
    // numerator 1..16 over 2, 4, 8 or 16; false, with nothing changed, otherwise.
    bool setOwnMeter (int numerator, int denominator);
    // A relay host opens its room to joiners; nothing otherwise.
    void openRelayRoom();

    //==========================================================================
    // juce::Thread, juce::Timer, juce::AsyncUpdater, parameter listener.

    void run() override;
    void timerCallback() override { update(); }
    void handleAsyncUpdate() override { update(); }
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    //==========================================================================
    // State. Everything shared between threads is atomic or guarded as noted.

    LodestarProcessor& processor;
    std::unique_ptr<Server> server; // only while hosting on the local network
    LinkEventFifo outgoingNotes;    // audio thread -> network thread
    LinkEventFifo incomingNotes;    // readers, network and message thread -> audio thread
    std::vector<std::atomic<float>> paramValues;
    std::vector<std::atomic<uint8_t>> changedParams;
    juce::String heldRoomLockName; // message thread
    std::unique_ptr<NamedLock> roomLock;

    std::vector<std::unique_ptr<Peer>> peers; // in the order they were added
    juce::CriticalSection peersLock;
    juce::CriticalSection queueLock;
    std::deque<juce::MemoryBlock> messageQueue; // queueLock
    size_t queuedBytes = 0;                     // queueLock

    std::atomic<Mode> mode { Mode::off };
    std::atomic<LinkStatus> status { LinkStatus::off };
    std::atomic<bool> running { false };
    std::atomic<bool> muted { false };
    std::atomic<bool> joining { false };
    std::atomic<int> changeCounter { 0 };
    std::atomic<int> wrongAnswers { 0 };
    std::atomic<juce::uint32> nextConnectMs { 0 };
    std::atomic<bool> applyingRemote { false };
    SharedText roomCode;
    // Set when the room number was drawn anew; update then moves the room lock.
    std::atomic<bool> roomCodeReplaced { false };
    juce::String sentSoundName, sentMacroText;
    int sentSoundGeneration = 0;
    std::atomic<uint64_t> newestStamp { 0 };
    juce::uint32 epoch = 0;
    std::atomic<juce::uint32> sessionId { 1 };
    juce::CriticalSection changeLock;
    std::atomic<bool> byeOwed { false };
    std::atomic<bool> hostStopped { false };
    std::atomic<int> byes { 0 };
    std::atomic<int> currentRelaySender { 0 };
    juce::StringArray hostAddresses; // message thread while off, then the network thread
    juce::String currentHostAddress; // hostAddressLock
    juce::CriticalSection hostAddressLock;
    int port = LinkPort;
    int nextHostIndex = 0;

    // The wheels the player holds (bits of the page's), own or received.
    std::atomic<int> wheelHoldMask { 0 };
    // Raised when a received mask was stored.
    std::atomic<int> wheelHoldChanges { 0 };

    // Remote keys as the page shows them (written by the audio block).
    std::array<std::atomic<bool>, 128> remoteNoteOn {};
    std::atomic<int> remoteNoteChanges { 0 };
    std::atomic<bool> notesReleased { false };
    // The last wheel positions played here or received for this sound.
    std::atomic<int> lastPitchBend { 8192 };
    std::atomic<int> lastModWheel { 0 };
    std::atomic<int> lastSlide { 0 };

    std::atomic<int> chordTableChanges { 0 };
    juce::MemoryBlock sentChordTable;
    std::atomic<bool> chordTableRequest { false };
    std::atomic<juce::uint32> motionMs { 0 };
    juce::uint32 keepAliveMs = 0, addressCheckMs = 0; // network thread
    SharedText publishedAddresses;
    std::atomic<bool> replacedPending { false };
    uint64_t ownId = 1;
    std::atomic<int> publishedPeerCount { 0 };

    // Band mode.
    std::atomic<bool> band { false };
    std::atomic<bool> bandWanted { false };
    std::atomic<bool> bandOnRequest { false };
    std::atomic<bool> bandOffRequest { false };
    std::atomic<int64_t> hostPlayerId { 0 };
    std::atomic<int64_t> syncSource { 0 };
    std::atomic<uint64_t> syncSequence { 0 };
    std::atomic<double> remoteTempo { 0.0 };
    std::atomic<int> remoteMeter { 0 };
    std::atomic<int> ownMeter { 404 };
    juce::uint32 lastBandPingMs = 0; // network thread
    juce::String ownPlayerName;       // message thread
    // What the last beat clock carried (network thread).
    juce::uint32 lastBeatSendMs = 0;
    double lastSentTempo = 0.0;
    int lastSentMeter = 0;
    // At most 32 ping answers a second, whichever threads the pings arrive on.
    std::mutex pongWindowMutex;
    juce::uint32 pongWindowStart = 0; // pongWindowMutex
    int pongsInWindow = 0;            // pongWindowMutex
    // The processor's peer beat clock record takes one writer at a time.
    std::mutex beatClockWriteMutex;

    // Another player heard from in band mode.
    struct BandPlayer
    {
        int64_t id = 0;
        int slot = -1; // layer 0..2, -1 none
        juce::String name, soundName;
        juce::uint32 lastHeard = 0, goneAt = 0, motionAt = 0; // 0 none
        float gain = 1.0f;
        bool audible = true;
        std::array<int, 5> rttSamples {};
        juce::uint32 lastPong = 0;
        int pongCount = 0;
        std::vector<float> pendingValues; // NaN: no value
        juce::String pendingSoundName;
        juce::MemoryBlock pendingChordTable;
    };
    static constexpr int maxBandPlayers = 16;
    std::vector<BandPlayer> bandPlayers; // bandPlayersLock
    juce::CriticalSection bandPlayersLock;

    // Relay.
    std::atomic<bool> relayMode { false };
    std::atomic<bool> relayGaveUp { false };
    std::unique_ptr<Platform::WebSocket> relaySocket; // network thread
    juce::String roomKey;
    juce::String resumeToken; // resumeTokenLock
    juce::CriticalSection resumeTokenLock;
    std::atomic<juce::uint32> roomOpenedMs { 0 };
    juce::StringArray relayTexts; // relayQueueLock
    juce::CriticalSection relayQueueLock;
    std::atomic<int> relayRttMs { 0 };
    // Link messages waiting for the relay, as chunk records per recipient.
    struct RelayRecord
    {
        int target = 0; // 0: every other member
        bool exact = false;
        bool handover = false;
        juce::MemoryBlock chunks;
        size_t sent = 0; // bytes of chunks already framed
    };
    std::deque<RelayRecord> relayQueue; // relayQueueLock
    uint64_t relayQueuedBytes = 0;      // relayQueueLock
    // Read by connectRelay; set on the message thread when a room starts.
    SharedText relayAddress;
    std::atomic<juce::uint32> nextRelayAttemptMs { 0 };
    std::atomic<int> directReadyFrom { 0 };
    // Network thread (and stop, once it has ended).
    int relayId = 0;
    std::vector<int> relayPeerIds; // written by the network thread under relayQueueLock
    juce::uint32 relayLostMs = 0;
    int relayBackoffStep = 0;
    int hostAwayTries = 0;
    double sendCredit = 0.0;
    juce::uint32 lastRefillMs = 0, secondStartMs = 0;
    int framesThisSecond = 0;
    std::map<int, juce::MemoryBlock> partialMessages;

    // Direct channels between relay members.
    std::atomic<bool> directOn { false };
    std::atomic<int> directPeerCount { 0 };
    std::atomic<int> directFailures { 0 };
    std::map<int, DirectRecord> directRecords;   // network thread
    std::map<int, juce::uint32> directCooldown; // network thread
    // The STUN server in webrtcbin's form, set when a relay room starts.
    SharedText directStun;

    //==========================================================================
    // The link's news for the editor's event pump, at rest until band
    // shares arrive: the latest item a band player shared ({"kind", "text",
    // "id", "who"}; void before any), under bandPlayersLock, and its change
    // counter.
    juce::var latestShare; // bandPlayersLock
    std::atomic<int> shareChanges { 0 };

private:
    // Network thread.
    void dropDeadPeers();
    void connectToHost();
    void keepAlive (juce::uint32 now);
    void watchHostAddress (juce::uint32 now);
    void slowPass (juce::uint32 now);
    bool hasPeers() const;

    // Appends a payload for update (dropped while the queue is full).
    void queueMessage (const juce::MemoryBlock& payload);
    void queueSyncSource (const juce::MemoryBlock& payload) { queueMessage (payload); }
    bool isFromHost (const Peer& peer) const;
    // Holds a wrong answer until its turn comes; false when the thread must exit.
    bool waitForWrongAnswerTurn();
    void closeRefused (Peer& peer);
    void listenToParameters (bool on);
    // Sound sync: the entries of a 'P' or 'V' from here to the end, and the
    // kinds of a queued message.
    void applyParamEntries (juce::MemoryInputStream& in, LodestarProcessor& target);
    // Every valid entry of a 'P' or 'V' from here on: index below count, value 0..1.
    static void forEachParamEntry (juce::MemoryInputStream& in, int count, const std::function<void (int, float)>& take);
    void applySoundState (const juce::MemoryBlock& message);
    void applyStamp (juce::MemoryInputStream& in);
    void applyChordTable (juce::MemoryInputStream& in);
    void applyStamped (uint8_t kind, juce::MemoryInputStream& in);
    void clearChangedParams();
    void resetProcessorLinkState();
    void welcomeNewPeers();
    // Band mode's parts (LinkBand.cpp).
    void applyToLayer (int64_t playerId, int slot, uint8_t kind, const juce::MemoryBlock& message);
    void keepPending (int64_t playerId, uint8_t kind, const juce::MemoryBlock& message);
    void applyPendingSound (int64_t playerId, LodestarProcessor& layer);
    void setPlayerSoundName (int64_t playerId, const juce::String& name);
    void followSyncSource();
    void syncSourceFallsBack();
    bool hasLeftBand (int64_t playerId) const;
    void removeDepartedPlayers();

    Clock clock;
    AddressFinder addressFinder;
    int64_t layoutHashValue = 0;
    // The network thread's last store, read after the stop: JUCE's threads
    // are detached, so the stop alone orders nothing for the sanitizer.
    std::atomic<bool> networkDone { true };
    juce::uint32 lastSlowPassMs = 0;
    std::mutex wrongAnswerMutex;
    juce::uint32 nextWrongAnswerMs = 0; // wrongAnswerMutex
    bool wrongAnswerGiven = false;      // wrongAnswerMutex
};
