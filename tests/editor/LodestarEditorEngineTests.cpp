// How the engine runs, as the page reads and sets it.

#include <gtest/gtest.h>

#include "editor/TestStandalone.h"

using orvo::test::EditorRig;
using orvo::test::TestStandalone;
using orvo::test::text;

namespace
{
// The rows run in order on one rig, so each answer depends on the rows before it. A wrong kind of
// argument is taken as a question: "multicore" with 1 answers the unchanged false.
TEST (EditorEngine, SettersActOnlyOnAnArgumentOfTheirKind)
{
    EditorRig rig;
    auto& settings = rig.processor.settings->file;

    struct Call
    {
        const char* function;
        juce::Array<juce::var> args;
        const char* answer;
    };
    // The ceiling for voices follows "multicore": 500 is held to 69 while it is off and to 169
    // while it is on. Turning it off again brings the kept 169 down to 69, which the later empty
    // call reads. A numeric string such as "12" still counts as a number.
    const Call calls[] = {
        { "polyphony", { 500 }, "69" },
        { "polyphony", {}, "69" },
        { "polyphony", { 0 }, "1" },
        { "polyphony", { "12" }, "12" },
        { "multicore", { 1 }, "false" },
        { "multicore", { true }, "true" },
        { "polyphony", { 500 }, "169" },
        { "multicore", { false }, "false" },
        { "polyphony", {}, "69" },
        { "quality", { "eco" }, R"("eco")" },
        { "quality", { 1 }, R"("eco")" },
        { "quality", { "fast" }, R"("high")" },
        { "quality", {}, R"("high")" },
        { "engineSleep", { false }, "false" },
        { "engineSleep", { 0 }, "false" },
        { "engineSleep", { true }, "true" },
    };
    for (const auto& call : calls)
    {
        const auto answer = rig.call (call.function, call.args);
        ASSERT_TRUE (answer.has_value());
        EXPECT_EQ (text (*answer), call.answer) << call.function << " " << text (call.args);
    }

    // Each setter keeps its setting.
    EXPECT_EQ (settings.getIntValue ("polyphony"), 69);
    // The fallback is the opposite of the expected value here and in the next two reads, so a key
    // that was not stored fails the test.
    EXPECT_FALSE (settings.getBoolValue ("multicore", true));
    EXPECT_FALSE (settings.getBoolValue ("eco", true));
    EXPECT_TRUE (settings.getBoolValue ("engineSleep", false));
    EXPECT_TRUE (rig.processor.engineSleep.load());
}

TEST (EditorEngine, PerformanceAddsTheChooserAndTheDevice)
{
    EditorRig rig;
    auto performance = [&] { return *rig.call ("performance", { "brief" }); };

    // The engine's own figures first, then the editor's.
    const auto status = performance();
    auto* object = status.getDynamicObject();
    ASSERT_NE (object, nullptr);
    // A reference into the object that `status` holds, so `status` has to outlive it.
    const auto& keys = object->getProperties();
    EXPECT_EQ (keys.getName (0).toString(), rig.processor.engineStatus().getDynamicObject()->getProperties().getName (0).toString());
    EXPECT_EQ (keys.getName (keys.size() - 1).toString(), "ownSheet");
    EXPECT_EQ ((int) status["ownSheet"], -1) << "no chooser yet";
    EXPECT_FALSE (status.hasProperty ("device")) << "the plug-in";

    juce::FileChooser chooser ("Pick");
    rig.editor->launchChooser (chooser, 0, [] (const ChooserResult&) {});
    EXPECT_EQ ((int) performance()["ownSheet"], 0);
    rig.advance (700000);
    // Time is counted from the moment of abandonment, not from the launch: 700,000 - 600,000 =
    // 100,000.
    EXPECT_EQ ((int) performance()["ownSheet"], 100000) << "abandoned after 600,000 ms";
}

TEST (EditorEngine, PerformanceInTheStandaloneNamesTheDevice)
{
    EditorRig rig ({ .wrapper = juce::AudioProcessor::wrapperType_Standalone });
    TestStandalone devices (rig);
    devices.testState->xruns = 3;

    const auto status = *rig.call ("performance");
    auto* object = status.getDynamicObject();
    ASSERT_NE (object, nullptr);
    const auto& keys = object->getProperties();
    // Keeps the index `size() - 4` below from going negative. With a device, three keys follow
    // "ownSheet", and "deviceBuffer" is the last.
    ASSERT_GE (keys.size(), 4);
    EXPECT_EQ (keys.getName (keys.size() - 4).toString(), "ownSheet");
    EXPECT_EQ ((int) status["xruns"], 3);
    EXPECT_EQ (status["device"].toString(), juce::String::fromUTF8 ("Test audio · Test out"));
    EXPECT_EQ ((int) status["deviceBuffer"], 480);
    EXPECT_EQ (keys.getName (keys.size() - 1).toString(), "deviceBuffer");

    devices.manager.closeAudioDevice();
    // With the device closed the key is left out altogether, not reported as 0.
    EXPECT_FALSE (rig.call ("performance")->hasProperty ("xruns"));
}

TEST (EditorEngine, QuietAndTheBenchmarksSound)
{
    EditorRig rig;
    for (const auto& args : { juce::Array<juce::var> {}, juce::Array<juce::var> { "any" }, juce::Array<juce::var> { 5 } })
        EXPECT_EQ (text (*rig.call ("quiet", args)), "[false,false,false]");

    EXPECT_FALSE ((bool) *rig.call ("benchSound"));
    EXPECT_TRUE ((bool) *rig.call ("benchSound", { true }));
    EXPECT_NE (rig.processor.benchSoundDeadline.load(), 0);
    // Unsigned subtraction stays right when the millisecond counter wraps. A deadline already past
    // would give a huge number and fail the upper bound.
    const auto ahead = (juce::uint32) rig.processor.benchSoundDeadline.load() - juce::Time::getMillisecondCounter();
    // The deadline lies 30 s ahead; one second is allowed for a slow run.
    EXPECT_GT (ahead, 29000u);
    EXPECT_LE (ahead, 30000u);
    EXPECT_TRUE ((bool) *rig.call ("benchSound", { "off" })) << "only a bool sets it";
    EXPECT_FALSE ((bool) *rig.call ("benchSound", { false }));
    // A deadline of 0 means the sound is off.
    EXPECT_EQ (rig.processor.benchSoundDeadline.load(), 0);
}
} // namespace
