// The handshake that admits a joiner with the room number, and the dispatch
// of every received payload by its kind letter.

#include "link/Link.h"

#include "link/LinkPeer.h"

#include <juce_cryptography/juce_cryptography.h>

#include <random>

namespace
{
// Kind letter, protocol version and layout hash: 13 bytes. The device id, when sent, starts at
// offset 13.
constexpr int helloFixedBytes = 1 + 4 + 8;
constexpr int wrongAnswerPollMs = 20;

juce::MemoryBlock kindOnly (uint8_t kind)
{
    return juce::MemoryBlock (&kind, 1);
}

// Kinds that are not handled on the receiving thread but stored by queueMessage for the async
// update.
bool isQueuedKind (uint8_t k) noexcept
{
    return k == LinkParams || k == LinkMacroState || k == LinkSoundInfo || k == LinkChordTable || k == LinkPanic
        || k == LinkWheelHold;
}

// Kinds that belong to one shared sound, which band mode does not have.
bool isSharedSoundKind (uint8_t k) noexcept
{
    return k == LinkStamp || k == LinkChordTable || k == LinkParams || k == LinkMacroState || k == LinkSoundState
        || k == LinkMotion || k == LinkSoundInfo || k == LinkWheelHold;
}
} // namespace

// Entry point for a received payload. Until the peer is authenticated everything goes to
// handleHandshake. After that a case either returns, which keeps the message on this machine, or
// breaks, which lets a host forward it to its other peers.
void Link::handleMessage (Peer& peer, const juce::MemoryBlock& payload, bool allowForward)
{
    if (payload.isEmpty())
        return;

    // At least 1, so a counter reading of 0 is not stored as the time.
    peer.lastHeard = juce::jmax (nowMs(), (juce::uint32) 1);

    const auto* bytes = static_cast<const uint8_t*> (payload.getData());
    const uint8_t k = bytes[0];
    if (! peer.authenticated.load())
    {
        handleHandshake (peer, k, payload);
        return;
    }

    switch (k)
    {
        case LinkKeepAlive:
            peer.keepAliveSeen = true;
            return;

        // Accepted only from the host. LinkPlayerGone needs 9 bytes: the kind and a 64-bit player
        // id.
        case LinkPlayerGone:
        case LinkBandState:
            if (isFromHost (peer))
            {
                if (k == LinkBandState)
                    applyBandState (payload);
                else if (payload.getSize() >= 9)
                    playerGone ((int64_t) juce::ByteOrder::littleEndianInt64 (bytes + 1));
            }
            return;

        case LinkBandEnvelope:
            if (! readBandEnvelope (peer, payload))
                return;
            break;

        case LinkSyncSource:
            queueSyncSource (payload);
            break;

        default:
            // Returning here keeps these kinds from being forwarded as well as from being applied.
            if (band.load() && isSharedSoundKind (k))
                return;

            if (k == LinkNotes)
            {
                readPeerNotes (payload, peer);
            }
            else if (k == LinkMotion)
            {
                readMotion (payload);
            }
            else if (k == LinkBye)
            {
                if (mode.load() == Mode::join)
                {
                    if (isFromHost (peer))
                    {
                        joining = false;
                        relayGaveUp = true;
                        // With this set, peerLost doesn't turn the host's deliberate goodbye into
                        // LinkStatus::lost when the connection ends.
                        hostStopped = true;
                        triggerAsyncUpdate();
                    }
                }
                else if (mode.load() == Mode::host)
                {
                    ++byes;
                    ++changeCounter;
                }
                return;
            }
            else if (k == LinkSoundState || k == LinkStamp)
            {
                // Only a host hands out its sound and stamp; never forwarded.
                if (isFromHost (peer))
                    queueMessage (payload);
                return;
            }
            else if (isQueuedKind (k))
            {
                queueMessage (payload);
            }
            break;
    }

    // Passing the peer as the exception keeps the message from going back to its sender. Messages
    // from relay peers are not forwarded.
    if (allowForward && mode.load() == Mode::host && peer.relayId == 0)
        broadcast (payload, &peer);
}

