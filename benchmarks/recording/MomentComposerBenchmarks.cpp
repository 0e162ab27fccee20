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
    using namespace momentpictures;
    MomentRender::Job job;
    job.audio = tone (4.0, 48000.0, 0.6f);
    job.png = waveform (1280, 720, juce::Colour (0xff1c1c1a), juce::Colour (0xff708090));
    job.lit = waveform (1280, 720, juce::Colour (0xff24201c), juce::Colour (0xffffb070));
    job.over = overlay (1280, 720);
    job.emojis = { emoji (juce::Colour (0xffffd040)), emoji (juce::Colour (0xff60e0ff)), emoji (juce::Colour (0xffff70c0)) };
    job.party = party;
    for (int j = 0; j < 121; ++j)
    {
        const auto t = j / 30.0f;
        job.moves.insert (job.moves.end(), { 30 * std::sin (t), 12 * std::cos (1.3f * t), 4 * std::sin (0.7f * t),
                                             14 * std::sin (0.9f * t), -18 * std::sin (0.6f * t), 1 + 0.05f * std::sin (t),
                                             0, 0, j % 40 < 6 ? 0.8f : 0.0f });
    }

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
