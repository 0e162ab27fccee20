// The event pump: what one tick of the editor's timer sends the page.

#include <gtest/gtest.h>

#include "editor/EditorRig.h"
#include "link/Link.h"

using orvo::test::EditorRig;
using orvo::test::json;
using orvo::test::text;

namespace
{
constexpr double rate = 48000.0;
// At 48 kHz a block of 480 samples is 10 ms of sound, so `render (5)` covers 50 ms. Rendering does
// not move the rig's clock; tests that depend on time call `rig.advance` as well.
constexpr int blockSize = 480;

// An editor over a processor prepared at 48 kHz, whose blocks the test
// renders as the audio thread would, and whose timer it ticks by hand.
struct Pump
{
    explicit Pump (EditorRig::Options options = {}) : rig (options), processor (rig.processor)
    {
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
    }

    // Only the first block carries the given MIDI, so a message is delivered once however many
    // blocks follow. `processBlock` takes a non-const MIDI buffer, so each block gets a copy of
    // its own.
    void render (int blocks = 1, const juce::MidiBuffer& midi = {})
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int i = 0; i < blocks; ++i)
        {
            auto blockMidi = i == 0 ? midi : juce::MidiBuffer();
            processor.processBlock (buffer, blockMidi);
        }
    }

    void renderMessage (const juce::MidiMessage& message)
    {
        juce::MidiBuffer midi;
        midi.addEvent (message, 0);
        render (1, midi);
    }

    void tick() { rig.editor->timerCallback(); }

    // Takes the value in the parameter's own units and converts it, since the host call expects 0
    // to 1. A failed assertion leaves only this helper, not the calling test, so the test goes on
    // with the parameter unchanged.
    void set (const char* id, float plainValue)
    {
        auto* parameter = processor.parameters.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    // Counts every such event since the editor was made, not since the last tick. That is why the
    // expected numbers in a test keep rising.
    size_t count (const char* event) const { return rig.events (event).size(); }
    juce::String last (const char* event) const
    {
        // The placeholder keeps `back()` off an empty list, so a missing event shows up as a
        // readable mismatch instead of undefined behaviour.
        const auto sent = rig.events (event);
        return sent.empty() ? juce::String ("(none)") : text (sent.back());
    }

    // The rig must be declared before `processor`: members are initialised in this order, and the
    // reference is bound to the rig's own processor.
    EditorRig rig;
    LodestarProcessor& processor;
};

TEST (EditorPump, TheFirstTickSendsWhatThePageStartsFrom)
{
    Pump pump;
    // With the key taken out first, finding it again after the tick shows that the tick itself
    // wrote the map to the settings.
    pump.processor.settings->file.removeValue ("midiMap");
    pump.tick();

    ASSERT_EQ (pump.count ("linkState"), 1u);
    const auto link = pump.rig.events ("linkState").front();
    EXPECT_EQ (link["status"].toString(), "off");
    EXPECT_EQ (link["mode"].toString(), "off");
    EXPECT_EQ (pump.last ("wheelHold"), "0");
    EXPECT_EQ (pump.count ("presetState"), 1u);
    EXPECT_TRUE (pump.rig.events ("presetState").front().isObject());
    EXPECT_FALSE (pump.rig.events ("presetState").front().hasProperty ("fromLink"));
    EXPECT_EQ (pump.last ("midiMap"), R"({"map":{},"learning":""})");
    EXPECT_TRUE (pump.processor.settings->file.containsKey ("midiMap"));

    // Nothing that starts at rest: no keys, no step, no lamp, no frame.
    for (auto* event : { "keysDown", "seqStep", "beatLamp", "remoteNotes", "linkNews", "panic", "frame" })
        EXPECT_EQ (pump.count (event), 0u) << event;

    // Only changes after that: the map is saved once.
    pump.processor.settings->file.removeValue ("midiMap");
    pump.rig.advance (20);
    pump.tick();
    EXPECT_FALSE (pump.processor.settings->file.containsKey ("midiMap"));
    for (auto* event : { "linkState", "wheelHold", "presetState", "midiMap" })
        EXPECT_EQ (pump.count (event), 1u) << event;
}

