/*
 * Feeds controller messages through applyMidiMap and reads back what the processor made of them:
 * parameter values, learn state, map entries and the version counter that marks changes. A map
 * entry holds the index of a target for its controller number, or -1 for none. Two maps compete
 * for a message, and the one set by applySessionMap comes before the user's own midiMap and a
 * waiting learn. The user's map is also kept as text in the shared settings, which a new processor
 * loads while it is constructed.
 */
#include <gtest/gtest.h>

#include "processor/LodestarProcessor.h"
#include "support/AllocationCounter.h"
#include "support/IsolatedHome.h"

namespace
{
// Each event gets the next sample position, so the processor meets the moves in the order they are
// listed, even when one controller appears twice.
juce::MidiBuffer controllers (std::initializer_list<std::pair<int, int>> moves, int channel = 1)
{
    juce::MidiBuffer midi;
    int position = 0;
    for (const auto& [cc, value] : moves)
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, cc, value), position++);
    return midi;
}

int sliderIndex (const juce::String& id)
{
    return Params::sliderIds().indexOf (id);
}

class ProcessorMidiMapTest : public ::testing::Test
{
protected:
    // Declared first so that the isolated home exists before UiSettings::shared() runs. Members
    // are destroyed in reverse, so the processor goes first and the home last.
    orvo::test::IsolatedHome home;
    std::shared_ptr<UiSettings> settings = UiSettings::shared();

    float normalised (const juce::String& id) { return p->getValueTree().getParameter (id)->getValue(); }

    void SetUp() override
    {
        // Must come before the processor is made: the constructor reads this key, and a map saved
        // through the same settings would fill entries the tests expect to be -1.
        settings->file.removeValue ("midiMap");
        p = std::make_unique<LodestarProcessor>();
    }

    std::unique_ptr<LodestarProcessor> p;
};
} // namespace

TEST_F (ProcessorMidiMapTest, SustainAndChannelModeControllersNeverLearn)
{
    p->setMidiLearnTarget ("f1Cutoff");
    const int version = p->midiMapVersion.load();

    // A learn is waiting, so any of these four controllers would complete it if it were allowed
    // to. The target, the version and all map entries must stay as they were.
    p->applyMidiMap (controllers ({ { 64, 127 }, { 121, 0 }, { 120, 0 }, { 127, 5 } }));
    EXPECT_EQ (p->midiLearnTarget.load(), sliderIndex ("f1Cutoff"));
    EXPECT_EQ (p->midiMapVersion.load(), version);
    for (const auto& entry : p->midiMap)
        EXPECT_EQ (entry.load(), -1);

    // Any channel counts.
    p->applyMidiMap (controllers ({ { 5, 127 } }, 9));
    EXPECT_EQ (p->midiLearnTarget.load(), -1);
    EXPECT_EQ (p->midiMap[5].load(), sliderIndex ("f1Cutoff"));
    EXPECT_EQ (p->midiMapVersion.load(), version + 1);
    EXPECT_FLOAT_EQ (normalised ("f1Cutoff"), 1.0f);
}

TEST_F (ProcessorMidiMapTest, LearningMovesATargetToTheNewControllerAndAppliesTheMove)
{
    const int cutoff = sliderIndex ("f1Cutoff");
    p->midiMap[20] = cutoff;
    p->midiMap[33] = sliderIndex ("volume");

    p->setMidiLearnTarget ("f1Cutoff");
    // Controller 21 completes the learn, which frees slot 20 because learning leaves the target
    // with one controller. Its value 0 is applied at once, giving 0.0. Controller 22 then finds no
    // waiting target and no entry.
    p->applyMidiMap (controllers ({ { 21, 0 }, { 22, 127 } }));

    EXPECT_EQ (p->midiMap[20].load(), -1);
    EXPECT_EQ (p->midiMap[21].load(), cutoff);
    EXPECT_EQ (p->midiMap[22].load(), -1); // only one controller completes a learn
    EXPECT_EQ (p->midiMap[33].load(), sliderIndex ("volume"));
    EXPECT_FLOAT_EQ (normalised ("f1Cutoff"), 0.0f);

    // Learning a new target replaces the controller's old one.
    p->setMidiLearnTarget ("volume");
    // Both old links go: slot 21 no longer drives the cutoff, and slot 33 no longer drives the
    // volume. The cutoff staying at 0.0 shows that the 127 reached the new target alone.
    p->applyMidiMap (controllers ({ { 21, 127 } }));
    EXPECT_EQ (p->midiMap[21].load(), sliderIndex ("volume"));
    EXPECT_EQ (p->midiMap[33].load(), -1);
    EXPECT_FLOAT_EQ (normalised ("volume"), 1.0f);
    EXPECT_FLOAT_EQ (normalised ("f1Cutoff"), 0.0f);
}

