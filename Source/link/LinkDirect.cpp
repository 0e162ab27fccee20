// Direct data channels between relay members: one record per member, its
// signalling through the relay's text frames, and the handover that moves a
// member's frames from the relay to the channel without reordering them.

#include "link/Link.h"

#include "foundation/JsonGuard.h"

#include <algorithm>

namespace
{
constexpr juce::uint32 openLimitMs = 15000;
// How long a member whose channel failed stays on the relay before serviceDirectLinks tries again.
constexpr juce::uint32 cooldownMs = 60000;
constexpr int receivedPerPass = 256;
// 32 MiB for each member, counted in heldBytes.
constexpr uint64_t heldLimit = 32u * 1024u * 1024u;

bool contains (const std::vector<int>& ids, int id)
{
    return std::find (ids.begin(), ids.end(), id) != ids.end();
}
} // namespace

// Lists the members that should have a channel, or none while the relay or direct links are off. A
// joiner adds the host as id 1 and leaves itself out: with relayId 3 and relayPeerIds 2 and 3 the
// result is 1 and 2.
std::vector<int> Link::directTargets() const
{
    if (relayId == 0 || relaySocket == nullptr || ! directOn.load())
        return {};

    const juce::ScopedLock sl (relayQueueLock);
    if (mode.load() == Mode::host)
        return relayPeerIds;
    if (status.load() != LinkStatus::linked)
        return {};
    std::vector<int> targets { 1 };
    for (const int id : relayPeerIds)
        if (id != relayId)
            targets.push_back (id);
    return targets;
}

// Finds or creates the record and greets the member once per record. The peer itself stays null
// until startDirectPeer, so callers check for that.
Link::DirectRecord& Link::directPeerRecord (int id)
{
    auto& record = directRecords[id];
    if (! record.hiSent)
    {
        queueRelaySignal (id, "{\"t\":\"hi\"}");
        record.hiSent = true;
    }
    return record;
}

void Link::startDirectPeer (int id, DirectRecord& record)
{
    // The old peer is destroyed first; assigning the new one directly would have both alive while
    // the new one is built.
    record.peer.reset();
    record.peer = std::make_unique<DirectLink::Peer> (relayId, id, roomCode.get(), directStun.get());
    record.startMs = nowMs();
}

void Link::dropDirectPeer (int id, juce::uint32 cooldown)
{
    const auto found = directRecords.find (id);
    if (found == directRecords.end())
        return;

    // Taken out before the erase destroys the record. The frames already arrived, so they are
    // delivered below rather than lost with the channel, and by then handleRelayData finds no
    // record for this member.
    auto held = std::move (found->second.held);
    found->second.peer.reset();
    directRecords.erase (found);
    if (cooldown > 0)
        directCooldown[id] = nowMs() + cooldown;
    for (const auto& frame : held)
        handleRelayData (id, frame);
}

void Link::queueRelaySignal (int id, const juce::String& text)
{
    auto* signal = new juce::DynamicObject();
    // The var takes a counted reference to the object and frees it.
    const juce::var signalVar (signal);
    signal->setProperty ("signal", id);
    signal->setProperty ("data", text);
    const auto line = juce::JSON::toString (signalVar, true);
    const juce::ScopedLock sl (relayQueueLock);
    relayTexts.add (line);
}

// Starts or feeds the channel to one member. When one side's service pass queues "hi", the other
// side answers with its own "hi" if its record has not sent one, and starts its peer; that answer
// starts the first side's peer.
void Link::handleRelaySignal (int from, const juce::String& text)
{
    if (! contains (directTargets(), from))
        return;
    const auto message = parseJsonSafely (text);
    if (message.getDynamicObject() == nullptr)
        return;

    const auto t = message["t"].toString();
    if (const auto waiting = directCooldown.find (from); waiting != directCooldown.end())
    {
        // A "hi" ends the cooldown early, as the member is ready to try again; other signals
        // during it are ignored.
        if (! reachedTime (nowMs(), waiting->second) && t != "hi")
            return;
        directCooldown.erase (waiting);
    }

    if (t == "hi")
    {
        // The member started its side again: so does this one.
        if (const auto found = directRecords.find (from); found != directRecords.end() && found->second.peer != nullptr)
            dropDirectPeer (from, 0);
        // After a drop this is a new record, so a "hi" goes back and the member can start its side
        // too. Without a drop, hiSent keeps the greeting from being repeated.
        auto& record = directPeerRecord (from);
        startDirectPeer (from, record);
        return;
    }

    auto& record = directPeerRecord (from);
    if (record.peer == nullptr)
        startDirectPeer (from, record);
    // Only a failed offer or answer gives up the channel; other signals that are not accepted
    // leave it running.
    if (! record.peer->handleSignal (message) && (t == "offer" || t == "answer"))
        dropDirectPeer (from, cooldownMs);
}

