#pragma once

#include <cmath>
#include <vector>

// A fixed-length circular line with a linearly interpolated fractional read,
// shared by the chorus, the delay and the limiter's look-ahead.
class DelayLine
{
public:
    // Sizes and zeroes the line; the only call that allocates.
    void setSize (int numSamples);
    void clear() noexcept;

    int getSize() const noexcept { return size; }

    // Stores x at the write index and advances it.
    void write (float x) noexcept
    {
        line[(size_t) writeIndex] = x;
        if (++writeIndex >= size)
            writeIndex = 0;
    }

    // The sample delay samples behind the write index, interpolated linearly;
    // delays longer than the line holds are clamped to size - 2. Reading after
    // a write with delay 1 returns the sample just written.
    float read (float delay) const noexcept
    {
        if (delay > (float) (size - 2))
            delay = (float) (size - 2);

        // Integer and fractional parts are split before wrapping so that long
        // lines keep the full fractional resolution.
        const auto whole = (int) std::floor (delay);
        const auto fraction = delay - (float) whole;
        auto index = writeIndex - whole;
        auto weight = 0.0f;
        if (fraction > 0.0f)
        {
            --index;
            weight = 1.0f - fraction;
        }

        if (index < 0)
            index += size;
        else if (index >= size)
            index -= size;

        const auto nextIndex = index + 1 == size ? 0 : index + 1;
        const auto a = line[(size_t) index];
        return a + weight * (line[(size_t) nextIndex] - a);
    }

private:
    std::vector<float> line;
    int size = 0;
    int writeIndex = 0;
};
