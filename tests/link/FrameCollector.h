#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <poll.h>
#include <sys/socket.h>

#include "link/LinkTestSupport.h"

namespace orvo::test
{
// Reads every frame that arrives on a raw socket on its own thread, so the
// test thread can run the message loop (and the links' updates) meanwhile.
// Keep-alives are left out.
class FrameCollector
{
public:
    explicit FrameCollector (RawClient& c) : client (c), reader ([this] { run(); }) {}

    ~FrameCollector()
    {
        stopping = true;
        reader.join();
    }

    FrameCollector (const FrameCollector&) = delete;
    FrameCollector& operator= (const FrameCollector&) = delete;

    size_t count() const
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return frames.size();
    }

    // Everything received so far, oldest first; the collector starts empty again.
    std::vector<juce::MemoryBlock> take()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        std::vector<juce::MemoryBlock> all (frames.begin(), frames.end());
        frames.clear();
        return all;
    }

    // Runs the message loop until n frames are in, then takes them all.
    std::vector<juce::MemoryBlock> takeAtLeast (size_t n, int timeoutMs = 5000)
    {
        pumpUntil ([&] { return count() >= n; }, timeoutMs);
        return take();
    }

    // The whole welcome a peer gets when it links outside a band: the band
    // state, the sound, its stamp, the wheel hold, the controllers and the
    // chord table. Taking fewer leaves the rest to arrive in a later take.
    static constexpr size_t welcomeFrames = 6;

    std::vector<juce::MemoryBlock> takeWelcome() { return takeAtLeast (welcomeFrames); }

    // Runs the message loop for a while and takes what came meanwhile.
    std::vector<juce::MemoryBlock> takeAfter (int ms)
    {
        pumpUntil ([] { return false; }, ms);
        return take();
    }

    static std::vector<char> kindsOf (const std::vector<juce::MemoryBlock>& list)
    {
        std::vector<char> kinds;
        for (const auto& f : list)
            kinds.push_back (f.isEmpty() ? '\0' : (char) f[0]);
        return kinds;
    }

private:
    void run()
    {
        juce::MemoryBlock pending;
        char chunk[65536];
        while (! stopping.load())
        {
            pollfd pfd { client.handle(), POLLIN, 0 };
            if (::poll (&pfd, 1, 20) <= 0)
                continue;
            const auto n = ::recv (client.handle(), chunk, sizeof (chunk), 0);
            if (n <= 0)
                return;
            pending.append (chunk, (size_t) n);
            splitFrames (pending);
        }
    }

    void splitFrames (juce::MemoryBlock& pending)
    {
        for (;;)
        {
            if (pending.getSize() < (size_t) LinkFrame::headerSize)
                return;
            const auto header = LinkFrame::readHeader (static_cast<const uint8_t*> (pending.getData()));
            const size_t whole = (size_t) LinkFrame::headerSize + header.length;
            if (pending.getSize() < whole)
                return;

            juce::MemoryBlock payload (static_cast<const char*> (pending.getData()) + LinkFrame::headerSize, header.length);
            pending.removeSection (0, whole);
            if (! payload.isEmpty() && payload[0] == 'K')
                continue;
            const std::lock_guard<std::mutex> guard (mutex);
            frames.push_back (std::move (payload));
        }
    }

    RawClient& client;
    mutable std::mutex mutex;
    std::deque<juce::MemoryBlock> frames;
    std::atomic<bool> stopping { false };
    std::thread reader;
};
} // namespace orvo::test
