// The shared sound: the whole state a host hands a joiner, the stamps that
// order sounds, the sound's identity with every value, single parameter
// moves, the macro state of a custom sound and the chord table.

#include "link/Link.h"

#include <cmath>
#include <optional>

#include "foundation/JsonGuard.h"
#include "link/LinkText.h"
#include "processor/LodestarProcessor.h"

namespace
{
// The epoch counter stops at this value. Wrapping round to 0 would make every later stamp compare
// as older than the sounds already sent.
constexpr juce::uint32 lastEpoch = 0xffffffffu;
constexpr juce::int64 stampBytes = 8;
// One parameter entry is a two-byte index and a four-byte float.
constexpr juce::int64 entryBytes = 6;
constexpr int customNameLength = 60;
constexpr int macroNamesLength = 400;
constexpr int selectNameLength = 200;
constexpr int chordRows = 12;
constexpr int chordRowSize = 8;
constexpr int chordOffsetLimit = 36;
// The shortest valid table is the on/off byte and one count byte for each row, 13 bytes with all
// rows empty.
constexpr juce::int64 chordTableBytes = 1 + chordRows;
constexpr int jsonDecimals = 15;

// Sets a flag and puts back what it held on every way out.
template <typename Flag>
class RaisedFlag
{
public:
    // The old value is saved before the flag is raised, so a nested RaisedFlag on the same flag
    // puts back true and the outer one puts back the first value.
    explicit RaisedFlag (Flag& f) : flag (f), saved (f) { flag = true; }
    ~RaisedFlag() { flag = saved; }
    RaisedFlag (const RaisedFlag&) = delete;
    RaisedFlag& operator= (const RaisedFlag&) = delete;

private:
    // Held by reference, so the flag must outlive this object.
    Flag& flag;
    const bool saved;
};

// The 8 stamp bytes after a kind byte; none when the message is shorter.
std::optional<uint64_t> readStamp (juce::MemoryInputStream& in)
{
    // JUCE's readInt gives 0 at the end of the data, so without this check a cut-off message would
    // pass for a stamp with zeros in it.
    if (in.getNumBytesRemaining() < stampBytes)
        return std::nullopt;
    const auto e = (juce::uint32) in.readInt();
    const auto s = (juce::uint32) in.readInt();
    return Link::makeStamp (e, s);
}

// The epoch fills the high 32 bits, so comparing two stamps compares epochs first and falls back
// on the session part only when the epochs are equal.
juce::uint32 epochOf (uint64_t stamp)
{
    return (juce::uint32) (stamp >> 32);
}

// Writes the epoch half and then the session half, the order readStamp takes them in. Epoch 3 with
// session 7 is the stamp 0x0000000300000007 and goes out as the ints 3 and 7.
void writeStamp (juce::MemoryOutputStream& out, uint64_t stamp)
{
    out.writeInt ((int) (juce::uint32) (stamp >> 32));
    out.writeInt ((int) (juce::uint32) stamp);
}

juce::String infoText (const juce::var& info)
{
    return juce::JSON::toString (info, true, jsonDecimals);
}

// JUCE counts arrays as objects too.
bool isJsonObject (const juce::var& value)
{
    return value.getDynamicObject() != nullptr;
}

bool isListed (const PresetManager& presets, const juce::String& name)
{
    return presets.indexOfName (name, -1) >= 0;
}
} // namespace

//==============================================================================
// Builders.

juce::MemoryBlock Link::sendStamp()
{
    // Carries the current stamp as it is, without moving the epoch on.
    juce::MemoryOutputStream out;
    out.writeByte ((char) LinkStamp);
    writeStamp (out, newestStamp.load());
    return out.getMemoryBlock();
}

