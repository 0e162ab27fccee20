// Rooms through the relay: one WebSocket per member, link messages in chunk
// records behind a recipient byte, control in JSON text frames, a paced and
// batched send queue, and the retry rules of a connection that comes and goes.

#include "link/Link.h"

#include "foundation/JsonGuard.h"
#include "link/LinkPeer.h"
#include "link/LinkText.h"
#include "link/RoomCodes.h"
#include "services/ServiceEndpoints.h"

#include <array>
#include <cmath>
#include <limits>

namespace
{
// The longest payload of a single chunk; appendChunked cuts longer messages.
constexpr size_t chunkLimit = 49152;
// The top bit of a chunk header says that the same message goes on in the next chunk. The lower 31
// bits are the payload length.
constexpr juce::uint32 moreChunks = 0x80000000u;
constexpr size_t chunkHeaderBytes = 4;
// One recipient byte comes on top, so a full frame is 61440 bytes, exactly creditLimit.
constexpr size_t frameChunkBytes = 61439;
constexpr double creditLimit = 61440.0;
// About 262 bytes per millisecond, so credit refills from 0 to the limit in about 234 ms.
constexpr double creditPerMs = 262144.0 / 1000.0;
constexpr juce::uint32 refillMs = 10;
constexpr int framesPerSecond = 150;
constexpr uint64_t queueLimit = 32u * 1024u * 1024u;
constexpr size_t compressAbove = 4096;
constexpr size_t messageLimit = 16u * 1024u * 1024u;
constexpr size_t handshakeLimit = 4096;
// All senders' unfinished messages together: on a joiner every sender
// counts as the host, so the per-sender limit alone would allow 4 GiB.
constexpr size_t allPartialLimit = 32u * 1024u * 1024u;
// Bounds one pumpRelay pass, so a steady stream of messages cannot hold the thread there.
constexpr int receivesPerPass = 64;
// 60 polls of 100 ms each wait about six seconds for the reply.
constexpr int replyPolls = 60;
constexpr int replyPollMs = 100;
constexpr size_t replyLimit = 1024;
constexpr int textLimit = 16384;
constexpr int inflateReadBytes = 16384;
constexpr int maxRelayPeerIds = 16;
constexpr int closeRestart = 1012;
constexpr int closeHostAway = 4001;
constexpr juce::uint32 tooManyDelayMs = 30000;
constexpr juce::uint32 restartDelayMs = 500;
constexpr juce::uint32 restartCloseDelayMs = 300;
constexpr juce::uint32 hostAwayDelayMs = 1500;
constexpr juce::uint32 hostAwayLimitMs = 300000;
constexpr juce::uint32 nearLossMs = 120000;
constexpr juce::uint32 firstRetryMs = 1500;
constexpr int lastBackoffStep = 6;
constexpr std::array<juce::uint32, 6> hostAwayDelays { 2000, 3000, 5000, 8000, 12000, 20000 };
constexpr juce::uint32 laterHostAwayDelayMs = 30000;
constexpr int rttLimitMs = 60000;

// Members have the ids 2 to 255. Id 1 is the host, and 0 as a target means everyone.
bool isRelayId (int id)
{
    return id >= 2 && id <= 255;
}

// A JSON number (or numeric text) as an int, without the undefined cast of
// a double beyond int's range.
int intOf (const juce::var& value)
{
    if (value.isInt())
        return (int) value;
    if (value.isInt64())
        return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                                   (juce::int64) std::numeric_limits<int>::max(), (juce::int64) value);
    if (value.isDouble())
    {
        const double d = value;
        if (! std::isfinite (d))
            return 0;
        // Both int limits are exact as doubles, so the clamped value always fits; the cast then
        // cuts the fraction, 3.9 to 3.
        return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), d);
    }
    if (value.isString())
        return value.toString().getIntValue();
    return value.isBool() ? (bool) value : 0;
}

// Only a token of 16 to 64 lower-case hex digits is kept; anything else is none.
juce::String validToken (const juce::String& text)
{
    const auto token = text.trim().toLowerCase();
    if (token.length() < 16 || token.length() > 64 || ! token.containsOnly ("0123456789abcdef"))
        return {};
    return token;
}

// The time fields use 0 for "not set", so a clock reading of 0 is stored as 1.
juce::uint32 atLeastOne (juce::uint32 time)
{
    return juce::jmax (time, (juce::uint32) 1);
}
} // namespace

//==============================================================================
// Entering relay mode.