// The joiner sends LinkHello, the host replies with a random nonce, the joiner returns authAnswer
// over it, and the host sends LinkAccept or a refusal. The room number itself is not sent. The
// first half serves the host's side, the part after it the joiner's, chosen by peer.outgoing.
void Link::handleHandshake (Peer& peer, uint8_t kind, const juce::MemoryBlock& payload)
{
    const auto* bytes = static_cast<const uint8_t*> (payload.getData());
    const auto size = payload.getSize();

    if (! peer.outgoing)
    {
        if (kind == LinkHello)
        {
            // The size test comes first, so the version at bytes 1 to 4 and the hash at bytes 5 to
            // 12 are read only when present.
            if (size < (size_t) helloFixedBytes || (int) juce::ByteOrder::littleEndianInt (bytes + 1) != protocolVersion
                || (int64_t) juce::ByteOrder::littleEndianInt64 (bytes + 5) != layoutHash())
            {
                sendRefusal (peer, LinkStatus::wrongVersion);
                closeRefused (peer);
                return;
            }
            // The id is optional: a hello of 13 to 20 bytes is still accepted and leaves deviceId
            // unchanged.
            if (size >= (size_t) helloFixedBytes + 8)
                peer.deviceId = (int64_t) juce::ByteOrder::littleEndianInt64 (bytes + helloFixedBytes);

            std::random_device device;
            peer.nonce.setSize (nonceSize);
            for (int i = 0; i < nonceSize; ++i)
                static_cast<uint8_t*> (peer.nonce.getData())[i] = (uint8_t) (device() & 0xff);

            auto message = kindOnly (LinkNonce);
            message.append (peer.nonce.getData(), peer.nonce.getSize());
            peer.send (message);
        }
        else if (kind == LinkAnswer && ! peer.nonce.isEmpty())
        {
            const auto expected = authAnswer (peer.nonce.getData(), peer.nonce.getSize());
            // The payload holds at least its kind byte, so size - 1 can't wrap. A SHA-256 answer
            // makes it 33 bytes long, and the lengths must match before memcmp reads.
            const bool right = size - 1 == expected.getSize() && std::memcmp (bytes + 1, expected.getData(), expected.getSize()) == 0;
            // Each nonce serves for one answer, right or wrong; another try needs a new hello.
            peer.nonce.reset();

            if (! right)
            {
                // Spaces out the refusals on TCP connections. If the thread has to stop while
                // waiting, no refusal is sent and the answer isn't counted.
                if (peer.connection != nullptr && ! waitForWrongAnswerTurn())
                    return;
                sendRefusal (peer, LinkStatus::wrongCode);
                // Four wrong answers keep the room number; the fifth replaces it and starts the
                // count again. A right answer doesn't reset the count here.
                if (++wrongAnswers > 4)
                {
                    roomCode.set (randomRoomNumber());
                    roomCodeReplaced = true;
                    wrongAnswers = 0;
                    ++changeCounter;
                    triggerAsyncUpdate();
                }
                closeRefused (peer);
                return;
            }

            peer.authenticated = true;
            peer.send (kindOnly (LinkAccept));

            const auto device = peer.deviceId.load();
            // The same device has joined again, so its earlier connections are marked as replaced.
            // They are only flagged here, not closed. An id of 0 is left out, as it can't tell
            // devices apart.
            if (device != 0 && peer.connection != nullptr)
            {
                const juce::ScopedLock sl (peersLock);
                for (auto& other : peers)
                {
                    if (other.get() != &peer && other->connection != nullptr && ! other->closing.load()
                        && other->deviceId.load() == device)
                    {
                        other->replaced = true;
                        replacedPending = true;
                    }
                }
            }
            // Tells the relay that this member has been admitted.
            if (peer.relayId != 0)
            {
                const juce::ScopedLock sl (relayQueueLock);
                relayTexts.add ("{\"auth\":" + juce::String (peer.relayId) + "}");
            }

            peer.needsFullSync = true;
            setStatus (LinkStatus::linked);
            triggerAsyncUpdate();
        }
        return;
    }

    // On the relay every member reaches a joiner through its one host peer:
    // only the host's own letters answer the handshake.
    if (peer.relayId != 0 && currentRelaySender.load() != 1)
        return;

    if (kind == LinkNonce)
    {
        auto message = kindOnly (LinkAnswer);
        const auto answer = authAnswer (bytes + 1, size - 1);
        message.append (answer.getData(), answer.getSize());
        peer.send (message);
    }
    else if (kind == LinkAccept)
    {
        // The request is in place before anyone can see the link as linked.
        peer.authenticated = true;
        chordTableRequest = true;
        setStatus (LinkStatus::linked);
        triggerAsyncUpdate();
    }
    else if (kind == LinkRefusal && size >= 2)
    {
        joining = false;
        relayGaveUp = peer.relayId != 0;
        // Reads the reason letter written by sendRefusal: 'C' is a wrong code, any other letter a
        // wrong version.
        setStatus (bytes[1] == 'C' ? LinkStatus::wrongCode : LinkStatus::wrongVersion);
        peer.closing = true;
    }
}

