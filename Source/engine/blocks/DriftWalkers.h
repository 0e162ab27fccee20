#pragma once

#include <array>
#include <cmath>

#include "engine/blocks/VoiceRandom.h"

/** Four slow random walkers modelling analog drift (three oscillator pitches and the
    cutoff). Each glides towards a random target in -1..1 with a 0.4 s time constant and
    picks a new target every 0.3 to 1.2 s. Advanced once per control step (4 samples). */
struct DriftWalkers
{
    static constexpr int numWalkers = 4;
    static constexpr int samplesPerStep = 4;

    struct Walker
    {
        float value = 0.0f;
        float target = 0.0f;
        int countdown = 0;
    };

    std::array<Walker, numWalkers> walkers {};
    float sampleRate = 0.0f;
    float coefficient = 0.0f;

    float value (int index) const noexcept { return walkers[(size_t) index].value; }

    void advance (float fs, juce::Random& random) noexcept
    {
        if (fs != sampleRate)
        {
            sampleRate = fs;
            coefficient = 1.0f - std::exp (-(float) samplesPerStep / (0.4f * fs));
        }

        for (auto& w : walkers)
        {
            if (--w.countdown <= 0)
            {
                w.target = bipolarRandom (random);
                const auto u = random.nextFloat();
                w.countdown = (int) ((0.3f + 0.9f * u) * fs * 0.25f);
            }

            w.value += (w.target - w.value) * coefficient;
        }
    }
};
