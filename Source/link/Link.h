#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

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

    //===================================================================    std::array<std::atomic<bool>, 128> remoteNoteOn {};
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
    void resetProcessorLinkState();
    void welcomeNewPeers();

    Clock clock;
    int64_t layoutHashValue = 0;
    // The network thread's last store, read after the stop: JUCE's threads
    // are detached, so the stop alone orders nothing for the sanitizer.
    std::atomic<bool> networkDone { true };
    juce::uint32 lastSlowPassMs = 0;
    std::mutex wrongAnswerMutex;
    juce::uint32 nextWrongAnswerMs = 0; // wrongAnswerMutex
    bool wrongAnswerGiven = false;      // wrongAnswerMutex
};
