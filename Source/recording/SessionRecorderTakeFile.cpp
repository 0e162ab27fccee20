// The take file: "OTK1", a one-line JSON header ended by a 0 byte, then
// little-endian event records appended about once a second.

#include "recording/SessionRecorder.h"

#include "foundation/JsonGuard.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr char magic[4] = { 'O', 'T', 'K', '1' };
// Kind (1) + sample time (8) + message length (1) + three message bytes = 13. All three bytes are
// stored whatever the length, so event records keep one size.
constexpr int eventRecordBytes = 13;
// Kind (1) + sample time (8) + parameter index (4) + float bits (4) = 17.
constexpr int moveRecordBytes = 17;
// A header holds the sound's values: far below this. Anything longer is not ours.
constexpr int maxHeaderBytes = 4 * 1024 * 1024;

// Shifts the value out lowest byte first, so the file does not depend on the machine's byte order:
// 0x0102 becomes 02 01 and six zeros.
void putInt64 (uint8_t* out, int64_t value) noexcept
{
    const auto bits = (uint64_t) value;
    for (int i = 0; i < 8; ++i)
        out[i] = (uint8_t) (bits >> (8 * i));
}

void putInt32 (uint8_t* out, uint32_t bits) noexcept
{
    for (int i = 0; i < 4; ++i)
        out[i] = (uint8_t) (bits >> (8 * i));
}

int64_t getInt64 (const uint8_t* in) noexcept
{
    uint64_t bits = 0;
    // The byte is widened before the shift: left as a promoted int, a shift by 32 or more would be
    // undefined.
    for (int i = 0; i < 8; ++i)
        bits |= (uint64_t) in[i] << (8 * i);
    return (int64_t) bits;
}

uint32_t getUInt32 (const uint8_t* in) noexcept
{
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= (uint32_t) in[i] << (8 * i);
    return bits;
}

void appendEvent (juce::MemoryOutputStream& out, uint8_t kind, const SessionEvent& e)
{
    uint8_t record[eventRecordBytes] {};
    record[0] = kind;
    putInt64 (record + 1, e.sampleTime);
    record[9] = e.length;
    std::memcpy (record + 10, e.bytes.data(), 3);
    out.write (record, sizeof (record));
}

void appendMove (juce::MemoryOutputStream& out, const ParameterMove& m)
{
    uint8_t record[moveRecordBytes] {};
    record[0] = SessionRecorder::moveKind;
    putInt64 (record + 1, m.sampleTime);
    putInt32 (record + 9, (uint32_t) m.parameterIndex);
    // The float travels as its raw bits, so it reads back exactly.
    uint32_t bits = 0;
    std::memcpy (&bits, &m.value, sizeof (bits));
    putInt32 (record + 13, bits);
    out.write (record, sizeof (record));
}
} // namespace

juce::String SessionRecorder::takeHeaderText (const juce::String& name, double bpm, double rate,
                                              const juce::String& macros, const juce::var& values,
                                              const std::vector<float>& first)
{
    juce::Array<juce::var> firstArray;
    firstArray.ensureStorageAllocated ((int) first.size());
    for (const float v : first)
        firstArray.add ((double) v);

    auto* header = new juce::DynamicObject();
    header->setProperty ("name", name);
    header->setProperty ("bpm", bpm);
    header->setProperty ("rate", rate);
    header->setProperty ("macros", macros);
    header->setProperty ("values", values);
    header->setProperty ("first", firstArray);
    // The var takes over the reference-counted header object and frees it on return. The text is
    // kept on one line; a juce::String cannot hold a 0 character, so the 0 byte written after it
    // marks the end without doubt.
    return juce::JSON::toString (juce::var (header), true, 15);
}

void SessionRecorder::writeTakeHeader()
{
    // Events not yet written belong to the old file, so they go out before its stream closes and
    // the counters below return to 0.
    flushEvents();
    takeStream.reset();

    writtenIncoming = writtenPlayed = writtenMoves = 0;
    if (sessionWav == juce::File())
        return;

    const auto file = takeFileFor (".take");
    // FileOutputStream appends to a file that exists, so an old one would keep its bytes in front
    // of the new header.
    file.deleteFile();
    // With a buffer size of 0, each write goes straight to the system instead of waiting in the
    // stream.
    auto stream = std::make_unique<juce::FileOutputStream> (file, 0);
    if (! stream->openedOk())
        return;

    juce::MemoryOutputStream block;
    block.write (magic, sizeof (magic));
    block << takeHeaderText (takeName, takeBpm, takeRate, takeMacros, takeValues, firstValues);
    // The << above writes the text without a terminator; readTakeFile looks for this byte to find
    // where the records begin.
    block.writeByte (0);
    stream->write (block.getData(), block.getDataSize());
    takeStream = std::move (stream);
}

