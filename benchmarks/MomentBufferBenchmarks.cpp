/*
 * Times the two sides of MomentBuffer: writing one block, and reading back a buffer that was
 * filled before the timing starts.
 */
#include <benchmark/benchmark.h>

#include "recording/MomentBuffer.h"

// The audio thread's share: one 256-sample stereo block at 48 kHz.
static void momentBufferWrite (benchmark::State& state)
{
    MomentBuffer buffer;
    buffer.prepare (48000.0);
    juce::AudioBuffer<float> block (2, 256);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            block.setSample (ch, i, std::sin ((float) i * 0.05f + (float) ch));
    MomentFrame frame;
    frame.set (MomentFrame::pitch, 0.3);

    for (auto _ : state)
    {
        buffer.write (block, frame, false);
        benchmark::ClobberMemory();
    }
    // Counts sample frames, not the samples of both channels: 256 an iteration.
    state.SetItemsProcessed (state.iterations() * 256);
}
BENCHMARK (momentBufferWrite);

// Capturing a moment: the whole 120 s at 48 kHz with its frames.
static void momentBufferReadFull (benchmark::State& state)
{
    MomentBuffer buffer;
    buffer.prepare (48000.0);
    juce::AudioBuffer<float> block (2, 4096);
    block.clear();
    // 5760000 / 4096 is 1406 in whole numbers; the extra block makes it 1407 blocks or 5763072
    // samples, just over 120 s.
    for (int i = 0; i < 48000 * 120 / 4096 + 1; ++i)
        buffer.write (block, {}, false);

    for (auto _ : state)
    {
        auto rate = 0.0;
        // Declared inside the loop, so each pass starts from an empty vector and pays for filling
        // it.
        std::vector<MomentFrame> frames;
        auto audio = buffer.read (rate, &frames);
        benchmark::DoNotOptimize (audio.getReadPointer (0));
    }
}
BENCHMARK (momentBufferReadFull)->Unit (benchmark::kMillisecond);
