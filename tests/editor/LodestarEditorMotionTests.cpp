// Playing by motion, as the page switches, tunes and reads it.

#include <gtest/gtest.h>

#include "editor/EditorRig.h"

#include <limits>

using orvo::test::EditorRig;
using orvo::test::text;

namespace
{
// One reading of the two motion zero flags: a comes from motionZeroRequest[0], b from
// motionZeroRequest[1].
struct Requests
{
    bool a, b;
};

// Reads and clears both flags in one step each, so every reading holds only what was raised since
// the reading before.
Requests takeRequests (LodestarProcessor& p)
{
    return { p.motionZeroRequest[0].exchange (false), p.motionZeroRequest[1].exchange (false) };
}

TEST (EditorMotion, CallsActOnlyOnArgumentsOfTheirKind)
{
    EditorRig rig;
    auto& p = rig.processor;
    auto& settings = p.settings->file;
    // Drops whatever building the rig may have raised, so that the first row is judged on its own.
    takeRequests (p);

    // A row's raised value of {} sets both flags to false, meaning that the call must raise no
    // request.
    struct Call
    {
        const char* function;
        juce::Array<juce::var> args;
        const char* answer;
        Requests raised;
    };
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // The rows run in order on one rig and build on each other. The string "false" leaves
    // fingerPressure at the true of the row before, and the repeated { true, 45, 90 } raises
    // nothing because motion is already on at 90. Text or NaN in a number's place keeps the old
    // number, so the range stays 45. The fourth entry of the motion answer follows motionHold,
    // which a call without arguments lets go, while camera without arguments only reads.
    const Call calls[] = {
        { "camera", { 1 }, R"({"clear":false,"inset":0})", {} },
        { "camera", { true }, R"({"clear":true,"inset":0})", {} },
        { "camera", {}, R"({"clear":true,"inset":0})", {} },
        { "fingerPressure", { 1 }, "false", {} },
        { "fingerPressure", { true }, "true", {} },
        { "fingerPressure", { "false" }, "true", {} },
        // Fewer than three arguments change nothing.
        { "motion", { true, 45 }, "[false,30,false,false,false]", {} },
        { "motion", {}, "[false,30,false,false,false]", {} },
        // Switched on: both requests, even with the motion value unchanged.
        { "motion", { true, 45, 90 }, "[true,45,false,false,false]", { true, true } },
        { "motion", { true, 45, 90 }, "[true,45,false,false,false]", {} },
        // A new value while on: A alone.
        { "motion", { true, 45, 60 }, "[true,45,false,false,false]", { true, false } },
        { "motion", { true, "wide", "x" }, "[true,45,false,false,false]", {} },
        { "motion", { true, nan, 60 }, "[true,45,false,false,false]", {} },
        { "motion", { false, 20.5, 60 }, "[false,20.5,false,false,false]", {} },
        { "motionHold", { true }, "true", {} },
        { "motion", { false, 20.5, 60 }, "[false,20.5,false,true,false]", {} },
        { "motionHold", { "yes" }, "true", {} },
        { "motionHold", {}, "false", {} },
        { "motionZero", {}, "true", { true, true } },
    };
    for (const auto& call : calls)
    {
        const auto answer = rig.call (call.function, call.args);
        ASSERT_TRUE (answer.has_value()) << call.function;
        EXPECT_EQ (text (*answer), call.answer) << call.function << " " << text (call.args);
        // Taken after each row, also where none is expected, so that a stray request fails here
        // and doesn't spill into the next row.
        const auto raised = takeRequests (p);
        EXPECT_EQ (raised.a, call.raised.a) << call.function << " " << text (call.args);
        EXPECT_EQ (raised.b, call.raised.b) << call.function << " " << text (call.args);
    }

    // The processor must end where the last accepted values left it: 60 from the third argument,
    // 20.5 from the second.
    EXPECT_FALSE (p.motionHold.load());
    EXPECT_EQ (p.motionReference.load(), 60);
    EXPECT_FLOAT_EQ (p.motionRange.load(), 20.5f);
    // Each fallback differs from the expected value, so a key that was never written fails the
    // check.
    EXPECT_TRUE (settings.getBoolValue ("cameraClear", false));
    EXPECT_TRUE (settings.getBoolValue ("fingerPressure", false));
    EXPECT_FALSE (settings.getBoolValue ("motion", true));
    EXPECT_DOUBLE_EQ (settings.getDoubleValue ("motionRange", 0.0), 20.5);
}

TEST (EditorMotion, PreferencesComeBackWithTheNextEditor)
{
    EditorRig rig;
    // Moves the clock on first, so that lastResizeTime can equal it only through a layout done
    // after this point.
    rig.advance (100);
    rig.call ("camera", { true });
    EXPECT_EQ (rig.editor->lastResizeTime, rig.time) << "laid out again";
    rig.call ("fingerPressure", { true });
    rig.call ("motion", { true, 12.5, 100 });
    // Overwrites the live range, so the 12.5 expected below has to be put back from the settings
    // by the new editor.
    rig.processor.motionRange = 30.0f;

    rig.reopenEditor();
    EXPECT_TRUE (rig.editor->cameraClear);
    EXPECT_TRUE (rig.editor->fingerPressure);
    EXPECT_EQ (text (*rig.call ("camera")), R"({"clear":true,"inset":0})");
    EXPECT_EQ (text (*rig.call ("motion")), "[true,12.5,false,false,false]");
    EXPECT_FLOAT_EQ (rig.processor.motionRange.load(), 12.5f);
}

// Both the page's answer and the processor get 30, and motion stays on: a bad range doesn't
// discard the setting beside it.
TEST (EditorMotion, ARangeThatIsNoNumberInTheSettingsFileIsTheDefault)
{
    EditorRig::Options options;
    options.settings = { { "motion", true }, { "motionRange", "nan" } };
    EditorRig rig (options);
    EXPECT_EQ (text (*rig.call ("motion")), "[true,30,false,false,false]");
    EXPECT_FLOAT_EQ (rig.processor.motionRange.load(), 30.0f);
}

// Motion strikes through the audio block, from the list the page gave.
class EditorMotionStrikes : public ::testing::Test
{
protected:
    static constexpr int blockSamples = 512;