// Hands out turns wrongAnswerSpacingMs apart, shared by all connections. With a spacing of S,
// three wrong answers arriving together at time T get T, T + S and T + 2S. False means the wait
// was cut short.
bool Link::waitForWrongAnswerTurn()
{
    juce::uint32 turn;
    {
        // The lock covers only the booking of a turn, so others can book theirs while this thread
        // waits.
        const std::lock_guard<std::mutex> guard (wrongAnswerMutex);
        const auto now = nowMs();
        turn = wrongAnswerGiven && ! reachedTime (now, nextWrongAnswerMs) ? nextWrongAnswerMs : now;
        nextWrongAnswerMs = turn + wrongAnswerSpacingMs;
        wrongAnswerGiven = true;
    }

    auto* thread = juce::Thread::getCurrentThread();
    while (! reachedTime (nowMs(), turn))
    {
        // A thread not started by JUCE has no Thread object to wait on or ask about exit, so it
        // gets false unless its turn has already come.
        if (thread == nullptr || thread->threadShouldExit())
            return false;
        thread->wait (wrongAnswerPollMs);
    }
    return true;
}

void Link::closeRefused (Peer& peer)
{
    // The refusal is in the send buffer: closing now still delivers it, and
    // a refused socket can't go on guessing with fresh nonces.
    if (peer.connection != nullptr)
        peer.connection->closeSocket();
}

// Starts the handshake from the joining side with 21 bytes. MemoryOutputStream writes
// little-endian integers, which is how handleHandshake reads them.
void Link::sendHello (Peer& peer)
{
    if (! peer.outgoing)
        return;
    juce::MemoryOutputStream out;
    out.writeByte ((char) LinkHello);
    out.writeInt (protocolVersion);
    out.writeInt64 (layoutHash());
    out.writeInt64 ((juce::int64) ownId);
    peer.send (out.getMemoryBlock());
}

void Link::sendRefusal (Peer& peer, LinkStatus reason)
{
    const char refusal[2] = { 'X', reason == LinkStatus::wrongCode ? 'C' : 'V' };
    peer.send (juce::MemoryBlock (refusal, 2));
}

// Releases what the peer held and updates the status. Only a link that was up becomes lost, so an
// earlier wrongCode or wrongVersion stays visible.
void Link::peerLost (Peer& peer)
{
    peer.closing = true;
    releasePeerNotes (peer);
    if (band.load())
        peerLeftBand (peer);
    ++changeCounter;
    if (mode.load() == Mode::join && status.load() == LinkStatus::linked && ! hostStopped.load())
        setStatus (LinkStatus::lost);
}

// SHA-256 over the nonce bytes followed by the room number in UTF-8, without a terminator. Both
// sides must join them in this order to get the same 32 bytes.
juce::MemoryBlock Link::authAnswer (const void* nonce, size_t size) const
{
    juce::MemoryBlock input (nonce, size);
    const auto code = roomCode.get();
    input.append (code.toRawUTF8(), code.getNumBytesAsUTF8());
    return juce::SHA256 (input).getRawData();
}

// On a TCP connection a joiner's peer is the host itself. On the relay one peer stands for all
// members, so the current sender has to be id 1. A host gets false for every peer.
bool Link::isFromHost (const Peer& peer) const
{
    return mode.load() == Mode::join && (peer.relayId == 0 || currentRelaySender.load() == 1);
}

void Link::queueMessage (const juce::MemoryBlock& payload)
{
    {
        const juce::ScopedLock sl (queueLock);
        // A message that would pass the byte limit is dropped whole, and those already queued
        // stay.
        if (queuedBytes + payload.getSize() > maxQueuedBytes)
            return;
        messageQueue.push_back (payload);
        queuedBytes += payload.getSize();
    }
    triggerAsyncUpdate();
}

//==============================================================================
void Link::broadcast (const juce::MemoryBlock& message, const Peer* except)
{
    if (message.isEmpty())
        return;

    if (relayMode.load())
    {
        if (linkedPeerCount() > 0)
            sendToRelay (0, message);
        return;
    }

    const juce::ScopedLock sl (peersLock);
    for (auto& peer : peers)
        if (peer.get() != except && peer->authenticated.load() && ! peer->closing.load())
            peer->send (message);
}

// For this player's own messages: in band mode they are wrapped with ownId, so receivers can tell
// whose they are.
void Link::sendToPeers (const juce::MemoryBlock& message)
{
    if (band.load())
        broadcast (wrapForBand ((int64_t) ownId, message), nullptr);
    else
        broadcast (message, nullptr);
}

// Puts 9 bytes in front, the envelope kind and the little-endian player id, so a 10-byte message
// becomes 19 bytes.
juce::MemoryBlock Link::wrapForBand (int64_t playerId, const juce::MemoryBlock& message)
{
    juce::MemoryOutputStream out;
    out.writeByte ((char) LinkBandEnvelope);
    out.writeInt64 (playerId);
    out.write (message.getData(), message.getSize());
    return out.getMemoryBlock();
}
