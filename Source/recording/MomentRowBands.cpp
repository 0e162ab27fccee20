#include "recording/MomentRowBands.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace MomentRender
{
namespace
{
constexpr int minBandedRows = 64;
constexpr int maxBands = 8;

std::thread startStdThread (std::function<void()> body)
{
    return std::thread (std::move (body));
}

// Joins whatever was started, also when the caller unwinds.
struct Joiner
{
    std::vector<std::thread> threads;

    ~Joiner()
    {
        for (auto& t : threads)
            if (t.joinable())
                t.join();
    }
};
} // namespace

int defaultHardwareThreads()
{
    return (int) std::thread::hardware_concurrency();
}

int bandCount (int rows, int hardwareThreads)
{
    const auto n = std::clamp (hardwareThreads, 1, maxBands);
    return rows >= minBandedRows ? n : 1;
}

void runRowBands (int top, int rows, int hardwareThreads,
                  const std::function<void (int, int)>& draw,
                  BandThreadStarter start)
{
    const auto n = bandCount (rows, hardwareThreads);
    const auto bandStart = [=] (int k) { return top + k * rows / n; };

    if (n == 1)
    {
        draw (top, top + rows);
        return;
    }

    if (start == nullptr)
        start = startStdThread;

    // Reserved up front, so keeping a started thread cannot throw.
    Joiner joiner;
    joiner.threads.reserve ((size_t) n - 1);
    int unstarted[maxBands] {};
    int unstartedCount = 0;

    for (int k = 1; k < n; ++k)
    {
        const auto y0 = bandStart (k);
        const auto y1 = bandStart (k + 1);
        try
        {
            joiner.threads.push_back (start ([&draw, y0, y1] { draw (y0, y1); }));
        }
        catch (const std::system_error&)
        {
            // No thread to spare (the process is at its limit): this band
            // is drawn here rather than ending the render.
            unstarted[unstartedCount++] = k;
        }
    }

    draw (bandStart (0), bandStart (1));
    for (int i = 0; i < unstartedCount; ++i)
        draw (bandStart (unstarted[i]), bandStart (unstarted[i] + 1));
}
} // namespace MomentRender
