// The direct peer on Platform::WebRtcConnection, its signalling texts and mac.

#include "link/DirectLink.h"

#include <juce_cryptography/juce_cryptography.h>

#include "platform/WebRtcConnection.h"

namespace
{
// Made on first use, so it is ready whatever order the program's static objects are built in.
std::mutex& addressesMutex()
{
    static std::mutex m;
    return m;
}

// The reference is guarded by addressesMutex(), which must be held for as long as the list is read
// or assigned.
juce::StringArray& localAddresses()
{
    static juce::StringArray addresses;
    return addresses;
}

// Takes over the object: the temporary var holds the only reference to a newly made one and
// deletes it on return, so callers must not touch the object afterwards.
juce::String oneLine (juce::DynamicObject* object)
{
    return juce::JSON::toString (juce::var (object), true);
}
} // namespace

//==============================================================================
juce::String DirectLink::stunUrlFor (const juce::String& stunSetting)
{
    const auto setting = stunSetting.trim();
    if (! setting.startsWithIgnoreCase ("stun:"))
        return {};
    auto rest = setting.substring (5);
    while (rest.startsWithChar ('/'))
        rest = rest.substring (1);
    // A host and a port only: anything that could add options or a path is no server.
    if (rest.isEmpty() || ! rest.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]"))
        return {};
    return "stun://" + rest;
}

void DirectLink::setLocalAddresses (const juce::StringArray& addresses)
{
    // Peers copy the list when they are constructed, so a change reaches only peers made later.
    const std::lock_guard<std::mutex> l (addressesMutex());
    localAddresses() = addresses;
}

juce::String DirectLink::signalMac (const juce::String& roomCode, const juce::String& fingerprint, int sender, int receiver)
{
    constexpr size_t block = 64;
    // HMAC needs a key of exactly one 64-byte hash block. A longer room code is replaced by its
    // 32-byte digest, and anything shorter than the block is filled up with zeros; a code of
    // exactly 64 bytes is used as it is.
    juce::MemoryBlock key (roomCode.toRawUTF8(), roomCode.getNumBytesAsUTF8());
    if (key.getSize() > block)
        key = juce::SHA256 (key).getRawData();
    key.setSize (block, true);

    // For sender 3 and receiver 7 the text ends in ":3>7". The direction is part of what is
    // hashed, so a mac made by 3 for 7 doesn't match one expected from 7 for 3.
    const auto text = juce::String (signalPrefix.data(), signalPrefix.size()) + fingerprint + ":" + juce::String (sender)
                      + ">" + juce::String (receiver);
    // The two padded keys of HMAC: inner is hashed with the text behind it, and that 32-byte
    // digest is put behind outer for the second hash.
    juce::MemoryBlock inner, outer;
    for (size_t i = 0; i < block; ++i)
    {
        const auto k = static_cast<const uint8_t*> (key.getData())[i];
        const uint8_t in = k ^ 0x36, out = k ^ 0x5c;
        inner.append (&in, 1);
        outer.append (&out, 1);
    }
    inner.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    outer.append (juce::SHA256 (inner).getRawData().getData(), 32);
    return juce::SHA256 (outer).toHexString();
}

juce::String DirectLink::fingerprintOf (const juce::String& sdp)
{
    // The first fingerprint line decides alone: when it is malformed the result is empty, even if
    // a later line would do.
    for (const auto& line : juce::StringArray::fromLines (sdp))
    {
        if (! line.startsWith ("a=fingerprint:"))
            continue;
        // Upper case gives both members the same mac text whichever case the description uses:
        // "a=fingerprint:sha-256 ab:cd" gives "AB:CD".
        const auto value = line.fromFirstOccurrenceOf (" ", false, false).trim().toUpperCase();
        juce::StringArray pairs;
        pairs.addTokens (value, ":", "");
        if (pairs.isEmpty())
            return {};
        // A doubled colon yields an empty token, which fails the length test like any other bad
        // pair.
        for (const auto& pair : pairs)
            if (pair.length() != 2 || ! pair.containsOnly ("0123456789ABCDEF"))
                return {};
        return value;
    }
    return {};
}

bool DirectLink::available()
{
    return Platform::WebRtcConnection::isAvailable();
}

