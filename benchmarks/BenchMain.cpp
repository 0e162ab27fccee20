#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include "../tests/support/IsolatedHome.h"

int main (int argc, char** argv)
{
    // Processors made here save settings and logs; keep them out of the real home.
    orvo::test::IsolatedHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
