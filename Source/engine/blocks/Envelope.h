#pragma once

#include <algorithm>
#include <cmath>
#include <utility>

/** Four-stage envelope (linear attack, exponential decay and release) plus a 3 ms kill.

    Decay, release and kill fall to about 1 % (e^-4.6) of their distance in the time
    given. Times are set anew every block, so a change reaches a running envelope at
    once. Starting keeps the present level, so a retrigger rises from where it was. */
struct Envelope
{
    enum State : int { idle = 0, attack = 1, decay = 2, sustaining = 3, release = 4, kill = 5 };

    /** Below this distance decay, release and kill count as finished. */
    static constexpr double endThreshold = 0.000003;
    /** Per-sample share of a sustain change that the sustain stage follows. */
    static constexpr double sustainGlide = 0.002;

    // The level and its per-sample factors are doubles: in float, a long decay towards a
    // sustain level above 0 stops moving (the step rounds to nothing) well before it
    // reaches the end threshold, and would never hand over to the sustain stage.
    double killCoefficient = 0.99;
    int state = idle;
    float sampleRate = 44100.0f;
    double level = 0.0;
    double attackStep = 0.0;
    double decayCoefficient = 0.0;
    double releaseCoefficient = 0.0;
    float sustain = 0.0f;

    // Powers 1 to 4 of the per-sample factors, for runs of samples within one stage
    static constexpr int maxRun = 4;
    double decayPowers[maxRun] {}, releasePowers[maxRun] {}, killPowers[maxRun] {};
    static constexpr double sustainPowers[maxRun] = { 1.0 - sustainGlide, (1.0 - sustainGlide) * (1.0 - sustainGlide),
                                                      (1.0 - sustainGlide) * (1.0 - sustainGlide) * (1.0 - sustainGlide),
                                                      (1.0 - sustainGlide) * (1.0 - sustainGlide) * (1.0 - sustainGlide)
                                                          * (1.0 - sustainGlide) };

    void setSampleRate (float newRate) noexcept { sampleRate = newRate; }

    /** Times in seconds; attack is held to at least 0.5 ms, decay and release to 1 ms. */
    void setTimes (float attackTime, float decayTime, float sustainLevel, float releaseTime) noexcept
    {
        attackTime = std::max (attackTime, 0.0005f);
        decayTime = std::max (decayTime, 0.001f);
        releaseTime = std::max (releaseTime, 0.001f);

        const auto rate = (double) sampleRate;
        attackStep = 1.0 / (rate * attackTime);
        decayCoefficient = std::exp (-4.6 / (rate * decayTime));
        releaseCoefficient = std::exp (-4.6 / (rate * releaseTime));
        killCoefficient = std::exp (-4.6 / (rate * 0.003));
        sustain = sustainLevel;

        for (auto [powers, factor] : { std::pair { decayPowers, decayCoefficient },
                                       std::pair { releasePowers, releaseCoefficient },
                                       std::pair { killPowers, killCoefficient } })
        {
            powers[0] = factor;
            for (int j = 1; j < maxRun; ++j)
                powers[j] = powers[j - 1] * factor;
        }
    }

    void start() noexcept { state = attack; }

    /** No effect on an idle envelope. */
    void startRelease() noexcept
    {
        if (state != idle)
            state = release;
    }

    /** Fast 3 ms fade; no effect on an idle envelope. */
    void startKill() noexcept
    {
        if (state != idle)
            state = kill;
    }

    bool isIdle() const noexcept { return state == idle; }

    float getLevel() const noexcept { return (float) level; }

    /** Advances n samples, as n calls of step; an idle envelope just stays at 0. */
    void advance (int n) noexcept
    {
        if (state == idle)
        {
            if (n > 0)
                level = 0.0;
            return;
        }

        if (n <= 0 || run (n, nullptr))
            return;

        for (int j = 0; j < n; ++j)
            step();
    }