TEST_F (ProcessorMidiMapTest, SessionControllersBelongToTheSoundAlone)
{
    // Entries are separated by semicolons and read as controller, fine-half controller or -1, and
    // target. Here 30 is a plain 7-bit controller, while 20 carries the coarse half and 52 the
    // fine half.
    p->applySessionMap ("30,-1,volume;20,52,f1Cutoff");
    // Gives controller 30 a rival use in the user's map, with a learn waiting as well. Neither may
    // react, and neither may be lost.
    p->midiMap[30] = sliderIndex ("macro1");
    p->setMidiLearnTarget ("macro2");
    const float macro1 = normalised ("macro1");

    p->applyMidiMap (controllers ({ { 30, 127 } }));
    EXPECT_FLOAT_EQ (normalised ("volume"), 1.0f);
    EXPECT_FLOAT_EQ (normalised ("macro1"), macro1);
    EXPECT_EQ (p->midiLearnTarget.load(), sliderIndex ("macro2"));
    EXPECT_EQ (p->midiMap[30].load(), sliderIndex ("macro1"));

    // A 14-bit pair: the fine half is only remembered, the coarse half moves.
    p->applyMidiMap (controllers ({ { 52, 100 } }));
    // The fine half is stored under the coarse controller's number, 20, not under its own number,
    // 52.
    EXPECT_EQ (p->ccLsbValues[20].load(), 100);
    EXPECT_EQ (p->midiLearnTarget.load(), sliderIndex ("macro2"));

    p->applyMidiMap (controllers ({ { 20, 64 } }));
    // The halves join as 64 * 128 + 100 = 8292, and 8292 / 16383 is about 0.506. With both halves
    // at 127 the sum is 16383, so the pair reaches exactly 1.0.
    EXPECT_NEAR (normalised ("f1Cutoff"), (100.0f + 64.0f * 128.0f) / 16383.0f, 1.0e-6f);

    p->applyMidiMap (controllers ({ { 52, 127 }, { 20, 127 } }));
    EXPECT_FLOAT_EQ (normalised ("f1Cutoff"), 1.0f);
    EXPECT_EQ (p->midiLearnTarget.load(), sliderIndex ("macro2"));
}

TEST_F (ProcessorMidiMapTest, ControlTargets)
{
    p->midiMap[10] = LodestarProcessor::midiTargetIndex ("ctlPanic");
    p->midiMap[11] = LodestarProcessor::midiTargetIndex ("ctlPitch");
    p->midiMap[12] = LodestarProcessor::midiTargetIndex ("ctlMod");
    p->midiMap[13] = LodestarProcessor::midiTargetIndex ("ctlSlide");

    // Panic acts as a switch with its threshold at 64: 63 leaves the request down and 64 raises
    // it.
    p->applyMidiMap (controllers ({ { 10, 63 } }));
    EXPECT_FALSE (p->panicRequest.load());
    p->applyMidiMap (controllers ({ { 10, 64 } }));
    EXPECT_TRUE (p->panicRequest.load());
    p->applyMidiMap (controllers ({ { 10, 0 } })); // nothing lowers it here
    EXPECT_TRUE (p->panicRequest.load());

    p->applyMidiMap (controllers ({ { 11, 127 }, { 12, 0 }, { 13, 64 } }));
    // Pitch is held on a 14-bit scale, so 127 arrives as 16383, while mod and slide keep their
    // 7-bit values. expressionOut holds all three as 0 to 1, so a slide of 64 becomes 64 / 127,
    // about 0.504.
    EXPECT_EQ (p->pageControllerIn[LodestarProcessor::pagePitch].load(), 16383);
    EXPECT_EQ (p->pageControllerIn[LodestarProcessor::pageMod].load(), 0);
    EXPECT_EQ (p->pageControllerIn[LodestarProcessor::pageSlide].load(), 64);
    EXPECT_FLOAT_EQ (p->expressionOut[0].load(), 1.0f);
    EXPECT_FLOAT_EQ (p->expressionOut[1].load(), 0.0f);
    EXPECT_FLOAT_EQ (p->expressionOut[2].load(), 64.0f / 127.0f);
}