// Announces the current sound as a new one: the epoch moves on, so receivers that compare stamps
// rank it above what they have. Use soundInfoMessage to build the same message without touching
// the link's own stamp.
juce::MemoryBlock Link::sendSoundInfo()
{
    if (epoch != lastEpoch)
        ++epoch;
    const auto session = sessionId.load();
    newestStamp = makeStamp (epoch, session);
    // Cleared before the values are read. The message holds every value, so earlier moves need no
    // sending, while a move flagged from here on stays marked for sendParamChanges.
    clearChangedParams();
    return soundInfoMessage (processor, epoch, session);
}

// Layout: kind byte, epoch, session, JSON text, a zero byte, then an index and value for each
// parameter. An index is a position in getParameters, so both ends must list their parameters in
// the same order.
juce::MemoryBlock Link::soundInfoMessage (LodestarProcessor& source, juce::uint32 epochPart, juce::uint32 sessionPart)
{
    juce::MemoryOutputStream out;
    out.writeByte ((char) LinkSoundInfo);
    out.writeInt ((int) epochPart);
    out.writeInt ((int) sessionPart);

    const auto info = infoText (source.presets.soundInfo());
    out.write (info.toRawUTF8(), info.getNumBytesAsUTF8());
    // The zero marks where the JSON ends and the entries begin; a juce::String can't contain one
    // itself.
    out.writeByte (0);

    const auto& parameters = source.getParameters();
    for (int i = 0; i < parameters.size(); ++i)
    {
        // An index above 32767 turns negative as a short, and the reader's cast to uint16_t brings
        // it back.
        out.writeShort ((short) (uint16_t) i);
        out.writeFloat (parameters.getUnchecked (i)->getValue());
    }
    return out.getMemoryBlock();
}

// Builds the message and leaves the sending to the caller. After the on/off byte each row is a
// count followed by that many signed bytes, so rows may differ in length.
juce::MemoryBlock Link::sendChordTable (LodestarProcessor& source)
{
    juce::MemoryOutputStream out;
    out.writeByte ((char) LinkChordTable);
    out.writeByte (LodestarProcessor::magicTableOn (source.magicTable) ? 1 : 0);

    const auto rows = LodestarProcessor::magicTableToVar (source.magicTable);
    for (int r = 0; r < chordRows; ++r)
    {
        const auto* row = rows[r].getArray();
        // A row that isn't an array is written as empty, and a longer one is cut to 8 offsets, the
        // most readChordTable accepts.
        const int count = row != nullptr ? juce::jmin (row->size(), chordRowSize) : 0;
        out.writeByte ((char) count);
        for (int k = 0; k < count; ++k)
            out.writeByte ((char) (int8_t) juce::jlimit (-chordOffsetLimit, chordOffsetLimit, (int) row->getReference (k)));
    }
    return out.getMemoryBlock();
}

// Checks the whole table before touching magicOn and table, so after a false return both still
// hold what the caller put there.
bool Link::readChordTable (juce::InputStream& in, bool& magicOn, juce::var& table)
{
    if (in.getNumBytesRemaining() < chordTableBytes)
        return false;

    const bool on = (uint8_t) in.readByte() != 0;
    juce::Array<juce::var> rows;
    for (int r = 0; r < chordRows; ++r)
    {
        if (in.getNumBytesRemaining() < 1)
            return false;
        const int count = (uint8_t) in.readByte();
        // Checked before the offsets are read, because reading past the end would give zeros that
        // look like valid offsets.
        if (count > chordRowSize || in.getNumBytesRemaining() < count)
            return false;

        juce::Array<juce::var> offsets;
        for (int k = 0; k < count; ++k)
        {
            // The cast restores the sign: the byte 0xF4 is read as -12, not 244.
            const int offset = (int8_t) in.readByte();
            if (offset < -chordOffsetLimit || offset > chordOffsetLimit)
                return false;
            offsets.add (offset);
        }
        rows.add (offsets);
    }

    magicOn = on;
    table = rows;
    return true;
}