void Link::hostRemote (const juce::String& code, const juce::String& token)
{
    stop();

    auto room = normaliseInviteCode (code);
    const bool given = room.isNotEmpty();
    if (! given)
        room = newRoomCode();
    roomCode.set (room);
    // A token is taken only together with a usable code; a newly made room has nothing to resume.
    if (given)
        setResumeToken (validToken (token));
    relayAddress.set (relayUrl());
    directStun.set (DirectLink::stunUrlFor (ServiceEndpoints::stunServer()));

    mode = Mode::host;
    relayMode = true;
    // 0 means due at once, so the next pumpRelay call connects.
    nextRelayAttemptMs = 0;
    claimRoomLock();
    band = bandWanted.load();
    hostPlayerId = (int64_t) ownId;
    syncSource = (int64_t) ownId;
    syncSequence = 0;
    begin (LinkStatus::connecting);
}

// The invite is checked before stop(), so an unusable one returns false and leaves the running
// session as it is.
bool Link::joinRemote (const juce::String& invite, const juce::String& token)
{
    // An invite link ends in "#" and the code.
    const auto text = invite.containsChar ('#') ? invite.fromLastOccurrenceOf ("#", false, false) : invite;
    const auto room = normaliseInviteCode (text);
    if (room.isEmpty())
        return false;

    stop();
    roomCode.set (room);
    setResumeToken (validToken (token));
    relayAddress.set (relayUrl());
    directStun.set (DirectLink::stunUrlFor (ServiceEndpoints::stunServer()));
    mode = Mode::join;
    relayMode = true;
    nextRelayAttemptMs = 0;
    begin (LinkStatus::connecting);
    return true;
}

// Written and copied under the lock, because a juce::String must not be read on one thread while
// another assigns it.
void Link::setResumeToken (const juce::String& token)
{
    const juce::ScopedLock sl (resumeTokenLock);
    resumeToken = token;
}

juce::String Link::currentResumeToken() const
{
    const juce::ScopedLock sl (resumeTokenLock);
    return resumeToken;
}

// Makes the WebSocket address from the service base: trailing slashes go, https becomes wss, http
// becomes ws, and the path is added. An empty base gives an empty address, on which connectRelay
// gives up.
juce::String Link::relayUrl()
{
    auto base = ServiceEndpoints::centralBase();
    while (base.endsWithChar ('/'))
        base = base.dropLastCharacters (1);
    if (base.isEmpty())
        return {};
    if (base.startsWithIgnoreCase ("https://"))
        base = "wss://" + base.substring (8);
    else if (base.startsWithIgnoreCase ("http://"))
        base = "ws://" + base.substring (7);
    return base + "/link";
}

//==============================================================================
// Connecting.

void Link::pumpRelay()
{
    // Without a socket the pass only checks whether an attempt is due. After relayGaveUp is set
    // there is no further attempt until resetRelayState clears it.
    if (relaySocket == nullptr)
    {
        const auto due = nextRelayAttemptMs.load();
        if (! relayGaveUp.load() && (due == 0 || reachedTime (nowMs(), due)))
            connectRelay();
        return;
    }

    for (int i = 0; i < receivesPerPass && relaySocket != nullptr; ++i)
    {
        juce::MemoryBlock message;
        bool isText = false;
        // Polls without waiting: 0 means nothing has arrived, a negative result that the
        // connection has ended.
        const int got = relaySocket->receive (message, isText, 0);
        if (got == 0)
            return;
        if (got < 0)
        {
            // The close status is read before relayClosed runs, since that destroys the socket.
            relayClosed (relaySocket->closeStatus());
            return;
        }
        // Text carries the relay's control JSON. A binary frame starts with the sender's id, and
        // one with nothing behind that byte is dropped.
        if (isText)
            handleRelayFrame (LinkText::fromBytes (static_cast<const char*> (message.getData()), message.getSize()));
        else if (message.getSize() >= 2)
            handleRelayData (static_cast<const uint8_t*> (message.getData())[0], message);
    }
}