TEST (EditorPump, KeysStrikesAndProgramChanges)
{
    Pump pump ({ .wrapper = juce::AudioProcessor::wrapperType_Standalone });

    // The notes go in out of order, so the expected list also proves that the page gets them
    // sorted by pitch.
    for (int note : { 67, 60, 64 })
        pump.rig.send ("noteOn", json (("{\"note\": " + juce::String (note) + "}").toRawUTF8()));
    pump.render();
    pump.tick();
    EXPECT_EQ (pump.last ("keysDown"), "[60,64,67]");

    pump.rig.send ("noteOff", json (R"({"note": 64})"));
    pump.render();
    pump.tick();
    // The second tick finds the same keys held and must add nothing, which leaves two events: one
    // for the chord and one for the release.
    pump.tick();
    EXPECT_EQ (pump.count ("keysDown"), 2u);
    EXPECT_EQ (pump.last ("keysDown"), "[60,67]");

    // The motion strike's note, once per strike.
    pump.processor.lastStruckNote = 72;
    ++pump.processor.strikeCount;
    pump.tick();
    pump.tick();
    EXPECT_EQ (pump.count ("strike"), 1u);
    EXPECT_EQ (pump.last ("strike"), "72");

    // Program changes from a MIDI device: only the page's eight programs.
    pump.renderMessage (juce::MidiMessage::programChange (1, 9));
    pump.tick();
    EXPECT_EQ (pump.count ("programChange"), 0u);
    pump.renderMessage (juce::MidiMessage::programChange (1, 3));
    pump.tick();
    pump.tick();
    EXPECT_EQ (pump.count ("programChange"), 1u);
    EXPECT_EQ (pump.last ("programChange"), "3");
}

// The packed value is step + 16 * (pattern + 4 * (chainSlot + 1)), so a slot of -1 adds nothing.
// Step 5, pattern 2, slot 0 gives 5 + 16 * (2 + 4) = 101. Pattern 9 is held to 3, slot 12 to 7 and
// pattern -4 to 0, and a step of -1 gives -1 whatever the rest says.
TEST (EditorPump, SequencerPositionsArePackedForThePage)
{
    struct Case
    {
        int step, pattern, chainSlot, value;
    };
    for (const auto& c : { Case { 5, 2, -1, 37 }, Case { 5, 2, 0, 101 }, Case { 15, 3, 7, 15 + 16 * (3 + 32) },
                           Case { 0, 9, 12, 16 * (3 + 32) }, Case { 3, -4, -1, 3 }, Case { -1, 2, 0, -1 } })
        EXPECT_EQ (LodestarEditor::packSeqStep (c.step, c.pattern, c.chainSlot), c.value)
            << c.step << " " << c.pattern << " " << c.chainSlot;

    // A playing sequencer: each new step once, as the sequencer publishes it.
    Pump pump;
    pump.set ("seqOn", 1.0f);
    pump.set ("seqPattern", 2.0f);
    pump.rig.send ("noteOn", json (R"({"note": 60})"));
    std::vector<int> expected;
    for (int i = 0; i < 200; ++i)
    {
        pump.render();
        auto& sequencer = pump.processor.stepSequencer;
        // Read after the block and before the tick, so the test and the editor look at the same
        // published position. The opening -1 is left out because a sequencer at rest sends
        // nothing; after the first step each change counts, a return to -1 included.
        const int value = LodestarEditor::packSeqStep (sequencer.getPublishedStep(), sequencer.getPublishedPattern(),
                                                       sequencer.getPublishedChainSlot());
        if (expected.empty() ? value != -1 : value != expected.back())
            expected.push_back (value);
        pump.tick();
    }

    std::vector<int> sent;
    for (auto& value : pump.rig.events ("seqStep"))
        sent.push_back ((int) value);
    ASSERT_GE (sent.size(), 3u) << "the sequencer should have moved on";
    EXPECT_EQ (sent, expected);
    // Dividing by 16 drops the step, and the remainder by 4 drops the chain slot. Both 37 and 101
    // come back to pattern 2 this way.
    EXPECT_EQ (sent.front() / 16 % 4, 2) << "pattern 2";
}

