// Band mode: every player keeps a sound of their own and is heard through a
// layer child here; their traffic travels in envelopes that name them. Also
// the band clock, the sync source, round trips and remote motion.

#include "link/Link.h"

#include "foundation/JsonGuard.h"
#include "link/LinkPeer.h"
#include "link/LinkText.h"
#include "processor/LodestarProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace
{
// How long a departed player's entry is kept, with its slot unless another player takes it, so
// that a short drop-out returns to the same layer. removeDepartedPlayers erases it afterwards.
constexpr juce::uint32 goneLimitMs = 20000;
constexpr int nameLength = 30;
constexpr int shareLength = 200;
constexpr int soundNameLength = 60;
// Players beyond these slots stay in the list with slot -1: their notes are dropped, and their
// sound waits in the pending fields until a slot comes free.
constexpr int layerSlots = 3;
constexpr size_t envelopeBytes = 10;  // 'F', the player id, the inner kind
constexpr size_t bandStateBytes = 10;
constexpr size_t playerGoneBytes = 9;
// The longest valid chord table inside an envelope: 9 + 'G' + flag + 12 x 9.
constexpr size_t pendingTableBytes = 119;
// The envelope's 10 bytes plus the table's flag byte. An empty pending block falls below this and
// is skipped.
constexpr size_t pendingTableMinBytes = 11;
constexpr juce::int64 stampBytes = 8;
constexpr int motionValues = 15;
constexpr juce::uint32 beatResendMs = 250;
// 10 envelope bytes, two doubles (beat, tempo) and two meter bytes: 10 + 8 + 8 + 1 + 1.
constexpr size_t beatClockBytes = 28;
constexpr size_t pingBytes = 14;
// 10 envelope bytes, the pinger's id (8) and its echoed time (4). A ping carries the time alone,
// hence 14.
constexpr size_t pongBytes = 22;
constexpr juce::uint32 pongWindowMs = 1000;
constexpr int pongsPerWindow = 32;
constexpr juce::uint32 rttLimitMs = 5000;
// Kind byte, the sequence as two 32-bit halves, then the chosen player's id: 1 + 4 + 4 + 8.
constexpr size_t syncSourceBytes = 17;
constexpr double lowestTempo = 20.0;
constexpr double highestTempo = 999.0;
constexpr double beatLimit = 1.0e9;
// Compared with the parameter's 0..1 value, not with beats per minute.
constexpr float tempoTolerance = 1.0e-5f;

const uint8_t* bytesOf (const juce::MemoryBlock& message)
{
    return static_cast<const uint8_t*> (message.getData());
}

// Little-endian to match writeInt64 of the JUCE output stream, whatever the machine's own byte
// order.
int64_t readId (const uint8_t* at)
{
    return (int64_t) juce::ByteOrder::littleEndianInt64 (at);
}

// Time fields such as goneAt and motionAt use 0 for "not set", so a clock reading of exactly 0 is
// stored as 1.
juce::uint32 atLeastOne (juce::uint32 time)
{
    return juce::jmax (time, (juce::uint32) 1);
}

// Meters are packed into one int as numerator * 100 + denominator, so 7/8 is 708. These limits
// keep the denominator below 100, which unpacking by / 100 and % 100 relies on.
bool isValidMeter (int numerator, int denominator)
{
    return numerator >= 1 && numerator <= 16
        && (denominator == 2 || denominator == 4 || denominator == 8 || denominator == 16);
}

// The body of an envelope's inner message, from just after its kind byte.
struct InnerBody : juce::MemoryInputStream
{
    // The stream reads the message's own memory without a copy, so the message must outlive it.
    // Setting the position past the end stops at the end, so a short message simply has nothing
    // left to read.
    explicit InnerBody (const juce::MemoryBlock& message) : juce::MemoryInputStream (message, false)
    {
        setPosition ((juce::int64) envelopeBytes);
    }
};

// A sound's name as a layer shows it: trimmed, at most 60 characters.
juce::String soundNameOf (const juce::var& info)
{
    return info["name"].toString().trim().substring (0, soundNameLength);
}

bool isJsonObject (const juce::var& value)
{
    return value.getDynamicObject() != nullptr;
}

// The peer's motion values: non-finite as 0, others held to -1..1.
template <typename Store>
void readMotionValues (juce::MemoryInputStream& in, Store store)
{
    // A message cut short stores the values it has and leaves the remaining inputs as they were.
    for (int n = 0; n < motionValues && in.getNumBytesRemaining() >= 4; ++n)
    {
        const float v = in.readFloat();
        store (n, std::isfinite (v) ? juce::jlimit (-1.0f, 1.0f, v) : 0.0f);
    }
}

// An index out of range is ignored, and an equal value is not set again, which spares the host a
// needless notification.
void setLayerValue (LodestarProcessor& layer, int index, float value)
{
    const auto& parameters = layer.getParameters();
    if (index < 0 || index >= parameters.size())
        return;
    auto* parameter = parameters.getUnchecked (index);
    if (parameter->getValue() != value)
        parameter->setValueNotifyingHost (value);
}

// The layer's table changes only when the whole read succeeds; a malformed one leaves the old
// table in place.
void applyChordTableTo (LodestarProcessor& layer, juce::MemoryInputStream& in)
{
    bool on = false;
    juce::var table;
    if (Link::readChordTable (in, on, table))
        LodestarProcessor::magicTableFromVar (layer.magicTable, on, table);
}
} // namespace

