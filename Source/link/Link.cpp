// The Link object: construction, the session's start and stop, the status,
// the message-thread update and the network thread's loop.

#include "link/Link.h"

#include "foundation/FileLog.h"
#include "link/LinkPeer.h"
#include "processor/LodestarProcessor.h"

#include <algorithm>
#include <optional>
#include <random>

namespace
{
// How long stop() sleeps after a bye was sent, to give it time to leave before the connections are
// cut.
constexpr int byeDrainMs = 50;
constexpr int idleWaitMs = 50;
constexpr int busyWaitMs = 2;

// Joins two 32-bit draws into one 64-bit id. A draw of 0 becomes 1, so the id is never 0.
uint64_t drawOwnId()
{
    std::random_device device;
    const uint64_t high = device();
    const uint64_t low = device();
    const uint64_t id = (high << 32) | (low & 0xffffffffu);
    return id != 0 ? id : 1;
}

// Covers the ids of all ranged parameters in their order, so adding, removing, renaming or moving
// one changes the text that is hashed. The ";" keeps the ids "ab", "c" apart from "a", "bc".
int64_t hashOfLayout (LodestarProcessor& processor)
{
    juce::String text;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            text << ranged->getParameterID() << ";";
    return text.hashCode64();
}
} // namespace

// Both arrays get one entry per parameter here, and parameterValueChanged() indexes them directly
// by parameter index.
Link::Link (LodestarProcessor& owner)
    : juce::Thread ("Orvo link"),
      processor (owner),
      paramValues ((size_t) owner.getParameters().size()),
      changedParams ((size_t) owner.getParameters().size()),
      ownId (drawOwnId()),
      clock ([] { return juce::Time::getMillisecondCounter(); }),
      layoutHashValue (hashOfLayout (owner))
{
}

Link::~Link()
{
    // Also runs when begin() was never called or the link is already stopped, so every step of
    // stop() must bear being repeated.
    stop();
}

void Link::setClock (Clock newClock)
{
    // Nothing locks the clock, so it may be replaced only while the network thread is stopped. A
    // null clock brings back the millisecond counter.
    jassert (! isThreadRunning());
    clock = newClock != nullptr ? std::move (newClock) : Clock ([] { return juce::Time::getMillisecondCounter(); });
}

void Link::setAddressFinder (AddressFinder finder)
{
    jassert (! isThreadRunning());
    addressFinder = std::move (finder);
}

//==============================================================================
void Link::begin (LinkStatus startStatus)
{
    // Cleared before listening starts, so changes left over from an earlier session aren't taken
    // for new ones.
    for (auto& flag : changedParams)
        flag.store (0);
    listenToParameters (true);

    newestStamp = 0;
    epoch = 0;
    {
        std::random_device device;
        const juce::uint32 drawn = device();
        // Draws of 0 and 1 both give 1, so a session id is never 0.
        sessionId = drawn > 1 ? drawn : 1;
    }

    // The starting point for later comparisons: update() sends the chord table only when it
    // differs from the one remembered here.
    rememberSentSound();
    sentChordTable = sendChordTable (processor);

    LodestarProcessor::magicTableFromVar (processor.linkMagicTable, false, {});

    running = true;
    setStatus (startStatus);

    if (! isThreadRunning())
    {
        // Must come before startThread(): set afterwards, it could overwrite the true that a
        // quickly ending run() stores.
        networkDone = false;
        startThread (juce::Thread::Priority::high);
    }
    startTimer (timerMs);
}

