/*
 * Checks how LodeSynth assigns voices to notes: unison stacks, stealing, mono and legato key
 * order, pedals, MPE controllers, mode changes, shedding, and rendering on several threads. A test
 * drives a SynthRig with notes, settings and render calls, then reads voice state such as the
 * envelope stage, target pitch and velocity. The worker pool does nothing until a test starts it.
 * Two of the parallel tests compare a rig that uses the pool with a second, serial rig that gets
 * identical input.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/synth/LodeSynth.h"
#include "support/AllocationCounter.h"
#include "SynthRig.h"

using orvo::test::SynthRig;

namespace
{
// Lists a note once per voice, so a unison stack of 3 appears three times. Sorted because voice
// order depends on allocation.
std::vector<int> notesOfActiveVoices (SynthRig& rig)
{
    std::vector<int> notes;
    for (int i = 0; i < rig.synth.getNumVoices(); ++i)
        if (rig.voice (i).isVoiceActive())
            notes.push_back (rig.voice (i).getCurrentlyPlayingNote());
    std::sort (notes.begin(), notes.end());
    return notes;
}
} // namespace

//==============================================================================
TEST (LodeSynth, UnisonStacksAreCappedByPolyphony)
{
    // In poly mode a stack is limited to a quarter of the polyphony, at least 1; in mono and
    // legato to the whole polyphony. So 12 voices and unison 5 give 12 / 4 = 3.
    struct Case { LodeSynth::VoiceMode mode; int polyphony; int unison; int voices; };
    const Case cases[] = {
        { LodeSynth::poly, 16, 8, 4 },    // min (8, 16 / 4)
        { LodeSynth::poly, 2, 3, 1 },     // 2 / 4 = 0, raised to 1
        { LodeSynth::poly, 169, 8, 8 },
        { LodeSynth::poly, 169, 1, 1 },
        { LodeSynth::poly, 12, 5, 3 },
        { LodeSynth::mono, 2, 3, 2 },     // the whole polyphony in the mono modes
        { LodeSynth::legato, 5, 8, 5 },
        { LodeSynth::mono, 169, 8, 8 },
    };

    for (const auto& c : cases)
    {
        SynthRig rig (c.polyphony);
        rig.setMode (c.mode);
        rig.set ("unison", (float) c.unison);
        rig.noteOn (60);

        // An assertion rather than an expectation, since the loop below reads voices 0 to voices -
        // 1 as one stack.
        ASSERT_EQ (rig.activeVoicesPlaying (60), c.voices) << "mode " << c.mode << ", polyphony " << c.polyphony;

        // Spread evenly from -1 to +1 across the stack.
        for (int i = 0; i < c.voices; ++i)
        {
            auto& v = rig.voice (i);
            EXPECT_EQ (v.unisonCount, c.voices);
            // Four voices sit at -1, -1/3, 1/3 and 1. A single voice is centred, which also avoids
            // dividing by 0.
            const float expected = c.voices == 1 ? 0.0f : (float) i * 2.0f / (float) (c.voices - 1) - 1.0f;
            EXPECT_FLOAT_EQ (v.unisonPosition, expected);
        }
    }
}

TEST (LodeSynth, PolyReStrikeReleasesTheRingingVoicesAndStartsNewOnes)
{
    SynthRig rig;
    rig.set ("unison", 2.0f);
    rig.noteOn (60);
    rig.render (512);
    rig.noteOn (60);

    // The second strike does not reuse the first pair: two voices fade in release while voices 2
    // and 3 start.
    EXPECT_EQ (rig.activeVoicesPlaying (60), 4);
    int releasing = 0;
    for (int i = 0; i < 4; ++i)
        if (rig.voice (i).ampEnv.state == Envelope::release)
            ++releasing;
    EXPECT_EQ (releasing, 2);
    EXPECT_EQ (rig.voice (2).ampEnv.state, Envelope::attack);

    rig.noteOff (60);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (rig.voice (i).ampEnv.state, Envelope::release);
}

// All voices busy: released notes go before held ones, the oldest first, a whole note
// at a time.
TEST (LodeSynth, StealsReleasedBeforeHeldOldestFirst)
{
    SynthRig rig (4);
    rig.set ("release", 5.0f); // released notes keep sounding
    for (int note : { 60, 62, 64, 65 })
        rig.noteOn (note);
    rig.render (2048);
    rig.noteOff (62);
    rig.noteOff (65);
    rig.render (512);

    rig.noteOn (70); // takes 62, the older released note
    EXPECT_EQ (notesOfActiveVoices (rig), (std::vector<int> { 60, 64, 65, 70 }));
    rig.noteOn (71); // then 65
    EXPECT_EQ (notesOfActiveVoices (rig), (std::vector<int> { 60, 64, 70, 71 }));
    rig.noteOn (72); // no released note left: the oldest held, 60
    EXPECT_EQ (notesOfActiveVoices (rig), (std::vector<int> { 64, 70, 71, 72 }));

    // Voices beyond the polyphony setting stay unused.
    for (int i = 4; i < rig.synth.getNumVoices(); ++i)
        EXPECT_FALSE (rig.voice (i).isVoiceActive());
}

TEST (LodeSynth, TakesAWholeNoteAndKillsItsSurplusVoices)
{
    SynthRig rig (8);
    rig.set ("unison", 2.0f); // cap 8 / 4 = 2
    for (int note : { 60, 62, 64, 65 })
        rig.noteOn (note);
    EXPECT_EQ (rig.activeVoices(), 8);

    rig.set ("unison", 1.0f);
    // One voice is needed, but stealing frees the oldest note's pair: 8 - 2 + 1 leaves 7 active.
    rig.noteOn (70);

    // 60 is gone entirely: one of its voices now plays 70, the other is fading out.
    EXPECT_EQ (rig.activeVoicesPlaying (60), 0);
    EXPECT_EQ (rig.activeVoicesPlaying (70), 1);
    EXPECT_EQ (rig.activeVoices(), 7);
    int killed = 0;
    // A killed voice no longer counts as active although its envelope is still in the kill stage,
    // fading out.
    for (int i = 0; i < 8; ++i)
        if (! rig.voice (i).isVoiceActive() && rig.voice (i).ampEnv.state == Envelope::kill)
            ++killed;
    EXPECT_EQ (killed, 1);
}

TEST (LodeSynth, NoteOffOfAStolenNoteLeavesTheStealerSounding)
{
    SynthRig rig (1);
    rig.noteOn (60);
    rig.render (512);
    rig.noteOn (64); // steals the only voice
    // The voice no longer belongs to 60, so this late note-off must not touch it. Otherwise 64
    // would be cut while its key is down.
    rig.noteOff (60);

    auto& v = rig.voice (0);
    EXPECT_EQ (v.getCurrentlyPlayingNote(), 64);
    EXPECT_TRUE (v.isKeyDown());
    EXPECT_NE (v.ampEnv.state, Envelope::release);
    EXPECT_GT (orvo::test::peak (rig.render (2048)), 0.001f);

    rig.noteOff (64);
    EXPECT_EQ (v.ampEnv.state, Envelope::release);
}

//==============================================================================
namespace
{
// Returns the first voice by index, so for a unison stack the lowest-numbered one, or nullptr when
// no voice carries the note. A voice in release still carries its note and is found.
SynthVoice* voicePlaying (SynthRig& rig, int note)
{
    for (int i = 0; i < rig.synth.getNumVoices(); ++i)
        if (rig.voice (i).getCurrentlyPlayingNote() == note)
            return &rig.voice (i);
    return nullptr;
}

// Short attack and decay let a moderate render reach the sustain stage, which the mono and legato
// test reads to tell a restarted envelope from one that kept going.
void shapeEnvelope (SynthRig& rig)
{
    rig.set ("attack", 0.005f);
    rig.set ("decay", 0.02f);
    rig.set ("sustain", 0.5f);
}
} // namespace

// C, then E while C is held, then E released: Legato glides there and back on the same
// voices without a new attack; Mono restarts the envelopes on E but not on the way back.
TEST (LodeSynth, MonoAndLegatoNoteSequences)
{
    for (const auto mode : { LodeSynth::legato, LodeSynth::mono })
    {
        SCOPED_TRACE (mode == LodeSynth::mono ? "mono" : "legato");
        SynthRig rig;
        rig.setMode (mode);
        rig.set ("unison", 2.0f);
        rig.set ("glide", 0.05f);
        shapeEnvelope (rig);

        // The two velocities differ, so after the second key 0.5 shows that the note was tied and
        // 0.9 that it was struck anew.
        rig.noteOn (60, 0.5f);
        rig.render (19200); // past attack and decay
        auto& v = rig.voice (0);
        ASSERT_EQ (v.ampEnv.state, Envelope::sustaining);
        EXPECT_EQ (rig.activeVoices(), 2);

        rig.noteOn (64, 0.9f);
        // The target changes at once; the sounding pitch follows during the glide, so the two are
        // checked separately.
        EXPECT_EQ (v.targetPitch, 64.0);
        EXPECT_EQ (rig.voice (1).targetPitch, 64.0);
        EXPECT_EQ (rig.activeVoices(), 2); // the same voices, no new ones
        if (mode == LodeSynth::mono)
        {
            EXPECT_EQ (v.ampEnv.state, Envelope::attack);
            EXPECT_FLOAT_EQ (v.velocity, 0.9f);
        }
        else
        {
            EXPECT_EQ (v.ampEnv.state, Envelope::sustaining);
            EXPECT_FLOAT_EQ (v.velocity, 0.5f);
        }

        rig.render (512);
        EXPECT_GT (v.currentPitch, 60.0); // gliding
        EXPECT_LT (v.currentPitch, 64.0);
        rig.render (19200);
        EXPECT_NEAR (v.currentPitch, 64.0, 0.01);
        ASSERT_EQ (v.ampEnv.state, Envelope::sustaining);

        // 60 is still held, so lifting 64 glides back to it instead of ending the phrase; the
        // release comes with the last key.
        rig.noteOff (64);
        EXPECT_EQ (v.targetPitch, 60.0);
        EXPECT_EQ (v.ampEnv.state, Envelope::sustaining); // no retrigger on the way back
        EXPECT_TRUE (v.isVoiceActive());

        rig.noteOff (60);
        EXPECT_EQ (v.ampEnv.state, Envelope::release);
        EXPECT_EQ (rig.voice (1).ampEnv.state, Envelope::release);
    }
}

TEST (LodeSynth, MonoNewPhraseStartsOnTheSameVoices)
{
    SynthRig rig;
    rig.setMode (LodeSynth::mono);
    rig.noteOn (60);
    rig.noteOff (60);
    // No render comes between, so voice 0 is still in release when 67 arrives and is taken over
    // rather than joined by a second voice.
    rig.noteOn (67);
    EXPECT_EQ (rig.voice (0).getCurrentlyPlayingNote(), 67);
    EXPECT_EQ (rig.activeVoices(), 1);
}

TEST (LodeSynth, SustainPedalHoldsReleasedKeysUntilItRises)
{
    SynthRig rig;
    rig.controller (64, 127);
    rig.noteOn (60);
    rig.noteOff (60);

    auto* v = voicePlaying (rig, 60);
    ASSERT_NE (v, nullptr);
    EXPECT_FALSE (v->isKeyDown());
    EXPECT_NE (v->ampEnv.state, Envelope::release);

    rig.controller (64, 63); // 63 is up
    EXPECT_EQ (v->ampEnv.state, Envelope::release);
}

TEST (LodeSynth, SostenutoHoldsOnlyTheNotesDownWhenItWentDown)
{
    SynthRig rig;
    rig.noteOn (60);
    rig.controller (66, 127);
    // Struck after the pedal went down, so it is not captured and its own note-off releases it.
    rig.noteOn (64);
    rig.noteOff (60);
    rig.noteOff (64);

    auto* held = voicePlaying (rig, 60);
    auto* free = voicePlaying (rig, 64);
    ASSERT_NE (held, nullptr);
    ASSERT_NE (free, nullptr);
    EXPECT_NE (held->ampEnv.state, Envelope::release);
    EXPECT_EQ (free->ampEnv.state, Envelope::release);

    rig.controller (66, 0);
    EXPECT_EQ (held->ampEnv.state, Envelope::release);
}

TEST (LodeSynth, SostenutoRisingSparesKeysStillDownAndSustainedNotes)
{
    SynthRig rig;

    // Channel 2: the key is still down when the pedal rises.
    rig.noteOn (60, 0.8f, 2);
    rig.controller (66, 127, 2);
    rig.controller (66, 0, 2);
    auto* held = voicePlaying (rig, 60);
    EXPECT_NE (held->ampEnv.state, Envelope::release);
    rig.noteOff (60, 2); // its own note-off still ends it
    EXPECT_EQ (held->ampEnv.state, Envelope::release);

    // Channel 1: the sustain pedal also holds the note.
    rig.noteOn (64);
    rig.controller (64, 127);
    rig.controller (66, 127);
    // With both pedals down the note needs both to rise: lifting sostenuto leaves it to the
    // sustain pedal.
    rig.noteOff (64);
    rig.controller (66, 0);
    auto* sustained = voicePlaying (rig, 64);
    EXPECT_NE (sustained->ampEnv.state, Envelope::release);
    rig.controller (64, 0);
    EXPECT_EQ (sustained->ampEnv.state, Envelope::release);
}

TEST (LodeSynth, SustainPedalDoesNotHoldTheLastMonoNote)
{
    SynthRig rig;
    rig.setMode (LodeSynth::legato);
    // The pedal is down throughout, yet in legato mode the last key up releases the voice at once.
    rig.controller (64, 127);
    rig.noteOn (60);
    rig.noteOff (60);
    EXPECT_EQ (rig.voice (0).ampEnv.state, Envelope::release);
}

TEST (LodeSynth, ControllersBendAndPressureGlobalOrPerMpeChannel)
{
    SynthRig rig;
    auto& c = rig.controls;

    rig.synth.handlePitchWheel (3, 16383);
    // Bend is centred at 8192 and divided by 8192: 16383 gives 8191/8192, just short of 1, while 0
    // gives exactly -1.
    EXPECT_NEAR (c.pitchBend, 8191.0f / 8192.0f, 1e-6f);
    EXPECT_EQ (c.channelBend[3], 0.0f);

    // With mpe set, bend, slide and channel pressure on channels 3, 4 and 5 go to the per-channel
    // arrays and leave the global values alone.
    c.mpe = true;
    rig.synth.handlePitchWheel (3, 0);
    EXPECT_EQ (c.channelBend[3], -1.0f);
    EXPECT_NEAR (c.pitchBend, 8191.0f / 8192.0f, 1e-6f); // untouched
    rig.synth.handlePitchWheel (1, 8192);                  // channel 1 is the global one
    EXPECT_EQ (c.pitchBend, 0.0f);

    rig.controller (74, 127, 5);
    EXPECT_EQ (c.channelSlide[5], 1.0f);
    EXPECT_EQ (c.slide, 0.0f);
    rig.synth.handleChannelPressure (4, 127);
    EXPECT_EQ (c.channelPressure[4], 1.0f);
    EXPECT_EQ (c.pressure, 0.0f);

    // Polyphonic aftertouch on one note is pressure for every voice.
    rig.synth.handleAftertouch (6, 60, 127);
    EXPECT_EQ (c.pressure, 1.0f);

    // Switching mpe off sends the same controller to the global value, even though it comes on
    // channel 5.
    c.mpe = false;
    rig.controller (74, 127, 5);
    EXPECT_EQ (c.slide, 1.0f);
    rig.synth.handleChannelPressure (4, 0);
    EXPECT_EQ (c.pressure, 0.0f);
    rig.controller (1, 127);
    EXPECT_EQ (c.modWheel, 1.0f);
}

TEST (LodeSynth, PolyToMonoCarriesHeldKeysOverOldestFirst)
{
    SynthRig rig;
    rig.noteOn (64, 0.4f);
    rig.noteOn (60, 0.5f);
    rig.noteOn (67, 0.7f);
    rig.noteOn (72, 0.9f);
    rig.noteOff (72); // released: not carried over

    // The mode change keeps the held keys in the order they were struck: 64, 60, 67. Playing 72
    // last shows that a released note is dropped even when it is the newest.
    rig.setMode (LodeSynth::mono);
    EXPECT_EQ (rig.activeVoices(), 1);
    auto& v = rig.voice (0);
    EXPECT_EQ (v.targetPitch, 67.0); // the newest is the sounding mono note
    EXPECT_FLOAT_EQ (v.velocity, 0.7f);
    const auto held = rig.synth.heldNotes();
    EXPECT_EQ (held.count(), 3u);
    EXPECT_TRUE (held[60] && held[64] && held[67]);

    rig.noteOff (67);
    EXPECT_EQ (v.targetPitch, 60.0); // 60 came after 64
    rig.noteOff (60);
    EXPECT_EQ (v.targetPitch, 64.0);
}

TEST (LodeSynth, MonoToPolyStartsEveryHeldKey)
{
    SynthRig rig;
    rig.setMode (LodeSynth::legato);
    rig.noteOn (60, 0.3f, 2);
    rig.noteOn (64, 0.6f, 3);

    // Both keys were held on different channels, but legato sounded one pitch. Each now gets its
    // own voice with the velocity and channel of its original strike.
    rig.setMode (LodeSynth::poly);
    EXPECT_EQ (notesOfActiveVoices (rig), (std::vector<int> { 60, 64 }));
    EXPECT_FLOAT_EQ (voicePlaying (rig, 60)->velocity, 0.3f);
    EXPECT_EQ (voicePlaying (rig, 64)->midiChannel, 3);
    EXPECT_TRUE (voicePlaying (rig, 64)->isPlayingChannel (3));

    rig.noteOff (60, 2);
    EXPECT_EQ (voicePlaying (rig, 60)->ampEnv.state, Envelope::release);
}

TEST (LodeSynth, ShedsReleasedNotesFirstThenTheOldestHeld)
{
    SynthRig rig;
    // A long release keeps 62 sounding after its key is up, so it can be picked ahead of 60
    // although 60 is older.
    rig.set ("release", 5.0f);
    rig.set ("unison", 3.0f);
    rig.noteOn (60);
    rig.noteOn (62);
    rig.noteOn (64);
    rig.noteOff (62);

    // Each call ends a whole note, here 3 voices, and returns false once no note is left.
    EXPECT_TRUE (rig.synth.shedOldestNote());
    EXPECT_EQ (notesOfActiveVoices (rig), (std::vector<int> { 60, 60, 60, 64, 64, 64 }));
    EXPECT_TRUE (rig.synth.shedOldestNote());
    EXPECT_EQ (notesOfActiveVoices (rig), (std::vector<int> { 64, 64, 64 }));
    EXPECT_TRUE (rig.synth.shedOldestNote());
    EXPECT_FALSE (rig.synth.shedOldestNote());
}

TEST (LodeSynth, HeldAndSoundingNotesForTheDisplay)
{
    SynthRig rig (6);
    rig.set ("release", 5.0f);
    rig.noteOn (60);
    rig.noteOn (62);
    rig.noteOn (64);
    rig.noteOff (62);

    const auto held = rig.synth.heldNotes();
    EXPECT_EQ (held.count(), 2u);
    EXPECT_TRUE (held[60] && held[64]);
    // Sounding notes include the released 62, held notes do not. Passing 64 leaves that note out
    // of the count, and -1 leaves none out.
    EXPECT_EQ (rig.synth.countSoundingNotes (-1), 3);
    EXPECT_EQ (rig.synth.countSoundingNotes (64), 2);

    // Channel 0 means all channels in JUCE, and without tail-off the voices stop at once, so
    // nothing is left to count.
    rig.synth.allNotesOff (0, false);
    EXPECT_EQ (rig.synth.countSoundingNotes (-1), 0);
    EXPECT_EQ (rig.synth.heldNotes().count(), 0u);
}

TEST (LodeSynth, FindFreeVoiceWithinPolyphony)
{
    SynthRig rig (2);
    juce::SynthesiserSound::Ptr sound = new SynthSound();
    struct Probe : LodeSynth
    {
        using LodeSynth::findFreeVoice;
    };
    auto& synth = static_cast<Probe&> (rig.synth);

    EXPECT_EQ (synth.findFreeVoice (sound.get(), 1, 60, false), &rig.voice (0));
    rig.noteOn (60);
    rig.noteOn (62);
    EXPECT_EQ (synth.findFreeVoice (sound.get(), 1, 64, false), nullptr);
    EXPECT_EQ (synth.findFreeVoice (sound.get(), 1, 64, true), voicePlaying (rig, 60)); // the oldest
    rig.noteOff (62);
    EXPECT_EQ (synth.findFreeVoice (sound.get(), 1, 64, true), voicePlaying (rig, 62)); // key up first
}

//==============================================================================
namespace
{
// 169 notes at once: 128 keys on channel 1 and 41 more on channel 2.
juce::MidiBuffer chordOf169 (bool on)
{
    juce::MidiBuffer midi;
    for (int i = 0; i < LodeSynth::maxVoices; ++i)
    {
        // i = 127 is the last note on channel 1; i = 128 becomes note 0 on channel 2. The
        // positions wrap every 64 samples, so strikes are spread over the start of the block.
        const int channel = 1 + i / 128, note = i % 128;
        midi.addEvent (on ? juce::MidiMessage::noteOn (channel, note, 0.7f) : juce::MidiMessage::noteOff (channel, note),
                       i % 64);
    }
    return midi;
}

void playEveryVoiceWithoutAllocating (SynthRig& rig, orvo::test::AllocationCounter::Threads threads)
{
    rig.set ("release", 0.05f);
    // Built before the counter starts, so the buffers' own allocations are not counted.
    const auto on = chordOf169 (true), off = chordOf169 (false);
    juce::MidiBuffer none, pedal;
    // One block with the pedal down at 0, a bend at 10 and the pedal up at 100, so a pedal hold
    // begins and ends within one render call.
    pedal.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 0);
    pedal.addEvent (juce::MidiMessage::pitchWheel (1, 12000), 10);
    pedal.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 100);
    juce::AudioBuffer<float> out (2, 512);

    // Warm up: the workers are running and have rendered once.
    out.clear();
    rig.synth.renderNextBlock (out, none, 0, 512);

    orvo::test::AllocationCounter counter (threads);
    auto block = [&] (const juce::MidiBuffer& midi)
    {
        out.clear();
        rig.synth.renderNextBlock (out, midi, 0, 512);
        return orvo::test::allFinite (out);
    };

    ASSERT_TRUE (block (on));
    EXPECT_EQ (rig.activeVoices(), LodeSynth::maxVoices);
    for (int b = 0; b < 8; ++b)
        ASSERT_TRUE (block (none));
    ASSERT_TRUE (block (on)); // every note struck again, every voice taken over
    EXPECT_GT (orvo::test::peak (out), 0.0f);
    ASSERT_TRUE (block (pedal));
    ASSERT_TRUE (block (off));
    // 40 blocks are 20480 samples, longer than the 0.05 s release even at 192 kHz, so no voice
    // should remain active.
    for (int b = 0; b < 40; ++b)
        ASSERT_TRUE (block (none));

    EXPECT_EQ (counter.count(), 0);
    EXPECT_EQ (rig.activeVoices(), 0);
}
} // namespace

TEST (LodeSynth, EveryVoiceAtOnceAllocatesNothingAndStaysFinite)
{
    SynthRig rig;
    playEveryVoiceWithoutAllocating (rig, orvo::test::AllocationCounter::Threads::thisThread);
}

TEST (LodeSynthParallel, EveryVoiceAtOnceAllocatesNothingOnAnyThread)
{
    SynthRig rig;
    std::atomic<int> started { 0 };
    rig.synth.workers.start (3, 4096, [&started] (int) { ++started; });
    rig.synth.workers.forceParallel = true;
    while (started.load() < 3) // thread start-up allocates; the audio path must not
        std::this_thread::yield();
    playEveryVoiceWithoutAllocating (rig, orvo::test::AllocationCounter::Threads::allThreads);
}

//==============================================================================
namespace
{
// Reads how many jobs the pool has published from its claim word. Tests compare a value before and
// after rendering to tell parallel from serial work.
std::uint32_t jobsPublished (SynthRig& rig)
{
    return VoiceWorkers::generationOf (rig.synth.workers.pool().claimWord.load());
}

// One block of MIDI for both rigs.
void renderBoth (SynthRig& serial, SynthRig& parallel, const juce::MidiBuffer& midi, int length,
                 juce::AudioBuffer<float>& a, juce::AudioBuffer<float>& b)
{
    // Synthesiser rendering adds to what is in the buffer, so both are cleared before each block.
    a.clear();
    b.clear();
    serial.synth.renderNextBlock (a, midi, 0, length);
    parallel.synth.renderNextBlock (b, midi, 0, length);
}
} // namespace

TEST (LodeSynthParallel, ParallelOutputEqualsSerialOutput)
{
    SynthRig serial, parallel;
    // Both rigs get the same treatment, so the worker pool is the one difference between them.
    serial.makeDeterministic();
    parallel.makeDeterministic();
    for (auto* rig : { &serial, &parallel })
    {
        rig->set ("unison", 3.0f);
        rig->set ("release", 0.1f);
    }
    parallel.synth.workers.start (3, 4096, {});
    parallel.synth.workers.forceParallel = true;

    juce::MidiBuffer on, off, none;
    for (int i = 0; i < 16; ++i)
    {
        on.addEvent (juce::MidiMessage::noteOn (1, 40 + 3 * i, 0.3f + 0.04f * (float) i), 17 * i);
        off.addEvent (juce::MidiMessage::noteOff (1, 40 + 3 * i), 23 * i);
    }

    juce::AudioBuffer<float> a (2, 512), b (2, 512);
    const auto before = jobsPublished (parallel);
    for (int block = 0; block < 60; ++block)
    {
        renderBoth (serial, parallel, block == 0 ? on : block == 30 ? off : none, 512, a, b);
        ASSERT_LT (orvo::test::maxDifference (a, b), 1e-5f) << "block " << block;
        if (block == 10)
        {
            // Without this, two silent outputs would compare equal and the test would prove
            // nothing.
            ASSERT_GT (orvo::test::peak (a), 0.01f);
        }
    }
    EXPECT_GE (jobsPublished (parallel) - before, 60u); // split at the MIDI events, never serial
}

TEST (LodeSynthParallel, FewVoicesOrLongBlocksRenderSerially)
{
    SynthRig rig;
    rig.synth.workers.start (3, 1024, {});
    rig.synth.workers.forceParallel = true;

    for (int note = 60; note < 65; ++note)
        rig.noteOn (note);
    // Five voices stay below the threshold even with forceParallel set; the sixth, struck later,
    // is enough for one job per block.
    auto published = jobsPublished (rig);
    rig.render (2048, 512);
    EXPECT_EQ (rig.synth.lastActiveCount, 5);
    EXPECT_EQ (jobsPublished (rig), published); // five voices stay on the audio thread
    EXPECT_FALSE (rig.synth.lastRenderSpread.load());

    rig.noteOn (65);
    rig.render (512, 512);
    EXPECT_EQ (jobsPublished (rig), published + 1);
    EXPECT_TRUE (rig.synth.lastRenderSpread.load());

    published = jobsPublished (rig);
    rig.render (2048, 2048); // longer than the workers' 1024 samples
    EXPECT_EQ (jobsPublished (rig), published);
    EXPECT_EQ (rig.synth.lastActiveCount, 6);
    EXPECT_FALSE (rig.synth.lastRenderSpread.load());
}

TEST (LodeSynthParallel, WithoutWorkersNothingIsMeasured)
{
    SynthRig rig;
    for (int note = 60; note < 80; ++note)
        rig.noteOn (note);
    // Twenty voices are well past the six that go parallel, but the pool was never started, so
    // nothing is counted or timed.
    rig.render (8192, 256);
    EXPECT_EQ (rig.synth.workers.windowSeconds, 0.0);
    EXPECT_EQ (rig.synth.lastActiveCount, 0);
    EXPECT_EQ (jobsPublished (rig), 0u);
}

// Thousands of blocks of random playing while the pool decides for itself or is forced
// parallel: the parallel rig sounds exactly like its serial twin throughout.
TEST (LodeSynthParallel, StressRandomPlayingMatchesSerial)
{
    SynthRig serial (64), parallel (64);
    serial.makeDeterministic();
    parallel.makeDeterministic();
    for (auto* rig : { &serial, &parallel })
    {
        rig->set ("release", 0.02f);
        rig->set ("attack", 0.002f);
    }
    parallel.synth.workers.start (3, 2048, {});

    // A fixed seed replays the same events on each run, so a failing block number can be
    // reproduced.
    juce::Random random (99);
    juce::AudioBuffer<float> a (2, 256), b (2, 256);
    juce::MidiBuffer midi;
    bool down[128] {};

#if defined(__SANITIZE_THREAD__)
    constexpr int blocks = 600; // every voice access is instrumented there
#else
    constexpr int blocks = 2500;
#endif
    for (int block = 0; block < blocks; ++block)
    {
        midi.clear();
        for (int e = random.nextInt (4); --e >= 0;)
        {
            const int note = 36 + random.nextInt (48);
            const int at = random.nextInt (256);
            if (down[note])
                midi.addEvent (juce::MidiMessage::noteOff (1, note), at);
            else
                midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.2f + 0.8f * random.nextFloat()), at);
            down[note] = ! down[note];
        }
        if (block % 200 == 100)
        {
            // Drawn once and given to both rigs; a draw per rig would give them different
            // settings.
            const auto unison = (float) (1 + random.nextInt (4));
            for (auto* rig : { &serial, &parallel })
                rig->set ("unison", unison);
        }
        // Alternates in stretches of 300 blocks: 0 to 299 are forced parallel, in 300 to 599 the
        // pool decides, and so on.
        parallel.synth.workers.forceParallel = (block / 300) % 2 == 0;

        renderBoth (serial, parallel, midi, 256, a, b);
        ASSERT_TRUE (orvo::test::allFinite (b)) << "block " << block;
        ASSERT_LT (orvo::test::maxDifference (a, b), 1e-5f) << "block " << block;
    }
    // Guards against a run that stayed serial. Of 2500 blocks 1300 are forced, but quiet ones with
    // few voices still render serially, so the bound is 500.
    EXPECT_GT (jobsPublished (parallel), (std::uint32_t) blocks / 5);
}