// Opens the socket, sends the request and waits for the reply, all on the calling thread. Success
// keeps the socket and resets the retry counters; otherwise the HTTP status or the reply's error
// decides between a later retry, a new room code and giving up.
void Link::connectRelay()
{
    const auto url = relayAddress.get();
    if (url.isEmpty())
    {
        relayGaveUp = true;
        setStatus (LinkStatus::offline);
        return;
    }
    // The key is kept across retries and derived again only after it was cleared, as happens when
    // the room code is replaced.
    if (roomKey.isEmpty())
        roomKey = deriveRoomKey (roomCode.get());

    int httpStatus = 0;
    auto socket = Platform::connectWebSocket (url, httpStatus);
    if (socket == nullptr)
    {
        if (httpStatus == 429)
        {
            retryAfter (tooManyDelayMs);
            setStatus (LinkStatus::tooMany);
        }
        else
        {
            retryAfter (nextRetryDelay());
            setStatus (httpStatus == 503 ? LinkStatus::busy : LinkStatus::offline);
        }
        return;
    }

    const bool hosting = mode.load() == Mode::host;
    const auto token = currentResumeToken();
    auto* request = new juce::DynamicObject();
    // The var holds a reference to the object, so it is freed on each way out.
    const juce::var requestVar (request);
    request->setProperty ("v", 1);
    request->setProperty ("role", hosting ? "host" : "join");
    request->setProperty ("room", roomKey);
    request->setProperty ("targets", true);
    if (hosting && band.load())
        request->setProperty ("band", true);
    if (token.isNotEmpty())
        request->setProperty ("token", token);
    const auto requestText = juce::JSON::toString (requestVar, true);

    juce::var reply;
    if (socket->send (requestText.toRawUTF8(), (juce::uint32) requestText.getNumBytesAsUTF8(), true))
    {
        for (int i = 0; i < replyPolls && ! threadShouldExit(); ++i)
        {
            juce::MemoryBlock message;
            bool isText = false;
            const int got = socket->receive (message, isText, replyPollMs);
            if (got == 0)
                continue;
            // Only the first message counts. A binary one, or one of 1024 bytes or more, leaves
            // the reply void, which ends in the offline retry at the bottom.
            if (got == 1 && isText && message.getSize() < replyLimit)
                reply = parseJsonSafely (LinkText::fromBytes (static_cast<const char*> (message.getData()), message.getSize()));
            break;
        }
    }

    const auto now = nowMs();
    // "ok" has to be a JSON boolean; a number or text there counts as a refusal.
    if (reply["ok"].isBool() && (bool) reply["ok"])
    {
        relaySocket = std::move (socket);
        relayBackoffStep = 0;
        hostAwayTries = 0;
        // A reply without a valid token clears the old one.
        setResumeToken (validToken (reply["token"].toString()));
        // Clamped to a byte, because sendRelayFrame writes it into the first byte of direct
        // frames.
        relayId = juce::jlimit (0, 255, intOf (reply["id"]));
        lastRefillMs = now;
        secondStartMs = now;
        framesThisSecond = 0;
        // Starts with full credit, so the first frames need not wait for a refill.
        sendCredit = creditLimit;

        // A host adds no peers here; they come with the relay's "joined" notices in
        // handleRelayFrame.
        if (hosting)
        {
            roomOpenedMs = atLeastOne (now);
            setStatus (linkedPeerCount() == 0 ? LinkStatus::waiting : LinkStatus::linked);
            return;
        }

        setStatus (LinkStatus::connecting);
        // A joiner has a single relay peer, the host with id 1, and opens the handshake itself.
        auto host = std::make_unique<Peer> (*this, true, 1);
        auto* hostPeer = host.get();
        {
            const juce::ScopedLock sl (peersLock);
            peers.push_back (std::move (host));
        }
        sendHello (*hostPeer);
        return;
    }

    socket->close();
    socket.reset();

    const auto error = reply["error"].toString();
    const bool hasToken = token.isNotEmpty();
    if (error == "taken" && hosting)
    {
        // Someone else holds the code: this room takes a new one at once.
        roomCode.set (newRoomCode());
        // Token and key belong to the old code, so the next attempt sends no token and derives a
        // new key.
        setResumeToken ({});
        roomKey.clear();
        roomCodeReplaced = true;
        ++changeCounter;
        nextRelayAttemptMs = 0;
        triggerAsyncUpdate();
    }
    else if (error == "no-room" && ! hosting && hasToken)
    {
        // The status goes last everywhere, so whoever sees it sees the rest.
        if (relayLostMs == 0)
            relayLostMs = atLeastOne (now);
        // A joiner with a token keeps trying for five minutes, counted from the loss of the
        // connection, before it reports hostGone.
        if (now - relayLostMs < hostAwayLimitMs)
        {
            // The first six tries wait 2, 3, 5, 8, 12 and 20 seconds and later ones 30, each with
            // the jitter from retryAfter on top.
            const auto delay = hostAwayTries < (int) hostAwayDelays.size() ? hostAwayDelays[(size_t) hostAwayTries]
                                                                           : laterHostAwayDelayMs;
            ++hostAwayTries;
            retryAfter (delay);
            setStatus (LinkStatus::hostAway);
        }
        else
        {
            relayGaveUp = true;
            setStatus (LinkStatus::hostGone);
        }
    }
    else if (error == "no-room" || error == "closed" || error == "full" || error == "bad" || error == "taken")
    {
        // These errors end the attempts. "no-room" arrives here only for a host or for a joiner
        // without a token, and "taken" only for a joiner; "bad" and "taken" are both shown as
        // lost.
        const auto reason = error == "no-room"  ? LinkStatus::noRoom
                            : error == "closed" ? LinkStatus::expired
                            : error == "full"   ? LinkStatus::full
                                                : LinkStatus::lost;
        relayGaveUp = true;
        setStatus (reason);
    }
    else if (error == "restart")
    {
        retryAfter (restartDelayMs);
        setStatus (LinkStatus::busy);
    }
    else
    {
        retryAfter (nextRetryDelay());
        setStatus (error == "busy" ? LinkStatus::busy : LinkStatus::offline);
    }
}