TEST (EditorPump, LinkEventsFollowTheirCounters)
{
    Pump pump;
    pump.tick();
    auto& link = *pump.processor.getLink();

    // The test writes the link's fields directly and raises the matching counter after the data. A
    // tick acts on the counter, so data changed without it would not be noticed.
    link.remoteNoteOn[64] = true;
    link.remoteNoteOn[48] = true;
    ++link.remoteNoteChanges;
    link.wheelHoldMask = 5;
    ++link.wheelHoldChanges;
    {
        // `latestShare` is replaced under its lock, and the lock is released before the counter
        // announces the new share.
        const juce::ScopedLock sl (link.bandPlayersLock);
        link.latestShare = json (R"({"kind": 2, "text": "Take 1", "id": "1f"})");
    }
    ++link.shareChanges;
    ++link.changeCounter;
    pump.tick();
    pump.tick();

    EXPECT_EQ (pump.last ("remoteNotes"), "[48,64]");
    EXPECT_EQ (pump.last ("wheelHold"), "5");
    EXPECT_EQ (pump.last ("linkNews"), R"({"kind":2,"text":"Take 1","id":"1f"})");
    // One `linkState` came from the first tick and one from the raised `changeCounter`. The extra
    // tick adds none.
    EXPECT_EQ (pump.count ("linkState"), 2u);
    EXPECT_EQ (pump.count ("remoteNotes"), 1u);
    EXPECT_EQ (pump.count ("linkNews"), 1u);

    // A sound a peer sent comes with "fromLink"; the next change without.
    ++link.soundInfoChanges;
    ++pump.processor.presets.listVersion;
    pump.tick();
    EXPECT_TRUE ((bool) pump.rig.events ("presetState").back()["fromLink"]);
    ++pump.processor.presets.listVersion;
    pump.tick();
    EXPECT_FALSE (pump.rig.events ("presetState").back().hasProperty ("fromLink"));
}

TEST (EditorPump, TwoPanicsBetweenTicksSendOneAndClearTheRemoteKeys)
{
    Pump pump;
    pump.tick();
    auto& link = *pump.processor.getLink();
    link.remoteNoteOn[60] = true;
    ++link.remoteNoteChanges;
    pump.tick();
    ASSERT_EQ (pump.last ("remoteNotes"), "[60]");

    // Each panic is rendered in its own block, so the processor handles both before the editor
    // ticks once. The tick reports that a panic happened, not how many.
    for (int i = 0; i < 2; ++i)
    {
        pump.rig.send ("panic", {});
        pump.render();
    }
    pump.tick();
    pump.tick();
    EXPECT_EQ (pump.count ("panic"), 1u);
    EXPECT_TRUE (pump.rig.events ("panic").front().isVoid());
    EXPECT_EQ (pump.last ("remoteNotes"), "[]");

    // In band mode the remote keys belong to the players' layers and stay.
    link.band = true;
    link.remoteNoteOn[62] = true;
    ++link.remoteNoteChanges;
    pump.tick();
    pump.rig.send ("panic", {});
    pump.render();
    pump.tick();
    pump.tick();
    EXPECT_EQ (pump.count ("panic"), 2u);
    EXPECT_EQ (pump.last ("remoteNotes"), "[62]");
    link.band = false;
}

// The ticks fall at 0, 50, 100 and so on up to 950 ms. Without an answer a new frame is sent only
// after 500 ms, so frames leave at 0 and 500 ms and the other 18 ticks send none.
TEST (EditorPump, FramesWaitForThePagesAcknowledgement)
{
    Pump pump;
    pump.rig.send ("noteOn", json (R"({"note": 57, "velocity": 1})"));

    // Sound all the time, a tick every 50 ms, and a page that never answers.
    for (int i = 0; i < 20; ++i)
    {
        pump.render (5);
        pump.tick();
        pump.rig.advance (50);
    }
    const auto frames = pump.rig.events ("frame");
    ASSERT_EQ (frames.size(), 2u) << "one at the start, one 500 ms later";
    EXPECT_EQ ((int) frames[0]["n"], 1);
    EXPECT_EQ ((int) frames[1]["n"], 2);
    EXPECT_TRUE (frames[0].hasProperty ("scope"));
    EXPECT_TRUE ((bool) frames[0]["live"]["active"]);
    EXPECT_EQ (frames[0]["live"]["dest"].size(), 55);
    EXPECT_EQ (frames[0]["live"]["src"].size(), 38);
    EXPECT_EQ (frames[0]["scope"]["q"].size(), 128);

    // An acknowledgement of the last frame lets the next one go at once.
    pump.rig.send ("frameAck", 2);
    pump.render();
    pump.tick();
    ASSERT_EQ (pump.count ("frame"), 3u);
    EXPECT_EQ ((int) pump.rig.events ("frame").back()["n"], 3);
}

