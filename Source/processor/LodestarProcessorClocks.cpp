/*
 * Picks the beat position for each block and keeps the clocks behind it. A playing host comes
 * first, then the link clock, then the split clock, and a free clock runs when none of them gives
 * a position. Each internal clock hands out its beat for the block start and then advances by the
 * block's length, and currentBeat extrapolates from the stored start. The rest matches notes by
 * number: addRemoteKey lists codes, and divertRemoteNotes moves the matching events out of the
 * block.
 */
#include "processor/LodestarProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double hostPpqLimit = 1.0e9;
constexpr double clockWrap = 1.0e8;
constexpr double linkStampMaxAge = 4.0;   // seconds
constexpr double linkJumpDistance = 0.5;  // beats
constexpr double linkApproach = 0.1;

// The sample of the block's first note-on with a velocity, -1 when none.
int firstNoteOn (const juce::MidiBuffer& midi) noexcept
{
    for (const auto event : midi)
    {
        const auto* d = event.data;
        // A note-on with velocity 0 means note-off in MIDI, so it is passed over.
        if (event.numBytes >= 3 && (d[0] & 0xf0) == 0x90 && d[2] > 0)
            return event.samplePosition;
    }
    return -1;
}

// Keeps a running clock finite and bounded.
double wrapped (double beat) noexcept
{
    return std::isfinite (beat) && std::abs (beat) <= clockWrap ? beat : 0.0;
}
} // namespace

BeatPosition LodestarProcessor::updateBlockClocks (const juce::MidiBuffer& midi, int numSamples, double tempo,
                                                   LodestarProcessor* splitChild, bool splitPaused,
                                                   BeatPosition& free) noexcept
{
    const auto rate = effectRate();
    // Beats per sample: at 120 BPM and 48000 Hz a block of 480 samples advances 0.02 beats.
    const auto b = tempo / 60.0 / rate;

    BeatPosition position;
    if (hostPosition (position))
        childrenFollowClock = false;
    else if (linkActive.load())
        linkPosition (position, numSamples, tempo, b);
    else
        splitPosition (position, midi, numSamples, b, splitChild, splitPaused);

    if (position.valid)
    {
        // Stopping the free clock makes it line up with a note again the next time it is needed.
        freeClockRunning = false;
        free = {};
    }
    else
    {
        free = freeBeatPosition (midi, numSamples, b);
    }

    blockStartBeat.store (position.valid ? position.beat : linkBeat);
    blockStartTime.store (juce::Time::getHighResolutionTicks());
    updateBeatInBar (position);
    return position;
}

bool LodestarProcessor::hostPosition (BeatPosition& position) noexcept
{
    auto* head = getPlayHead();
    if (head == nullptr)
        return false;

    const auto info = head->getPosition();
    if (! info.hasValue() || ! info->getIsPlaying())
        return false;

    const auto ppq = info->getPpqPosition();
    // An unusable host position returns false, so the choice falls through to the link or split
    // clock.
    if (! ppq.hasValue() || ! std::isfinite (*ppq) || std::abs (*ppq) >= hostPpqLimit)
        return false;

    position = { *ppq, true };
    return true;
}

void LodestarProcessor::linkPosition (BeatPosition& position, int numSamples, double tempo, double beatsPerSample) noexcept
{
    if (linkOwnClock.load())
    {
        // With the sequence at 0, the first stamp used after this is jumped to instead of
        // approached.
        linkAppliedSequence = 0;
    }
    else
    {
        const auto s = linkBeatSequence.load (std::memory_order_acquire);
        // The sequence is 0 before the first stamp and odd while setLinkClockStamp is writing, so
        // neither case is read.
        if (s != 0 && (s & 1u) == 0)
        {
            const auto stampBeat = linkStampBeat.load (std::memory_order_relaxed);
            const auto stampTime = linkStampTime.load (std::memory_order_relaxed);
            std::atomic_thread_fence (std::memory_order_acquire);

            // An unchanged sequence proves that beat and time belong to the same stamp. If it
            // moved, the stamp is skipped and linkBeat simply runs on for this block.
            if (linkBeatSequence.load (std::memory_order_relaxed) == s)
            {
                const auto e = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - stampTime);
                if (e >= 0.0 && e < linkStampMaxAge)
                {
                    // Carries the stamp forward to now: beat 8 stamped 0.5 s ago at 120 BPM gives
                    // 9.
                    const auto target = stampBeat + tempo * e / 60.0;
                    // The first stamp or a gap above half a beat is jumped to. A smaller gap
                    // closes by a tenth per block, so 0.2 beats moves by 0.02 and jitter in the
                    // stamps is smoothed.
                    if (linkAppliedSequence == 0 || std::abs (target - linkBeat) > linkJumpDistance)
                        linkBeat = target;
                    else
                        linkBeat += linkApproach * (target - linkBeat);
                    linkAppliedSequence = s;
                }
            }
        }
    }

    position = { linkBeat, true };
    linkBeat += numSamples * beatsPerSample;
    if (std::abs (linkBeat) > clockWrap)
        linkBeat = 0.0;
    childrenFollowClock = true;
    // position still holds the beat from before the advance, which is where this block starts.
    splitClock.blockStartBeat = position.beat;
}