// Adds a random part of less than half the delay, so members cut off together do not all come back
// at once. A delay of 2000 gives 2000 to 2999 ms.
void Link::retryAfter (juce::uint32 delayMs)
{
    const int spread = (int) (delayMs / 2);
    // nextInt needs a bound above 0; a bound of 1 yields no jitter.
    const auto jitter = (juce::uint32) juce::Random::getSystemRandom().nextInt (spread < 2 ? 1 : spread);
    nextRelayAttemptMs = nowMs() + delayMs + jitter;
}

// Doubles from 1500 ms with each call. Within two minutes of a loss it stops at 6000 ms (1500,
// 3000, 6000, 6000); otherwise it goes on to 12000 and 24000 ms.
juce::uint32 Link::nextRetryDelay()
{
    relayBackoffStep = juce::jmin (relayBackoffStep + 1, lastBackoffStep);
    const auto now = nowMs();
    const int cap = relayLostMs != 0 && now - relayLostMs < nearLossMs ? 2 : 4;
    return firstRetryMs << juce::jmin (cap, relayBackoffStep - 1);
}

//==============================================================================
// Receiving.

void Link::handleRelayFrame (const juce::String& text)
{
    // Overlong text is dropped before it is parsed. After that, a ping, rtt, peers or signal entry
    // ends the handling of the frame, while "joined" and "left" can both take effect from one
    // frame.
    if (text.length() > textLimit)
        return;
    const auto parsed = parseJsonSafely (text);
    auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return;

    if (const auto& ping = object->getProperty ("ping"); ping.isInt() || ping.isInt64())
    {
        // Answered directly on the socket, past the queue and without using credit, with the
        // number echoed in 64 bits.
        const auto pong = "{\"pong\":" + juce::String ((juce::int64) ping) + "}";
        if (relaySocket != nullptr)
            relaySocket->send (pong.toRawUTF8(), (juce::uint32) pong.getNumBytesAsUTF8(), true);
        return;
    }
    if (const auto& rtt = object->getProperty ("rtt"); rtt.isInt() || rtt.isInt64() || rtt.isDouble())
    {
        // At least 1, so a reported time differs from the 0 that relayClosed sets.
        relayRttMs = juce::jlimit (1, rttLimitMs, intOf (rtt));
        return;
    }
    // The new list replaces the old one whole. Ids outside 2 to 255 are skipped and at most 16 are
    // kept.
    if (const auto* ids = object->getProperty ("peers").getArray())
    {
        std::vector<int> kept;
        for (const auto& value : *ids)
        {
            if ((int) kept.size() >= maxRelayPeerIds)
                break;
            if (const int id = intOf (value); isRelayId (id))
                kept.push_back (id);
        }
        const juce::ScopedLock sl (relayQueueLock);
        relayPeerIds.swap (kept);
        return;
    }
    if (object->hasProperty ("signal"))
    {
        handleRelaySignal (intOf (object->getProperty ("signal")), object->getProperty ("data").toString());
        return;
    }
    if (mode.load() != Mode::host)
        return;

    // A missing property reads as 0, which isRelayId refuses.
    if (const int joined = intOf (object->getProperty ("joined")); isRelayId (joined))
    {
        // A member that joins again replaces its old place rather than
        // adding a second one.
        Peer* previous = nullptr;
        {
            const juce::ScopedLock sl (peersLock);
            for (auto& peer : peers)
                if (peer->relayId == joined && ! peer->closing.load())
                    previous = peer.get();
        }
        if (previous != nullptr)
            peerLost (*previous);
        // Half a message from the old place must not be joined to the first chunk of the new one.
        partialMessages.erase (joined);
        auto fresh = std::make_unique<Peer> (*this, false, joined);
        const juce::ScopedLock sl (peersLock);
        peers.push_back (std::move (fresh));
    }
    if (const int left = intOf (object->getProperty ("left")); isRelayId (left))
    {
        partialMessages.erase (left);
        Peer* gone = nullptr;
        {
            const juce::ScopedLock sl (peersLock);
            for (auto& peer : peers)
                if (peer->relayId == left && ! peer->closing.load())
                    gone = peer.get();
        }
        // Only this thread deletes relay peers, so the pointer holds.
        if (gone != nullptr)
            peerLost (*gone);
    }
}