void Link::stop()
{
    releaseRoomLock();
    // The flags go down before the thread is told to end, so a pass still under way already sees a
    // link that is off.
    running = false;
    joining = false;
    mode = Mode::off;

    // notify() wakes the thread from its wait. Everything below takes apart state that run() uses,
    // so the thread has to be finished first.
    signalThreadShouldExit();
    notify();
    stopThread (stopThreadMs);
    (void) networkDone.load (std::memory_order_acquire);
    stopTimer();
    // Cancelled after the thread has ended, so the thread can't ask for another update behind it.
    cancelPendingUpdate();

    // The bye for direct sockets only; with a relay, run() has sent it on its way out. The
    // exchange clears the debt in both cases, so a second stop() sends none.
    if (byeOwed.exchange (false) && ! relayMode.load())
    {
        const juce::MemoryBlock bye ("B", 1);
        bool anySent = false;
        {
            const juce::ScopedLock sl (peersLock);
            for (auto& peer : peers)
                if (peer->authenticated.load() && ! peer->closing.load())
                    anySent = peer->send (bye) || anySent;
        }
        if (anySent)
            juce::Thread::sleep (byeDrainMs);
    }

    hostStopped = false;
    if (server != nullptr)
        server->stop();

    listenToParameters (false);

    // The peers are taken out under the lock and disconnected outside it, so a thread that waits
    // for peersLock can't hold up disconnect().
    std::vector<std::unique_ptr<Peer>> gone;
    {
        const juce::ScopedLock sl (peersLock);
        gone.swap (peers);
    }
    for (auto& peer : gone)
    {
        if (! peer->closing.load())
            releasePeerNotes (*peer);
        if (peer->connection != nullptr)
            peer->connection->disconnect();
    }
    gone.clear();
    server.reset();

    closeRelay();
    relayMode = false;
    resetRelayState();
    {
        const juce::ScopedLock sl (queueLock);
        messageQueue.clear();
        queuedBytes = 0;
    }

    resetProcessorLinkState();
    setStatus (LinkStatus::off);
}

void Link::resetProcessorLinkState()
{
    wrongAnswers = 0;
    for (auto& key : remoteNoteOn)
        key.store (false);
    ++remoteNoteChanges;
    LodestarProcessor::magicTableFromVar (processor.linkMagicTable, false, {});
    chordTableRequest = false;
    ++chordTableChanges;
    // A motionMs other than 0 means remote motion is in effect. Whoever changes it to 0, here or
    // in slowPass(), also zeroes the inputs; with no remote motion they keep their values.
    if (motionMs.exchange (0) != 0)
        for (auto& input : processor.motionInputs)
            input.store (0.0f);

    band = false;
    bandOnRequest = false;
    bandOffRequest = false;
    clearBandPlayers();
    hostPlayerId = 0;
    syncSource = 0;
    syncSequence = 0;
    remoteTempo = 0.0;
    remoteMeter = 0;
    processor.linkActive = false;
    processor.linkOwnClock = true;
    processor.linkMeterBeats = 4;
    processor.linkMeterUnit = 4;
}

void Link::listenToParameters (bool on)
{
    for (auto* parameter : processor.getParameters())
    {
        if (on)
            parameter->addListener (this);
        else
            parameter->removeListener (this);
    }
}

void Link::setStatus (LinkStatus newStatus)
{
    // The exchange lets only a real change reach the log, while changeCounter goes up on every
    // call. With a relay, a host and two peers, the status text is followed by " remote (host), 2
    // peer(s)".
    if (status.exchange (newStatus) != newStatus)
    {
        juce::String text = linkStatusLogText (newStatus);
        if (relayMode.load())
            text << " remote";
        const auto m = mode.load();
        if (m == Mode::host)
            text << " (host)";
        else if (m == Mode::join)
            text << " (join)";
        text << ", " << linkedPeerCount() << " peer(s)";
        FileLog::shared().write ("link", text);
    }
    ++changeCounter;
}

int Link::linkedPeerCount() const
{
    const juce::ScopedLock sl (peersLock);
    int count = 0;
    // Counts only peers that have authenticated and are neither closing nor replaced, so it can be
    // 0 while hasPeers() is true.
    for (const auto& peer : peers)
        if (peer->authenticated.load() && ! peer->closing.load() && ! peer->replaced.load())
            ++count;
    return count;
}

