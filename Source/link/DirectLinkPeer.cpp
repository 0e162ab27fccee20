/*
 * Runs one WebRTC data connection to a remote member and carries the signalling that sets it up.
 * The constructor wires the connection's callbacks to a Shared object, where descriptions and
 * candidates wait as JSON lines and binary messages wait in a queue limited by bytes. Texts from
 * the remote member come back in through handleSignal(), which checks the mac of a description
 * before the connection gets it. Once the main channel is open, send() writes to it. The queues
 * and channel slots are guarded by the mutex in Shared, while open and closed are atomics that can
 * be read without it.
 */
#include "link/DirectLink.h"

#include "platform/WebRtcConnection.h"

namespace DirectLink
{
namespace
{
// The caller's Ptr keeps the object alive beyond this call; the var only adds a reference for as
// long as the text is made.
juce::String oneLine (const juce::DynamicObject::Ptr& object)
{
    return juce::JSON::toString (juce::var (object.get()), true);
}
} // namespace

//==============================================================================
void Peer::Shared::attach (std::shared_ptr<Platform::WebRtcChannel> channel)
{
    if (channel == nullptr)
        return;
    // The label picks the slot, and everything that isn't "motion" counts as the main channel.
    const bool motion = channel->label() == "motion";
    {
        std::lock_guard<std::mutex> guard (mutex);
        (motion ? motionChannel : mainChannel) = channel;
    }

    // Held weakly because the channel sits in a slot of this Shared: a strong pointer inside its
    // callbacks would stop either from being freed.
    std::weak_ptr<Shared> weak = weak_from_this();
    Platform::WebRtcChannel::Callbacks callbacks;
    // A motion channel that opens or closes leaves the peer's state alone, though its messages are
    // queued like those of the main one.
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
    channel->setCallbacks (std::move (callbacks));
}

void Peer::Shared::onBinary (const void* data, size_t size)
{
    std::lock_guard<std::mutex> guard (mutex);
    // Tested before anything is copied, so a message that doesn't fit costs no memory and leaves
    // the total as it was.
    if (receivedBytes + size > maxReceivedBytes)
        return;
    received.emplace_back (data, size);
    receivedBytes += size;
}

void Peer::Shared::queueSignal (const juce::String& text)
{
    std::lock_guard<std::mutex> guard (mutex);
    if (signals.size() < maxSignals)
        signals.push_back (text);
}

std::deque<juce::String> Peer::Shared::takeSignals()
{
    std::lock_guard<std::mutex> guard (mutex);
    // Hands over the whole queue in its order and leaves an empty one, so all 64 places are free
    // again.
    return std::exchange (signals, {});
}

std::deque<juce::MemoryBlock> Peer::Shared::takeReceived (size_t limit)
{
    std::deque<juce::MemoryBlock> taken;
    std::lock_guard<std::mutex> guard (mutex);
    // Stops at the limit and leaves the rest in order for the next call; a limit of 0 takes
    // nothing.
    while (! received.empty() && taken.size() < limit)
    {
        receivedBytes -= received.front().getSize();
        taken.push_back (std::move (received.front()));
        received.pop_front();
    }
    return taken;
}

//==============================================================================
Peer::Peer (int local, int remote, const juce::String& code)
    : shared (std::make_shared<Shared>()), localId (local), remoteId (remote), roomCode (code)
{
    Platform::WebRtcConnection::Config config;
    config.stunServer = stunServerFor (defaultIceServers());
    config.localAddresses = localAddresses();
    // The smaller id offers. With ids 3 and 7, member 3 sees 3 < 7 and offers, while member 7 sees
    // 7 < 3 fail and waits for the offer.
    config.offering = localId < remoteId;

    // Each callback holds the Shared, never the peer, which may go first.
    Platform::WebRtcConnection::Callbacks callbacks;
    callbacks.localDescription = [s = shared, local, remote, code] (const juce::String& type, const juce::String& sdp) {
        juce::DynamicObject::Ptr object (new juce::DynamicObject());
        object->setProperty ("t", type);
        object->setProperty ("sdp", sdp);
        const auto fingerprint = fingerprintOf (sdp);
        // The mac names this member as sender and the remote one as receiver; the other side must
        // check it with the same order.
        if (fingerprint.isNotEmpty())
            object->setProperty ("mac", signalMac (code, fingerprint, local, remote));
        s->queueSignal (oneLine (object));
    };
    callbacks.localCandidate = [s = shared] (const juce::String& candidate, int) {
        juce::DynamicObject::Ptr object (new juce::DynamicObject());
        object->setProperty ("t", "cand");
        // The prefix is added only when it is missing, so it never appears twice; the receiving
        // side strips one "a=".
        object->setProperty ("c", candidate.startsWith ("a=") ? candidate : "a=" + candidate);
        // Data only: one m-line, whose media id is "0".
        object->setProperty ("m", "0");
        s->queueSignal (oneLine (object));
    };
    callbacks.failedOrClosed = [s = shared] { s->closed = true; };
    callbacks.dataChannel = [s = shared] (std::shared_ptr<Platform::WebRtcChannel> channel) {
        s->attach (std::move (channel));
    };

    connection = Platform::WebRtcConnection::create (config, std::move (callbacks));
    // closed is the only sign of this failure, as a constructor returns nothing; handleSignal()
    // refuses everything from then on.
    if (connection == nullptr)
    {
        shared->closed = true;
        return;
    }
    // The answering member makes no channels of its own and gets them through the dataChannel
    // callback above.
    if (localId < remoteId)
    {
        shared->attach (connection->createDataChannel ("orvo", true, -1));
        shared->attach (connection->createDataChannel ("motion", false, 0));
    }
    connection->start();
}

Peer::~Peer()
{
    // The connection ends first. Callbacks may still hold the Shared after the peer is gone, so
    // the slots are emptied here instead of waiting for its destructor to let go of the channels.
    close();
    std::lock_guard<std::mutex> guard (shared->mutex);
    shared->mainChannel.reset();
    shared->motionChannel.reset();
}

bool Peer::handleSignal (const juce::var& signal)
{
    if (connection == nullptr || ! signal.isObject())
        return false;
    const auto t = signal["t"].toString();

    if (t == "offer" || t == "answer")
    {
        // Written so that equal ids refuse both kinds. The refusal leaves closed alone, unlike a
        // bad mac, which ends the peer.
        if (t == "offer" ? ! (remoteId < localId) : ! (remoteId > localId))
            return false;
        const auto sdp = signal["sdp"].toString();
        const auto fingerprint = fingerprintOf (sdp);
        const auto* mac = signal.getDynamicObject()->getProperties().getVarPointer ("mac");
        // A mac that isn't a string is refused before the comparison, so a number can't pass by
        // being converted to text.
        if (fingerprint.isEmpty() || mac == nullptr || ! mac->isString()
            || mac->toString() != signalMac (roomCode, fingerprint, remoteId, localId))
        {
            shared->closed = true;
            return false;
        }
        // Reached only with a matching mac. A description that the connection itself rejects ends
        // the peer as well.
        if (! connection->setRemoteDescription (t, sdp))
        {
            shared->closed = true;
            return false;
        }
        return true;
    }

    if (t == "cand")
    {
        auto candidate = signal["c"].toString();
        if (candidate.startsWith ("a="))
            candidate = candidate.substring (2);
        // A candidate of the one m-line; an empty one ends gathering and needs nothing here.
        if (candidate.startsWith ("candidate:"))
            connection->addRemoteCandidate (candidate, 0);
        return true;
    }
    return false;
}

bool Peer::send (const void* data, size_t size)
{
    // Copied under the lock and used outside it, so a slow send doesn't hold up callbacks that
    // need the mutex.
    std::shared_ptr<Platform::WebRtcChannel> channel;
    {
        std::lock_guard<std::mutex> guard (shared->mutex);
        channel = shared->mainChannel;
    }
    if (channel == nullptr || ! channel->isOpen() || channel->bufferedAmount() > maxBufferedBytes)
        return false;
    return channel->send (data, size);
}

void Peer::close()
{
    // Resetting the pointer makes a second call harmless and lets handleSignal() see that the
    // connection is gone. The channel slots stay filled until the destructor.
    if (connection != nullptr)
    {
        connection->close();
        connection.reset();
    }
    shared->closed = true;
}
} // namespace DirectLink
