/*
 * Runs the editor's "benchmark" function through the page's bridge and checks the two ends a run
 * can have: a full answer, or the editor closing first. The answer arrives by callback on the
 * message loop, so the tests pump messages to receive it. A snapshot of the live processor taken
 * before the run and compared after it shows that the measuring left that processor alone.
 */
#include <gtest/gtest.h>

#include "editor/EditorRig.h"
#include "services/CentralTestSupport.h"

#include <chrono>

using namespace orvo::test;

namespace
{
// What a run must not change: the saved state plus the settings and sample rate read directly from
// the processor. The comparison is exact, doubles included, because an untouched value stays
// identical.
struct LiveState
{
    juce::MemoryBlock state;
    int polyphony;
    bool multicore, eco;
    double rate;

    explicit LiveState (LodestarProcessor& processor)
        : polyphony (processor.getPolyphony()),
          multicore (processor.multicore.load()),
          eco (processor.eco.load()),
          rate (processor.getSampleRate())
    {
        processor.getStateInformation (state);
    }

    bool operator== (const LiveState& other) const
    {
        return state == other.state && polyphony == other.polyphony && multicore == other.multicore
               && eco == other.eco && rate == other.rate;
    }
};

// The property count catches extra fields. A missing one reads as void, which converts to 0, so
// the strict lower bounds on perVoice and worstBlock catch those two.
void checkMeasurement (const juce::var& measurement)
{
    EXPECT_EQ (measurement.getDynamicObject()->getProperties().size(), 4);
    EXPECT_GE ((double) measurement["base"], 0.0);
    EXPECT_GE ((double) measurement["perVoice"], 0.000001);
    EXPECT_GT ((double) measurement["worstBlock"], 0.0);
    EXPECT_GE ((int) measurement["maxVoices"], 0);
    EXPECT_LE ((int) measurement["maxVoices"], 69);
}
} // namespace

TEST (LodestarEditorBenchmark, ARunAnswersWhenItEndsAndLeavesTheLiveProcessorAlone)
{
    EditorRig rig;
    const LiveState before (rig.processor);

    std::optional<juce::var> answer;
    // The callback form is needed because the answer comes later; the next check relies on it not
    // having arrived before the message loop runs.
    ASSERT_TRUE (rig.sink->call ("benchmark", {}, [&] (const juce::var& result) { answer = result; }));
    EXPECT_FALSE (answer.has_value());
    EXPECT_EQ (rig.editor->benchmarkJob->getThreadName(), "Orvo benchmark");

    // A second call while the job runs answers at once with nothing.
    const auto second = rig.call ("benchmark", { "again" });
    ASSERT_TRUE (second.has_value());
    EXPECT_TRUE (second->isVoid());

    // The message loop runs meanwhile (the job's processor flushes its
    // parameters to its own tree there).
    ASSERT_TRUE (pumpMessagesUntil ([&] { return answer.has_value(); }, 120000));
    ASSERT_TRUE (answer->isObject());
    EXPECT_EQ (text (*answer).upToFirstOccurrenceOf (":", false, false), "{\"high\"");
    checkMeasurement ((*answer)["high"]);
    checkMeasurement ((*answer)["eco"]);
    EXPECT_EQ ((double) (*answer)["rate"], 48000.0); // not prepared yet
    EXPECT_EQ ((int) (*answer)["block"], 256);       // no block rendered yet
    EXPECT_FALSE ((bool) (*answer)["paced"]);
    EXPECT_FALSE (answer->hasProperty ("completed"));

    EXPECT_TRUE (LiveState (rig.processor) == before);
}

TEST (LodestarEditorBenchmark, ClosingTheEditorMidRunAnswersNothing)
{
    EditorRig rig;
    // Both calls are needed: this one stores the rate that getSampleRate reports, and
    // prepareToPlay does not store it by itself.
    rig.processor.setRateAndBufferSizeDetails (44100.0, 64);
    rig.processor.prepareToPlay (44100.0, 64);
    std::optional<juce::var> answer;
    rig.sink->call ("benchmark", {}, [&] (const juce::var& result) { answer = result; });
    // Gives the job time to get going, so that the editor closes in the middle of the run.
    juce::Thread::sleep (100);

    const auto start = std::chrono::steady_clock::now();
    rig.closeEditor();
    EXPECT_LT (millisecondsSince (start), 3000);
    // Delivers whatever was still queued when the editor closed, so a late result would show up
    // here.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    // No callback at all and a callback with a void value both pass; only a real result fails.
    EXPECT_FALSE (answer.has_value() && ! answer->isVoid());
    rig.processor.releaseResources();
}