void LodestarProcessor::splitPosition (BeatPosition& position, const juce::MidiBuffer& midi, int numSamples,
                                       double beatsPerSample, LodestarProcessor* splitChild, bool splitPaused) noexcept
{
    if (splitChild == nullptr || ! splitOn.load() || splitPaused || demoPlayer.isPlaying())
    {
        childrenFollowClock = false;
        return;
    }

    // The grid may be set anew when this clock has just taken over or when neither side holds a
    // key; otherwise it runs on under the held notes.
    if (! childrenFollowClock || (heldKeyCount == 0 && splitChild->heldKeyCount == 0))
    {
        const auto p = firstNoteOn (midi);
        if (p >= 0)
        {
            // Starts the block below zero so that beat 0 falls on the note: sample 100 at 0.00004
            // beats per sample gives -0.004.
            splitBeat = -p * beatsPerSample;
            // Both sides restart together, so their sequencers and arpeggiators share one grid.
            for (auto* side : { this, splitChild })
            {
                side->stepSequencer.restartGrid();
                side->arpeggiator.restartGrid();
            }
        }
    }

    position = { splitBeat, true };
    childrenFollowClock = true;
    splitBeat += numSamples * beatsPerSample;
    if (std::abs (splitBeat) > clockWrap)
        splitBeat = 0.0;
    splitClock.blockStartBeat = position.beat;
}

BeatPosition LodestarProcessor::freeBeatPosition (const juce::MidiBuffer& midi, int numSamples, double beatsPerSample) noexcept
{
    if (! freeClockRunning || heldKeyCount == 0)
    {
        const auto p = firstNoteOn (midi);
        if (p >= 0)
            freeBeat = -p * beatsPerSample;
    }

    // During demo playback the position is marked invalid, yet the clock still advances.
    const BeatPosition position { freeBeat, ! demoPlayer.isPlaying() };
    freeClockRunning = true;
    freeBeat = wrapped (freeBeat + numSamples * beatsPerSample);
    return position;
}

void LodestarProcessor::updateBeatInBar (BeatPosition position) noexcept
{
    if (! linkActive.load())
    {
        beatInBar.store (-1);
        return;
    }

    const auto unit = std::max (linkMeterUnit.load(), 1);
    const auto beats = std::max (linkMeterBeats.load(), 1);
    const auto beat = position.valid ? position.beat : 0.0;
    // Counts meter units, each 4 / unit beats long: in 6/8, beat 3.5 is unit 7 and shows as 1.
    // Floor and the double modulo handle beats before zero, so -0.5 shows as 5.
    const auto q = (int64_t) std::floor (beat / (4.0 / unit));
    beatInBar.store ((int) (((q % beats) + beats) % beats));
}

double LodestarProcessor::currentBeat() const noexcept
{
    const auto e = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - blockStartTime.load());
    // Time since the block start is held to one second, so the beat stops advancing when no more
    // blocks arrive.
    return blockStartBeat.load() + currentBpm.load() * std::clamp (e, 0.0, 1.0) / 60.0;
}

