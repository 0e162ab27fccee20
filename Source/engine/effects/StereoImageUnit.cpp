/*
 * Splits the signal into mid and side, scales the side by the width, rebuilds left and right and
 * lowers one of them for balance.
 */
#include "engine/effects/StereoImageUnit.h"

#include <algorithm>

void StereoImageUnit::prepare (double sampleRate)
{
    // These go first because reset jumps to the target already set.
    widthRamp.setCurrentAndTarget (1.0f);
    balanceRamp.setCurrentAndTarget (0.0f);
    widthRamp.reset (sampleRate, 0.02);
    balanceRamp.reset (sampleRate, 0.02);
}

void StereoImageUnit::process (float* left, float* right, int numSamples, float width, float balance) noexcept
{
    widthRamp.setTarget (width);
    balanceRamp.setTarget (balance);
    // Exact comparison works because a finished ramp lands on its target itself.
    if (widthRamp.isIdle() && balanceRamp.isIdle() && widthRamp.getCurrent() == 1.0f && balanceRamp.getCurrent() == 0.0f)
        return;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto w = widthRamp.next();
        const auto b = balanceRamp.next();
        const auto mid = (left[i] + right[i]) * 0.5f;
        const auto side = (left[i] - right[i]) * 0.5f * w;
        // Balance 0.5 halves the left and leaves the right at 1; neither side is ever boosted.
        left[i] = (mid + side) * std::min (1.0f - b, 1.0f);
        right[i] = (mid - side) * std::min (1.0f + b, 1.0f);
    }
}