//==============================================================================
void DirectLink::Peer::Shared::queueSignal (const juce::String& text)
{
    // Called from connection callbacks while takeSignals() may run on the link thread. When the
    // queue is full the new text is lost and the waiting ones keep their order.
    const std::lock_guard<std::mutex> l (mutex);
    if (signals.size() < maxSignals)
        signals.push_back (text);
}

void DirectLink::Peer::Shared::onBinary (const void* data, size_t size)
{
    const std::lock_guard<std::mutex> l (mutex);
    // The limit counts bytes, not messages, and may be reached exactly: with 10 bytes of room
    // left, 11 bytes are dropped and a later message of 10 still fits.
    if (receivedBytes + size > maxReceivedBytes)
        return;
    received.emplace_back (data, size);
    receivedBytes += size;
}

void DirectLink::Peer::Shared::attach (std::shared_ptr<Platform::WebRtcChannel> channel)
{
    if (channel == nullptr)
        return;
    // Any label other than "motion" lands in the main slot.
    const bool motion = channel->label() == "motion";
    {
        const std::lock_guard<std::mutex> l (mutex);
        (motion ? motionChannel : mainChannel) = channel;
    }

    // Shared owns the channel and the channel owns these callbacks, so a strong pointer here would
    // be a cycle that keeps both alive. weak_from_this() works only because the peer creates its
    // Shared with make_shared.
    std::weak_ptr<Shared> weak = weak_from_this();
    Platform::WebRtcChannel::Callbacks callbacks;
    // Only the main channel drives open and closed; losing the motion channel doesn't end the
    // peer. Messages from both channels go into the one received queue.
    if (! motion)
    {
        callbacks.opened = [weak] {
            if (auto self = weak.lock())
                self->open = true;
        };
        callbacks.closed = [weak] {
            if (auto self = weak.lock())
                self->closed = true;
        };
    }
    callbacks.binary = [weak] (const void* data, size_t size) {
        if (auto self = weak.lock())
            self->onBinary (data, size);
    };
    // Set after the lock is released, since onBinary() takes the same mutex and that mutex isn't
    // recursive.
    channel->setCallbacks (std::move (callbacks));
}

//==============================================================================
DirectLink::Peer::Peer (int local, int remote, const juce::String& code, const juce::String& stunUrl)
    : shared (std::make_shared<Shared>()), localId (local), remoteId (remote), roomCode (code)
{
    // Both members compare the same two ids from opposite sides, so exactly one of them offers:
    // between 3 and 7 it is 3. The ids must differ, or neither would.
    Platform::WebRtcConnection::Config config;
    config.stunServer = stunUrl;
    config.offering = localId < remoteId;
    {
        const std::lock_guard<std::mutex> l (addressesMutex());
        config.localAddresses = localAddresses();
    }

    // Each callback holds the Shared, never the peer, which may go first.
    Platform::WebRtcConnection::Callbacks callbacks;
    callbacks.localDescription = [s = shared, local, remote, code] (const juce::String& type, const juce::String& sdp) {
        auto* signal = new juce::DynamicObject();
        signal->setProperty ("t", type);
        signal->setProperty ("sdp", sdp);
        // A description without a fingerprint goes out without a mac, and handleSignal() on the
        // other side refuses it.
        if (const auto fingerprint = fingerprintOf (sdp); fingerprint.isNotEmpty())
            signal->setProperty ("mac", signalMac (code, fingerprint, local, remote));
        s->queueSignal (oneLine (signal));
    };
    callbacks.localCandidate = [s = shared] (const juce::String& candidate, int) {
        auto* signal = new juce::DynamicObject();
        signal->setProperty ("t", "cand");
        signal->setProperty ("c", "a=" + candidate);
        // Data only: one m-line, whose media id is "0".
        signal->setProperty ("m", "0");
        s->queueSignal (oneLine (signal));
    };
    callbacks.failedOrClosed = [s = shared] { s->closed = true; };
    callbacks.dataChannel = [s = shared] (std::shared_ptr<Platform::WebRtcChannel> channel) { s->attach (std::move (channel)); };

    connection = Platform::WebRtcConnection::create (config, std::move (callbacks));
    // The object still exists without a connection: handleSignal() and send() return false, and
    // closed tells the owner to drop it.
    if (connection == nullptr)
    {
        shared->closed = true;
        return;
    }
    if (localId < remoteId)
    {
        // Only the offering side creates channels; the other side receives them through the
        // dataChannel callback. Both are attached before start(), so their slots and callbacks are
        // in place by then. The main channel is required, while a missing motion channel is
        // ignored by attach().
        auto main = connection->createDataChannel ("orvo", true, -1);
        if (main == nullptr)
        {
            close();
            return;
        }
        shared->attach (std::move (main));
        shared->attach (connection->createDataChannel ("motion", false, 0));
    }
    connection->start();
}

