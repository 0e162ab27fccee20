#include "Parameters.h"

namespace
{
template <size_t N>
void insertAt (std::array<int, N>& order, int& size, int position, int unit) noexcept
{
    for (int i = size; i > position; --i)
        order[(size_t) i] = order[(size_t) (i - 1)];
    order[(size_t) position] = unit;
    ++size;
}
} // namespace

// v mod 120 orders units 0..4 as a factorial-base number; the rest of v places the
// expander and then the harmonic drive, so each of the 5040 values is one order.
std::array<int, MixUnit::count> decodeMixChain (int value) noexcept
{
    const int v = juce::jlimit (0, MixUnit::numOrders - 1, value);

    std::array<int, 5> pool { 0, 1, 2, 3, 4 };
    int poolSize = 5;
    std::array<int, MixUnit::count> order {};
    int size = 0;

    int c = v % 120;
    int weight = 120;
    for (int k = 5; k >= 1; --k)
    {
        weight /= k;
        const int position = c / weight;
        order[(size_t) size++] = pool[(size_t) position];
        for (int i = position; i < poolSize - 1; ++i)
            pool[(size_t) i] = pool[(size_t) (i + 1)];
        --poolSize;
        c %= weight;
    }

    insertAt (order, size, ((v / 120) % 6 + 1) % 6, MixUnit::expander);
    insertAt (order, size, (v / 720 + 4) % 7, MixUnit::harmonicDrive);
    return order;
}
