#pragma once

/** One-pole, one-zero DC blocker with its corner near 5 Hz at any render rate. */
struct DcBlocker
{
    float x1 = 0.0f;
    float y1 = 0.0f;
    float coefficient = 0.9995f;

    void setSampleRate (float sampleRate) noexcept
    {
        coefficient = 1.0f - 10.0f * 3.14159265358979323846f / sampleRate;
    }

    void reset() noexcept { x1 = y1 = 0.0f; }

    float process (float x) noexcept
    {
        const auto y = x - x1 + coefficient * y1;
        x1 = x;
        y1 = y;
        return y;
    }
};
