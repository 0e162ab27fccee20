#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "recording/MomentRowBands.h"

using namespace MomentRender;

TEST (MomentRowBands, bandsFollowTheThreadCountWithinLimits)
{
    struct Case
    {
        int rows, threads, bands;
    };
    // Below 64 rows there is one band whatever the thread count. From 64 rows on the thread count
    // decides, raised to at least 1 and capped at 8.
    const Case cases[] = {
        { 63, 8, 1 }, { 64, 8, 8 }, { 64, 0, 1 }, { 721, 1, 1 }, { 721, 3, 3 }, { 721, 16, 8 }, { 721, -4, 1 }, { 0, 8, 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (bandCount (c.rows, c.threads), c.bands) << c.rows << " rows, " << c.threads << " threads";
}

namespace
{
// Which thread drew each row, and how often each row was drawn.
struct RowLog
{
    std::mutex lock;
    std::vector<int> times;
    std::set<std::thread::id> threads;

    explicit RowLog (int rows) : times ((size_t) rows) {}

    std::function<void (int, int)> drawer (int top)
    {
        return [this, top] (int y0, int y1) {
            // Bands call this at the same time, so both containers are changed under the lock.
            // Rows arrive counted from top, and at() throws for one outside the log.
            const std::lock_guard<std::mutex> hold (lock);
            threads.insert (std::this_thread::get_id());
            for (int y = y0; y < y1; ++y)
                ++times.at ((size_t) (y - top));
        };
    }

    bool eachRowOnce() const
    {
        for (const auto t : times)
            if (t != 1)
                return false;
        return true;
    }
};

int startsTried = 0;

std::thread refuseEveryThread (std::function<void()>)
{
    ++startsTried;
    throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again));
}

std::thread refuseEveryOtherThread (std::function<void()> body)
{
    // The second, fourth and sixth starts fail, so four of seven succeed.
    if (++startsTried % 2 == 0)
        throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again));
    return std::thread (std::move (body));
}
} // namespace

TEST (MomentRowBands, everyRowIsDrawnOnceWithBandsOnTheirOwnThreads)
{
    struct Case
    {
        int rows, threads, expectedThreads;
    };
    for (const auto& c : { Case { 63, 8, 1 }, Case { 64, 8, 8 }, Case { 721, 3, 3 }, Case { 721, 0, 1 }, Case { 100, 7, 7 } })
    {
        SCOPED_TRACE (testing::Message() << c.rows << " rows, " << c.threads << " threads");
        RowLog log (c.rows);
        runRowBands (40, c.rows, c.threads, log.drawer (40));
        EXPECT_TRUE (log.eachRowOnce());
        EXPECT_EQ ((int) log.threads.size(), c.expectedThreads);
        // The caller draws a band too, so eight bands need seven new threads.
        EXPECT_EQ (log.threads.count (std::this_thread::get_id()), 1u);
    }
}

TEST (MomentRowBands, aBandWhoseThreadCannotStartIsDrawnByTheCaller)
{
    startsTried = 0;
    RowLog none (200);
    runRowBands (0, 200, 8, none.drawer (0), refuseEveryThread);
    // All seven starts are tried: one refusal does not end the attempts.
    EXPECT_EQ (startsTried, 7);
    EXPECT_TRUE (none.eachRowOnce());
    EXPECT_EQ (none.threads, std::set<std::thread::id> { std::this_thread::get_id() });

    startsTried = 0;
    RowLog some (200);
    runRowBands (0, 200, 8, some.drawer (0), refuseEveryOtherThread);
    EXPECT_TRUE (some.eachRowOnce());
    EXPECT_EQ (some.threads.size(), 5u); // the caller and the four threads that started
}
