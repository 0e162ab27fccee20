/*
 * Supplies the effect tests with signals and measurements: a stereo buffer pair that runs itself
 * through a block callback in place, repeatable noise, and peak and finiteness checks on one
 * channel.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <functional>
#include <vector>

namespace orvo::test
{
// A stereo signal held as two plain vectors, processed block by block.
struct StereoSignal
{
    explicit StereoSignal (int numSamples, float value = 0.0f)
        : left ((size_t) numSamples, value), right ((size_t) numSamples, value) {}

    int size() const noexcept { return (int) left.size(); }

    // Runs process (left, right, count) over the signal in blocks of blockSize.
    void processInBlocks (int blockSize, const std::function<void (float*, float*, int)>& process)
    {
        // blockSize must be at least 1, since zero would never advance. The last block may be
        // shorter.
        for (int start = 0; start < size(); start += blockSize)
        {
            const auto count = std::min (blockSize, size() - start);
            process (left.data() + start, right.data() + start, count);
        }
    }

    // Both must keep the same length: size() reads left alone, so a shorter right would be
    // overrun.
    std::vector<float> left, right;
};

inline StereoSignal whiteNoise (int numSamples, float scale = 1.0f, juce::int64 seed = 1234)
{
    // The same seed gives the same signal, so a test can rebuild its input by calling again.
    juce::Random random (seed);
    StereoSignal s (numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        s.left[(size_t) i] = (random.nextFloat() * 2.0f - 1.0f) * scale;
        s.right[(size_t) i] = (random.nextFloat() * 2.0f - 1.0f) * scale;
    }
    return s;
}

// A negative to means the end of the vector; from lets callers skip the settling time.
inline float peakOf (const std::vector<float>& v, int from = 0, int to = -1)
{
    if (to < 0)
        to = (int) v.size();
    float peak = 0.0f;
    for (int i = from; i < to; ++i)
        peak = std::max (peak, std::abs (v[(size_t) i]));
    return peak;
}

inline bool allFinite (const std::vector<float>& v)
{
    for (auto x : v)
        if (! std::isfinite (x))
            return false;
    return true;
}
} // namespace orvo::test
