/*
 * Silences the engine on request and turns motion gestures into short notes. handleResetRequest
 * may fade the current block, settles what the note holds should remember and then calls
 * resetEngine, which clears voices, keys, sequencers and effects. For motion, setMotionNotes
 * publishes a list of notes, and motionStrike, run once per block, picks one from it for each new
 * gesture and ends it after a fixed time.
 */
#include "processor/LodestarProcessor.h"

#include <cmath>

namespace
{
// At an effect rate of 48000 Hz a strike lasts 19200 samples and a full fade 480.
constexpr double strikeSeconds = 0.4;
constexpr double fadeSeconds = 0.01;
} // namespace

void LodestarProcessor::resetEngine()
{
    // Channel 0 addresses all channels, and false asks for no release tail.
    synth.allNotesOff (0, false);
    {
        // Forces every amplitude envelope to silence, with the lock held so that the voices are
        // not in use meanwhile.
        const juce::ScopedLock sl (synth.voiceLock());
        for (int i = 0; i < synth.getNumVoices(); ++i)
        {
            auto& envelope = synth.voiceAt (i)->ampEnv;
            envelope.state = Envelope::idle;
            envelope.level = 0.0;
        }
    }

    noteHold.reset();
    splitNoteHold.reset();

    keyCounts = {};
    heldKeyCount = 0;
    updateGeneratorKeys();
    playing = false;

    arpeggiator.reset();
    stepSequencer.reset();
    chordMemory.reset();

    pageHeldNotes = {};
    for (auto& key : playedKeys)
        key.store (0, std::memory_order_relaxed);

    demoPlayer.requestStop();
    resetEffects();
}

void LodestarProcessor::handleResetRequest (juce::AudioBuffer<float>& buffer, bool fade)
{
    if (fade)
        fadeOutStart (buffer);

    const auto keep = keepHoldsOnPanic.exchange (false);
    // Has to come before resetEngine, which resets both holds: latched notes are remembered now or
    // not at all.
    for (auto* hold : { &noteHold, &splitNoteHold })
    {
        if (keep)
            hold->rememberLatched();
        else
            hold->clearRemembered();
    }

    resetEngine();
    discardBlocks = 2;
    panicCount.fetch_add (1);
}

void LodestarProcessor::fadeOutStart (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto n = buffer.getNumSamples();
    // A cleared buffer is already silent.
    if (buffer.hasBeenCleared() || n <= 0)
        return;

    // The fade must fit the block: at 48000 Hz a block of 256 samples fades over 256, not 480.
    const auto length = juce::jlimit (1, n, (int) std::floor (effectRate() * fadeSeconds));
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* samples = buffer.getWritePointer (c);
        // The gain starts at 1 and ends one step above 0; everything after the ramp is zeroed.
        for (int j = 0; j < length; ++j)
            samples[j] *= 1.0f - (float) j / (float) length;
        std::fill (samples + length, samples + n, 0.0f);
    }
}

void LodestarProcessor::setMotionNotes (const std::vector<int>& notes) noexcept
{
    // A count of 0 hides the list while it is rewritten, and the real count is stored only once
    // the notes are in place. Notes beyond maxMotionNotes are dropped.
    motionNoteCount.store (0);
    const auto count = (int) std::min (notes.size(), (size_t) maxMotionNotes);
    for (int i = 0; i < count; ++i)
        motionNotes[(size_t) i].store (notes[(size_t) i], std::memory_order_relaxed);
    motionNoteCount.store (count);
}

void LodestarProcessor::motionStrike (juce::MidiBuffer& midi, int numSamples)
{
    const auto g = motionGesture.load();
    if (motionNote >= 0)
    {
        // Time is counted in whole blocks, so the note-off falls on a block start: 19200 samples
        // in blocks of 512 end at the 38th block after the strike.
        motionSamplesLeft -= numSamples;
        // A new gesture also ends the sounding note, so at most one strike is held at a time and
        // its note-off precedes the next note-on.
        if (g != motionGestureSeen || motionSamplesLeft <= 0)
        {
            midi.addEvent (juce::MidiMessage::noteOff (1, motionNote, (juce::uint8) 0), 0);
            motionNote = -1;
        }
    }

    if (g == motionGestureSeen)
        return;
    // Marked as seen before the checks below, so a gesture made with no notes or with the switch
    // off is dropped and does not strike later.
    motionGestureSeen = g;

    const auto count = motionNoteCount.load();
    if (count <= 0 || mixParams.motionStrike->load (std::memory_order_relaxed) < 0.5f)
        return;

    const auto x = juce::jlimit (-1.0f, 1.0f, motionGestureX.load());
    // Spreads -1 to 1 over the list: with 5 notes, x = 0 picks index 2, and x = 0.6 gives 3.2 and
    // picks index 3.
    const auto index = juce::jlimit (0, count - 1, (int) std::nearbyint ((x + 1.0f) * 0.5f * (float) (count - 1)));
    const auto note = juce::jlimit (0, 127, motionNotes[(size_t) index].load (std::memory_order_relaxed));

    motionNote = note;
    lastStruckNote.store (note);
    motionSamplesLeft = (int) (effectRate() * strikeSeconds);

    // A strength that rounds to 0 would make the note-on a note-off while the
    // strike still counts it as sounding.
    const auto velocity = juce::jlimit (1, 127, (int) std::nearbyint (motionGestureStrength.load() * 127.0f));
    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity), 0);
    strikeCount.fetch_add (1);
}
