/*
 * Drives the editor's "demo" function with the arguments a page would send and checks what reaches
 * the processor. One part covers the limits put on phrases, queues and sleep times. The others
 * cover borrowing the user's sound, giving it back, and stopping notes when a demonstration begins
 * or halts. Requests to the audio side are flags that the next processed block acts on, so a test
 * reads a flag before it renders and looks at the keys afterwards.
 */
#include <gtest/gtest.h>

#include "editor/EditorRig.h"

#include <cmath>
#include <functional>

using orvo::test::EditorRig;
using orvo::test::json;
using orvo::test::text;

namespace
{
constexpr double rate = 48000.0;
// At 48000 Hz a block lasts about 10.7 ms; the block counts in the tests turn into times with
// this.
constexpr int blockSamples = 512;

// The page's arguments, each made a var.
template <typename... Values>
juce::Array<juce::var> page (Values&&... values)
{
    juce::Array<juce::var> args;
    (args.add (juce::var (values)), ...);
    return args;
}

// The optional is dereferenced unchecked, so the editor must be open and must have a "demo"
// function.
juce::var demoCall (EditorRig& rig, const juce::Array<juce::var>& args)
{
    return *rig.call ("demo", args);
}

template <typename... Values>
juce::var demo (EditorRig& rig, Values&&... values)
{
    return demoCall (rig, page (std::forward<Values> (values)...));
}

// The value is the normalised one, 0 to 1, not the parameter's own unit. A failed ASSERT leaves
// only this helper, and the calling test runs on.
void setParameter (LodestarProcessor& p, const char* id, float normalised)
{
    auto* parameter = p.parameters.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (normalised);
}

// Unlike setParameter this does not check the id, which must exist.
float parameterValue (LodestarProcessor& p, const char* id)
{
    return p.parameters.getParameter (id)->getValue();
}

juce::MemoryBlock stateOf (LodestarProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Renders blocks of the processor with the given MIDI in the first one;
// answers the largest output sample.
float render (LodestarProcessor& p, int blocks, const juce::MidiBuffer& first = {})
{
    float peak = 0.0f;
    for (int i = 0; i < blocks; ++i)
    {
        // A fresh, silent buffer for each block, so the peak holds only what the processor wrote.
        juce::AudioBuffer<float> audio (2, blockSamples);
        audio.clear();
        juce::MidiBuffer midi;
        // Later blocks get empty MIDI; passing the events again would strike the notes once per
        // block.
        if (i == 0)
            midi = first;
        p.processBlock (audio, midi);
        peak = std::max (peak, audio.getMagnitude (0, blockSamples));
    }
    return peak;
}

juce::MidiBuffer notes (std::initializer_list<std::pair<int, bool>> events)
{
    juce::MidiBuffer midi;
    // Every event sits at sample 0 of the block, so only the order in the list separates them.
    for (auto [note, on] : events)
        midi.addEvent (on ? juce::MidiMessage::noteOn (1, note, (juce::uint8) 100) : juce::MidiMessage::noteOff (1, note), 0);
    return midi;
}

// The keys are bits in 64-bit words: note 60 is bit 60 of word 0, note 64 is bit 0 of word 1 and
// note 67 is bit 3 of word 1.
bool sounding (LodestarProcessor& p, int note)
{
    return ((p.keysDown()[(size_t) (note / 64)] >> (note % 64)) & 1) != 0;
}
} // namespace

// What the page hands in reaches the player as the player takes it; each
// case starts with a fresh editor and player.
TEST (LodestarEditorDemo, PageInputReachesThePlayerCheckedAndLimited)
{
    const auto nan = std::nan ("");
    struct Case
    {
        const char* what;
        std::vector<juce::Array<juce::var>> calls; // the last one's answer is checked
        bool answer;
        std::function<void (const DemoPlayer&)> check;
    };
    const Case cases[] = {
        { "a note above 127 and a controller above 17 are limited",
          { page ("play", json ("[[0.5, 1, 200, 0.9], [1, 0.5, -4, 2]]"), json ("[[0.25, 25, 0.5], [0, -1, 0.1]]")) },
          true,
          [] (const DemoPlayer& p) {
              // The notes 200 and -4 come back as 127 and 0. The controllers 25 and -1 come back
              // as 17 and 0, which turns their order round.
              const auto& in = p.getInput();
              ASSERT_EQ (in.inNoteCount, 2);
              EXPECT_EQ (in.inNotes[0].note, 127);
              EXPECT_FLOAT_EQ (in.inNotes[0].start, 0.5f);
              EXPECT_FLOAT_EQ (in.inNotes[0].velocity, 0.9f);
              EXPECT_EQ (in.inNotes[1].note, 0);
              ASSERT_EQ (in.inPointCount, 2);
              // Ordered by controller: 0 first, then the limited 17.
              EXPECT_EQ (in.inPoints[0].controller, 0);
              EXPECT_EQ (in.inPoints[1].controller, 17);
          } },
        { "a player still holding material takes nothing more",
          { page ("play", json ("[[0, 1, 60, 1]]")), page ("play", json ("[[0, 1, 72, 1]]")) },
          false,
          [] (const DemoPlayer& p) { EXPECT_EQ (p.getInput().inNotes[0].note, 60); } },
        { "a phrase without gestures plays",
          { page ("play", json ("[[0, 1, 60, 1]]")) },
          true,
          [] (const DemoPlayer& p) { EXPECT_EQ (p.getInput().inPointCount, 0); } },
        { "play needs its notes argument", { page ("play") }, false, [] (const DemoPlayer& p) {
              EXPECT_FALSE (p.getInput().ready.load());
          } },
        { "a queue of only zero-length events is refused",
          { page ("queue", json ("[[1, 0, 60, 1], [2, -1, 62, 1]]"), 8) },
          false,
          [] (const DemoPlayer& p) { EXPECT_FALSE (p.getInput().ready.load()); } },
        { "malformed queue events are left out, the rest kept and flagged",
          { page ("queue",
              json (R"([[1, 0, 60, 1], [2, 0.5, 200, 0.7, 1], "x", [0.5, 1, 40], [-1, 1, 60, 1], ["1", 1, 60, 1],
                        [0, 1, 60, "loud"], [0.25, 0.5, -3, 0.5, 2]])"),
              8) },
          true,
          [] (const DemoPlayer& p) {
              // Eight entries go in and two survive. The others have zero length, are no array,
              // have only three values, start before 0, or carry text where the start or the
              // velocity should be a number.
              const auto& in = p.getInput();
              const auto& queue = in.queues[(size_t) in.nextQueue];
              ASSERT_EQ (queue.size(), 2u);
              // Ordered by start time.
              EXPECT_DOUBLE_EQ (queue[0].start, 0.25);
              EXPECT_EQ (queue[0].note, 0);
              // This event's fifth value was 2 and the other's was 1: only the 1 counts as
              // flagged.
              EXPECT_EQ (queue[0].flagged, 0);
              EXPECT_EQ (queue[1].note, 127);
              EXPECT_EQ (queue[1].flagged, 1);
              EXPECT_FLOAT_EQ (queue[1].velocity, 0.7f);
              EXPECT_EQ (in.queueRepeat, 0);
              EXPECT_FLOAT_EQ (in.queueWindow, 0.0f);        // no yield given
              EXPECT_DOUBLE_EQ (in.queueFade, 8.0);          // no quantum given: the length
          } },
        { "a long queue is cut to three hours, the yield to 60 s; a tiny quantum becomes the length",
          { page ("queue", json ("[[0, 1, 60, 1]]"), 20000, 90, 0.01, 2) },
          true,
          [] (const DemoPlayer& p) {
              // The length is cut first, from 20000 to 3 × 3600 = 10800 seconds. The quantum of
              // 0.01 then takes the cut length, not the 20000 that was asked for.
              const auto& in = p.getInput();
              EXPECT_DOUBLE_EQ (in.queueLength, 10800.0);
              EXPECT_FLOAT_EQ (in.queueWindow, 60.0f);
              EXPECT_DOUBLE_EQ (in.queueFade, 10800.0);
              EXPECT_EQ (in.queueRepeat, 2);
          } },
        { "a quantum inside the length is kept, an unknown mode is 0",
          { page ("queue", json ("[[0, 1, 60, 1]]"), 8, 2.5, 2, 7) },
          true,
          [] (const DemoPlayer& p) {
              // The third value after the events is the quantum and the second the yield: 2 lies
              // within the length of 8 and 2.5 is below 60, so both pass unchanged.
              EXPECT_DOUBLE_EQ (p.getInput().queueFade, 2.0);
              EXPECT_FLOAT_EQ (p.getInput().queueWindow, 2.5f);
              EXPECT_EQ (p.getInput().queueRepeat, 0);
          } },
        { "no length, a length of 0, or numbers that are not finite refuse the queue",
          { page ("queue", json ("[[0, 1, 60, 1]]"), 0),
            page ("queue", json ("[[0, 1, 60, 1]]"), "8"),
            page ("queue", json ("[[0, 1, 60, 1]]"), 8, nan),
            page ("queue", json ("[[0, 1, 60, 1]]"), 8, 0, std::numeric_limits<double>::infinity()),
            page ("queue", json ("[[0, 1, 60, 1]]")) },
          false,
          [] (const DemoPlayer& p) { EXPECT_FALSE (p.getInput().ready.load()); } },
        { "sleep: negative gives 0", { page ("sleep", -5) }, false, [] (const DemoPlayer& p) {
              // The answer is false for every sleep call, so only pendingSleep tells a limited
              // value from a refused one: 0 here, but -1 when the seconds are missing.
              EXPECT_EQ (p.pendingSleep(), 0.0);
          } },
        { "sleep: not a number gives 0", { page ("sleep", nan) }, false, [] (const DemoPlayer& p) {
              EXPECT_EQ (p.pendingSleep(), 0.0);
          } },
        { "sleep: at most a day", { page ("sleep", 100000) }, false, [] (const DemoPlayer& p) {
              // A day is 24 × 3600 = 86400 seconds, and 100000 is cut to that.
              EXPECT_EQ (p.pendingSleep(), 86400.0);
          } },
        { "sleep: a time within a day is kept", { page ("sleep", 90.5) }, false, [] (const DemoPlayer& p) {
              EXPECT_EQ (p.pendingSleep(), 90.5);
          } },
        { "sleep needs its seconds", { page ("sleep") }, false, [] (const DemoPlayer& p) {
              // With no argument nothing is handed over, and -1 is what the player reports when no
              // sleep is waiting.
              EXPECT_EQ (p.pendingSleep(), -1.0);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new rig for each case matters because a player that still holds material refuses more,
        // which would spoil the cases after it.
        EditorRig rig;
        juce::var answer;
        // The calls of one case share the player. In the case with five bad queues only the last
        // answer is compared, but the ready flag would still show that an earlier one had been
        // taken.
        for (const auto& call : c.calls)
            answer = demoCall (rig, call);
        EXPECT_EQ (answer, juce::var (c.answer));
        c.check (rig.processor.demoPlayer);
    }
}

TEST (LodestarEditorDemo, BorrowKeepsTheFirstSoundBeginTakesTheLatest)
{
    EditorRig rig;
    auto& p = rig.processor;

    setParameter (p, "f1Cutoff", 0.25f);
    // Taken before the call, so it is the sound that "borrow" has to save.
    const auto first = stateOf (p);
    EXPECT_EQ (demo (rig, "borrow"), juce::var (false));
    EXPECT_EQ (p.borrowedState, first);
    EXPECT_TRUE (p.history.isPreviewing());
    EXPECT_FALSE (p.presets.soundBorrowed.load()); // borrowing alone does not free the tempo

    setParameter (p, "f1Cutoff", 0.5f);
    demo (rig, "borrow");
    // The cutoff was 0.5 by now, yet the saved state still has 0.25: a second "borrow" must not
    // overwrite the user's sound with one the demonstration made.
    EXPECT_EQ (p.borrowedState, first);

    demo (rig, "begin");
    // "begin" replaces what "borrow" had saved, and the second "begin" below replaces it again.
    EXPECT_EQ (p.borrowedState, stateOf (p));
    setParameter (p, "f1Cutoff", 0.75f);
    const auto latest = stateOf (p);
    demo (rig, "begin");
    EXPECT_EQ (p.borrowedState, latest);
    EXPECT_TRUE (p.presets.soundBorrowed.load());
    EXPECT_TRUE (p.history.isPreviewing());
}

TEST (LodestarEditorDemo, ParkedBeginStopsEveryNoteTheOtherReleasesOnlyLatchedKeys)
{
    for (const bool parked : { true, false })
    {
        SCOPED_TRACE (parked ? "parked" : "not parked");
        EditorRig rig;
        auto& p = rig.processor;
        p.prepareToPlay (rate, blockSamples);
        // With hold on, a key that is let go keeps sounding. This separates pressed keys from
        // latched ones below.
        setParameter (p, "hold", 1.0f);

        // 60 stays pressed; 64 was let go and sounds on, latched.
        render (p, 1, notes ({ { 60, true }, { 64, true } }));
        render (p, 1, notes ({ { 64, false } }));
        ASSERT_TRUE (sounding (p, 60) && sounding (p, 64));

        demo (rig, "begin", parked ? "park" : "");
        // Read before the next block, while the requests are still waiting. Parked asks for a
        // panic that remembers the held keys; the other asks only for all notes off.
        EXPECT_EQ (p.panicRequest.load(), parked);
        EXPECT_EQ (p.keepHoldsOnPanic.load(), parked);
        EXPECT_EQ (p.allNotesOffRequest.load(), ! parked);
        // The processor acts on the requests in these blocks. Note 60 survives the gentler one
        // because its key is still pressed, while note 64 was held only by the latch.
        render (p, 3);
        EXPECT_EQ (sounding (p, 60), ! parked);
        EXPECT_FALSE (sounding (p, 64));

        // "halt" does not end the demonstration; only a parked one's end
        // strikes the remembered keys again.
        demo (rig, "halt");
        EXPECT_FALSE (p.restrikeRequest.load());
        demo (rig, "end", false);
        EXPECT_EQ (p.restrikeRequest.load(), parked);
        EXPECT_FALSE (rig.editor->demoParked);
    }
}

TEST (LodestarEditorDemo, EndWithRestorePutsTheUsersSoundBackInOneParamsEvent)
{
    EditorRig rig;
    auto& p = rig.processor;
    setParameter (p, "f1Cutoff", 0.25f);
    setParameter (p, "osc1Fine", 0.5f);
    // The whole state is kept, not just the two values, so the later comparison also covers
    // reverbMix, which is changed only during the demonstration.
    const auto users = stateOf (p);

    demo (rig, "begin");
    setParameter (p, "f1Cutoff", 0.75f);
    setParameter (p, "osc1Fine", 0.9f);
    setParameter (p, "reverbMix", 0.6f);
    // Drops what "begin" and the changes have emitted, so the count below belongs to "end" alone.
    rig.sink->clear();

    EXPECT_EQ (demo (rig, "end", true), juce::var (false));
    const auto params = rig.events ("params");
    ASSERT_EQ (params.size(), 1u);
    // The values sent to the page sit under "k", keyed by parameter id; all three changed
    // parameters must be in this single event.
    const auto sliders = params[0]["k"];
    for (const char* id : { "f1Cutoff", "osc1Fine", "reverbMix" })
        EXPECT_TRUE (sliders.hasProperty (id)) << id;
    // Equal states mean an exact restore. The single value below gets a small tolerance because it
    // is compared with a float literal after conversion.
    EXPECT_EQ (stateOf (p), users);
    EXPECT_NEAR (parameterValue (p, "f1Cutoff"), 0.25f, 1e-6f);
    EXPECT_TRUE (p.borrowedState.isEmpty());
    EXPECT_FALSE (p.presets.soundBorrowed.load());

    // The history gets its stacks of before the demonstration back at its next poll.
    EXPECT_TRUE (p.history.isPreviewing());
    p.history.poll();
    EXPECT_FALSE (p.history.isPreviewing());

    // With nothing borrowed nothing is restored, and the tempo is still freed.
    p.presets.soundBorrowed = true;
    // A sound the user would lose if "end" restored something although nothing is borrowed: it
    // must still be 0.5 afterwards.
    setParameter (p, "f1Cutoff", 0.5f);
    rig.sink->clear();
    demo (rig, "end", true);
    EXPECT_TRUE (rig.events ("params").empty());
    EXPECT_NEAR (parameterValue (p, "f1Cutoff"), 0.5f, 1e-6f);
    EXPECT_FALSE (p.presets.soundBorrowed.load());
}

TEST (LodestarEditorDemo, EndWithoutRestoreKeepsTheDemonstrationsSound)
{
    EditorRig rig;
    auto& p = rig.processor;
    setParameter (p, "f1Cutoff", 0.25f);
    demo (rig, "begin");
    setParameter (p, "f1Cutoff", 0.75f);
    const auto demoSound = stateOf (p);

    // An explicit false and a missing argument both mean that nothing is restored.
    for (const auto& args : { page ("end", false), page ("end") })
    {
        demoCall (rig, args);
        EXPECT_EQ (stateOf (p), demoSound);
        EXPECT_FALSE (p.history.isPreviewing());
        EXPECT_TRUE (p.borrowedState.isEmpty());
        EXPECT_FALSE (p.presets.soundBorrowed.load());
        // Borrows again, so the second way of ending also has a demonstration to end. The sound
        // stays the same, and demoSound remains the right value to compare with.
        demo (rig, "begin");
    }
}

TEST (LodestarEditorDemo, APhrasePlaysThroughTheAudioBlockAndHaltStopsIt)
{
    EditorRig rig;
    auto& p = rig.processor;
    p.prepareToPlay (rate, blockSamples);

    // Notes 60 and 67 last 20 seconds, far longer than the rendering below, so their silence later
    // can only come from the halt.
    ASSERT_EQ (demo (rig, "play", json ("[[0, 20, 60, 0.9], [0, 20, 67, 0.9]]")), juce::var (true));
    EXPECT_GT (render (p, 30), 0.01f); // about a third of a second
    // The default is the opposite of the expected value, so a missing property fails the check and
    // does not pass unnoticed.
    EXPECT_EQ (demo (rig, "chain").getProperty ("playing", true), juce::var (false)); // a phrase, not a queue
    EXPECT_TRUE (sounding (p, 60) && sounding (p, 67));
    // 30 blocks of 512 samples at 48000 Hz are 0.32 seconds, just above the bound.
    EXPECT_GT ((double) demo (rig, "chain").getProperty ("at", 0.0), 0.3);

    EXPECT_EQ (demo (rig, "halt"), juce::var (true)); // the player takes the stop at its next block
    // One block is enough for the player to stop and the keys to go up, but the sound is still
    // dying away, so the level is not checked yet.
    render (p, 1);
    EXPECT_FALSE (p.demoPlayer.isActive());
    EXPECT_FALSE (sounding (p, 60) || sounding (p, 67));
    // 470 × 512 / 48000 is about 5.01 seconds. The result is ignored because the release is still
    // audible at the start of it.
    render (p, 470); // five seconds: the release is over
    EXPECT_LT (render (p, 10), 1.0e-4f);
}