// One pass over the channels: drops those of departed members, greets new ones, sends waiting
// signals, takes in received frames and then removes the failed. Ids are collected first and
// dropped after each loop, because dropDirectPeer erases from the map being walked.
void Link::serviceDirectLinks()
{
    const auto targets = directTargets();
    bool dropped = false;

    std::vector<int> gone;
    for (const auto& [id, record] : directRecords)
        if (! contains (targets, id))
            gone.push_back (id);
    for (const int id : gone)
    {
        dropDirectPeer (id, 0);
        dropped = true;
    }

    const auto now = nowMs();
    for (const int id : targets)
    {
        if (directRecords.count (id) > 0)
            continue;
        if (const auto waiting = directCooldown.find (id); waiting != directCooldown.end())
        {
            if (! reachedTime (now, waiting->second))
                continue;
            directCooldown.erase (waiting);
        }
        directPeerRecord (id);
    }

    std::vector<int> failed;
    int count = 0;
    for (auto& [id, record] : directRecords)
    {
        if (record.peer == nullptr)
            continue;
        for (const auto& text : record.peer->takeSignals())
            queueRelaySignal (id, text);

        const bool closed = record.peer->shared->closed.load();
        const bool open = record.peer->shared->open.load();
        // The limit applies only until the channel opens. The unsigned difference stays right when
        // the millisecond counter wraps.
        if (closed || (! open && now - record.startMs > openLimitMs))
        {
            failed.push_back (id);
            continue;
        }
        if (open && ! record.readySent)
        {
            record.readySent = true;
            // Sent once per record, through the relay, so it travels the same way as the relay
            // frames sent before it.
            sendToRelay (id, juce::MemoryBlock ("J", 1), true, true);
        }

        for (auto& message : record.peer->takeReceived (receivedPerPass))
        {
            // The first byte must be the id of the member this channel belongs to, so one member's
            // frames can't pass as another's; at least one byte has to follow it.
            if (message.getSize() < 2 || static_cast<const uint8_t*> (message.getData())[0] != id)
                continue;
            if (record.receiveDirect)
            {
                handleRelayData (id, message);
            }
            else if (record.heldBytes + message.getSize() <= heldLimit)
            {
                // Until releaseHeldDirectFrames switches receiveDirect on, frames wait here so
                // they don't overtake those still coming through the relay. A frame that would
                // exceed heldLimit is dropped.
                record.heldBytes += message.getSize();
                record.held.push_back (std::move (message));
            }
        }
        // A member counts as direct once both directions have moved over.
        if (record.sendDirect && record.receiveDirect)
            ++count;
    }

    for (const int id : failed)
    {
        dropDirectPeer (id, cooldownMs);
        ++directFailures;
        dropped = true;
    }
    if (directPeerCount.exchange (count) != count || dropped)
        ++changeCounter;
}

// Ends the holding for one member, if directReadyFrom names it, and replays the held frames in
// their order of arrival. Later frames then go straight through in serviceDirectLinks.
void Link::releaseHeldDirectFrames (int sender)
{
    if (directReadyFrom.load() != sender)
        return;
    directReadyFrom = 0;
    const auto found = directRecords.find (sender);
    if (found == directRecords.end())
        return;

    auto& record = found->second;
    record.receiveDirect = true;
    // Moved to a local first, so the record is already in its final state, empty and with
    // heldBytes at 0, while the frames are handled.
    auto held = std::move (record.held);
    record.held.clear();
    record.heldBytes = 0;
    for (const auto& frame : held)
        handleRelayData (sender, frame);
}
