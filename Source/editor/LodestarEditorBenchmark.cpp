// The "benchmark" function: the engine benchmark on a processor of its own.

#include "editor/LodestarEditor.h"
#include "processor/LodestarProcessor.h"

#include <juce_events/juce_events.h>

void LodestarEditor::benchmarkFunction (const juce::Array<juce::var>&, Completion completion)
{
    if (benchmarkJob != nullptr && benchmarkJob->isThreadRunning())
        return completion ({});

    const double liveRate = processor.getSampleRate();
    const int liveBlock = processor.lastBlockSamples.load();
    const double rate = liveRate > 0.0 ? liveRate : 48000.0;
    const int block = liveBlock >= 1 ? liveBlock : 256;

    // The job's thread only posts the result; the editor and the completion
    // are touched on the message thread alone.
    struct Waiting
    {
        juce::Component::SafePointer<LodestarEditor> editor;
        Completion completion;
    };
    auto waiting = std::make_shared<Waiting> (Waiting { this, std::move (completion) });

    benchmarkJob.reset();
    benchmarkJob = std::make_unique<Benchmark::Job> (rate, block, [waiting] (Benchmark::Result result) {
        juce::MessageManager::callAsync ([waiting, result] {
            if (waiting->editor != nullptr)
                waiting->completion (Benchmark::resultToVar (result));
        });
    });
    benchmarkJob->startThread (juce::Thread::Priority::high);
}
