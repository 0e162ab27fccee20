/*
 * Checks that a recording survives the death of its program. A child process records a take and
 * writes the path of its WAV into a ready file, upon which it is killed. This process then looks
 * for leftovers, which publishes the path of the take, and starts a standalone processor that
 * takes it over. The test compares the repaired WAV, the events and the parameter moves with what
 * the child played.
 */
#include <gtest/gtest.h>

#include <thread>

#include "processor/LodestarProcessor.h"
#include "recording/SessionRecorder.h"
#include "support/IsolatedHome.h"
#include "support/TestChild.h"

// A standalone program killed in the middle of a take: the next start finds
// the take, repairs its WAV and reads its events back.
TEST (SessionRecorderCrash, KilledTakeIsTakenOverAtTheNextStart)
{
    const orvo::test::IsolatedHome home;
    SessionRecorder::removeLeftovers (false); // this process's own clean-up is done

    const auto ready = juce::File (home.path().string()).getChildFile ("ready");
    orvo::test::TestChild child ({ "record", ready.getFullPathName().toStdString() });
    ASSERT_TRUE (child.started());
    // Gives the child up to 60 s to start and record, so a child that hangs fails the test and
    // does not block it.
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    while (! ready.existsAsFile() && juce::Time::getMillisecondCounter() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    ASSERT_TRUE (ready.existsAsFile());
    child.kill();
    child.wait();

    const juce::File wav (ready.loadFileAsString());
    ASSERT_TRUE (wav.existsAsFile());
    ASSERT_TRUE (wav.withFileExtension (".take").existsAsFile());
    EXPECT_FALSE (SessionRecorder::isFileInUse (wav)); // its lock died with it

    EXPECT_EQ (SessionRecorder::removeLeftoversNow (true), 0);
    {
        // The block lets go of the mutex before the processor that takes over the take is made.
        const std::lock_guard<std::mutex> lock (SessionRecorder::recoveredTakeMutex());
        ASSERT_EQ (SessionRecorder::recoveredTakePath(), wav.getFullPathName());
    }

    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    auto processor = std::make_unique<LodestarProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    auto* r = processor->getSessionRecorder();
    ASSERT_TRUE (r->recovered);
    EXPECT_TRUE (r->ended.load());
    EXPECT_TRUE (r->hasTakeAudio());

    // The header's name: the child's default take name.
    EXPECT_TRUE (r->takeName.startsWith ("Orvo " + processor->presets.currentPresetName().trim() + " 20")) << r->takeName;

    juce::WavAudioFormat format;
    // The reader takes over the stream, and the true has it deleted even if no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (wav.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->lengthInSamples, r->sampleClock.load());
    // The child played 190 blocks of 512, which is 97280 samples; at most 8192 of them may be
    // missing, so more than 89088 must be there.
    EXPECT_GT (r->sampleClock.load(), 190 * 512 - 8192); // all but what sat in the stream's buffer
    EXPECT_LE (r->sampleClock.load(), 190 * 512);
    reader.reset();

    int ons = 0, offs = 0;
    for (const auto& e : r->incomingEvents)
    {
        ons += (e.bytes[0] & 0xf0) == 0x90 ? 1 : 0;
        offs += (e.bytes[0] & 0xf0) == 0x80 ? 1 : 0;
        EXPECT_LE (e.sampleTime, r->sampleClock.load());
    }
    // One note-on more than note-offs: a note was still held when the child was killed.
    EXPECT_EQ (ons, 10);
    EXPECT_EQ (offs, 9);
    EXPECT_GE (r->playedEvents.size(), 10u);

    const auto& params = processor->getParameters();
    bool knob = false;
    // A move stores only the parameter's index, so the id is looked up to find the cutoff turned
    // to 0.25.
    for (const auto& m : r->parameterMoves)
        if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[m.parameterIndex]))
            knob = knob || (p->getParameterID() == "f1Cutoff" && std::abs (m.value - 0.25f) < 1.0e-6f);
    EXPECT_TRUE (knob);

    // Left unsaved, it is kept at close and offered again.
    processor.reset();
    ASSERT_TRUE (wav.existsAsFile());
    SessionRecorder::removeLeftoversNow (true);
    const std::lock_guard<std::mutex> lock (SessionRecorder::recoveredTakeMutex());
    EXPECT_EQ (SessionRecorder::recoveredTakePath(), wav.getFullPathName());
}
