#include <benchmark/benchmark.h>

#include <memory>

#include "../../tests/recording/MomentPictures.h"
#include "platform/MomentVideoLinux.h"
#include "platform/UserPlaces.h"
#include "recording/MomentPreparation.h"

// A whole moment video: a 10 s moment at 1280 x 720 with emojis, the light
// show and an end card (11.5 s of video), composed, encoded and written as MP4. The user waits
// for it, so seconds of work per second of video is the figure.

namespace
{
void renderVideo (benchmark::State& state)
{
    constexpr double seconds = 10.0;
    const auto job = std::make_shared<MomentRender::Job> (momentpictures::everythingJob (seconds));
    MomentRender::Settings settings;
    if (! MomentRender::prepare (*job, settings))
        std::abort();
    const auto target = Platform::privateTempFolder().getChildFile ("bench-moment.mp4");

    for (auto _ : state)
        if (! MomentVideoLinux::renderVideo (job, target.getFullPathName()))
            state.SkipWithError ("no video");

    target.deleteFile();
    state.counters["s/s"] = benchmark::Counter ((double) state.iterations() * settings.totalSeconds,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (renderVideo)->Unit (benchmark::kSecond)->UseRealTime()->Iterations (1);
