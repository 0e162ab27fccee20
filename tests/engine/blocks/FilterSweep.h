#pragma once

#include <cmath>
#include <functional>

#include <juce_core/juce_core.h>

namespace orvo::test
{
// Drives a filter core with white noise across render rates, cutoffs (including ones
// outside the held range) and resonances, with the cutoff also swept randomly every
// 8 samples, and reports the largest output magnitude; any non-finite output fails at
// once with a description of where.
struct FilterSweep
{
    using SetCoefficients = std::function<void (float cutoff, float resonance, float rate)>;
    using Tick = std::function<float (float)>;
    using Reset = std::function<void()>;

    float largest = 0.0f;
    juce::String failure;

    void run (const Reset& reset, const SetCoefficients& set, const Tick& tick, float inputLevel)
    {
        juce::Random random (1234);
        const float rates[] = { 44100.0f, 48000.0f, 88200.0f, 96000.0f, 176400.0f, 192000.0f };
        const float cutoffs[] = { 1.0f, 20.0f, 150.0f, 1000.0f, 5000.0f, 15000.0f, 40000.0f, 1.0e6f };
        const float resonances[] = { 0.0f, 0.3f, 0.7f, 0.9f, 0.98f, 1.0f };

        for (auto rate : rates)
            for (auto resonance : resonances)
                for (int c = 0; c <= (int) std::size (cutoffs); ++c)
                {
                    reset();
                    const auto swept = c == (int) std::size (cutoffs);
                    const auto fixedCutoff = swept ? 0.0f : cutoffs[c];
                    for (int i = 0; i < 8000; ++i)
                    {
                        if (i % 8 == 0)
                            set (swept ? std::exp2 (4.0f + 13.0f * random.nextFloat()) : fixedCutoff, resonance, rate);

                        const auto y = tick ((random.nextFloat() * 2.0f - 1.0f) * inputLevel);
                        if (! std::isfinite (y))
                        {
                            failure << "non-finite at rate " << rate << " resonance " << resonance
                                    << " cutoff " << (swept ? juce::String ("swept") : juce::String (fixedCutoff));
                            return;
                        }
                        largest = std::max (largest, std::abs (y));
                    }
                }
    }
};
} // namespace orvo::test
