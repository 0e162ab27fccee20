// A separate process for the tests: a run that waits to be killed, a run that
// crashes, a standalone instance that records a take until it is killed, a
// holder of a named lock, or a run that waits for a quit signal. It inherits
// the test's isolated home, so its logger, locks and temporary files live
// where the test looks.
#include "foundation/FileLog.h"
#include "platform/MomentVideoLinux.h"
#include "platform/NamedLock.h"
#include "platform/QuitSignals.h"
#include "processor/LodestarProcessor.h"
#include "recording/MomentThreads.h"
#include "recording/SessionRecorder.h"
#include "recording/VideoThread.h"

#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <thread>

namespace
{
// A standalone instance plays notes and renders about two seconds into a
// take, moves a knob, waits until the recorder's timer has flushed all of it
// to the take file, then says so through the ready file and waits to be
// killed mid-take.
int recordUntilKilled (const juce::File& readyFile)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    auto processor = std::make_unique<LodestarProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    constexpr double rate = 48000.0;
    constexpr int samples = 512;
    processor->setRateAndBufferSizeDetails (rate, samples);
    processor->prepareToPlay (rate, samples);

    auto* recorder = processor->getSessionRecorder();
    recorder->startTake ({});

    juce::AudioBuffer<float> audio (2, samples);
    juce::MidiBuffer midi;
    auto* messages = juce::MessageManager::getInstance();
    for (int block = 0; block < 190; ++block)
    {
        midi.clear();
        if (block % 20 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60 + block / 20, 0.8f), 10);
        if (block % 20 == 10)
            midi.addEvent (juce::MidiMessage::noteOff (1, 60 + block / 20), 3);
        processor->processBlock (audio, midi);
        if (block % 8 == 0)
            messages->runDispatchLoopUntil (1);
    }

    // The move reaches the file with the flush after the next tick, and every
    // note has been drained by then.
    const auto takeFile = recorder->takeFileFor (".take");
    const auto before = takeFile.getSize();
    if (auto* cutoff = processor->getValueTree().getParameter ("f1Cutoff"))
        cutoff->setValueNotifyingHost (0.25f);
    const auto started = juce::Time::getMillisecondCounter();
    while (takeFile.getSize() == before && juce::Time::getMillisecondCounter() - started < 60000)
        messages->runDispatchLoopUntil (20);

    readyFile.replaceWithText (recorder->sessionWav.getFullPathName());
    // Ends on its own if the test never kills it.
    while (juce::Time::getMillisecondCounter() - started < 120000)
        messages->runDispatchLoopUntil (50);
    return 0;
}

// Waits on its message loop for SIGTERM, SIGHUP or SIGINT; the quit then
// takes the given time on the message thread before the loop ends, and the
// process returns 0 (its run flag goes with the logger).
int quitOnSignal (int deadlineMs, int quitMs)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    FileLog::shared().startRun ("child quit");
    Platform::installQuitSignals ([quitMs]
    {
        FileLog::shared().write ("app", "quit requested");
        juce::Thread::sleep (quitMs);
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }, std::chrono::milliseconds (deadlineMs));
    FileLog::shared().write ("app", "waiting for a quit signal");
    juce::MessageManager::getInstance()->runDispatchLoop();
    return 0;
}
} // namespace

// A video render held up in its fourth picture until it is asked to stop,
// still running when JUCE shuts down: the shut-down must stop it and wait
// for its threads. Exits 0 when no counted thread is left and the render
// ended without a video.
int renderThroughShutdown (const juce::File& folder)
{
    namespace V = MomentVideoLinux;
    std::atomic<int> result { -1 };
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        V::Limits limits;
        limits.stageHook = [] (const V::Writer&, int stage, int index)
        {
            for (int i = 0; stage == V::picture && index == 3 && ! V::cancelRequested.load() && i < 4000; ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            return true;
        };
        V::setLimits (limits);

        auto job = std::make_shared<MomentRender::Job>();
        for (auto* image : { &job->png, &job->lit, &job->over })
            *image = juce::Image (juce::Image::ARGB, 96, 80, true, juce::SoftwareImageType());
        job->audio.setSize (2, 48000);
        job->audio.clear();
        const auto target = folder.getChildFile ("moment.mp4").getFullPathName();
        launchVideoThread ([job, target, &result] { result = V::renderVideo (job, target) ? 1 : 0; });

        for (int i = 0; i < 2000 && V::videoProgress() <= 0.0f; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        if (V::videoProgress() <= 0.0f)
            return 3;
    }
    std::printf ("threads %d result %d\n", MomentThreads::running(), result.load());
    std::fflush (stdout);
    return MomentThreads::running() == 0 && result.load() == 0 ? 0 : 1;
}

int main (int argc, char** argv)
{
    if (argc < 2)
        return 2;

    const char* mode = argv[1];

    if (std::strcmp (mode, "run") == 0)
    {
        FileLog::shared().startRun ("child run");
        // Ends on its own if the test never kills it.
        std::this_thread::sleep_for (std::chrono::seconds (120));
        return 0;
    }

    if (std::strcmp (mode, "segv") == 0)
    {
        // A page that may not be touched: a real fault, but no undefined
        // behaviour for the compiler or a sanitizer to step in first.
        void* page = mmap (nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED)
            return 3;

        FileLog::installCrashHandler();
        FileLog::shared().startRun ("child segv");
        FileLog::shared().write ("app", "before the crash at 0x" + juce::String::toHexString ((juce::pointer_sized_int) page));
        *static_cast<volatile int*> (page) = 1;
        return 0;
    }

    if (std::strcmp (mode, "quit") == 0 && argc >= 4)
        return quitOnSignal (std::atoi (argv[2]), std::atoi (argv[3]));

    if (std::strcmp (mode, "record") == 0 && argc >= 3)
        return recordUntilKilled (juce::File (juce::CharPointer_UTF8 (argv[2])));

    if (std::strcmp (mode, "videoShutdown") == 0 && argc >= 3)
        return renderThroughShutdown (juce::File (juce::CharPointer_UTF8 (argv[2])));

    if (std::strcmp (mode, "lock") == 0 && argc >= 3)
    {
        NamedLock lock (argv[2]);
        std::puts (lock.tryEnter() ? "held" : "failed");
        std::fflush (stdout);
        std::this_thread::sleep_for (std::chrono::seconds (120));
        return 0;
    }

    return 2;
}