//==============================================================================
// Messages.

juce::MemoryBlock Link::sendBandState()
{
    juce::MemoryOutputStream out;
    out.writeByte ((char) LinkBandState);
    out.writeByte (band.load() ? 1 : 0);
    out.writeInt64 ((juce::int64) hostPlayerId.load());
    return out.getMemoryBlock();
}

juce::MemoryBlock Link::playerNameMessage (const juce::String& name)
{
    juce::MemoryOutputStream out;
    out.writeByte ((char) LinkPlayerName);
    out.write (name.toRawUTF8(), name.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::MemoryBlock Link::bandSoundInfo (LodestarProcessor& source)
{
    return soundInfoMessage (source, 0, 0);
}

juce::MemoryBlock Link::sendSyncSource()
{
    // Read once, so both halves come from the same sequence even if another thread changes it
    // meanwhile. The high half goes first: 0x0000000200000007 is written as 2, then 7, the order
    // applySyncSource reads.
    const auto sequence = syncSequence.load();
    juce::MemoryOutputStream out;
    out.writeByte ((char) LinkSyncSource);
    out.writeInt ((int) (juce::uint32) (sequence >> 32));
    out.writeInt ((int) (juce::uint32) sequence);
    out.writeInt64 ((juce::int64) syncSource.load());
    return out.getMemoryBlock();
}

//==============================================================================
// Switching band mode.

void Link::setBand (bool on)
{
    // The wish is stored even when the switch can't happen now, because the link isn't running or
    // this side is not the host.
    bandWanted = on;
    if (! running.load() || mode.load() != Mode::host || band.load() == on)
        return;

    // The flag is set first because announceBandSound gives up while band is off. The state also
    // goes out ahead of the sync source, since a joiner entering band mode resets its source in
    // applyBandState and would overwrite a choice that came earlier.
    band = on;
    ++changeCounter;
    broadcast (sendBandState(), nullptr);
    if (relayMode.load())
    {
        const juce::ScopedLock sl (relayQueueLock);
        relayTexts.add (on ? "{\"band\":true}" : "{\"band\":false}");
    }

    if (on)
    {
        // applyBandState makes the same reset on the joiner. Both ends then agree on the host as
        // source and accept the next choice, whose sequence is above 0.
        syncSequence = 0;
        syncSource = (int64_t) ownId;
        broadcast (sendSyncSource(), nullptr);
        announceBandSound();
        return;
    }

    // Every joiner takes the host's sound again.
    clearBandPlayers();
    const juce::ScopedLock sl (changeLock);
    broadcast (sendSoundInfo(), nullptr);
    sentChordTable = sendChordTable (processor);
    broadcast (sentChordTable, nullptr);
}

// Runs where the message arrives, so it sets flags and leaves the work on layers and the sending
// of the own sound to updateBand. Layout: kind, flag, then the host's id from byte 2. A flag other
// than 1 counts as off.
void Link::applyBandState (const juce::MemoryBlock& message)
{
    if (message.getSize() < bandStateBytes)
        return;

    const auto* bytes = bytesOf (message);
    const auto hostId = readId (bytes + 2);
    const bool on = bytes[1] == 1;
    hostPlayerId = hostId;

    const bool was = band.load();
    // Only a real change from off to on resets the source. A repeated "on" must not undo a sync
    // choice made since.
    if (on && ! was)
    {
        syncSequence = 0;
        syncSource = hostId;
    }
    // The off request needs a band that was on, while the on request is set on each "on", so a
    // repeated message makes updateBand announce the sound again.
    if (on)
        bandOnRequest = true;
    else if (was)
        bandOffRequest = true;
    band = on;

    ++changeCounter;
    triggerAsyncUpdate();
}

// Sends this player's full state to the band: sound, chord table, then name if there is one.
// setBand calls it on the host, updateBand on a joiner after its on request.
void Link::announceBandSound()
{
    if (! running.load() || ! band.load())
        return;

    const auto own = (int64_t) ownId;
    {
        // The sound info carries the full state, so changes still queued are dropped. Both steps
        // share one lock so that they belong to the same moment.
        const juce::ScopedLock sl (changeLock);
        clearChangedParams();
        broadcast (wrapForBand (own, bandSoundInfo (processor)), nullptr);
    }
    sentChordTable = sendChordTable (processor);
    broadcast (wrapForBand (own, sentChordTable), nullptr);
    if (ownPlayerName.isNotEmpty())
        broadcast (wrapForBand (own, playerNameMessage (ownPlayerName)), nullptr);
    rememberSentSound();
}

// Builds what a newcomer needs to hear the band as it stands. Items with id 0 are for any peer;
// the others carry the id of the player they describe, so that bandCatchUp can leave them out for
// that player.
std::vector<Link::CatchUpItem> Link::buildBandCatchUp()
{
    const auto own = (int64_t) ownId;
    std::vector<CatchUpItem> items;
    items.push_back ({ 0, sendSyncSource() });
    {
        const juce::ScopedLock sl (changeLock);
        items.push_back ({ 0, wrapForBand (own, bandSoundInfo (processor)) });
    }
    items.push_back ({ 0, wrapForBand (own, sendChordTable (processor)) });
    if (ownPlayerName.isNotEmpty())
        items.push_back ({ 0, wrapForBand (own, playerNameMessage (ownPlayerName)) });

    struct Present
    {
        int64_t id;
        int slot;
        juce::String name;
    };
    // A copy of the present players, so that bandPlayersLock is not held while layers are fetched
    // and their sounds are written out. Players marked as gone are left out.
    std::vector<Present> present;
    {
        const juce::ScopedLock sl (bandPlayersLock);
        for (const auto& p : bandPlayers)
            if (p.goneAt == 0)
                present.push_back ({ p.id, p.slot, p.name });
    }

    // The newcomer hears the others' current sounds as if they had sent them.
    for (const auto& p : present)
    {
        // Without a slot, a layer or the right to own layers there is no sound to pass on, but the
        // player's name is still sent.
        auto* layer = p.slot >= 0 && ! processor.isChild.load() ? processor.ensureLayer (p.slot, false) : nullptr;
        if (layer != nullptr)
        {
            items.push_back ({ p.id, wrapForBand (p.id, bandSoundInfo (*layer)) });
            items.push_back ({ p.id, wrapForBand (p.id, sendChordTable (*layer)) });
        }
        if (p.name.isNotEmpty())
            items.push_back ({ p.id, wrapForBand (p.id, playerNameMessage (p.name)) });
    }
    return items;
}

void Link::bandCatchUp (Peer& peer, const std::vector<CatchUpItem>& items)
{
    // A returning device does not get its own old sound and name back. For a device id of 0
    // nothing is filtered, as items with id 0 go out in either case.
    const auto device = peer.deviceId.load();
    for (const auto& item : items)
        if (item.playerId == 0 || item.playerId != device)
            peer.send (item.message);
}

//==============================================================================
// Envelopes.

bool Link::readBandEnvelope (Peer& peer, const juce::MemoryBlock& message)
{
    // Checks who is speaking, then splits the traffic: notes, clock and round trips are dealt with
    // at once, the rest is queued for handleBandMessage. Returns false for an envelope it does not
    // accept. Some bad contents, such as a ping of the wrong size, are swallowed with true.
    if (message.getSize() < envelopeBytes)
        return false;

    const auto* bytes = bytesOf (message);
    const auto id = readId (bytes + 1);
    const uint8_t inner = bytes[9];
    // Id 0 means "everyone" or "nobody" elsewhere, and the own id would be an echo of this
    // player's own traffic. A nested envelope is refused because, with band off, the inner message
    // goes back into handleMessage.
    if (id == 0 || id == (int64_t) ownId || inner == LinkBandEnvelope)
        return false;

    // A joiner speaks only for itself: a host takes a joiner's envelope only
    // when it names the device id of that joiner's hello.
    const auto device = peer.deviceId.load();
    if (! peer.outgoing && (device == 0 || id != device))
        return false;

    // Outside band mode the envelope is peeled off and the inner message, starting with its kind
    // at byte 9, is treated like a plain one.
    if (! band.load())
    {
        handleMessage (peer, juce::MemoryBlock (bytes + 9, message.getSize() - 9), false);
        return true;
    }

    switch (inner)
    {
        case LinkNotes:
        {
            // playerSlot also registers an unknown player, so a first note is enough to join the
            // list. Notes are tagged slot + 1: slot 0 is pushed as 1. Without a slot the notes are
            // dropped, yet the message counts as handled.
            const int slot = playerSlot (id);
            if (slot >= 0)
                forEachNoteEvent (message, envelopeBytes, [this, slot] (const uint8_t* event, int length) {
                    incomingNotes.push (event, length, slot + 1);
                });
            return true;
        }
        case LinkBeatClock:
            applyBeatClock (id, message);
            return true;
        case LinkBandPing:
            // The size must match exactly, because answerBandPing copies bytes at fixed offsets
            // without checking again.
            if (message.getSize() == pingBytes)
                answerBandPing (message);
            return true;
        case LinkBandPong:
            if (message.getSize() == pongBytes)
                applyBandPong (id, message);
            return true;
        case LinkChordTable:
        case LinkPlayerName:
        case LinkShare:
        case LinkParams:
        case LinkPanic:
        case LinkMacroState:
        case LinkMotion:
        case LinkSoundInfo:
            // These change layers, names or shared texts, so they wait in the queue instead of
            // being applied on arrival.
            queueMessage (message);
            return true;
        default:
            return false;
    }
}

void Link::handleBandMessage (const juce::MemoryBlock& message)
{
    // Band mode may have been switched off while the message waited in the queue.
    if (! band.load() || message.getSize() < envelopeBytes)
        return;

    const auto* bytes = bytesOf (message);
    const auto id = readId (bytes + 1);
    const uint8_t kind = bytes[9];
    // Done for every kind, even a share or a name: the call adds the sender to the list if there
    // is room, notes it as heard, and the loops below can then find it.
    const int slot = playerSlot (id);

    switch (kind)
    {
        case LinkShare:
        {
            InnerBody in (message);
            if (in.getNumBytesRemaining() < 1)
                return;
            const int item = (uint8_t) in.readByte();
            // The text is cut again here although share() cuts it too, since the sender's limit
            // can't be relied on.
            const auto text = LinkText::withoutBreaks (LinkText::readTerminated (in)).substring (0, shareLength);
            if (item < 1 || item > 3)
                return;

            auto* shared = new juce::DynamicObject();
            // The var holds a counted reference, so the object is freed without an explicit
            // delete.
            const juce::var news (shared);
            shared->setProperty ("kind", item);
            shared->setProperty ("text", text);
            shared->setProperty ("id", hexId (id));
            const juce::ScopedLock sl (bandPlayersLock);
            // "who" is missing when the band list was full and the sender got no entry.
            for (const auto& p : bandPlayers)
                if (p.id == id)
                    shared->setProperty ("who", p.name);
            latestShare = news;
            ++shareChanges;
            return;
        }
        case LinkPlayerName:
        {
            InnerBody in (message);
            const auto name = LinkText::withoutBreaks (LinkText::readTerminated (in)).trim().substring (0, nameLength);
            const juce::ScopedLock sl (bandPlayersLock);
            for (auto& p : bandPlayers)
                if (p.id == id)
                    p.name = name;
            ++changeCounter;
            return;
        }
        case LinkPanic:
            if (slot >= 0 && ! processor.isChild.load())
            {
                if (auto* layer = processor.ensureLayer (slot, false))
                {
                    // The origin is set before the request, so that whoever sees the request can
                    // already see that it came from the link.
                    layer->panicFromLink.exchange (true);
                    layer->panicRequest.exchange (true);
                }
            }
            return;
        case LinkChordTable:
        case LinkParams:
        case LinkMacroState:
        case LinkMotion:
        case LinkSoundInfo:
        {
            // No layer can mean no free slot or a layer that can't be had now. The message is then
            // folded into the player's pending state instead of being lost.
            auto* layer = slot >= 0 ? processor.ensureLayer (slot, true) : nullptr;
            if (layer == nullptr)
            {
                keepPending (id, kind, message);
                return;
            }
            // Older pending values go in before this message. The other way round they would
            // overwrite what has just arrived.
            applyPendingSound (id, *layer);
            applyToLayer (id, slot, kind, message);
            return;
        }
        default:
            return;
    }
}

// Expects the layer to be there already and does nothing otherwise. A chord table or motion ends
// early; the other kinds begin with a stamp.
void Link::applyToLayer (int64_t playerId, int slot, uint8_t kind, const juce::MemoryBlock& message)
{
    auto* layer = processor.ensureLayer (slot, false);
    if (layer == nullptr)
        return;

    InnerBody in (message);
    if (kind == LinkChordTable)
    {
        applyChordTableTo (*layer, in);
        return;
    }
    if (kind == LinkMotion)
    {
        readMotionValues (in, [layer] (int n, float v) { layer->motionInputs[(size_t) n].store (v); });
        // The arrival time lets removeDepartedPlayers return the inputs to 0 once the motion
        // messages stop.
        const auto now = atLeastOne (nowMs());
        const juce::ScopedLock sl (bandPlayersLock);
        for (auto& p : bandPlayers)
            if (p.id == playerId)
                p.motionAt = now;
        return;
    }

    // Band sounds carry no stamp rules.
    if (in.getNumBytesRemaining() < stampBytes)
        return;
    in.skipNextBytes (stampBytes);

    // What follows the stamp depends on the kind: a macro state is JSON to the end, a sound info
    // is zero-terminated JSON followed by parameter entries, and a parameter message is entries
    // alone. Reading in this order leaves the stream at the entries.
    juce::var info;
    if (kind == LinkMacroState)
        info = parseJsonSafely (LinkText::readRemaining (in));
    else if (kind == LinkSoundInfo)
        info = parseJsonSafely (LinkText::readTerminated (in));
    if (kind != LinkMacroState)
        applyParamEntries (in, *layer);

    if (isJsonObject (info))
    {
        const auto name = soundNameOf (info);
        layer->presets.selectByName (name);
        setPlayerSoundName (playerId, name);
    }
}

// Folds a message into the player's entry while it has no layer. It keeps a merged state, not a
// queue, so waiting long does not use more and more memory. applyPendingSound takes it out later.
void Link::keepPending (int64_t playerId, uint8_t kind, const juce::MemoryBlock& message)
{
    // Motion is momentary; played back later it would be stale.
    if (kind == LinkMotion)
        return;

    const int count = processor.getParameters().size();
    InnerBody in (message);
    std::vector<std::pair<int, float>> entries;
    juce::String name;
    bool named = false;

    if (kind != LinkChordTable)
    {
        if (in.getNumBytesRemaining() < stampBytes)
            return;
        in.skipNextBytes (stampBytes);
        // Parsed before the lock: the note readers take it for every message.
        if (kind == LinkMacroState)
        {
            name = soundNameOf (parseJsonSafely (LinkText::readRemaining (in)));
            // A macro state without a name leaves an earlier pending name alone, while a sound
            // info replaces it even with an empty one, because it describes a whole new sound.
            named = name.isNotEmpty();
        }
        else
        {
            if (kind == LinkSoundInfo)
            {
                name = soundNameOf (parseJsonSafely (LinkText::readTerminated (in)));
                named = true;
            }
            forEachParamEntry (in, count, [&entries] (int index, float value) { entries.emplace_back (index, value); });
        }
    }

    const juce::ScopedLock sl (bandPlayersLock);
    const auto found = std::find_if (bandPlayers.begin(), bandPlayers.end(),
                                     [playerId] (const BandPlayer& p) { return p.id == playerId; });
    // A player who found the list full has no entry to keep anything in, so the message is
    // dropped.
    if (found == bandPlayers.end())
        return;

    if (kind == LinkChordTable)
    {
        // Cut to the longest valid table, so that an oversized message can't take up memory while
        // it waits.
        found->pendingChordTable = juce::MemoryBlock (message.getData(), juce::jmin (message.getSize(), pendingTableBytes));
        return;
    }
    if (named)
        found->pendingSoundName = name;
    if (kind == LinkMacroState)
        return;

    // Not-a-number marks "nothing received for this parameter"; applyPendingSound skips those and
    // the layer keeps its own value.
    const auto none = std::numeric_limits<float>::quiet_NaN();
    // A sound info starts from a blank array; a parameter message adds to what is there. If index
    // 4 gets 0.2 and then 0.7, 0.7 remains, and a later sound info without index 4 clears it
    // again.
    if (kind == LinkSoundInfo || found->pendingValues.size() != (size_t) count)
        found->pendingValues.assign ((size_t) count, none);
    for (const auto& [index, value] : entries)
        found->pendingValues[(size_t) index] = value;
}

void Link::applyPendingSound (int64_t playerId, LodestarProcessor& layer)
{
    std::vector<float> values;
    juce::String name;
    juce::MemoryBlock table;
    {
        // Swapping with empty locals takes the pending state out in one step. The lock is free
        // again before the layer's parameters are set, and a second call finds nothing left to
        // apply.
        const juce::ScopedLock sl (bandPlayersLock);
        for (auto& p : bandPlayers)
        {
            if (p.id != playerId)
                continue;
            values.swap (p.pendingValues);
            name.swapWith (p.pendingSoundName);
            table.swapWith (p.pendingChordTable);
        }
    }

    for (size_t i = 0; i < values.size(); ++i)
        if (! std::isnan (values[i]))
            setLayerValue (layer, (int) i, values[i]);

    // The name comes after the values, the same order applyToLayer uses.
    if (name.isNotEmpty())
    {
        layer.presets.selectByName (name);
        setPlayerSoundName (playerId, name);
    }

    if (table.getSize() >= pendingTableMinBytes)
    {
        InnerBody in (table);
        applyChordTableTo (layer, in);
    }
}

// The change counter moves only when the name differs, so repeated sound infos for the same sound
// do not count as changes.
void Link::setPlayerSoundName (int64_t playerId, const juce::String& name)
{
    const juce::ScopedLock sl (bandPlayersLock);
    for (auto& p : bandPlayers)
    {
        if (p.id == playerId && p.soundName != name)
        {
            p.soundName = name;
            ++changeCounter;
        }
    }
}

//==============================================================================
// Players.

int Link::playerSlot (int64_t playerId)
{
    // Finds or adds the player and returns its layer slot, or -1 when the list is full or all
    // slots belong to present players. Each call also counts as a sign of life: it updates
    // lastHeard and brings back a player marked as gone.
    const auto now = nowMs();
    const juce::ScopedLock sl (bandPlayersLock);

    auto found = std::find_if (bandPlayers.begin(), bandPlayers.end(),
                               [playerId] (const BandPlayer& p) { return p.id == playerId; });
    if (found == bandPlayers.end())
    {
        // Departed players still within their grace time count towards this limit too.
        if ((int) bandPlayers.size() >= maxBandPlayers)
            return -1;
        BandPlayer fresh;
        fresh.id = playerId;
        bandPlayers.push_back (std::move (fresh));
        // Adding may move the vector's storage, so the iterator is taken anew before a reference
        // to the entry is made.
        found = bandPlayers.end() - 1;
        ++changeCounter;
    }

    auto& player = *found;
    player.lastHeard = now;
    if (player.goneAt != 0)
    {
        player.goneAt = 0;
        ++changeCounter;
    }
    // A player who returns in time keeps the old slot, unless a newcomer took it and set it to -1.
    if (player.slot >= 0)
        return player.slot;

    // The lowest slot not held by a present player wins. With slot 0 held by someone present and
    // slot 1 by someone gone, a newcomer gets 1 and the gone player drops to -1.
    for (int i = 0; i < layerSlots; ++i)
    {
        const bool taken = std::any_of (bandPlayers.begin(), bandPlayers.end(), [&] (const BandPlayer& p) {
            return &p != &player && p.slot == i && p.goneAt == 0;
        });
        if (taken)
            continue;

        // A gone player's slot is free at once.
        for (auto& p : bandPlayers)
            if (&p != &player && p.slot == i)
                p.slot = -1;
        player.slot = i;
        // Gain and audibility belong to the player, so they are set on the slot; it may still
        // carry the mix of its last owner.
        processor.setLayerMix (i, player.gain, player.audible);
        ++changeCounter;
        break;
    }
    return player.slot;
}

// Marks one player, or all of them for id 0, as departed. The entry and the layer stay until
// removeDepartedPlayers finds the grace time over.
void Link::playerGone (int64_t playerId)
{
    const auto now = atLeastOne (nowMs());
    {
        const juce::ScopedLock sl (bandPlayersLock);
        for (auto& p : bandPlayers)
        {
            // A player already marked keeps the first time, so a repeated notice does not prolong
            // the wait.
            if ((playerId != 0 && p.id != playerId) || p.goneAt != 0)
                continue;
            p.goneAt = now;
            // The note-offs of a departed player will not come any more, so its layer is told to
            // let go of held notes.
            if (p.slot >= 0 && p.slot < layerSlots)
                processor.layerNotesOff[(size_t) p.slot] = true;
        }
    }

    if (playerId == 0 || playerId == syncSource.load())
        syncSourceFallsBack();

    // The key display is cleared for everybody, as these flags do not say which player holds a
    // key.
    for (auto& key : remoteNoteOn)
        key.store (false);
    ++remoteNoteChanges;
    ++changeCounter;
}

void Link::peerLeftBand (Peer& peer)
{
    if (! band.load())
        return;

    // A joiner that loses its connection loses the whole band with it, so all players are marked
    // as gone.
    if (mode.load() == Mode::join)
    {
        playerGone (0);
        return;
    }

    // A stranger that never linked, or an old connection of a device that
    // linked again, does not take its device's player out of the band.
    const auto device = peer.deviceId.load();
    if (device == 0 || ! peer.authenticated.load() || peer.replaced.load())
        return;

    playerGone (device);
    if (running.load())
    {
        // The host passes the news on to the other peers, leaving out the connection that is going
        // away.
        juce::MemoryOutputStream out;
        out.writeByte ((char) LinkPlayerGone);
        out.writeInt64 ((juce::int64) device);
        broadcast (out.getMemoryBlock(), &peer);
    }
}

void Link::clearBandPlayers()
{
    // Slots are noted under the lock, and the layers are removed after it is released.
    std::vector<int> slots;
    {
        const juce::ScopedLock sl (bandPlayersLock);
        for (const auto& p : bandPlayers)
            if (p.slot >= 0)
                slots.push_back (p.slot);
        bandPlayers.clear();
    }
    for (const int slot : slots)
        processor.removeLayer (slot);
    for (auto& name : processor.layerPlayerNames)
        name.clear();

    for (auto& key : remoteNoteOn)
        key.store (false);
    ++remoteNoteChanges;
    ++changeCounter;
}

void Link::setPlayerName (const juce::String& text)
{
    const auto name = LinkText::withoutBreaks (text).trim().substring (0, nameLength);
    if (name == ownPlayerName)
        return;
    // Kept even while no band is running; announceBandSound and the catch-up send it later.
    ownPlayerName = name;
    if (running.load() && band.load())
        broadcast (wrapForBand ((int64_t) ownId, playerNameMessage (name)), nullptr);
}

void Link::share (int kind, const juce::String& text)
{
    if (! running.load() || ! band.load() || linkedPeerCount() == 0)
        return;

    const auto item = text.substring (0, shareLength);
    juce::MemoryOutputStream out;
    out.writeByte ((char) LinkShare);
    out.writeByte ((char) (uint8_t) kind);
    out.write (item.toRawUTF8(), item.getNumBytesAsUTF8());
    out.writeByte (0);
    broadcast (wrapForBand ((int64_t) ownId, out.getMemoryBlock()), nullptr);
}

void Link::readMotion (const juce::MemoryBlock& message)
{
    // The plain motion message, without an envelope: skip the kind byte and write to this
    // processor's own inputs, where applyToLayer writes to a player's layer.
    juce::MemoryInputStream in (message, false);
    in.skipNextBytes (1);
    readMotionValues (in, [this] (int n, float v) { processor.motionInputs[(size_t) n].store (v); });
    motionMs = atLeastOne (nowMs());
}

//==============================================================================
// The band's upkeep on the message thread.

void Link::updateBand()
{
    // Brings the processor's clock and meter settings in line with the band, then handles the
    // requests left by applyBandState and does the regular upkeep.
    const bool on = band.load();
    const bool active = running.load() && on;
    const auto source = syncSource.load();
    const bool otherSource = on && source != 0 && source != (int64_t) ownId;
    const int remote = remoteMeter.load();
    // A remote meter of 0 means none has arrived yet, so the own meter stays in use until then.
    const int meter = otherSource && remote != 0 ? remote : ownMeter.load();

    processor.linkActive = active;
    processor.linkOwnClock = ! otherSource;
    processor.presets.linkTempo = active;
    processor.linkMeterBeats = meter / 100;
    processor.linkMeterUnit = meter % 100;

    // Must come before the early return, because with band off the code below is not reached and
    // the old players would remain. It also precedes the on request, so a quick off and on clears
    // the old players before announcing anew.
    if (bandOffRequest.exchange (false))
        clearBandPlayers();
    if (! active)
        return;

    if (bandOnRequest.exchange (false))
        announceBandSound();
    if (otherSource)
        followSyncSource();
    removeDepartedPlayers();
}

void Link::followSyncSource()
{
    const double tempo = remoteTempo.load();
    auto* parameter = processor.parameters.getParameter ("tempo");
    // The remote tempo stays at 0 or below until a beat clock has been accepted.
    if (tempo <= 0.0 || parameter == nullptr)
        return;

    const float target = parameter->convertTo0to1 ((float) tempo);
    if (std::abs (target - parameter->getValue()) <= tempoTolerance)
        return;

    // The source's tempo is not this player's edit: it goes to no peer.
    const bool saved = applyingRemote.exchange (true);
    parameter->setValueNotifyingHost (target);
    // The former value is put back rather than false, so an outer section that had already set the
    // flag stays in force.
    applyingRemote = saved;
}

void Link::removeDepartedPlayers()
{
    // Works in two steps: under the lock it tidies the list and notes what has to happen, then it
    // touches the layers without the lock.
    const auto now = nowMs();
    std::vector<int> freed, kept, stillMoving;
    struct Waiting
    {
        int64_t id;
        int slot;
    };
    std::vector<Waiting> waiting;
    std::array<juce::String, layerSlots> names;

    {
        const juce::ScopedLock sl (bandPlayersLock);
        for (auto it = bandPlayers.begin(); it != bandPlayers.end();)
        {
            // The unsigned difference stays right when the millisecond counter wraps round.
            if (it->goneAt != 0 && now - it->goneAt > goneLimitMs)
            {
                if (it->slot >= 0)
                    freed.push_back (it->slot);
                it = bandPlayers.erase (it);
                ++changeCounter;
                continue;
            }
            if (it->slot >= 0 && it->slot < layerSlots)
            {
                kept.push_back (it->slot);
                if (it->motionAt != 0 && now - it->motionAt > motionHoldMs)
                {
                    it->motionAt = 0;
                    // Since motionAt has just been cleared, the inputs are reset once and not on
                    // each pass.
                    stillMoving.push_back (it->slot);
                }
                if (it->goneAt == 0
                    && (! it->pendingValues.empty() || it->pendingSoundName.isNotEmpty() || ! it->pendingChordTable.isEmpty()))
                    waiting.push_back ({ it->id, it->slot });
                // A player without a name is shown by the name of its sound.
                names[(size_t) it->slot] = it->name.isNotEmpty() ? it->name : it->soundName;
            }
            ++it;
        }
    }

    // A slot freed by an expired entry must not lose its layer if another entry holds the same
    // slot.
    const auto isKept = [&kept] (int slot) { return std::find (kept.begin(), kept.end(), slot) != kept.end(); };
    for (const int slot : freed)
        if (! isKept (slot))
            processor.removeLayer (slot);
    // Includes players who are gone but still within the grace time, so their layers stay.
    for (const int slot : kept)
        processor.ensureLayer (slot, true);

    // Delivers sounds that arrived before the player had a slot or layer, without waiting for that
    // player's next message.
    for (const auto& w : waiting)
        if (auto* layer = processor.ensureLayer (w.slot, true))
            applyPendingSound (w.id, *layer);

    // All slots are written, so one that has no player gets an empty name instead of keeping the
    // old one.
    for (size_t i = 0; i < names.size(); ++i)
        processor.layerPlayerNames[i] = names[i];

    for (const int slot : stillMoving)
        if (auto* layer = processor.isChild.load() ? nullptr : processor.ensureLayer (slot, false))
            for (auto& input : layer->motionInputs)
                input.store (0.0f);
}

//==============================================================================
// The band clock and the sync source.

void Link::sendBeatClock (juce::uint32 now)
{
    // Only the sync source sends the clock, and only when somebody is linked to hear it.
    if (! running.load() || ! band.load() || syncSource.load() != (int64_t) ownId || linkedPeerCount() == 0)
        return;

    const double tempo = processor.currentBpm.load();
    const int meter = ownMeter.load();
    // A change of tempo or meter goes out at once; otherwise the clock repeats every 250 ms, which
    // also serves peers that joined late.
    if (now - lastBeatSendMs < beatResendMs && tempo == lastSentTempo && meter == lastSentMeter)
        return;
    lastBeatSendMs = now;
    lastSentTempo = tempo;
    lastSentMeter = meter;

    juce::MemoryOutputStream out;
    out.writeByte ((char) LinkBeatClock);
    out.writeDouble (processor.currentBeat());
    out.writeDouble (tempo);
    out.writeByte ((char) (uint8_t) (meter / 100));
    out.writeByte ((char) (uint8_t) (meter % 100));
    broadcast (wrapForBand ((int64_t) ownId, out.getMemoryBlock()), nullptr);
}

void Link::applyBeatClock (int64_t playerId, const juce::MemoryBlock& envelope)
{
    // Clocks from others are ignored, so a former source that is still sending can't pull the
    // tempo back.
    if (playerId != syncSource.load() || envelope.getSize() < beatClockBytes)
        return;

    InnerBody in (envelope);
    const double beat = in.readDouble();
    const double tempo = in.readDouble();
    const int numerator = (uint8_t) in.readByte();
    const int denominator = (uint8_t) in.readByte();
    // One bad number discards the whole clock, leaving the last good tempo and beat in force.
    if (! std::isfinite (beat) || std::abs (beat) > beatLimit || ! std::isfinite (tempo) || tempo < lowestTempo
        || tempo > highestTempo)
        return;

    remoteTempo = tempo;
    // A bad meter is dropped on its own: beat and tempo still count and the earlier meter stays.
    // 12/8 is stored as 1208.
    if (isValidMeter (numerator, denominator))
        remoteMeter = numerator * 100 + denominator;

    {
        // One writer at a time, so that beat, tempo and arrival time are stored as a matching set.
        const std::lock_guard<std::mutex> guard (beatClockWriteMutex);
        processor.setLinkClockStamp (beat, tempo, juce::Time::getHighResolutionTicks());
    }
    triggerAsyncUpdate();
}

void Link::applySyncSource (const juce::MemoryBlock& message)
{
    if (message.getSize() < syncSourceBytes)
        return;

    const auto* bytes = bytesOf (message);
    const auto high = juce::ByteOrder::littleEndianInt (bytes + 1);
    const auto low = juce::ByteOrder::littleEndianInt (bytes + 5);
    const auto id = readId (bytes + 9);
    // Raised before the checks below, so even a refused choice moves the epoch forward; it never
    // goes down here.
    epoch = juce::jmax (epoch, (juce::uint32) high);

    const auto sequence = makeStamp (high, low);
    // Only a later sequence counts, so duplicates and late arrivals do nothing. The high word
    // decides first: (2, 1) beats (1, 9).
    if (sequence <= syncSequence.load() || id == 0)
        return;

    // A choice sent just before its player left is applied on the message
    // thread after the leave was handled on the network thread: it must not
    // make the departed player the source again.
    const auto own = (int64_t) ownId;
    if (id != own && hasLeftBand (id))
        return;

    syncSequence = sequence;
    const auto current = syncSource.load();
    // When this player takes over from another, it adopts the meter last heard, so the band does
    // not jump to a different one. With 304 heard and 404 of its own, it goes on in 304.
    if (id == own && current != own && current != 0)
        if (const int remote = remoteMeter.load(); remote != 0)
            ownMeter = remote;
    syncSource = id;
    ++changeCounter;
}

// A player not in the list counts as not having left, so a source that has not been heard from yet
// can still be chosen.
bool Link::hasLeftBand (int64_t playerId) const
{
    const juce::ScopedLock sl (bandPlayersLock);
    return std::any_of (bandPlayers.begin(), bandPlayers.end(),
                        [playerId] (const BandPlayer& p) { return p.id == playerId && p.goneAt != 0; });
}

void Link::syncSourceFallsBack()
{
    const auto own = (int64_t) ownId;
    // The host names itself and a joiner names the host, so all sides fall back on the same player
    // without a message. The sequence is left as it is.
    const auto next = mode.load() == Mode::host ? own : hostPlayerId.load();
    const auto current = syncSource.load();
    if (next == own && current != own && current != 0)
        if (const int remote = remoteMeter.load(); remote != 0)
            ownMeter = remote;
    syncSource = next;
    ++changeCounter;
}

//==============================================================================
// Round trips.

void Link::sendBandPing (juce::uint32 now)
{
    // The ping carries the sender's own clock reading. It comes back unchanged in the pong, so the
    // two machines' clocks need not agree.
    juce::MemoryOutputStream out;
    out.writeByte ((char) LinkBandPing);
    out.writeInt ((int) now);
    broadcast (wrapForBand ((int64_t) ownId, out.getMemoryBlock()), nullptr);
}

void Link::answerBandPing (const juce::MemoryBlock& envelope)
{
    {
        // The limit is shared by all pingers: the 33rd ping within a 1000 ms window gets no
        // answer. This matters because each answer is broadcast.
        const std::lock_guard<std::mutex> guard (pongWindowMutex);
        const auto now = nowMs();
        if (now - pongWindowStart >= pongWindowMs)
        {
            pongWindowStart = now;
            pongsInWindow = 0;
        }
        if (++pongsInWindow > pongsPerWindow)
            return;
    }

    const auto* bytes = bytesOf (envelope);
    juce::MemoryOutputStream out;
    out.writeByte ((char) LinkBandPong);
    out.write (bytes + 1, 8);  // the pinger
    out.write (bytes + 10, 4); // its counter
    // The pong goes to everybody; applyBandPong drops it where the id inside is not the own one.
    broadcast (wrapForBand ((int64_t) ownId, out.getMemoryBlock()), nullptr);
}

void Link::applyBandPong (int64_t playerId, const juce::MemoryBlock& envelope)
{
    const auto* bytes = bytesOf (envelope);
    // Bytes 10 to 17 hold the pinger and 18 to 21 its time. readBandEnvelope has already checked
    // the exact size.
    if (readId (bytes + 10) != (int64_t) ownId)
        return;

    const auto now = nowMs();
    // Unsigned, so it survives a wrap: sent at 0xFFFFFFF0 and back at 5 gives 21 ms. A time ahead
    // of now turns into a huge value, which the limit below discards.
    const auto rtt = now - juce::ByteOrder::littleEndianInt (bytes + 18);
    if (rtt > rttLimitMs)
        return;

    const juce::ScopedLock sl (bandPlayersLock);
    for (auto& p : bandPlayers)
    {
        if (p.id != playerId)
            continue;
        // The samples form a ring, where the newest overwrites the oldest once it is full.
        p.rttSamples[(size_t) (p.pongCount % (int) p.rttSamples.size())] = (int) rtt;
        // At the largest int the count falls back to the ring's size instead of overflowing, so it
        // still says that the ring is full.
        p.pongCount = p.pongCount < std::numeric_limits<int>::max() ? p.pongCount + 1 : (int) p.rttSamples.size();
        p.lastPong = atLeastOne (now);
    }
}
