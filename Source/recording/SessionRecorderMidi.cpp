// The take as Standard MIDI Files: what the player sent, with the knob moves
// as controller lanes, and the notes the sounds themselves played.

#include "recording/SessionRecorder.h"

#include "presets/PresetManager.h"
#include "processor/LodestarProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <set>
#include <tuple>

namespace
{
// Turns a take's recorded events into type 1 MIDI files, with the preset text that ties controller
// numbers back to parameters. Sample times become ticks through one clock, damaged events are
// dropped, and notes still held at the end are released there, so none hangs. The main file has
// the knob lanes and the incoming events on channel 1. A second file, with a channel per source,
// is made only when the notes played differ from those that came in.
constexpr int ticksPerQuarter = 960;
constexpr int maxSources = 5;

// The take's tempo as the files state it; a broken value reads as 120.
double fileBpm (double bpm)
{
    return std::isfinite (bpm) && bpm > 0.0 ? bpm : 120.0;
}

struct TickClock
{
    double ticksPerSample;

    double at (int64_t sampleTime) const { return (double) sampleTime * ticksPerSample; }
};

// At 48000 Hz and 120 BPM a sample is 120 / 60 * 960 / 48000 = 0.04 ticks, so one second is 1920
// ticks, or two quarter notes. A broken rate reads as 48000.
TickClock tickClockFor (double rate, double bpm)
{
    const double r = std::isfinite (rate) && rate > 0.0 ? rate : 48000.0;
    return { fileBpm (bpm) / 60.0 * ticksPerQuarter / r };
}

// A message only when its length is the one its status byte asks for: a
// damaged event would shift every byte after it in the file.
bool makeMessage (const SessionEvent& e, juce::MidiMessage& out)
{
    // Only channel messages pass, and the length must fit the status: 3 bytes for a note-on, 2 for
    // a program change.
    if (e.length < 1 || e.length > 3 || e.bytes[0] < 0x80 || e.bytes[0] >= 0xf0
        || juce::MidiMessage::getMessageLengthFromFirstByte (e.bytes[0]) != e.length)
        return false;
    out = juce::MidiMessage (e.bytes.data(), e.length);
    return true;
}

// A note-on with velocity 0 does not count here; isNoteOff takes it as a release, so each note
// message falls on one side only.
bool isNoteOn (const juce::MidiMessage& m)
{
    return m.isNoteOn (false);
}

bool isNoteOff (const juce::MidiMessage& m)
{
    return m.isNoteOff (true);
}

// Keeps the set of held notes as a note message passes.
void trackHeld (std::set<int>& held, const juce::MidiMessage& m)
{
    if (isNoteOn (m))
        held.insert (m.getNoteNumber());
    else if (isNoteOff (m))
        held.erase (m.getNoteNumber());
}

// channelBits counts from 0, so 1 writes to channel 2. The set is emptied, so a second call adds
// nothing for the same notes.
void releaseHeld (juce::MidiMessageSequence& track, std::set<int>& held, int channelBits, double tick)
{
    for (const int note : held) // ascending
        track.addEvent (juce::MidiMessage ((uint8_t) (0x80 | channelBits), (uint8_t) note, (uint8_t) 0), tick);
    held.clear();
}

juce::MemoryBlock typeOneFile (const juce::String& trackName, double bpm, juce::MidiMessageSequence& notes)
{
    notes.sort();
    notes.updateMatchedPairs();

    juce::MidiMessageSequence conductor;
    conductor.addEvent (juce::MidiMessage::textMetaEvent (3, trackName), 0.0);
    // Microseconds per quarter note: 120 BPM gives 500000. The limit keeps the value within the
    // event's three bytes.
    conductor.addEvent (juce::MidiMessage::tempoMetaEvent (juce::jlimit (1, 0xffffff, juce::roundToInt (60000000.0 / fileBpm (bpm)))), 0.0);
    conductor.addEvent (juce::MidiMessage::timeSignatureMetaEvent (4, 4), 0.0);

    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarter);
    file.addTrack (conductor);
    file.addTrack (notes);

    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out (bytes, false);
    file.writeTo (out, 1);
    // Flushed before the return, so that the block is cut to the bytes really written.
    out.flush();
    return bytes;
}

