#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "link/Link.h"
#include "processor/LodestarProcessor.h"

namespace
{
// Runs the message loop (the links' handshake and welcome) until the condition holds.
template <typename Condition>
bool pumpUntil (Condition condition, juce::uint32 timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + timeoutMs;
    while (! condition())
    {
        if ((int32_t) (juce::Time::getMillisecondCounter() - deadline) >= 0)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

double percentile (std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const auto index = (size_t) std::min ((double) values.size() - 1.0, fraction * (double) values.size());
    return values[index];
}
} // namespace

// A host and a joiner linked over 127.0.0.1: the time from a note handed to
// shareBlockNotes on the host to the same note out of takeRemoteNotes on the
// joiner. The joiner's side polls without pause, so the figure is the link's
// own delay (the wait for the network thread's next 2 ms pass and TCP over
// loopback), not a block's wait. Notes start at a random point of a pass, as
// audio blocks do. Counters: median and 99th percentile in microseconds.
static void linkNoteLatency (benchmark::State& state)
{
    LodestarProcessor hostProcessor, joinProcessor;
    auto& host = *hostProcessor.getLink();
    auto& joiner = *joinProcessor.getLink();
    if (! host.startHost ("123456"))
    {
        state.SkipWithError ("no free link port");
        return;
    }
    joiner.joinLan ("127.0.0.1:" + juce::String (host.port), "123456");
    if (! pumpUntil ([&] { return joiner.status.load() == LinkStatus::linked && joinProcessor.statesRestored.load() > 0; },
                     10000))
    {
        state.SkipWithError ("the pair did not link");
        return;
    }

    juce::MidiBuffer played, heard;
    // The welcome's controller notes.
    pumpUntil ([] { return false; }, 100);
    joinProcessor.takeRemoteNotes (joiner, heard, nullptr);

    std::vector<double> latencies;
    juce::Random random (1);
    int note = 0;
    for (auto _ : state)
    {
        std::this_thread::sleep_for (std::chrono::microseconds (random.nextInt (3000)));
        played.clear();
        heard.clear();
        const bool on = (note & 1) == 0;
        played.addEvent (on ? juce::MidiMessage::noteOn (1, 60 + (note / 2) % 12, 0.8f)
                            : juce::MidiMessage::noteOff (1, 60 + (note / 2) % 12),
                         0);
        ++note;

        const auto start = juce::Time::getHighResolutionTicks();
        hostProcessor.shareBlockNotes (host, played, false, 128);
        const auto deadline = start + juce::Time::secondsToHighResolutionTicks (1.0);
        while (heard.isEmpty())
        {
            joinProcessor.takeRemoteNotes (joiner, heard, nullptr);
            if (heard.isEmpty())
            {
                if (juce::Time::getHighResolutionTicks() > deadline)
                {
                    state.SkipWithError ("a note did not arrive within a second");
                    return;
                }
                std::this_thread::yield();
            }
        }
        const double seconds = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start);
        state.SetIterationTime (seconds);
        latencies.push_back (seconds * 1.0e6);
    }

    state.counters["median_us"] = percentile (latencies, 0.5);
    state.counters["p99_us"] = percentile (latencies, 0.99);
    joiner.stop();
    host.stop();
}
BENCHMARK (linkNoteLatency)->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (2000);