bool Link::hasPeers() const
{
    // Counts unanswered sockets too. That keeps run() from connecting a second time while the
    // first attempt is still open.
    const juce::ScopedLock sl (peersLock);
    return ! peers.empty();
}

void Link::parameterValueChanged (int parameterIndex, float newValue)
{
    // A change that came from a peer must not be recorded as a local one, or it would be sent
    // back.
    if (applyingRemote.load() || parameterIndex < 0 || (size_t) parameterIndex >= paramValues.size())
        return;
    // The value is stored before its flag, so a reader that sees the flag finds this value or a
    // newer one.
    paramValues[(size_t) parameterIndex].store (newValue);
    changedParams[(size_t) parameterIndex].store (1);
}

void Link::sendPanic()
{
    if (running.load())
        sendToPeers (juce::MemoryBlock ("Q", 1));
}

//==============================================================================
void Link::update()
{
    if (roomCodeReplaced.exchange (false) && mode.load() == Mode::host)
        claimRoomLock();

    // A band session publishes 0 here, whatever the number of linked peers.
    publishedPeerCount = running.load() && ! band.load() ? linkedPeerCount() : 0;

    updateBand();
    sendSoundChanges();

    if (running.load())
    {
        // Rebuilt on each update and compared as bytes with the last one sent, so an unchanged
        // table causes no traffic.
        auto table = sendChordTable (processor);
        if (table != sentChordTable)
        {
            sentChordTable = table;
            sendToPeers (table);
        }
    }
    // A request is answered even when the table hasn't changed. Remembering what was sent keeps
    // the next update from sending it again.
    if (chordTableRequest.exchange (false) && running.load())
    {
        sentChordTable = sendChordTable (processor);
        broadcast (sentChordTable, nullptr);
    }

    // Swapped out so the messages are handled without queueLock and new ones can be queued
    // meanwhile. queuedBytes is reset under the same lock, so it keeps matching the queue.
    std::deque<juce::MemoryBlock> queued;
    {
        const juce::ScopedLock sl (queueLock);
        queued.swap (messageQueue);
        queuedBytes = 0;
    }
    for (const auto& message : queued)
        handleQueuedMessage (message);

    // Looked at after the queue, so messages that arrived before the host stopped are still
    // applied. stop() leaves the status at off, which is why ended is set after it.
    if (hostStopped.exchange (false) && mode.load() == Mode::join)
    {
        stop();
        setStatus (LinkStatus::ended);
        return;
    }

    welcomeNewPeers();
}

void Link::welcomeNewPeers()
{
    const auto sendIfAny = [] (Peer& peer, const juce::MemoryBlock& message)
    {
        if (message.getSize() > 0)
            peer.send (message);
    };

    const auto anyNewPeer = [this]
    {
        const juce::ScopedLock sl (peersLock);
        return std::any_of (peers.begin(), peers.end(), [] (const auto& p) { return p->needsFullSync.load(); });
    };

    // The band catch-up takes the change and band players locks, so it is
    // built before the peers lock, which the network thread takes inside
    // the change lock.
    const bool banded = band.load();
    // Stays empty when no peer was waiting at the check, which the loop below tells apart from a
    // list without items.
    std::optional<std::vector<CatchUpItem>> catchUp;
    if (banded && anyNewPeer())
        catchUp = buildBandCatchUp();

    juce::MemoryBlock soundState; // built once, for every peer of this pass
    const juce::ScopedLock sl (peersLock);
    for (auto& peer : peers)
    {
        // Only read here; the exchange further down clears it. A peer skipped in between keeps its
        // flag and is found by the next update.
        if (! peer->needsFullSync.load())
            continue;
        if (banded && ! catchUp)
        {
            // Linked since the check: its turn comes with the next update.
            triggerAsyncUpdate();
            continue;
        }
        // Cleared before anything is sent, so a new request that arrives during the sending isn't
        // lost.
        if (! peer->needsFullSync.exchange (false) || peer->closing.load())
            continue;

        sendIfAny (*peer, sendBandState());
        if (banded)
        {
            bandCatchUp (*peer, *catchUp);
            continue;
        }

        if (soundState.isEmpty())
        {
            juce::MemoryBlock state;
            processor.getStateInformation (state);
            // The leading "S" marks the kind of message, and the processor's state follows it
            // unchanged.
            soundState.append ("S", 1);
            soundState.append (state.getData(), state.getSize());
        }
        sendIfAny (*peer, soundState);
        sendIfAny (*peer, sendStamp());
        sendIfAny (*peer, sendWheelHold());
        sendIfAny (*peer, sendControllerState());
        sendIfAny (*peer, sendChordTable (processor));
    }
}

