#pragma once

// A linear parameter ramp, shared by every master-chain unit. It behaves like
// JUCE's linear smoothed value: a new target starts a fresh ramp of the set
// length from wherever the value is now.
class Ramp
{
public:
    // Sets the ramp length to floor (seconds * sampleRate) samples and jumps
    // to the present target.
    void reset (double sampleRate, double seconds) noexcept;

    // Jumps to v at once (used for a unit's start values).
    void setCurrentAndTarget (float v) noexcept;

    // Starts a ramp towards v; a target that is already set (to within float
    // precision) keeps the ramp in progress undisturbed.
    void setTarget (float v) noexcept;

    // The next value; the target itself once the ramp has run out.
    float next() noexcept
    {
        if (countdown <= 0)
            return target;

        if (--countdown == 0)
            current = target;
        else
            current += step;

        return current;
    }

    bool isIdle() const noexcept { return countdown <= 0; }
    float getCurrent() const noexcept { return current; }
    float getTarget() const noexcept { return target; }

private:
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int countdown = 0;
    int length = 0;
};
