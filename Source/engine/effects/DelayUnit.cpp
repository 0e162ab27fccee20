#include "engine/effects/DelayUnit.h"

#include <algorithm>
#include <cmath>

void DelayUnit::prepare (double newSampleRate, double maxSeconds)
{
    sampleRate = (float) newSampleRate;
    const auto length = (int) (maxSeconds * newSampleRate) + 6;
    lineA.setSize (length);
    lineB.setSize (length);
    lowpassA.reset();
    lowpassB.reset();
    currentDelay = -1.0f;
    mixRamp.reset (newSampleRate, 0.03);
    feedbackRamp.reset (newSampleRate, 0.03);
}

float DelayUnit::syncedTime (double beats, double tempo, float modulation) noexcept
{
    const auto seconds = std::min (5.0, beats * 60.0 / tempo);
    return (float) (seconds * std::exp2 ((double) std::clamp (modulation, -1.0f, 1.0f)));
}

void DelayUnit::process (float* left, float* right, int numSamples,
                         float time, float feedback, float mix, float analog) noexcept
{
    mixRamp.setTarget (mix);
    feedbackRamp.setTarget (feedback);

    const auto target = sampleRate * time;
    if (currentDelay < 0.0f)
        currentDelay = lastTarget = target;

    const auto c = OnePole::coefficient (7000.0f - 3500.0f * analog, sampleRate);
    const auto glide = 20.0f / sampleRate;
    // The time arrives once a block. The glide follows it spread over the block,
    // so that a modulated time moves the read at a steady speed rather than in
    // steps at every block (a zipper in the echoes' pitch). And it moves the
    // delay by at most half a sample a sample: the read then runs forward at
    // 0.5 to 1.5 times the write, never backwards over echoes already played,
    // and pitches the echoes at most a fifth up or an octave down.
    const auto aimStep = numSamples > 0 ? (target - lastTarget) / (float) numSamples : 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto aim = lastTarget + aimStep * (float) (i + 1);
        currentDelay += std::clamp ((aim - currentDelay) * glide, -maxGlidePerSample, maxGlidePerSample);
        const auto m = mixRamp.next();
        const auto r = feedbackRamp.next();
        const auto d = std::max (currentDelay, 1.0f);

        const auto a = lineA.read (d);
        const auto b = lineB.read (d);

        const auto inL = left[i];
        const auto inR = right[i];
        lineA.write (std::tanh (lowpassB.process (b, c) * r + (inL + inR) * 0.5f));
        lineB.write (std::tanh (lowpassA.process (a, c) * r));

        left[i] = inL + a * m;
        right[i] = inR + b * m;
    }
    lastTarget = target;
}
