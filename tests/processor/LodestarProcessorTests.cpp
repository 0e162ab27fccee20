/*
 * Tests the processor from construction to rendering: defaults and settings, the controller maps,
 * the input queued by the page, and the threads it starts. Settings are read while a processor is
 * built, so a test writes them first and constructs the processor afterwards. Page notes go
 * through a queue and page controllers through single slots; both are emptied into a MIDI buffer
 * at the start of a block, which takePageInput imitates without rendering. The log is shared by
 * the whole process, so tests that count its lines mostly compare the number before and after.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "foundation/FileLog.h"
#include "processor/LodestarProcessor.h"
#include "support/IsolatedHome.h"

using WrapperType = juce::AudioProcessor::WrapperType;

namespace
{
// Builds a processor as a wrapper of the given type would.
std::unique_ptr<LodestarProcessor> makeProcessor (WrapperType type)
{
    // The base class reads this type in its constructor, so it must be set before the processor is
    // made. It is put back afterwards, or processors that later tests build directly would take on
    // the same type.
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    auto processor = std::make_unique<LodestarProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

// Sees only the recent lines that the log hands back, at most ringSize of them, and includes lines
// written by earlier tests in the same process.
int countLogLines (const juce::String& fragment)
{
    int n = 0;
    for (const auto& line : FileLog::shared().recentLines (FileLog::ringSize))
        if (line.contains (fragment))
            ++n;
    return n;
}

// Linux keeps one entry per thread of the process in this directory, so the calling thread is
// counted too.
int threadCount()
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator ("/proc/self/task"))
        ++n;
    return n;
}

// The MIDI buffer starts empty, so the block's only input is what was queued from the page
// beforehand. The same buffer is returned as processBlock left it.
juce::MidiBuffer runBlock (LodestarProcessor& processor, int samples = 64)
{
    juce::AudioBuffer<float> audio (2, samples);
    juce::MidiBuffer midi;
    processor.processBlock (audio, midi);
    return midi;
}

// The page input one block takes, before the note generators change it.
juce::MidiBuffer takePageInput (LodestarProcessor& processor)
{
    juce::MidiBuffer midi;
    processor.takePageNotes (midi);
    processor.takePageControllers (midi);
    return midi;
}

// Every test gets its own settings file; the process's log already has a
// line, so no test installs the crash handler in the test runner.
class LodestarProcessorTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { FileLog::shared().write ("test", "processor tests"); }

    // Call this before building the processor that should see the value.
    void setSetting (const juce::String& key, const juce::var& value) { settings->file.setValue (key, value); }

    // Members are built in the order they are declared, so the separate home is in place before
    // the shared settings are opened, and it outlasts this reference to them.
    orvo::test::IsolatedHome home;
    std::shared_ptr<UiSettings> settings = UiSettings::shared();
};
} // namespace

//==============================================================================
TEST_F (LodestarProcessorTest, FixedBusLayoutIsOneOutputWithoutInputs)
{
    LodestarProcessor p;
    EXPECT_EQ (p.getBusCount (true), 0);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());

    juce::AudioProcessor::BusesLayout mono;
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    EXPECT_TRUE (p.checkBusesLayoutSupported (mono));

    juce::AudioProcessor::BusesLayout withInput;
    // The stereo output would be fine on its own; the input bus is what makes this layout fail.
    withInput.inputBuses.add (juce::AudioChannelSet::stereo());
    withInput.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_FALSE (p.checkBusesLayoutSupported (withInput));
}

TEST_F (LodestarProcessorTest, BasicIdentity)
{
    LodestarProcessor p;
    EXPECT_EQ (p.getName(), "Orvo");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_FALSE (p.supportsMPE());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 8.0);
    EXPECT_EQ (p.getValueTree().state.getType().toString(), "LODESTAR21");
    EXPECT_EQ (p.getValueTree().undoManager, nullptr);
}

TEST_F (LodestarProcessorTest, ValueTreeHoldsTheWholeLayout)
{
    LodestarProcessor p;
    const auto& params = p.getParameters();
    // The count and the first and last IDs guard the order of the list as well as its size. The
    // order matters because session map entries store a parameter's position in it.
    ASSERT_EQ (params.size(), 670);
    EXPECT_EQ (dynamic_cast<juce::AudioProcessorParameterWithID*> (params[0])->getParameterID(), "osc1Wave");
    EXPECT_EQ (dynamic_cast<juce::AudioProcessorParameterWithID*> (params[669])->getParameterID(), "bedMove");
    EXPECT_NE (p.getValueTree().getParameter ("mixChain"), nullptr);
}

//==============================================================================
TEST_F (LodestarProcessorTest, DefaultsFollowTheWrapperType)
{
    struct Case
    {
        WrapperType type;
        bool multicore;
        const char* word;
    };
    const Case cases[] = {
        { juce::AudioProcessor::wrapperType_Standalone, true, "app" },
        { juce::AudioProcessor::wrapperType_VST3, false, "VST3" },
        { juce::AudioProcessor::wrapperType_Undefined, false, "test" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.word);
        // Taken before the processor is built, as the constructor itself writes the line that is
        // counted below.
        const int instancesBefore = countLogLines ("new instance (" + juce::String (c.word) + ")");
        auto p = makeProcessor (c.type);

        EXPECT_EQ (p->wrapperType, c.type);
        EXPECT_EQ (p->multicore.load(), c.multicore);
        EXPECT_EQ (p->getPolyphony(), 69);
        EXPECT_FALSE (p->eco.load());
        EXPECT_TRUE (p->engineSleep.load());
        for (const auto& target : p->midiMap)
            EXPECT_EQ (target.load(), -1);

        // The stored text "60,64,67" is read as a base note and distances from it: 60 is the base,
        // and the distances are 0, 4 and 7.
        const auto chord = p->storedChordIntervals();
        ASSERT_EQ (chord.count, 3);
        EXPECT_EQ (chord.intervals[0], 0);
        EXPECT_EQ (chord.intervals[1], 4);
        EXPECT_EQ (chord.intervals[2], 7);
        EXPECT_EQ (p->storedChordBase(), 60);
        EXPECT_EQ (p->getValueTree().state.getProperty ("chord").toString(), "60,64,67");

        EXPECT_EQ (countLogLines ("new instance (" + juce::String (c.word) + ")"), instancesBefore + 1);
    }
}

TEST_F (LodestarProcessorTest, SharedRecordsStartInTheirNothingState)
{
    LodestarProcessor p;
    // The empty mark is -1 here and in the slots and maps below, because 0 is a real program,
    // controller value and parameter position.
    EXPECT_EQ (p.pendingProgram.load(), -1);
    for (const auto& slot : p.pageControllerIn)
        EXPECT_EQ (slot.load(), -1);
    for (const auto& entry : p.sessionMap)
        EXPECT_EQ (entry.load(), -1);
    for (const auto& value : p.motionInputs)
        EXPECT_EQ (value.load(), 0.0f);
    EXPECT_FLOAT_EQ (p.motionRange.load(), 30.0f);
    EXPECT_EQ (p.motionReference.load(), 90);
    EXPECT_FALSE (p.motionHold.load());
    EXPECT_TRUE (p.motionZeroRequest[0].load());
    EXPECT_FALSE (p.motionZeroRequest[1].load());
    EXPECT_FALSE (p.linkActive.load());
    EXPECT_TRUE (p.linkOwnClock.load());
    EXPECT_EQ (p.linkMeterBeats.load(), 4);
    EXPECT_EQ (p.linkMeterUnit.load(), 4);
    EXPECT_FALSE (p.allNotesOffRequest.load());
    EXPECT_FALSE (p.panicRequest.load());
    EXPECT_FALSE (p.pageNotesOffRequest.load());
    EXPECT_FALSE (p.isChild.load());
    EXPECT_EQ (p.pageNoteFifo.getNumReady(), 0);
    EXPECT_FALSE (p.benchSoundActive());
    EXPECT_EQ (p.splitKey.load(), 60);
    EXPECT_FALSE (p.takePlayer.isThreadRunning());
    EXPECT_EQ (p.takePlayer.getThreadName(), "Orvo take");

    // Pointers are compared, not values: the table must point at the very values the parameter
    // tree updates, or the engine would miss later changes. macro[7] goes with "macro8" because
    // the array counts from 0.
    EXPECT_EQ (p.paramTable.f1Cutoff, p.getValueTree().getRawParameterValue ("f1Cutoff"));
    EXPECT_EQ (p.paramTable.macro[7], p.getValueTree().getRawParameterValue ("macro8"));
    // All 169 voices exist from the start although the default polyphony is 69. The worker count
    // is 0 because workers are started only in prepareToPlay.
    EXPECT_EQ (p.synth.getNumVoices(), 169);
    EXPECT_EQ (p.synth.getNumSounds(), 1);
    EXPECT_EQ (p.synth.workers.numWorkers(), 0);
    EXPECT_EQ (p.lastHostProgram.load(), p.presets.currentIndex);
    EXPECT_EQ (p.programAfterRestore.load(), p.presets.currentIndex);

    // Every slider of the layout resolves to its parameter.
    const auto& ids = Params::sliderIds();
    // sliderParams follows the order of sliderIds, and a slider's position there is also its
    // target number in the MIDI map.
    for (int i = 0; i < Params::numSliders; ++i)
    {
        ASSERT_NE (p.sliderParams[(size_t) i], nullptr) << ids[i];
        EXPECT_EQ (p.sliderParams[(size_t) i]->getParameterID(), ids[i]);
    }
}

TEST_F (LodestarProcessorTest, InstanceDescriptionNamesTheWrapperAndHost)
{
    // Only a plugin has a host to name, so the app's text has no " in " part. Two spaces divide
    // the bracket from the system name.
    const auto standalone = LodestarProcessor::instanceDescription (juce::AudioProcessor::wrapperType_Standalone);
    EXPECT_EQ (standalone, "Orvo 1.2.7 (app)  " + juce::SystemStats::getOperatingSystemName() + " 64-bit");
    EXPECT_FALSE (standalone.contains (" in "));

    const auto plugin = LodestarProcessor::instanceDescription (juce::AudioProcessor::wrapperType_VST3);
    EXPECT_TRUE (plugin.startsWith ("Orvo 1.2.7 (VST3 in " + juce::String (juce::PluginHostType().getHostDescription()) + ")  "));

    EXPECT_TRUE (LodestarProcessor::instanceDescription (juce::AudioProcessor::wrapperType_Undefined).startsWith ("Orvo 1.2.7 (test)  "));
}

TEST_F (LodestarProcessorTest, PolyphonySettingIsClamped)
{
    struct Case
    {
        juce::var polyphony;
        bool multicore;
        int expected;
    };
    const Case cases[] = {
        { 0, true, 1 },    { -3, true, 1 },  { -3, false, 1 },   { 500, true, 169 }, { 500, false, 69 },
        { 120, true, 120 }, { 120, false, 69 }, { 169, true, 169 }, { 1, false, 1 },  { "many", true, 1 },
        { {}, true, 69 },
    };

    // The range is 1 to 169 with multicore and 1 to 69 without, so 120 is kept in the first case
    // and cut to 69 in the second. The text "many" reads as 0 and is raised to 1.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.polyphony.toString() + (c.multicore ? " multicore" : ""));
        // The settings file lives on through the whole loop, so each case must write or remove
        // both keys. Otherwise the last case would find an old polyphony instead of none and never
        // reach the default of 69.
        setSetting ("multicore", c.multicore);
        if (c.polyphony.isVoid())
            settings->file.removeValue ("polyphony");
        else
            setSetting ("polyphony", c.polyphony);

        LodestarProcessor p;
        EXPECT_EQ (p.multicore.load(), c.multicore);
        EXPECT_EQ (p.getPolyphony(), c.expected);
    }
}

TEST_F (LodestarProcessorTest, EngineSettingsAreReadFromTheSharedFile)
{
    setSetting ("eco", true);
    setSetting ("engineSleep", false);
    setSetting ("multicore", true);

    LodestarProcessor p;
    // Both sides must be the same object, so that all users of the settings in the process see one
    // state.
    EXPECT_EQ (p.settings, settings);
    EXPECT_TRUE (p.eco.load());
    EXPECT_FALSE (p.engineSleep.load());
    EXPECT_TRUE (p.multicore.load());
}

TEST_F (LodestarProcessorTest, MidiMapSettingSkipsBadEntries)
{
    // Controller 200 is out of range and noSuchTarget is unknown, so both entries are dropped. The
    // last entry has no number and is read as controller 0, so f1Cutoff ends up on controllers 0
    // and 74 at once.
    setSetting ("midiMap", "f1Cutoff=200;f1Cutoff=74;ctlPanic=1;noSuchTarget=5;f1Cutoff");
    LodestarProcessor p;

    const int cutoff = Params::sliderIds().indexOf ("f1Cutoff");
    ASSERT_GE (cutoff, 0);
    // Targets number the sliders first and the ctl entries after them, so ctlPanic is the fourth
    // past the last slider.
    EXPECT_EQ (LodestarProcessor::midiTargetIndex ("ctlPanic"), Params::numSliders + 3);

    for (int controller = 0; controller < 128; ++controller)
    {
        const int expected = controller == 74 || controller == 0 ? cutoff
                           : controller == 1                     ? Params::numSliders + 3
                                                                 : -1;
        EXPECT_EQ (p.midiMap[(size_t) controller].load(), expected) << controller;
    }
}

TEST_F (LodestarProcessorTest, MidiMapLaterEntriesWinAndNumbersReadLikeAtol)
{
    // A number is read up to its first non-digit; none at all is controller 0.
    setSetting ("midiMap", "volume=7;;ctlPitch=7;macro1=x9;macro2=-1;macro3=128;macro4=127;macro5= 12abc;macro6=99999999999999999999");
    LodestarProcessor p;

    // ctlPitch, the first target after the sliders, replaces volume on controller 7.
    EXPECT_EQ (p.midiMap[7].load(), Params::numSliders);
    EXPECT_EQ (p.midiMap[0].load(), Params::sliderIds().indexOf ("macro1"));
    EXPECT_EQ (p.midiMap[9].load(), -1);
    EXPECT_EQ (p.midiMap[12].load(), Params::sliderIds().indexOf ("macro5"));
    EXPECT_EQ (p.midiMap[127].load(), Params::sliderIds().indexOf ("macro4"));
    // The four are controllers 7, 0, 12 and 127. The numbers -1, 128 and the one too large to hold
    // map nothing, and neither does the empty entry between the two semicolons.
    int mapped = 0;
    for (const auto& target : p.midiMap)
        mapped += target.load() >= 0 ? 1 : 0;
    EXPECT_EQ (mapped, 4);
}

TEST_F (LodestarProcessorTest, OncePerProcessStepsRunOnce)
{
    // Other tests have already written such lines, so only the rise is checked. The start line, by
    // contrast, must be there exactly once for the whole process.
    const int instancesBefore = countLogLines ("new instance (");
    {
        auto first = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
        auto second = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    }
    // The run started with the first processor of the process; every one
    // after it only announces itself.
    EXPECT_EQ (countLogLines ("Orvo 1.2.7 ("), 1);
    EXPECT_EQ (countLogLines ("new instance ("), instancesBefore + 2);
    EXPECT_NE (FileLog::shared().runFlagFile(), juce::File());
}

TEST_F (LodestarProcessorTest, SessionMapPacksParameterPartnerAndKind)
{
    LodestarProcessor p;
    // Gives the position in getParameters, which is the number an entry carries, and not the
    // slider index that midiMap uses.
    const auto indexOf = [&p] (const juce::String& id)
    {
        const auto& all = p.getParameters();
        for (int i = 0; i < all.size(); ++i)
            if (dynamic_cast<juce::RangedAudioParameter*> (all[i])->getParameterID() == id)
                return i;
        return -1;
    };
    const int cutoff = indexOf ("f1Cutoff");
    const int volume = indexOf ("volume");
    const int macro = indexOf ("macro2");

    // An entry is a coarse controller, its fine partner and a parameter ID. Partner 200 is out of
    // range, so controller 7 is mapped alone. Controller 120, the negative number, the entry with
    // two fields and the unknown parameter each cause the whole entry to be dropped.
    p.applySessionMap ("21,53,f1Cutoff;7,200,volume;120,1,volume;30,f1Cutoff;40,41,noSuchParameter;"
                       "-4,2,volume;9,1,volume;9,2,macro2");

    // The parameter's position sits above bit 16, the partner in bits 8 to 15 and the kind below.
    // Position 10 with partner 53 would give 655360 + 13568 = 668928, plus the kind. Each half of
    // a pair names the other as its partner.
    EXPECT_EQ (p.sessionMap[21].load(), cutoff << 16 | 53 << 8 | LodestarProcessor::sessionMapCoarse);
    EXPECT_EQ (p.sessionMap[53].load(), cutoff << 16 | 21 << 8 | LodestarProcessor::sessionMapFine);
    EXPECT_EQ (p.sessionMap[7].load(), volume << 16);
    // The later entry for controller 9 wins; its earlier partner keeps its own entry.
    EXPECT_EQ (p.sessionMap[9].load(), macro << 16 | 2 << 8 | LodestarProcessor::sessionMapCoarse);
    EXPECT_EQ (p.sessionMap[2].load(), macro << 16 | 9 << 8 | LodestarProcessor::sessionMapFine);
    EXPECT_EQ (p.sessionMap[1].load(), volume << 16 | 9 << 8 | LodestarProcessor::sessionMapFine);

    int mapped = 0;
    for (const auto& entry : p.sessionMap)
        mapped += entry.load() >= 0 ? 1 : 0;
    // The six are controllers 21, 53, 7, 9, 2 and 1. This also proves that 120, 30, 40 and 41
    // stayed unmapped without testing each one.
    EXPECT_EQ (mapped, 6);

    // Applying a preset rebuilds the map from that preset's text.
    int plain = 0;
    // Looks for the first preset without a session map, since only such a preset shows that the
    // six old entries are cleared and not merely overwritten. The check after the loop stops the
    // test if there is none.
    while (plain < (int) p.presets.entries.size() && p.presets.entries[(size_t) plain].sessionMap.isNotEmpty())
        ++plain;
    ASSERT_LT (plain, (int) p.presets.entries.size());
    p.presets.selectPreset (plain);
    for (const auto& entry : p.sessionMap)
        EXPECT_EQ (entry.load(), -1);
}

TEST_F (LodestarProcessorTest, HistoryHooksCarryTheSoundInfoAndSplitText)
{
    LodestarProcessor p;
    // Compared as JSON text, because two object values are equal in JUCE only when they are the
    // same object, whatever their properties hold.
    EXPECT_EQ (juce::JSON::toString (p.captureHistoryExtras()), juce::JSON::toString (p.presets.soundInfo()));
    EXPECT_EQ (p.captureHistoryExtras()["name"].toString(), p.presets.currentPresetName());

    auto info = p.presets.soundInfo();
    // The eight macro names travel as one string with a bar between them.
    info.getDynamicObject()->setProperty ("macros", "one|two|three|four|five|six|seven|eight");
    p.restoreHistoryExtras (info);
    EXPECT_EQ (p.presets.macroNames(), "one|two|three|four|five|six|seven|eight");

    EXPECT_TRUE (p.historySplitText().isEmpty());
    p.splitSoundText = "{\"name\": \"Split\"}";
    EXPECT_EQ (p.historySplitText(), p.splitSoundText);
}

//==============================================================================
TEST_F (LodestarProcessorTest, PageNoteQueueHolds512AndAnOverflowingNoteOffReleasesAll)
{
    LodestarProcessor p;
    // The first 512 notes fit and the other 88 are dropped without raising the release flag. A
    // lost note-on only means a missing note, while a lost note-off would leave a key sounding,
    // which is why the next push behaves differently.
    for (int i = 0; i < 600; ++i)
        p.pushPageNote (i % 128, true, 0.5f);

    EXPECT_EQ (p.pageNoteFifo.getNumReady(), 512);
    EXPECT_FALSE (p.pageNotesOffRequest.load());

    p.pushPageNote (3, false, 0.0f);
    EXPECT_EQ (p.pageNoteFifo.getNumReady(), 512);
    EXPECT_TRUE (p.pageNotesOffRequest.load());

    // One call takes the queued notes and then answers the release request. All events share
    // sample 0 and stay in the order they were added, so a release placed too early would let the
    // queued note-ons start keys again.
    const auto midi = takePageInput (p);
    int ons = 0, offs = 0;
    for (const auto event : midi)
    {
        const auto m = event.getMessage();
        EXPECT_EQ (event.samplePosition, 0);
        EXPECT_EQ (m.getChannel(), 1);
        if (m.isNoteOn())
        {
            EXPECT_EQ (offs, 0) << "the release follows the queued notes";
            // 0.5 * 127 is 63.5, which rounds to 64.
            EXPECT_EQ (m.getVelocity(), 64);
            ++ons;
        }
        else if (m.isNoteOff())
        {
            ++offs;
        }
    }
    EXPECT_EQ (ons, 512);
    // 512 queued notes run through the 128 keys four times, so every key is held and gets one
    // note-off, not one for each note-on.
    EXPECT_EQ (offs, 128);
    EXPECT_FALSE (p.pageNotesOffRequest.load());
    for (bool held : p.pageHeldNotes)
        EXPECT_FALSE (held);

    // The queue keeps working afterwards.
    p.pushPageNote (60, true, 1.0f);
    const auto next = takePageInput (p);
    ASSERT_EQ (next.getNumEvents(), 1);
    EXPECT_TRUE ((*next.begin()).getMessage().isNoteOn());
    EXPECT_TRUE (p.pageHeldNotes[60]);
}

TEST_F (LodestarProcessorTest, PageNotesOutsideTheKeyboardAreIgnored)
{
    LodestarProcessor p;
    // Both kinds of event are tried, because a rejected note-off must not be mistaken for one lost
    // to a full queue, which would release everything.
    for (int note : { 128, -1, 200, std::numeric_limits<int>::min() })
    {
        p.pushPageNote (note, true, 0.5f);
        p.pushPageNote (note, false, 0.5f);
    }
    EXPECT_EQ (p.pageNoteFifo.getNumReady(), 0);
    EXPECT_FALSE (p.pageNotesOffRequest.load());
    EXPECT_EQ (takePageInput (p).getNumEvents(), 0);
}

TEST_F (LodestarProcessorTest, PageVelocityIsMadeSafe)
{
    struct Case
    {
        float velocity;
        float stored;
        int midiVelocity;
    };
    const Case cases[] = {
        { std::numeric_limits<float>::quiet_NaN(), 0.8f, 102 },
        { std::numeric_limits<float>::infinity(), 0.8f, 102 },
        { 1.5f, 1.0f, 127 },
        { 0.25f, 0.25f, 32 },
        { 0.05f, 0.05f, 6 },
    };

    LodestarProcessor p;
    // Values that are not finite become 0.8, and 0.8 * 127 = 101.6 gives 102. Finite ones are
    // limited to 1 and scaled: 0.25 gives 31.75 and so 32, and 0.05 gives 6.35 and so 6.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.velocity);
        p.pushPageNote (60, true, c.velocity);
        ASSERT_EQ (p.pageNoteFifo.getNumReady(), 1);
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        // Only looks at the waiting entry. finishedRead is not called, so the note stays in the
        // queue for takePageInput to collect below.
        p.pageNoteFifo.prepareToRead (1, start1, size1, start2, size2);
        ASSERT_EQ (size1, 1);
        EXPECT_FLOAT_EQ (p.pageNotes[(size_t) start1].velocity, c.stored);

        const auto midi = takePageInput (p);
        ASSERT_EQ (midi.getNumEvents(), 1);
        EXPECT_EQ ((*midi.begin()).getMessage().getVelocity(), c.midiVelocity);
    }

    // Below zero is limited to 0: a note-on of velocity 0 releases the key.
    p.pushPageNote (61, true, -0.5f);
    const auto midi = takePageInput (p);
    ASSERT_EQ (midi.getNumEvents(), 1);
    // The argument makes isNoteOff accept a note-on of velocity 0 as a release too.
    EXPECT_TRUE ((*midi.begin()).getMessage().isNoteOff (true));
}

TEST_F (LodestarProcessorTest, ReleasePageNotesEndsEveryHeldPageNote)
{
    LodestarProcessor p;
    p.pushPageNote (40, true, 0.5f);
    p.pushPageNote (41, true, 0.5f);
    p.pushPageNote (41, false, 0.5f);
    // The held flags change when a block takes the notes, not when they are pushed, so this call
    // is needed before the checks.
    takePageInput (p);
    EXPECT_TRUE (p.pageHeldNotes[40]);
    EXPECT_FALSE (p.pageHeldNotes[41]);

    p.releasePageNotes();
    const auto midi = takePageInput (p);
    // Key 41 was already released, so only 40 needs a note-off. The second take shows that the
    // request is used up by the first.
    ASSERT_EQ (midi.getNumEvents(), 1);
    EXPECT_TRUE ((*midi.begin()).getMessage().isNoteOff());
    EXPECT_EQ ((*midi.begin()).getMessage().getNoteNumber(), 40);
    EXPECT_EQ (takePageInput (p).getNumEvents(), 0);
}

TEST_F (LodestarProcessorTest, PageControllersReachTheBlockOnceWithTheLatestValue)
{
    LodestarProcessor p;
    // Each controller has one slot instead of a queue, so 9000 replaces 100 before any block sees
    // it. The pressure of 0 must still be sent, which is why an empty slot is marked with -1.
    p.pageControllerIn[LodestarProcessor::pagePitch] = 100;
    p.pageControllerIn[LodestarProcessor::pagePitch] = 9000;
    p.pageControllerIn[LodestarProcessor::pageSustain] = 127;
    p.pageControllerIn[LodestarProcessor::pagePressure] = 0;

    const auto midi = takePageInput (p);
    ASSERT_EQ (midi.getNumEvents(), 3);
    // The order is pitch, pressure, sustain, although sustain was set before pressure.
    auto it = midi.begin();
    EXPECT_TRUE ((*it).getMessage().isPitchWheel());
    EXPECT_EQ ((*it).getMessage().getPitchWheelValue(), 9000);
    ++it;
    EXPECT_TRUE ((*it).getMessage().isChannelPressure());
    EXPECT_EQ ((*it).getMessage().getChannelPressureValue(), 0);
    ++it;
    EXPECT_TRUE ((*it).getMessage().isSustainPedalOn());

    for (const auto& slot : p.pageControllerIn)
        EXPECT_EQ (slot.load(), -1);
    EXPECT_EQ (takePageInput (p).getNumEvents(), 0);
}

TEST_F (LodestarProcessorTest, BenchSoundDeadlineLiesAhead)
{
    LodestarProcessor p;
    EXPECT_FALSE (p.benchSoundActive());

    const auto now = juce::Time::getMillisecondCounter();
    // The deadline is a point on JUCE's millisecond counter, not a length of time. One millisecond
    // past it is enough to end the bench sound.
    p.benchSoundDeadline = (int) (now + 30000);
    EXPECT_TRUE (p.benchSoundActive());

    p.benchSoundDeadline = (int) (now - 1);
    EXPECT_FALSE (p.benchSoundActive());
}

TEST_F (LodestarProcessorTest, SplitClockReportsOnlyBeatAndPlaying)
{
    LodestarProcessor p;
    // Tempo, time signature and the rest are left unset instead of zero, so a reader can tell that
    // they are not given.
    p.splitClock.blockStartBeat = 12.5;
    const auto position = p.splitClock.getPosition();
    ASSERT_TRUE (position.hasValue());
    ASSERT_TRUE (position->getPpqPosition().hasValue());
    EXPECT_DOUBLE_EQ (*position->getPpqPosition(), 12.5);
    EXPECT_TRUE (position->getIsPlaying());
    EXPECT_FALSE (position->getBpm().hasValue());
    EXPECT_FALSE (position->getTimeSignature().hasValue());
    EXPECT_FALSE (position->getTimeInSamples().hasValue());
    EXPECT_FALSE (position->getBarCount().hasValue());
}

TEST_F (LodestarProcessorTest, PreparedProcessorSoundsItsNotes)
{
    for (bool eco : { false, true })
    {
        SCOPED_TRACE (eco ? "eco" : "oversampled");
        setSetting ("eco", eco);
        LodestarProcessor p;
        p.prepareToPlay (48000.0, 256);
        // Without eco the synth runs at twice the host's rate; with eco it runs at the host's
        // rate.
        EXPECT_DOUBLE_EQ (p.synth.getSampleRate(), eco ? 48000.0 : 96000.0);

        juce::AudioBuffer<float> audio (2, 256);
        float loudest = 0.0f;
        // 40 blocks of 256 samples are about 213 ms at 48 kHz, which gives the note time to rise.
        // It is pushed once, so the later blocks show that it keeps sounding without new input.
        for (int block = 0; block < 40; ++block)
        {
            juce::MidiBuffer midi;
            if (block == 0)
                p.pushPageNote (60, true, 1.0f);
            p.processBlock (audio, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    ASSERT_TRUE (std::isfinite (audio.getSample (ch, i)));
            loudest = juce::jmax (loudest, audio.getMagnitude (0, 256));
        }
        // The bounds are wide on purpose of the check: they tell silence and runaway levels apart
        // from sound, and do not fix an exact level.
        EXPECT_GT (loudest, 0.01f);
        EXPECT_LT (loudest, 4.0f);
    }
}

//==============================================================================
TEST_F (LodestarProcessorTest, ConstructionStartsNoThreadAndTwentyInARowLeaveNone)
{
    // Standalone instances default to multicore, so their voice workers start
    // in prepareToPlay and must end with them.
    // The first one may start JUCE's process-wide helpers.
    makeProcessor (juce::AudioProcessor::wrapperType_Standalone).reset();
    const int before = threadCount();

    for (int i = 0; i < 20; ++i)
    {
        auto p = makeProcessor (i % 2 == 0 ? juce::AudioProcessor::wrapperType_Standalone
                                           : juce::AudioProcessor::wrapperType_VST3);
        // Checked before prepareToPlay, so it covers two things: construction adds no thread, and
        // the workers of the instance before have ended.
        EXPECT_EQ (threadCount(), before) << "instance " << i;
        p->prepareToPlay (48000.0, 256);
        // One physical core is left out and the result is held between 0 and 3: 1 core gives 0
        // workers, 4 cores give 3, and 8 cores still give 3. The VST3 instances default to one
        // core and have none.
        const int workers = i % 2 == 0 ? juce::jlimit (0, 3, juce::SystemStats::getNumPhysicalCpus() - 1) : 0;
        EXPECT_EQ (p->synth.workers.numWorkers(), workers);
        p->pushPageNote (60, true, 1.0f);
        runBlock (*p, 256);
        p->releaseResources();
    }
    // The last instance has gone out of scope here, so its threads must be gone as well.
    EXPECT_EQ (threadCount(), before);
}