DirectLink::Peer::~Peer()
{
    close();
}

bool DirectLink::Peer::handleSignal (const juce::var& message)
{
    if (connection == nullptr || message.getDynamicObject() == nullptr)
        return false;

    const auto t = message["t"].toString();
    if (t == "offer" || t == "answer")
    {
        const bool offer = t == "offer";
        // An offer is accepted only from the smaller id and an answer only from the larger. A
        // message from the wrong side is refused without closing the peer.
        if (offer ? remoteId >= localId : remoteId <= localId)
            return false;

        const auto sdp = message["sdp"].toString();
        const auto fingerprint = fingerprintOf (sdp);
        const auto* mac = message.getDynamicObject()->getProperties().getVarPointer ("mac");
        // The ids are swapped compared with the sender's call, because the remote member is the
        // sender here. The order of the tests matters: setRemoteDescription() is reached only
        // after the mac has matched.
        if (fingerprint.isEmpty() || mac == nullptr || ! mac->isString()
            || mac->toString() != signalMac (roomCode, fingerprint, remoteId, localId)
            || ! connection->setRemoteDescription (t, sdp))
        {
            shared->closed = true;
            return false;
        }
        return true;
    }

    if (t == "cand")
    {
        auto candidate = message["c"].toString();
        if (candidate.startsWith ("a="))
            candidate = candidate.substring (2);
        // A candidate of the one m-line; an empty one ends gathering and needs nothing here.
        if (candidate.startsWith ("candidate:"))
            connection->addRemoteCandidate (candidate, 0);
        return true;
    }
    return false;
}

bool DirectLink::Peer::send (const void* data, size_t size)
{
    // The copy keeps the channel alive during the send even if the slot is emptied meanwhile, and
    // the mutex isn't held while the channel works.
    std::shared_ptr<Platform::WebRtcChannel> channel;
    {
        const std::lock_guard<std::mutex> l (shared->mutex);
        channel = shared->mainChannel;
    }
    // The amount is checked before this message is added, so exactly 1 MiB still passes and the
    // buffer may end up above the limit by one message.
    if (channel == nullptr || shared->closed.load() || ! channel->isOpen() || channel->bufferedAmount() > maxBufferedBytes)
        return false;
    return channel->send (data, size);
}

void DirectLink::Peer::close()
{
    // May be called again, as the destructor does after an explicit close(): the connection is
    // gone by then and the rest only repeats. open keeps its value, so a finished peer is told by
    // closed.
    if (connection != nullptr)
    {
        connection->close();
        connection.reset();
    }
    {
        const std::lock_guard<std::mutex> l (shared->mutex);
        shared->mainChannel.reset();
        shared->motionChannel.reset();
    }
    shared->closed = true;
}

std::vector<juce::String> DirectLink::Peer::takeSignals()
{
    const std::lock_guard<std::mutex> l (shared->mutex);
    std::vector<juce::String> texts (shared->signals.begin(), shared->signals.end());
    shared->signals.clear();
    return texts;
}

std::vector<juce::MemoryBlock> DirectLink::Peer::takeReceived (int most)
{
    const std::lock_guard<std::mutex> l (shared->mutex);
    std::vector<juce::MemoryBlock> messages;
    while (! shared->received.empty() && (int) messages.size() < most)
    {
        // The size is read before the move, which empties the block. Taking it off the total gives
        // onBinary() room for new messages.
        shared->receivedBytes -= shared->received.front().getSize();
        messages.push_back (std::move (shared->received.front()));
        shared->received.pop_front();
    }
    return messages;
}