// Appends only what was added since the last call: each written counter is the index of the first
// entry not yet in the file. With writtenIncoming at 40 and 43 events, three records (39 bytes) go
// out. Records are grouped by kind within a flush, so the file as a whole is not sorted by time.
void SessionRecorder::flushEvents()
{
    if (takeStream == nullptr)
        return;

    juce::MemoryOutputStream block;
    for (; writtenIncoming < incomingEvents.size(); ++writtenIncoming)
        appendEvent (block, incomingKind, incomingEvents[(size_t) writtenIncoming]);
    for (; writtenPlayed < playedEvents.size(); ++writtenPlayed)
    {
        const auto& e = playedEvents[(size_t) writtenPlayed];
        appendEvent (block, e.source == 0 ? playedKind : otherSoundKind, e);
    }
    for (; writtenMoves < parameterMoves.size(); ++writtenMoves)
        appendMove (block, parameterMoves[(size_t) writtenMoves]);

    // Everything new goes out in a single write, and a flush with nothing new leaves the file
    // alone.
    if (block.getDataSize() > 0)
        takeStream->write (block.getData(), block.getDataSize());
}

//==============================================================================
void SessionRecorder::readTakeFile (const juce::File& file, int parameterCount)
{
    // Restores the header first, then records up to the first one that cannot be right; what was
    // read before that point is kept.
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return;

    char head[4] {};
    if (in.read (head, 4) != 4 || std::memcmp (head, magic, 4) != 0)
        return;

    juce::MemoryOutputStream headerBytes;
    bool terminated = false;
    while (! in.isExhausted() && (int) headerBytes.getDataSize() <= maxHeaderBytes)
    {
        const char c = in.readByte();
        if (c == 0)
        {
            terminated = true;
            break;
        }
        headerBytes.writeByte (c);
    }
    // A header that ran to the end of the file without its 0 byte is still parsed, and no records
    // follow it. One that hit the size limit with more file left is refused.
    if (! terminated && ! in.isExhausted())
        return;

    const auto header = parseJsonSafely (headerBytes.toUTF8());
    if (header.getDynamicObject() == nullptr) // an array is no header either
        return;

    const auto name = header.getProperty ("name", takeName).toString();
    takeName = name.substring (0, 200);

    const auto bpm = header.getProperty ("bpm", 120.0);
    const double tempo = bpm.isDouble() || bpm.isInt() || bpm.isInt64() ? (double) bpm : 120.0;
    // An unusable tempo falls back to 120 rather than to the nearest limit: 1200 gives 120, not
    // 999.
    takeBpm = std::isfinite (tempo) && tempo >= 20.0 && tempo <= 999.0 ? tempo : 120.0;

    takeMacros = header.getProperty ("macros", {}).toString();
    takeValues = header.getProperty ("values", {});

    // Starting values are matched to parameters by position, so a list of another size is ignored
    // and firstValues stays as it was.
    if (const auto* first = header.getProperty ("first", {}).getArray();
        first != nullptr && first->size() == parameterCount)
    {
        firstValues.resize ((size_t) parameterCount);
        for (int i = 0; i < parameterCount; ++i)
            firstValues[(size_t) i] = juce::jlimit (0.0f, 1.0f, (float) (double) first->getReference (i));
    }

    // The sample clock must already hold the take's length when this is called, since event times
    // are limited to it. With 48000, a time of 50000 becomes 48000 and -5 becomes 0.
    const int64_t length = sampleClock.load();
    const auto clampTime = [length] (int64_t t) { return juce::jlimit ((int64_t) 0, juce::jmax ((int64_t) 0, length), t); };

    uint8_t record[moveRecordBytes] {};
    while (! in.isExhausted())
    {
        const int kind = (uint8_t) in.readByte();
        // The kind decides the record's size, so after an unknown one the start of the next record
        // cannot be found.
        if (kind > otherSoundKind)
            break;

        const int rest = (kind == moveKind ? moveRecordBytes : eventRecordBytes) - 1;
        // A last record that was only partly written ends the reading here.
        if (in.getTotalLength() - in.getPosition() < rest || in.read (record, rest) != rest)
            break;

        // The kind byte is already consumed, so offsets here are one less than in appendEvent and
        // appendMove.
        const int64_t time = clampTime (getInt64 (record));
        if (kind == moveKind)
        {
            const uint32_t index = getUInt32 (record + 8);
            const uint32_t bits = getUInt32 (record + 12);
            float value = 0.0f;
            std::memcpy (&value, &bits, sizeof (value));
            // A move with a bad index or value is skipped alone: its size is known, so reading
            // goes on with the next record.
            if (index < (uint32_t) juce::jmax (0, parameterCount) && std::isfinite (value))
                parameterMoves.push_back ({ time, (int32_t) index, juce::jlimit (0.0f, 1.0f, value) });
            continue;
        }

        const uint8_t messageLength = record[8];
        // A MIDI message starts with a status byte, 0x80 or above. Anything else suggests the
        // reading has lost its place, so it ends instead of skipping.
        if (messageLength == 0 || messageLength > 3 || record[9] < 0x80)
            break;

        SessionEvent e;
        e.sampleTime = time;
        e.length = messageLength;
        std::memcpy (e.bytes.data(), record + 9, 3);
        // flushEvents stores every non-zero source as otherSoundKind, so it comes back as 1
        // whatever it was.
        e.source = kind == otherSoundKind ? 1 : 0;
        (kind == incomingKind ? incomingEvents : playedEvents).push_back (e);
    }
}
