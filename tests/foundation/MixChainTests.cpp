/*
 * Pins how a mix chain number maps to an order of seven units: worked examples, clamping at both
 * ends, and a sweep showing that 0 to 5039 gives each of the 7! orders once.
 */
#include <gtest/gtest.h>

#include <set>

#include "Parameters.h"

using Order = std::array<int, 7>;

TEST (MixChain, DecodesTheDocumentedExamples)
{
    // The rows isolate the parts of the number: steps of 1 and 24 reorder units 0 to 4, 120 moves
    // unit 5 and 720 moves unit 6.
    const std::pair<int, Order> cases[] = {
        { 0, { 0, 5, 1, 2, 6, 3, 4 } },
        { 1, { 0, 5, 1, 2, 6, 4, 3 } },
        { 24, { 1, 5, 0, 2, 6, 3, 4 } },
        { 119, { 4, 5, 3, 2, 6, 1, 0 } },
        { 120, { 0, 1, 5, 2, 6, 3, 4 } },
        { 600, { 5, 0, 1, 2, 6, 3, 4 } },
        { 720, { 0, 5, 1, 2, 3, 6, 4 } },
        { 5039, { 5, 4, 3, 6, 2, 1, 0 } },
    };
    for (const auto& [value, order] : cases)
        EXPECT_EQ (decodeMixChain (value), order) << value;
}

TEST (MixChain, ClampsOutOfRangeValues)
{
    EXPECT_EQ (decodeMixChain (-3), decodeMixChain (0));
    EXPECT_EQ (decodeMixChain (std::numeric_limits<int>::min()), decodeMixChain (0));
    EXPECT_EQ (decodeMixChain (9999), decodeMixChain (5039));
    EXPECT_EQ (decodeMixChain (std::numeric_limits<int>::max()), decodeMixChain (5039));
}

TEST (MixChain, EveryValueIsADistinctPermutation)
{
    std::set<Order> seen;
    for (int v = 0; v < MixUnit::numOrders; ++v)
    {
        auto order = decodeMixChain (v);
        auto sorted = order;
        std::sort (sorted.begin(), sorted.end());
        ASSERT_EQ (sorted, (Order { 0, 1, 2, 3, 4, 5, 6 })) << v;
        seen.insert (order);
    }
    EXPECT_EQ (seen.size(), 5040u);
}