    void SetUp() override
    {
        // Has to come before the first processBlock, with the same block size that strike uses.
        rig.processor.prepareToPlay (48000.0, blockSamples);
        rig.processor.parameters.getParameter ("motionStrike")->setValueNotifyingHost (1.0f);
    }

    // A gesture at x, then one block; the note struck, -1 for none.
    int strike (float x)
    {
        auto& p = rig.processor;
        // The count tells whether this block struck, since lastStruckNote keeps its old value when
        // nothing is struck and may repeat.
        const auto before = p.strikeCount.load();
        p.motionGestureX = x;
        p.motionGestureStrength = 1.0f;
        ++p.motionGesture;
        juce::AudioBuffer<float> audio (2, blockSamples);
        juce::MidiBuffer midi;
        p.processBlock (audio, midi);
        return p.strikeCount.load() != before ? p.lastStruckNote.load() : -1;
    }

    void notes (const juce::var& list)
    {
        EXPECT_EQ (text (*rig.call ("motionNotes", { list })), "true");
    }

    EditorRig rig;
};

TEST_F (EditorMotionStrikes, TheListKeepsTheFirst32AndAnEmptyOneStrikesNothing)
{
    juce::Array<juce::var> forty;
    // Gives 40 to 79, of which the first 32 end at 71. The right edge then strikes 71 and the left
    // edge 40.
    for (int i = 0; i < 40; ++i)
        forty.add (40 + i);
    notes (forty);
    EXPECT_EQ (rig.processor.motionNoteCount.load(), 32);
    EXPECT_EQ (strike (1.0f), 71);
    EXPECT_EQ (strike (-1.0f), 40);

    // A new list replaces the old one, so the right edge is now 65 and no longer 71.
    notes (juce::Array<juce::var> { 62.0, 65 });
    EXPECT_EQ (strike (1.0f), 65);

    notes (juce::Array<juce::var>());
    EXPECT_EQ (strike (0.0f), -1);

    // Fills the list again first, so the silence below comes from the text argument and not from
    // the empty list before it.
    notes (juce::Array<juce::var> { 60 });
    EXPECT_EQ (text (*rig.call ("motionNotes", { "60" })), "true");
    EXPECT_EQ (strike (0.0f), -1) << "no list empties it";
}

// The answer keeps its full length of fifteen numbers when there is nothing to read from.
TEST (EditorMotion, ReadingWithoutAPeerGivesFifteenZeros)
{
    EditorRig rig;
    EXPECT_EQ (text (*rig.call ("motionRead")), "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]");
    EXPECT_NE (rig.processor.getLink(), nullptr);
}
} // namespace