// On the host the sender byte has to match a live relay peer, or the frame is dropped. On a joiner
// every sender maps to the one host peer.
void Link::handleRelayData (int sender, const juce::MemoryBlock& frame)
{
    const bool joiner = mode.load() == Mode::join;
    Peer* found = nullptr;
    {
        const juce::ScopedLock sl (peersLock);
        for (auto& peer : peers)
            if (! peer->closing.load() && peer->relayId != 0 && (joiner || peer->relayId == sender))
                found = peer.get();
    }
    if (found == nullptr)
        return;

    reassembleRelayData (sender, static_cast<const uint8_t*> (frame.getData()) + 1, frame.getSize() - 1, *found);
    // Comes after the whole frame is read, because the frame may have held the marker that sets
    // directReadyFrom.
    releaseHeldDirectFrames (sender);
}

// Joins chunks per sender, so a message may span several frames while other senders' frames come
// in between. Each finished message is unpacked if needed and then handled before the next chunk
// is read.
void Link::reassembleRelayData (int sender, const uint8_t* chunks, size_t size, Peer& peer)
{
    const auto othersHold = [this, sender]
    {
        size_t total = 0;
        for (const auto& [id, partial] : partialMessages)
            if (id != sender)
                total += partial.getSize();
        return total;
    };

    size_t at = 0;
    while (size - at >= chunkHeaderBytes)
    {
        const auto header = juce::ByteOrder::littleEndianInt (chunks + at);
        at += chunkHeaderBytes;
        const size_t n = header & ~moreChunks;
        auto& partial = partialMessages[sender];
        // Looked up for each chunk, since a message handled earlier in the same frame may have
        // authenticated the peer.
        const size_t limit = peer.authenticated.load() ? messageLimit : handshakeLimit;
        // A length beyond the rest of the frame, or a total over either limit, drops the sender's
        // unfinished message together with the rest of the frame.
        if (n > size - at || partial.getSize() + n > limit || othersHold() + partial.getSize() + n > allPartialLimit)
        {
            partialMessages.erase (sender);
            return;
        }

        partial.append (chunks + at, n);
        at += n;
        if ((header & moreChunks) != 0)
            continue;

        juce::MemoryBlock message;
        // The swap leaves the stored partial empty, so the next chunk starts a new message
        // whichever way this one ends.
        message.swapWith (partial);
        if (message.isEmpty())
            continue;

        if (message[0] == (char) LinkCompressed)
        {
            // Before authentication compressed messages are skipped, because a few bytes can
            // inflate far beyond the handshake limit.
            if (! peer.authenticated.load())
                continue;
            message = inflateFromRelay (static_cast<const char*> (message.getData()) + 1, message.getSize() - 1);
            if (message.isEmpty())
                continue;
        }
        // The sender's marker that its later frames come directly. It counts only if a direct
        // record for the sender exists, and it is not passed to handleMessage.
        if (message.getSize() == 1 && message[0] == (char) LinkDirectReady)
        {
            if (directRecords.count (sender) > 0)
                directReadyFrom = sender;
            continue;
        }

        // Set before each call, because on a joiner the peer is the host whoever sent the message.
        currentRelaySender = sender;
        handleMessage (peer, message, true);
        // Once a joiner's host peer is closing, the rest of the frame is dropped.
        if (peer.closing.load() && mode.load() == Mode::join)
            return;
    }
}

