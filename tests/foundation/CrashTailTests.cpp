/*
 * Exercises CrashTail, a store of the latest log lines that can be read while another thread
 * pushes. The helpers push a string as pointer and length and turn a snapshot back into text, with
 * lines joined by a line feed and none after the last. The tests cover the 60 line limit, the cut
 * of an overlong line, and a reader racing a writer.
 */
#include <gtest/gtest.h>

#include "foundation/CrashTail.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
juce::String snapshotOf (const CrashTail& tail)
{
    std::vector<char> out (CrashTail::snapshotCapacity);
    const auto n = tail.snapshot (out.data(), out.size());
    return juce::String::fromUTF8 (out.data(), (int) n);
}

void push (CrashTail& tail, const std::string& line)
{
    tail.push (line.data(), line.size());
}
} // namespace

TEST (CrashTail, KeepsTheLast60LinesOldestFirst)
{
    auto tail = std::make_unique<CrashTail>();
    EXPECT_EQ (snapshotOf (*tail), "");

    push (*tail, "one");
    push (*tail, "two");
    EXPECT_EQ (snapshotOf (*tail), "one\ntwo");

    for (int i = 3; i <= 70; ++i)
        push (*tail, "line " + std::to_string (i));
    const auto lines = juce::StringArray::fromTokens (snapshotOf (*tail), "\n", "");
    ASSERT_EQ (lines.size(), 60);
    EXPECT_EQ (lines[0], "line 11");
    EXPECT_EQ (lines[59], "line 70");
}

TEST (CrashTail, CutsALongLineAtACharacterBoundary)
{
    auto tail = std::make_unique<CrashTail>();
    std::string line = "x";
    while (line.size() < CrashTail::lineBytes + 10)
        line += "\xe2\x80\xa6"; // three bytes each, so a cut at the limit falls inside one
    push (*tail, line);

    const auto kept = snapshotOf (*tail);
    EXPECT_TRUE (kept.toUTF8().getAddress()[0] == 'x');
    EXPECT_LE ((size_t) kept.getNumBytesAsUTF8(), CrashTail::lineBytes);
    // The "x" is one byte and each later character three, so a cut between characters leaves a
    // length of 3n + 1. Any other remainder means a split character.
    EXPECT_EQ (kept.getNumBytesAsUTF8() % 3, 1u) << "only whole characters";
}

TEST (CrashTail, AReaderNeverSeesAHalfWrittenLine)
{
    auto tail = std::make_unique<CrashTail>();
    std::atomic<bool> stop { false };
    std::thread writer ([&] {
        for (int i = 0; ! stop; ++i)
        {
            // Every line is one digit repeated, so a torn copy shows.
            const std::string line (100 + (size_t) (i % 50), (char) ('0' + i % 10));
            push (*tail, line);
            // Lines come often, but not back to back (a reader waits out a write).
            std::this_thread::sleep_for (std::chrono::microseconds (20));
        }
    });

    // Gives the writer up to 5000 sleeps of a millisecond to push its first line, so the rounds
    // below have something to check.
    for (int waited = 0; snapshotOf (*tail).isEmpty() && waited < 5000; ++waited)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    int checked = 0;
    for (int round = 0; round < 500; ++round)
    {
        std::this_thread::sleep_for (std::chrono::microseconds (50));
        const auto text = snapshotOf (*tail);
        for (const auto& line : juce::StringArray::fromTokens (text, "\n", ""))
        {
            ASSERT_FALSE (line.isEmpty());
            ASSERT_TRUE (line.containsOnly (juce::String::charToString (line[0]))) << line;
            ++checked;
        }
    }
    // The writer loops until it sees this flag, so it has to be set before the join.
    stop = true;
    writer.join();
    EXPECT_GT (checked, 0);
}