TEST_F (ProcessorMidiMapTest, StateSavingAndClearing)
{
    const int cutoff = sliderIndex ("f1Cutoff");
    p->midiMap[3] = cutoff;
    // Two controllers on one target, a state that learning would not leave behind, written
    // directly to show how each output format treats it.
    p->midiMap[90] = cutoff;
    p->midiMap[7] = LodestarProcessor::midiTargetIndex ("ctlPanic");
    p->setMidiLearnTarget ("volume");

    const auto state = p->midiMapState();
    // The map is keyed by target, so a target can show one controller: 90 replaces 3 but keeps the
    // first place in the order.
    EXPECT_EQ (juce::JSON::toString (state, true), R"({"map": {"f1Cutoff": 90, "ctlPanic": 7}, "learning": "volume"})");

    p->saveMidiMap();
    // The saved text has one entry per controller, in ascending order, so both cutoff links
    // survive a restart.
    EXPECT_EQ (settings->file.getValue ("midiMap"), "f1Cutoff=3;ctlPanic=7;f1Cutoff=90");
    {
        LodestarProcessor next;
        for (int cc = 0; cc < 128; ++cc)
            EXPECT_EQ (next.midiMap[(size_t) cc].load(), p->midiMap[(size_t) cc].load()) << cc;
    }

    // Unknown IDs change nothing but still count as a change and save.
    p->midiMap[3] = -1;
    int version = p->midiMapVersion.load();
    p->clearMidiMapping ("noSuchTarget");
    EXPECT_EQ (p->midiMapVersion.load(), version + 1);
    // Slot 3 was emptied directly, without a save. Its absence here shows that clearing an unknown
    // ID writes out the current map.
    EXPECT_EQ (settings->file.getValue ("midiMap"), "ctlPanic=7;f1Cutoff=90");
    EXPECT_EQ (p->midiLearnTarget.load(), sliderIndex ("volume"));

    // Clearing the waited-for target cancels the learn too.
    p->midiMap[50] = sliderIndex ("volume");
    p->clearMidiMapping ("volume");
    EXPECT_EQ (p->midiMap[50].load(), -1);
    EXPECT_EQ (p->midiLearnTarget.load(), -1);
    EXPECT_EQ (juce::JSON::toString (p->midiMapState(), true), R"({"map": {"ctlPanic": 7, "f1Cutoff": 90}, "learning": ""})");

    for (const auto* id : { "", "F1CUTOFF", "nothing" })
    {
        // A target is set waiting each time, so the -1 below proves that an unknown ID cancels a
        // learn. "F1CUTOFF" counts as unknown because IDs are case-sensitive.
        p->setMidiLearnTarget ("macro3");
        version = p->midiMapVersion.load();
        p->setMidiLearnTarget (id);
        EXPECT_EQ (p->midiLearnTarget.load(), -1) << id;
        EXPECT_EQ (p->midiMapVersion.load(), version + 1);
    }
    p->saveMidiMap();
    p->midiMap[7] = -1;
    p->midiMap[90] = -1;
    p->saveMidiMap();
    EXPECT_EQ (settings->file.getValue ("midiMap", "unset"), "");
}

TEST_F (ProcessorMidiMapTest, ApplyingTheMapDoesNotAllocate)
{
    p->applySessionMap ("30,-1,volume;20,52,f1Cutoff");
    p->midiMap[10] = LodestarProcessor::midiTargetIndex ("ctlPitch");
    p->midiMap[11] = LodestarProcessor::midiTargetIndex ("ctlPanic");
    p->midiMap[12] = sliderIndex ("macro4");
    p->setMidiLearnTarget ("macro5");
    // One message for each route: session controller, 14-bit pair, learn, pitch, panic and plain
    // slider. The last one moves the target just learned. The buffer is built before counting
    // starts because filling it allocates.
    const auto midi = controllers ({ { 30, 5 }, { 52, 9 }, { 20, 70 }, { 13, 110 }, { 10, 80 }, { 11, 90 }, { 12, 100 }, { 13, 20 } });

    orvo::test::AllocationCounter allocations;
    p->applyMidiMap (midi);
    // Checked before the other expectations, whose string arguments may allocate themselves.
    EXPECT_EQ (allocations.count(), 0);

    EXPECT_EQ (p->midiMap[13].load(), sliderIndex ("macro5"));
    EXPECT_FLOAT_EQ (normalised ("macro5"), 20.0f / 127.0f);
}

TEST_F (ProcessorMidiMapTest, UnmappedControllersAndOtherMessagesAreIgnored)
{
    const int version = p->midiMapVersion.load();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 16000), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 40, 99), 0);
    p->applyMidiMap (midi);

    EXPECT_FALSE (p->panicRequest.load());
    EXPECT_EQ (p->midiMapVersion.load(), version);
    // -1 means that no mapped controller has reached the slot. A pitch wheel message must not
    // count as one.
    for (const auto& slot : p->pageControllerIn)
        EXPECT_EQ (slot.load(), -1);
}