// Gives text only for a named custom sound, one with no preset index. For a listed preset it is
// empty, so macro edits there don't show up as a change of this text.
juce::String Link::macroStateText() const
{
    const auto& presets = processor.presets;
    if (presets.currentIndex >= 0 || presets.customName.isEmpty())
        return {};
    return infoText (presets.soundInfo());
}

//==============================================================================
// Sending.

void Link::rememberSentSound()
{
    // Sets the baseline that sendSoundChanges compares against. Calling it after a peer's sound is
    // applied keeps that sound from being sent back as a local change.
    sentSoundName = processor.presets.currentPresetName();
    sentMacroText = macroStateText();
    sentSoundGeneration = processor.soundGeneration();
}

// Compares the current sound with the baseline. A new name or generation sends the whole sound; a
// change in the macro text alone sends just that text under the current stamp.
void Link::sendSoundChanges()
{
    const auto name = processor.presets.currentPresetName();
    const auto text = macroStateText();
    const int generation = processor.soundGeneration();
    const bool newSound = name != sentSoundName || generation != sentSoundGeneration;
    if (! newSound && text == sentMacroText)
        return;

    sentSoundName = name;
    sentMacroText = text;
    sentSoundGeneration = generation;

    // Held until the messages are out, so another thread's sendParamChanges can't slip in between.
    // The methods called below take the same lock again, which works because JUCE's critical
    // section is re-entrant.
    const juce::ScopedLock sl (changeLock);
    if (newSound)
    {
        if (band.load())
        {
            // In a band the sound goes out with a zero stamp, and the link's own epoch and newest
            // stamp stay as they are.
            clearChangedParams();
            sendToPeers (soundInfoMessage (processor, 0, 0));
        }
        else
        {
            broadcast (sendSoundInfo(), nullptr);
        }
        return;
    }

    juce::MemoryOutputStream out;
    out.writeByte ((char) LinkMacroState);
    writeStamp (out, newestStamp.load());
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    // Moves made before the edit reach the peers before it.
    sendParamChanges();
    sendToPeers (out.getMemoryBlock());
}

// Collects the flagged parameters into one message under the newest stamp. A parameter moved many
// times since the last call takes one entry, with its latest value.
void Link::sendParamChanges()
{
    const juce::ScopedLock sl (changeLock);

    juce::MemoryOutputStream out;
    out.writeByte ((char) LinkParams);
    writeStamp (out, newestStamp.load());
    for (size_t i = 0; i < changedParams.size(); ++i)
    {
        // Reads and clears the flag in one step, before the value is loaded, so a change flagged
        // after this point goes out with a later call.
        if (changedParams[i].exchange (0) == 0)
            continue;
        out.writeShort ((short) (uint16_t) i);
        out.writeFloat (paramValues[i].load());
    }

    // Nine bytes are just the kind and the stamp, so with no moves nothing is sent.
    if ((juce::int64) out.getDataSize() > 1 + stampBytes)
        sendToPeers (out.getMemoryBlock());
}

void Link::clearChangedParams()
{
    const juce::ScopedLock sl (changeLock);
    for (auto& flag : changedParams)
        flag.store (0);
}

//==============================================================================
// Applying what peers sent.

void Link::handleQueuedMessage (const juce::MemoryBlock& message)
{
    if (message.isEmpty())
        return;

    // Stays raised through the whole switch and is put back on return.
    const RaisedFlag<std::atomic<bool>> remote (applyingRemote);
    const auto kind = static_cast<const uint8_t*> (message.getData())[0];
    // The stream reads the message's own bytes without copying them, so the message must outlive
    // it.
    juce::MemoryInputStream in (message, false);
    // Handlers given the stream start after the kind byte; those given the whole message still
    // find it at the front.
    in.skipNextBytes (1);

    switch (kind)
    {
        case LinkSoundState: applySoundState (message); break;
        case LinkStamp: applyStamp (in); break;
        case LinkChordTable: applyChordTable (in); break;
        case LinkSoundInfo: applySoundInfo (in); break;
        case LinkParams:
        case LinkMacroState: applyStamped (kind, in); break;
        case LinkPanic: applyPanic(); break;
        case LinkWheelHold: applyWheelHold (message); break;
        case LinkBandEnvelope: handleBandMessage (message); break;
        case LinkSyncSource: applySyncSource (message); break;
        default: break;
    }
}