// Reads raw deflate data, the format compressForRelay writes. An empty result makes the caller
// skip the message.
juce::MemoryBlock Link::inflateFromRelay (const void* data, size_t size)
{
    juce::MemoryInputStream source (data, size, false);
    juce::GZIPDecompressorInputStream in (&source, false, juce::GZIPDecompressorInputStream::deflateFormat);
    juce::MemoryBlock result;
    juce::HeapBlock<char> buffer ((size_t) inflateReadBytes);
    for (;;)
    {
        const int got = in.read (buffer.get(), inflateReadBytes);
        if (got <= 0)
            break;
        // Stops at the limit, so a small bomb never fills memory.
        if (result.getSize() + (size_t) got > messageLimit)
            return {};
        result.append (buffer.get(), (size_t) got);
    }
    return result;
}

// The wrapper's kind byte stays uncompressed in front. The whole message, its own kind byte
// included, is deflated behind it, so unpacking gives back a complete message.
juce::MemoryBlock Link::compressForRelay (const juce::MemoryBlock& message)
{
    juce::MemoryOutputStream out;
    out.writeByte ((char) LinkCompressed);
    {
        // The inner scope destroys the compressor before the stream is copied out, so all of its
        // bytes have been written by then.
        juce::GZIPCompressorOutputStream deflate (out, 6, juce::GZIPCompressorOutputStream::windowBitsRaw);
        deflate.write (message.getData(), message.getSize());
        deflate.flush();
    }
    return out.getMemoryBlock();
}

//==============================================================================
// Sending.

void Link::appendChunked (juce::MemoryBlock& chunks, const void* data, size_t size)
{
    // Appends to what the block holds. The stream may enlarge the block ahead of need and trims it
    // when destroyed, so the size is exact only after this method returns.
    juce::MemoryOutputStream out (chunks, true);
    const auto* bytes = static_cast<const char*> (data);
    size_t at = 0;
    // 100000 bytes become chunks of 49152, 49152 and 1696, the first two with moreChunks set. The
    // loop runs at least once, so empty data still gives one chunk of length 0.
    do
    {
        const auto n = juce::jmin (chunkLimit, size - at);
        const bool more = at + n < size;
        out.writeInt ((int) ((juce::uint32) n | (more ? moreChunks : 0u)));
        out.write (bytes + at, n);
        at += n;
    } while (at < size);
}

// Only queues the message for sendRelayQueue, so true means queued, not sent. A host's target is
// taken as given; a joiner's becomes 0, everyone, unless exact is set.
bool Link::sendToRelay (int target, const juce::MemoryBlock& message, bool exact, bool handover)
{
    if (message.isEmpty())
        return false;

    const auto kind = (uint8_t) message[0];
    const bool compress = message.getSize() > compressAbove
                          && (kind == LinkBandEnvelope || kind == LinkSoundState || kind == LinkSoundInfo);
    // Compressed before the lock is taken, so other threads can queue meanwhile.
    const auto payload = compress ? compressForRelay (message) : message;

    const auto m = mode.load();
    if (m == Mode::host)
        exact = true;
    else if (m == Mode::join && ! exact)
        target = 0;

    const juce::ScopedLock sl (relayQueueLock);
    // Checked before the message is added, so the last one accepted may carry the queue past 32
    // MiB.
    if (relayQueuedBytes > queueLimit)
        return false;

    // Messages in a row for the same target share a record and so can share a frame. A handover
    // gets a record to itself, so the end of that record marks the switch to the direct
    // connection.
    const bool startRecord = relayQueue.empty() || relayQueue.back().target != target || relayQueue.back().exact != exact
                             || relayQueue.back().handover || handover;
    if (startRecord)
        relayQueue.push_back ({ target, exact, handover, {} });

    auto& chunks = relayQueue.back().chunks;
    const auto before = chunks.getSize();
    appendChunked (chunks, payload.getData(), payload.getSize());
    relayQueuedBytes += chunks.getSize() - before;
    return true;
}