//==============================================================================
void Link::run()
{
    while (! threadShouldExit())
    {
        // Waits 2 ms with a relay or any peer and 50 ms otherwise; notify() ends the wait early.
        wait (relayMode.load() || hasPeers() ? busyWaitMs : idleWaitMs);
        // Asked again because stop() wakes the wait, and no further pass should start after that.
        if (threadShouldExit())
            break;

        dropDeadPeers();

        const auto now = nowMs();
        if (relayMode.load())
        {
            pumpRelay();
            serviceDirectLinks();
        }
        else
        {
            keepAlive (now);
            watchHostAddress (now);
            const auto due = nextConnectMs.load();
            // A due time of 0 means connect at once; any other value holds the attempt back until
            // the clock has reached it.
            if (joining.load() && ! hasPeers() && (due == 0 || reachedTime (nowMs(), due)))
                connectToHost();
        }

        sendLocalNotes();

        const auto later = nowMs();
        if (later - lastSlowPassMs >= slowPassMs)
        {
            lastSlowPassMs = later;
            slowPass (later);
        }

        if (relayMode.load())
            sendRelayQueue();
    }

    // Only read here: stop() clears the flag once this thread has ended, and its own bye is kept
    // for sessions without a relay.
    if (byeOwed.load())
        sendRelayBye();
    closeRelay();
    // The last step of the thread. The release pairs with the acquire load in stop(), which then
    // sees everything this thread wrote.
    networkDone.store (true, std::memory_order_release);
}

void Link::slowPass (juce::uint32 now)
{
    sendParamChanges();

    // Ends remote motion after motionHoldMs without news. The exchange fails when a newer time was
    // stored since the load, so inputs that have just arrived aren't zeroed.
    auto motion = motionMs.load();
    if (motion != 0 && now - motion > motionHoldMs && motionMs.compare_exchange_strong (motion, 0))
        for (auto& input : processor.motionInputs)
            input.store (0.0f);

    sendBeatClock (now);

    if (running.load() && band.load() && now - lastBandPingMs >= bandPingIntervalMs && linkedPeerCount() > 0)
    {
        lastBandPingMs = now;
        sendBandPing (now);
    }
}

void Link::dropDeadPeers()
{
    // Closing peers are moved out under the lock but disconnected and destroyed after it, so other
    // threads can use the list meanwhile.
    std::vector<std::unique_ptr<Peer>> dead;
    {
        const juce::ScopedLock sl (peersLock);
        for (auto it = peers.begin(); it != peers.end();)
        {
            if ((*it)->closing.load())
            {
                dead.push_back (std::move (*it));
                it = peers.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }
    // With nothing removed, neither the counter nor the status is touched, which matters because
    // this runs on every pass.
    if (dead.empty())
        return;

    for (auto& peer : dead)
        if (peer->connection != nullptr)
            peer->connection->disconnect();
    dead.clear();

    ++changeCounter;
    // A host with nobody linked waits again, even while unanswered sockets
    // are still in the list.
    if (mode.load() == Mode::host && linkedPeerCount() == 0 && (! relayMode.load() || relaySocket != nullptr))
        setStatus (LinkStatus::waiting);
}