// Restores a whole state with no stamp check, so it replaces the current sound whatever the newest
// stamp is.
void Link::applySoundState (const juce::MemoryBlock& message)
{
    clearChangedParams();
    {
        // Both flags cover just the restore and are back to their old values before the baseline
        // is taken.
        const RaisedFlag<std::atomic<bool>> peerState (processor.applyingRemoteSound);
        const RaisedFlag<bool> keepName (processor.presets.restoringFromPeer);
        processor.restoreState (static_cast<const char*> (message.getData()) + 1, (int) message.getSize() - 1);
    }
    rememberSentSound();
}

// The epoch can only rise, but the newest stamp is taken over even when it is lower. With an own
// epoch of 5 and a stamp of epoch 3, the epoch stays 5 while moves stamped with epoch 3 are
// accepted from then on.
void Link::applyStamp (juce::MemoryInputStream& in)
{
    const auto stamp = readStamp (in);
    if (! stamp)
        return;
    epoch = juce::jmax (epoch, epochOf (*stamp));
    newestStamp = *stamp;
}

void Link::applyChordTable (juce::MemoryInputStream& in)
{
    bool on = false;
    juce::var table;
    if (! readChordTable (in, on, table))
        return;
    // The peer's table goes into linkMagicTable, apart from the magicTable that sendChordTable
    // reads.
    LodestarProcessor::magicTableFromVar (processor.linkMagicTable, on, table);
    ++chordTableChanges;
}

void Link::applyStamped (uint8_t kind, juce::MemoryInputStream& in)
{
    const auto stamp = readStamp (in);
    if (! stamp)
        return;
    // Raised even if the message is dropped below, so the next sound announced from here still
    // ranks above the stamp just seen.
    epoch = juce::jmax (epoch, epochOf (*stamp));
    // An equal stamp passes, because moves and macro edits carry the stamp of the sound they
    // belong to. Only those made on an older sound are dropped.
    if (*stamp < newestStamp.load())
        return;

    auto& presets = processor.presets;
    if (kind == LinkMacroState)
    {
        const auto info = parseJsonSafely (LinkText::readRemaining (in));
        if (isJsonObject (info) && static_cast<bool> (info["custom"]) && info["name"].toString().trim().isNotEmpty())
            adoptCustomSound (info);
        rememberSentSound();
        return;
    }

    // Noted before the entries are applied, since refreshModified would otherwise replace the
    // flag. It is put back below only if the same custom sound is still current.
    const auto notedName = presets.currentIndex < 0 ? presets.customName : juce::String();
    const bool notedModified = presets.modified.load();
    applyParamEntries (in, processor);
    presets.refreshModified();
    // The peer's own count of edits came with its macro state; it beats ours.
    if (notedName.isNotEmpty() && presets.currentIndex < 0 && presets.customName == notedName)
        presets.setModified (notedModified);
    rememberSentSound();
}

void Link::forEachParamEntry (juce::MemoryInputStream& in, int count, const std::function<void (int, float)>& take)
{
    // Fewer than 6 bytes left over at the end are ignored.
    while (in.getNumBytesRemaining() >= entryBytes)
    {
        const int index = (uint16_t) in.readShort();
        const float value = in.readFloat();
        // A bad entry is skipped after its bytes are read, so the next one stays aligned. The
        // finite check also keeps NaN away from the parameters.
        if (index < count && std::isfinite (value) && value >= 0.0f && value <= 1.0f)
            take (index, value);
    }
}