// Picks what credit and frame count allow while holding the queue lock, then sends without it, so
// a slow socket does not block threads that queue.
void Link::sendRelayQueue()
{
    if (relaySocket == nullptr)
        return;

    const auto now = nowMs();
    if (now - lastRefillMs >= refillMs)
    {
        // 100 ms since the last refill add about 26214 bytes, but the sum stops at 61440.
        sendCredit = juce::jmin (sendCredit + (double) (now - lastRefillMs) * creditPerMs, creditLimit);
        lastRefillMs = now;
    }
    if (now - secondStartMs >= 1000)
    {
        secondStartMs = now;
        framesThisSecond = 0;
    }

    struct Frame
    {
        juce::MemoryBlock bytes;
        bool exact = false;
        bool handoverDone = false;
    };
    juce::StringArray texts;
    std::vector<Frame> frames;
    {
        const juce::ScopedLock sl (relayQueueLock);
        texts.swapWith (relayTexts);
        // Any credit above 0 admits a whole frame, which may push it below 0; later frames then
        // wait until refills bring it back up. The count includes frames already sent this second.
        while (! relayQueue.empty() && sendCredit > 0.0 && (int) frames.size() + framesThisSecond < framesPerSecond)
        {
            auto& record = relayQueue.front();
            const auto* bytes = static_cast<const uint8_t*> (record.chunks.getData()) + record.sent;
            const auto size = record.chunks.getSize() - record.sent;

            // The first chunk always, then whole chunks while they fit.
            size_t taken = 0;
            while (taken < size)
            {
                const auto n = juce::ByteOrder::littleEndianInt (bytes + taken) & ~moreChunks;
                const auto whole = chunkHeaderBytes + n;
                // Two full chunks would take 98312 bytes, so each gets its own frame. A chunk is
                // never split between frames.
                if (taken > 0 && taken + whole > frameChunkBytes)
                    break;
                taken += whole;
            }

            juce::MemoryBlock frame;
            frame.setSize (taken + 1);
            static_cast<uint8_t*> (frame.getData())[0] = (uint8_t) record.target;
            frame.copyFrom (bytes, 1, taken);
            // The handover is done only with the frame that empties its record.
            frames.push_back ({ std::move (frame), record.exact, record.handover && taken == size });

            relayQueuedBytes -= taken;
            sendCredit -= (double) (taken + 1);
            // Remembers the position in the record, which may need several frames or passes.
            record.sent += taken;
            if (taken == size)
                relayQueue.pop_front();
        }
    }

    // Control texts go out before the data frames and use no credit.
    for (const auto& text : texts)
        relaySocket->send (text.toRawUTF8(), (juce::uint32) text.getNumBytesAsUTF8(), true);
    for (const auto& frame : frames)
    {
        sendRelayFrame (frame.bytes, frame.exact);
        if (! frame.handoverDone)
            continue;
        // The marker has left: from now on this member's frames go directly.
        const int target = static_cast<const uint8_t*> (frame.bytes.getData())[0];
        if (const auto found = directRecords.find (target); found != directRecords.end())
        {
            const auto* peer = found->second.peer.get();
            // If the direct connection is no longer open, the member stays on the relay.
            if (peer != nullptr && peer->shared->open.load() && ! peer->shared->closed.load())
                found->second.sendDirect = true;
        }
    }
}

void Link::sendRelayFrame (const juce::MemoryBlock& frame, bool exact)
{
    if (relaySocket == nullptr)
        return;
    const auto sendThroughRelay = [this] (const juce::MemoryBlock& bytes)
    {
        if (relaySocket->send (bytes.getData(), (juce::uint32) bytes.getSize(), false))
            ++framesThisSecond;
    };
    // Without direct records one send with the original target serves all recipients.
    if (directRecords.empty())
    {
        sendThroughRelay (frame);
        return;
    }

    // The first byte is rewritten for each recipient, so this works on a copy and leaves the
    // original frame as it was.
    auto copy = frame;
    auto* first = static_cast<uint8_t*> (copy.getData());
    std::vector<int> throughRelay;
    bool anyDirect = false;
    for (const int id : relayRecipients (first[0], exact))
    {
        const auto found = directRecords.find (id);
        if (found != directRecords.end() && found->second.sendDirect)
        {
            auto* peer = found->second.peer.get();
            // A direct frame starts with the sender's id, just as a binary frame received from the
            // relay does.
            first[0] = (uint8_t) relayId;
            if (peer != nullptr && peer->shared->open.load() && ! peer->shared->closed.load()
                && peer->send (copy.getData(), copy.getSize()))
            {
                anyDirect = true;
                continue;
            }
            // It does not go directly again for this record.
            found->second.sendDirect = false;
        }
        throughRelay.push_back (id);
    }

    // Nobody was reached directly, so the unchanged frame still serves the whole group with one
    // send.
    if (! anyDirect)
    {
        sendThroughRelay (frame);
        return;
    }
    // Some recipients already have the frame, and a send to 0 would deliver it to them twice. The
    // others are addressed one by one, each costing a frame of the per-second count.
    for (const int id : throughRelay)
    {
        first[0] = (uint8_t) id;
        sendThroughRelay (copy);
    }
}