TEST (EditorPump, DynamicsAreSentAgainAfterAViewEvent)
{
    Pump pump;
    pump.tick();
    EXPECT_EQ (pump.count ("frame"), 0u) << "nothing moves at rest";

    pump.rig.send ("view", json (R"({"dynamics": true})"));
    pump.tick();
    ASSERT_EQ (pump.count ("frame"), 1u);
    EXPECT_EQ (text (pump.rig.events ("frame").back()["dyn"]), "[0,false,0,0,0,0]");

    // Held output peaks, read once: left and right are readings 3 and 4.
    pump.rig.send ("frameAck", 1);
    pump.processor.peakHoldLeft = 0.5f;
    pump.processor.peakHoldRight = 0.25f;
    pump.tick();
    EXPECT_EQ (text (pump.rig.events ("frame").back()["dyn"]), "[0,false,0,0,0.5,0.25]");
    EXPECT_EQ (pump.processor.peakHoldLeft.load(), 0.0f);
    pump.rig.send ("frameAck", 2);
    // The peaks were taken by the frame before, so the readings fall back to zero. That is itself
    // a change and sends a third frame; the tick after it finds nothing new.
    pump.tick();
    EXPECT_EQ (text (pump.rig.events ("frame").back()["dyn"]), "[0,false,0,0,0,0]");
    pump.rig.send ("frameAck", 3);
    pump.tick();
    EXPECT_EQ (pump.count ("frame"), 3u);

    // Without the dynamics view nothing is built at rest.
    pump.rig.send ("view", json (R"({"dynamics": false})"));
    pump.processor.peakHoldLeft = 0.5f;
    pump.tick();
    EXPECT_EQ (pump.count ("frame"), 3u);
    EXPECT_EQ (pump.processor.peakHoldLeft.load(), 0.5f) << "no frame built, nothing taken";
}

// The timer interval is in whole milliseconds, so 144 frames a second gives 1000 / 144 = 6 and the
// idle rate of 30 gives 33.
TEST (EditorPump, TheRateIsCappedWhileNothingPlays)
{
    Pump pump ({ .settings = { { "frameRate", 144 } } });
    pump.tick();
    EXPECT_EQ (pump.rig.editor->getTimerInterval(), 1000 / 144);

    pump.rig.advance (1001);
    pump.tick();
    EXPECT_EQ (pump.rig.editor->getTimerInterval(), 1000 / 30) << "idle for more than a second";

    // A controller from MIDI is activity too, and reaches the page.
    pump.renderMessage (juce::MidiMessage::controllerEvent (1, 1, 127));
    pump.tick();
    EXPECT_EQ (pump.rig.editor->getTimerInterval(), 1000 / 144);
    EXPECT_EQ (pump.last ("controllerMidi"), R"({"mod":1})");

    // Exactly 1000 ms after the last activity the full rate still holds. One millisecond more
    // crosses the limit, since idle means longer than a second, not equal to it.
    pump.rig.advance (1000);
    pump.tick();
    EXPECT_EQ (pump.rig.editor->getTimerInterval(), 1000 / 144);
    pump.rig.advance (1);
    pump.tick();
    EXPECT_EQ (pump.rig.editor->getTimerInterval(), 1000 / 30);

    // Until a note sounds.
    pump.rig.send ("noteOn", json (R"({"note": 60})"));
    // The block has to be rendered first, so that the note is sounding when the tick looks for
    // activity.
    pump.render();
    pump.tick();
    EXPECT_EQ (pump.rig.editor->getTimerInterval(), 1000 / 144);
}

TEST (EditorPump, HistoryStateNamesTheEditsAndTheSlot)
{
    Pump pump;
    EXPECT_EQ (text (pump.rig.editor->historyState()), R"({"canUndo":false,"canRedo":false,"slot":"A"})");
    // Slot index 1 is shown to the page as B. Changing slots is not an edit, so there is still
    // nothing to undo.
    pump.processor.history.selectSlot (1);
    EXPECT_EQ (text (pump.rig.editor->historyState()), R"({"canUndo":false,"canRedo":false,"slot":"B"})");
}
} // namespace