void Link::applyParamEntries (juce::MemoryInputStream& in, LodestarProcessor& target)
{
    const auto& parameters = target.getParameters();
    forEachParamEntry (in, parameters.size(), [&parameters] (int index, float value) {
        auto* parameter = parameters.getUnchecked (index);
        // An unchanged value is skipped, which spares the host a notification for every parameter
        // of a full sound.
        if (parameter->getValue() != value)
            parameter->setValueNotifyingHost (value);
    });
}

void Link::applySoundInfo (juce::MemoryInputStream& in)
{
    const auto stamp = readStamp (in);
    if (! stamp)
        return;
    epoch = juce::jmax (epoch, epochOf (*stamp));
    {
        // The stamp and the flags change under one lock, so sendParamChanges can't send moves made
        // on the old sound under the new stamp.
        const juce::ScopedLock sl (changeLock);
        // Unlike in applyStamped an equal stamp is refused, so a repeated announcement is applied
        // once.
        if (*stamp <= newestStamp.load())
            return;
        newestStamp = *stamp;
        clearChangedParams();
    }

    // Must be read before the entries, as it moves the stream past the terminator. The entries are
    // applied even if the text isn't a JSON object.
    const auto info = parseJsonSafely (LinkText::readTerminated (in));
    applyParamEntries (in, processor);

    auto& presets = processor.presets;
    const bool isObject = isJsonObject (info);
    const auto name = isObject ? info["name"].toString().trim() : juce::String();
    // Kept untrimmed, so a preset whose name has outer spaces can still be found.
    const auto fullName = isObject ? info["name"].toString().substring (0, selectNameLength) : juce::String();

    const auto finish = [this]
    {
        rememberSentSound();
        ++soundInfoChanges;
    };

    // A custom sound with a blank name isn't adopted; it falls through to selectByName at the end.
    if (isObject && static_cast<bool> (info["custom"]))
    {
        if (name.isNotEmpty())
        {
            adoptCustomSound (info);
            finish();
            return;
        }
    }
    else if (name.isNotEmpty() && ! isListed (presets, name) && ! isListed (presets, fullName))
    {
        // The name is in neither form a preset here, so the sound keeps it as a custom name, along
        // with any macro names the peer sent.
        if (info.hasProperty ("macros"))
        {
            const auto macros = info["macros"].toString().substring (0, macroNamesLength);
            if (info["macros"].toString() != presets.macroNames())
                presets.setMacroNames (macros);
        }
        presets.setCustomName (name.substring (0, customNameLength), static_cast<bool> (info["modified"]));
        finish();
        return;
    }

    // The trimmed name is used only when it is listed and the full one isn't: "Pad " selects "Pad"
    // if no preset is called "Pad ".
    if (isObject)
        presets.selectByName (isListed (presets, fullName) || ! isListed (presets, name) ? fullName : name);
    finish();
}

void Link::adoptCustomSound (const juce::var& info)
{
    auto& presets = processor.presets;
    const auto name = info["name"].toString().trim().substring (0, customNameLength);

    const bool listed = presets.currentIndex >= 0 && presets.currentIndex < (int) presets.entries.size();
    // The peer's custom sound has the name of the preset already selected here, so the selection
    // stays and only its modified flag is worked out again.
    if (listed && presets.entries[(size_t) presets.currentIndex].name == name)
    {
        presets.refreshModified();
        return;
    }

    // Built afresh from four fields with the lengths cut, so nothing else in the peer's JSON
    // reaches the presets.
    auto* object = new juce::DynamicObject();
    // The var takes ownership of the raw object, which lives as long as it does.
    const juce::var adopted (object);
    object->setProperty ("name", name);
    object->setProperty ("custom", true);
    object->setProperty ("modified", static_cast<bool> (info["modified"]));
    // If the peer sent no macro names, the current ones stay.
    object->setProperty ("macros", info.hasProperty ("macros") ? info["macros"].toString().substring (0, macroNamesLength)
                                                               : presets.macroNames());
    presets.applySoundInfo (adopted);
}
