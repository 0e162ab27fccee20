#include <benchmark/benchmark.h>

#include <cmath>

#include "../../tests/recording/MomentPictures.h"
#include "recording/MomentComposer.h"
#include "recording/MomentPreparation.h"

// One 1280 x 720 video frame as a moment video render composes it: the
// moving scene with play head and glow, the logo, the band and three emojis,
// with the party light show off and on; on one thread ("threads:1") and in
// row bands over eight threads ("threads:8"). The user waits for every frame
// of a video, so frames per second is the figure.

namespace
{
MomentRender::Settings benchSettings (bool party)
{
    auto job = momentpictures::everythingJob (4.0);
    job.end = {};
    job.party = party;

    MomentRender::Settings settings;
    if (! MomentRender::prepare (job, settings))
        std::abort();
    return settings;
}

void composeFrame (benchmark::State& state)
{
    const auto settings = benchSettings (state.range (0) != 0);
    MomentRender::Composer composer (settings, (int) state.range (1));
    auto frame = momentpictures::blank (settings.width, settings.height);
    int j = 0;

    for (auto _ : state)
    {
        // Frames in order through the sound, as a render draws them.
        composer.composeFrame (frame, j, settings.audioSeconds, settings.levels[(size_t) j]);
        j = (j + 1) % (settings.frameCount - 1);
        benchmark::ClobberMemory();
    }
    state.counters["fps"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (composeFrame)
    ->ArgNames ({ "party", "threads" })
    ->Args ({ 0, 1 })
    ->Args ({ 0, 8 })
    ->Args ({ 1, 1 })
    ->Args ({ 1, 8 })
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();