using NoteKey = std::tuple<bool, int, int64_t>; // on, note, time

// Sorted keys make two event lists comparable whatever their order. Velocity, channel and source
// are left out, and a note-on with velocity 0 counts as an off.
std::vector<NoteKey> noteKeys (const std::vector<SessionEvent>& events)
{
    std::vector<NoteKey> keys;
    for (const auto& e : events)
    {
        const int status = e.bytes[0] & 0xf0;
        if (e.length < 3 || (status != 0x80 && status != 0x90))
            continue;
        keys.emplace_back (status == 0x90 && e.bytes[2] > 0, e.bytes[1], e.sampleTime);
    }
    std::sort (keys.begin(), keys.end());
    return keys;
}
} // namespace

//==============================================================================
std::vector<int> SessionRecorder::freeControllerNumbers()
{
    std::vector<int> numbers;
    for (int cc = 2; cc <= 119; ++cc)
    {
        // These numbers have common uses of their own, such as volume, pan, the pedals and
        // parameter selection, so a knob lane there could be misread. 99 numbers remain.
        const bool taken = cc == 6 || cc == 7 || cc == 10 || cc == 11 || cc == 32 || cc == 38
                           || (cc >= 64 && cc <= 69) || cc == 74 || (cc >= 96 && cc <= 101);
        if (! taken)
            numbers.push_back (cc);
    }
    return numbers;
}

void SessionRecorder::addKnobLane (juce::MidiMessageSequence& track, double tick, KnobLane lane, float value)
{
    // Clamped (a NaN counts as 0): the lane's bits must not wrap around.
    const float v = std::isnan (value) ? 0.0f : juce::jlimit (0.0f, 1.0f, value);

    if (lane.lsb < 0)
    {
        track.addEvent (juce::MidiMessage::controllerEvent (1, lane.msb, juce::roundToInt (v * 127.0f) & 127), tick);
        return;
    }

    // A 14-bit value split in two: 0.3 gives 4915, sent as 51 in the low part and 38 in the high
    // part. The low part goes first, so both are in place when the high part arrives.
    const int d = juce::roundToInt ((double) v * 16383.0);
    track.addEvent (juce::MidiMessage::controllerEvent (1, lane.lsb, d & 127), tick);
    track.addEvent (juce::MidiMessage::controllerEvent (1, lane.msb, (d >> 7) & 127), tick);
}

bool SessionRecorder::playedMatchesIncoming() const
{
    return noteKeys (incomingEvents) == noteKeys (playedEvents);
}