std::vector<int> Link::relayRecipients (int target, bool exact) const
{
    const bool hosting = mode.load() == Mode::host;
    // A nonzero target on the host, or an exact one on a joiner, names a single recipient.
    if ((hosting && target != 0) || (! hosting && exact))
        return { target };

    const juce::ScopedLock sl (relayQueueLock);
    if (hosting)
        return relayPeerIds;
    // A joiner's group is the host and, once linked, the other members without itself.
    std::vector<int> recipients { 1 };
    if (status.load() == LinkStatus::linked)
        for (const int id : relayPeerIds)
            if (id != relayId)
                recipients.push_back (id);
    return recipients;
}

void Link::sendRelayBye()
{
    if (! relayMode.load() || relaySocket == nullptr || linkedPeerCount() == 0)
        return;
    // Recipient 0 (everyone), one chunk of length 1 that ends the message, "B".
    const uint8_t frame[6] = { 0, 1, 0, 0, 0, (uint8_t) LinkBye };
    // Goes straight to the socket, past the queue and its pacing.
    relaySocket->send (frame, sizeof (frame), false);
}

//==============================================================================
// Losing the connection.

void Link::relayClosed (int closeStatus)
{
    // Clears the socket and the direct records first, so nothing below can still send over them.
    closeRelay();
    relayRttMs = 0;

    std::vector<Peer*> lost;
    {
        const juce::ScopedLock sl (peersLock);
        for (auto& peer : peers)
        {
            if (peer->relayId != 0 && ! peer->closing.load())
            {
                // Marked under the lock and handled after it, so the note release and the band
                // code run without peersLock.
                peer->closing = true;
                lost.push_back (peer.get());
            }
        }
    }
    // The run loop deletes them, after this.
    for (auto* peer : lost)
    {
        releasePeerNotes (*peer);
        if (band.load())
            peerLeftBand (*peer);
    }

    {
        const juce::ScopedLock sl (relayQueueLock);
        // Emptied after the notes are released, since that step may queue messages for the
        // connection that is gone.
        relayQueue.clear();
        relayQueuedBytes = 0;
        relayTexts.clear();
    }

    // Starts the two-minute span of shorter retry delays and a joiner's five-minute wait for the
    // host.
    relayLostMs = atLeastOne (nowMs());
    ++changeCounter;
    ++remoteNoteChanges;

    if (relayGaveUp.load())
        return;

    const bool joiner = mode.load() == Mode::join;
    // The relay reports the host as away, so a joiner starts the list of waiting times from its
    // beginning.
    if (joiner && closeStatus == closeHostAway)
    {
        hostAwayTries = 0;
        retryAfter (hostAwayDelayMs);
        setStatus (LinkStatus::hostAway);
        return;
    }
    // Only a joiner that was linked shows lost; otherwise the status goes back to connecting.
    const auto next = joiner && status.load() == LinkStatus::linked ? LinkStatus::lost : LinkStatus::connecting;
    retryAfter (closeStatus == closeRestart    ? restartCloseDelayMs
                : closeStatus == closeHostAway ? hostAwayDelayMs
                                               : nextRetryDelay());
    setStatus (next);
}

// Drops what belongs to a single connection: the socket, half-received messages, member ids and
// direct records. The send queue, token and retry counters are left to relayClosed and
// resetRelayState.
void Link::closeRelay()
{
    if (relaySocket != nullptr)
    {
        relaySocket->close();
        relaySocket.reset();
    }
    partialMessages.clear();
    {
        const juce::ScopedLock sl (relayQueueLock);
        relayPeerIds.clear();
    }
    relayId = 0;
    directRecords.clear();
    directCooldown.clear();
    directPeerCount = 0;
    directReadyFrom = 0;
}

// Clears what outlives a single connection, so the next session does not inherit the old token,
// key, retry delays or queued messages.
void Link::resetRelayState()
{
    relayGaveUp = false;
    roomOpenedMs = 0;
    setResumeToken ({});
    roomKey.clear();
    relayLostMs = 0;
    relayBackoffStep = 0;
    hostAwayTries = 0;
    nextRelayAttemptMs = 0;
    const juce::ScopedLock sl (relayQueueLock);
    relayQueue.clear();
    relayQueuedBytes = 0;
    relayTexts.clear();
}
