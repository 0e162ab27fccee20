#pragma once

#include <algorithm>
#include <array>

// The sizes the page is laid out for.
namespace DesignSizes
{
inline constexpr std::array<int, 4> widths { 1040, 1280, 1700, 2100 };
inline constexpr std::array<int, 4> heights { 680, 760, 850, 950 };
inline constexpr int defaultWidth = 1280, defaultHeight = 760;

inline constexpr bool isWidth (int w) { return std::find (widths.begin(), widths.end(), w) != widths.end(); }
inline constexpr bool isHeight (int h) { return std::find (heights.begin(), heights.end(), h) != heights.end(); }

// The size given when it is one of the design sizes, else the default.
inline constexpr int width (int w) { return isWidth (w) ? w : defaultWidth; }
inline constexpr int height (int h) { return isHeight (h) ? h : defaultHeight; }
} // namespace DesignSizes