// Writer side of the sequence check in linkPosition. The first increment makes the number odd and
// the second makes it even again, so calls must not overlap, or a half-written stamp could look
// complete.
void LodestarProcessor::setLinkClockStamp (double beat, double tempo, int64_t time) noexcept
{
    linkBeatSequence.fetch_add (1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    linkStampBeat.store (beat, std::memory_order_relaxed);
    linkStampTempo.store (tempo, std::memory_order_relaxed);
    linkStampTime.store (time, std::memory_order_relaxed);
    linkBeatSequence.fetch_add (1, std::memory_order_release);
}

// Packs channel and note into one number, with a separate range of 2048 (16 channels of 128) for
// note-on, note-off, pedal down and pedal up. Note 60 on the second channel is 188, and its
// release is 2236. Velocity is left out, so it plays no part in matching.
int LodestarProcessor::keyCode (const juce::MidiMessage& message) noexcept
{
    const auto* d = message.getRawData();
    if (message.getRawDataSize() < 3 || d[0] < 0x80 || d[0] >= 0xf0)
        return -1; // system messages are neither notes nor the pedal

    const int base = (d[0] & 0x0f) * 128;
    const auto kind = d[0] & 0xf0;
    if (kind == 0x90 && d[2] > 0)
        return base + d[1];
    if (kind == 0x80 || kind == 0x90)
        return base + d[1] + 2048;
    if (kind == 0xb0 && d[1] == 64)
        return base + (d[2] >= 64 ? 4096 : 6144);
    return -1;
}

void LodestarProcessor::addRemoteKey (const juce::MidiMessage& message) noexcept
{
    if (message.isPitchWheel())
        expressionOut[0].store ((float) message.getPitchWheelValue() / 16383.0f);
    else if (message.isControllerOfType (1))
        expressionOut[1].store ((float) message.getControllerValue() / 127.0f);
    else if (message.isControllerOfType (74))
        expressionOut[2].store ((float) message.getControllerValue() / 127.0f);

    const auto code = keyCode (message);
    // Codes beyond the capacity are dropped, and their events then stay in the normal stream.
    if (code >= 0 && remoteKeyCount < maxRemoteKeys)
        remoteKeys[(size_t) remoteKeyCount++] = code;
}

void LodestarProcessor::divertRemoteNotes (juce::MidiBuffer& midi) noexcept
{
    remoteMidi.clear();
    // With keys held by splitNoteHold the pass runs even without codes, so that the controllers
    // below still reach remoteMidi.
    if (remoteKeyCount == 0 && ! splitNoteHold.holdsKeys())
        return;

    divertScratch.clear();
    for (const auto event : midi)
    {
        const auto message = event.getMessage();
        const auto code = keyCode (message);
        const auto first = remoteKeys.begin();
        const auto end = first + remoteKeyCount;
        const auto match = code < 0 ? end : std::find (first, end, code);

        if (match == end)
        {
            divertScratch.addEvent (event.data, event.numBytes, event.samplePosition);
            // All sound off (120) and all notes off (123) concern both streams, so they are copied
            // to each.
            if (message.isControllerOfType (123) || message.isControllerOfType (120))
                remoteMidi.addEvent (event.data, event.numBytes, event.samplePosition);
        }
        else
        {
            // Each code is used up by one event: with one code listed and two equal notes in the
            // block, only the first is diverted.
            std::copy (match + 1, end, match);
            --remoteKeyCount;
            remoteMidi.addEvent (event.data, event.numBytes, event.samplePosition);
        }
    }

    // Codes that met no event are discarded, so they cannot catch a note in a later block.
    remoteKeyCount = 0;
    midi.clear();
    for (const auto event : divertScratch)
        if (event.samplePosition >= 0)
            midi.addEvent (event.data, event.numBytes, event.samplePosition);
}

void LodestarProcessor::updateGeneratorKeys() noexcept
{
    std::array<uint32_t, 4> keys {};
    for (int n = 0; n < 128; ++n)
        if (keyCounts[(size_t) n] > 0)
            keys[(size_t) (n / 32)] |= 1u << (n % 32);
    // The words are built locally and stored whole, so a reader never sees a mask that was cleared
    // and only partly refilled.
    for (size_t i = 0; i < keys.size(); ++i)
        generatorKeys[i].store (keys[i], std::memory_order_relaxed);
}

std::array<uint32_t, 4> LodestarProcessor::generatorKeyMask() const noexcept
{
    std::array<uint32_t, 4> keys {};
    for (size_t i = 0; i < keys.size(); ++i)
        keys[i] = generatorKeys[i].load (std::memory_order_relaxed);
    return keys;
}