    /** As step() followed by advance (n - 1), with the same operations (so the same
        levels), in one pass while a decay, sustain or release holds. Returns the level
        after the first sample, as step does. */
    float stepThenAdvance (int n) noexcept
    {
        if (n >= 2 && n <= maxRun + 1 && (state == decay || state == sustaining || state == release))
        {
            double target = 0.0, next;
            const double* powers;
            bool stays = true;
            if (state == decay)
            {
                target = sustain;
                next = (level - sustain) * decayCoefficient + sustain;
                stays = next - sustain >= endThreshold;
                powers = decayPowers;
            }
            else if (state == sustaining)
            {
                target = sustain;
                next = level + (sustain - level) * sustainGlide;
                powers = sustainPowers;
            }
            else
            {
                next = level * releaseCoefficient;
                stays = next >= endThreshold;
                powers = releasePowers;
            }

            const auto last = target + (next - target) * powers[n - 2];
            if (stays && (state == sustaining || last - target >= endThreshold))
            {
                level = last;
                return (float) next;
            }
        }

        const auto first = step();
        advance (n - 1);
        return first;
    }

    /** Advances any number of samples as advance does, from the stage's closed form
        (level × factor^n) while the stage holds and sample by sample where it ends: for
        an envelope that nothing reads within a block. Not the same to the last bit as
        the same samples stepped, so not for one that is heard. */
    void skip (int n) noexcept
    {
        while (n > 0)
        {
            double target = 0.0, factor = 1.0;
            switch (state)
            {
                case idle:
                    level = 0.0;
                    return;
                case attack:
                {
                    const auto last = level + n * attackStep;
                    if (last < 1.0)
                    {
                        level = last;
                        return;
                    }
                    break;
                }
                case decay:      target = sustain; factor = decayCoefficient; break;
                case sustaining: target = sustain; factor = 1.0 - sustainGlide; break;
                case release:    factor = releaseCoefficient; break;
                default:         factor = killCoefficient; break;
            }

            if (state != attack)
            {
                const auto last = target + (level - target) * std::pow (factor, (double) n);
                if (state == sustaining || last - target >= endThreshold)
                {
                    level = last;
                    return;
                }
            }

            // the stage ends within the n samples: step to its end
            for (const auto stage = state; n > 0 && state == stage; --n)
                step();
        }
    }

    /** Up to maxRun samples at once while the envelope stays in its stage, with the
        levels (from the stage's closed form) into out unless null. False, with nothing
        changed, when the stage would end within them: then step sample by sample. */
    bool run (int n, float* out) noexcept
    {
        if (n < 1 || n > maxRun)
            return false;
        double target;
        const double* powers;
        switch (state)
        {
            case attack:
            {
                const auto last = level + n * attackStep;
                if (last >= 1.0)
                    return false;
                if (out != nullptr)
                    for (int j = 0; j < n; ++j)
                        out[j] = (float) (level + (j + 1) * attackStep);
                level = last;
                return true;
            }
            case decay:      target = sustain; powers = decayPowers; break;
            case sustaining: target = sustain; powers = sustainPowers; break;
            case release:    target = 0.0; powers = releasePowers; break;
            case kill:       target = 0.0; powers = killPowers; break;
            default:         return false;
        }

        const auto distance = level - target;
        const auto last = target + distance * powers[n - 1];
        if (state != sustaining && last - target < endThreshold)
            return false;

        if (out != nullptr)
            for (int j = 0; j < n; ++j)
                out[j] = (float) (target + distance * powers[j]);
        level = last;
        return true;
    }

    /** Advances one sample and returns the new level. */
    float step() noexcept
    {
        switch (state)
        {
            case attack:
                level += attackStep;
                if (level >= 1.0)
                {
                    level = 1.0;
                    state = decay;
                }
                break;

            case decay:
                level = (level - sustain) * decayCoefficient + sustain;
                if (level - sustain < endThreshold)
                    state = sustain > 0.0f ? sustaining : idle;
                break;

            case sustaining:
                level += (sustain - level) * sustainGlide;
                break;

            case release:
                level *= releaseCoefficient;
                if (level < endThreshold)
                    state = idle;
                break;

            case kill:
                level *= killCoefficient;
                if (level < endThreshold)
                    state = idle;
                break;

            default:
                level = 0.0;
                break;
        }

        return (float) level;
    }
};