SessionRecorder::SessionFiles SessionRecorder::writePlayedMidi (const juce::String& name) const
{
    const auto& params = processor.getParameters();
    const int parameterCount = params.size();
    const auto clock = tickClockFor (takeRate, takeBpm);
    const double endTick = clock.at (sampleClock.load());

    // Lanes: the most moved knobs first; as many 14-bit pairs as the free
    // numbers allow while every moved knob still gets a lane.
    std::vector<int> moveCounts ((size_t) parameterCount, 0);
    // Moves with an index outside the current parameter list are skipped here and again when the
    // lanes are written.
    for (const auto& move : parameterMoves)
        if (juce::isPositiveAndBelow (move.parameterIndex, parameterCount))
            ++moveCounts[(size_t) move.parameterIndex];

    std::vector<std::pair<int, int>> byMoves; // count, index
    for (int i = 0; i < parameterCount; ++i)
        if (moveCounts[(size_t) i] > 0)
            byMoves.emplace_back (moveCounts[(size_t) i], i);
    // Highest count first; equal counts put the higher parameter index first.
    std::sort (byMoves.begin(), byMoves.end(), std::greater<>());

    const auto numbers = freeControllerNumbers();
    const int free = (int) numbers.size();
    const int moved = (int) byMoves.size();
    // With 99 free numbers, 10 moved knobs all get pairs. 60 knobs get 39 pairs and 21 single
    // lanes, which uses up all 99. Beyond 99 there are no pairs, and the least moved knobs get no
    // lane.
    const int pairs = moved <= free ? juce::jmin (moved, free - moved) : 0;

    std::vector<std::optional<KnobLane>> lanes ((size_t) parameterCount);
    juce::StringArray mapEntries;
    size_t next = 0;
    for (int k = 0; k < juce::jmin (moved, free); ++k)
    {
        KnobLane lane;
        lane.msb = numbers[next++];
        if (k < pairs)
            lane.lsb = numbers[next++];

        const int index = byMoves[(size_t) k].second;
        lanes[(size_t) index] = lane;

        juce::String id;
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[index]))
            id = hosted->getParameterID();
        // Each entry reads high number, low number, parameter ID. A single lane keeps its negative
        // low number, and the ID is empty for a parameter that has none to give.
        mapEntries.add (juce::String (lane.msb) + "," + juce::String (lane.lsb) + "," + id);
    }

    // The main file: knob lanes, then what the player sent, all on channel 1.
    juce::MidiMessageSequence notes;
    // Each lane states its starting value at tick 0, so the knob is right before its first
    // recorded move.
    for (int i = 0; i < parameterCount; ++i)
        if (lanes[(size_t) i].has_value())
            addKnobLane (notes, 0.0, *lanes[(size_t) i], i < (int) firstValues.size() ? firstValues[(size_t) i] : 0.0f);

    for (const auto& move : parameterMoves)
        if (juce::isPositiveAndBelow (move.parameterIndex, parameterCount) && lanes[(size_t) move.parameterIndex])
            addKnobLane (notes, clock.at (move.sampleTime), *lanes[(size_t) move.parameterIndex], move.value);

    std::set<int> held;
    for (const auto& e : incomingEvents)
    {
        juce::MidiMessage m;
        if (! makeMessage (e, m))
            continue;
        // The channel is set before the note is tracked and added, so the releases below on
        // channel 1 match it.
        m.setChannel (1);
        trackHeld (held, m);
        notes.addEvent (m, clock.at (e.sampleTime));
    }
    releaseHeld (notes, held, 0, endTick);

    SessionFiles files;
    files.midiFile = typeOneFile (name, takeBpm, notes);

    // The played file: a channel per sound; an all-notes-off becomes the
    // note-offs of that sound's held notes.
    if (! playedMatchesIncoming())
    {
        juce::MidiMessageSequence played;
        std::array<std::set<int>, maxSources> heldBySource;

        for (const auto& e : playedEvents)
        {
            juce::MidiMessage m;
            if (! makeMessage (e, m))
                continue;

            // Sources past the last slot share channel 5, which keeps the index within
            // heldBySource.
            const int s = juce::jmin ((int) e.source, maxSources - 1);
            const double tick = clock.at (e.sampleTime);
            if (m.isController() && (m.getControllerNumber() == 123 || m.getControllerNumber() == 120))
            {
                // Only this source's notes are released, at the time of the message, and the
                // controller event itself is not written.
                releaseHeld (played, heldBySource[(size_t) s], s, tick);
                continue;
            }

            m.setChannel (s + 1);
            trackHeld (heldBySource[(size_t) s], m);
            played.addEvent (m, tick);
        }
        for (int s = 0; s < maxSources; ++s)
            releaseHeld (played, heldBySource[(size_t) s], s, endTick);

        files.playedFile = typeOneFile (name + " played", takeBpm, played);
    }

    // The lane map goes into the preset, so its numbers must be those used for the lanes above.
    files.presetJson = processor.presets.sessionPresetJson (name, takeValues, takeMacros, mapEntries.joinIntoString (";"));
    files.splitJson = splitSoundJson;
    files.players = layerSounds;
    return files;
}
