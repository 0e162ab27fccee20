/*
 * Exercises a stereo ring that keeps the last 120 seconds of sound as 16-bit samples, with one
 * MomentFrame for each 10 ms slot. The usual path is prepare, which sets the rate and so the
 * ring's length, then write, then read, which returns the kept samples oldest first, reports the
 * rate and, if asked, hands over the frames. Helpers derive samples and frames from their place in
 * the stream, so what is read tells which write it came from. The last two tests check that write
 * does not allocate and that it bears prepare and read on other threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "recording/MomentBuffer.h"
#include "support/AllocationCounter.h"


namespace
{
constexpr double rate48k = 48000.0;

// A sample value that survives 16-bit storage exactly and tells which
// position of the written stream it came from.
float marker (std::int64_t position, int channel)
{
    // Runs from -10000 to 10006, well inside 16 bits, and starts over every 20000 positions.
    // Position 20003 on channel 1 gives 3 - 10000 + 7 = -9990.
    const auto v = (int) (position % 20000) - 10000 + channel * 7;
    return (float) v / 32767.0f;
}

// The integer behind marker, which must keep the same formula. Tests multiply a read sample by
// 32767, round it and compare it with this.
int markerValue (std::int64_t position, int channel)
{
    return (int) (position % 20000) - 10000 + channel * 7;
}

// The modulo keeps the number within 16 bits, so numbers 30000 apart give equal frames. Number 7
// puts 7 in entry 0 and -7 in entry 14.
MomentFrame frameNumbered (std::int64_t n)
{
    MomentFrame frame;
    frame.values[0] = (std::int16_t) (n % 30000);
    frame.values[14] = (std::int16_t) -(n % 30000);
    return frame;
}

// Writes numSamples of marker audio in blocks of blockSize, each block with
// its own numbered frame; returns the number of blocks written.
struct MarkerWriter
{
    MomentBuffer& buffer;
    int blockSize;
    // Carries on from one call of write to the next, so the markers form one unbroken stream.
    std::int64_t written = 0;
    // Position / blockSize gives a block's number only while all blocks before it were full. With
    // blocks of 33, 200 samples make six full blocks and one of 2, so a further call starts block
    // 7 at position 200, although 200 / 33 is 6.
    std::int64_t blocks = 0;

    void write (std::int64_t numSamples)
    {
        juce::AudioBuffer<float> block (2, blockSize);
        while (numSamples > 0)
        {
            const auto n = (int) std::min<std::int64_t> (numSamples, blockSize);
            // Shortens the block for a remainder; the last argument lets it reuse the memory it
            // has.
            block.setSize (2, n, false, false, true);
            for (int i = 0; i < n; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    block.setSample (ch, i, marker (written + i, ch));
            buffer.write (block, frameNumbered (blocks), false);
            written += n;
            numSamples -= n;
            ++blocks;
        }
    }
};

juce::AudioBuffer<float> constantBlock (int numChannels, int numSamples, float value)
{
    juce::AudioBuffer<float> block (numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        juce::FloatVectorOperations::fill (block.getWritePointer (ch), value, numSamples);
    return block;
}
}

TEST (MomentBuffer, BeforeAnyPrepareReadsNothingAndWritesAreDropped)
{
    MomentBuffer buffer;
    EXPECT_FALSE (buffer.hasRing());

    buffer.write (constantBlock (2, 64, 0.5f), {}, false);

    // The caller's rate must come back untouched. The audio has no channels at all here, unlike a
    // prepared but still empty ring, which gives two channels of length 0.
    auto rate = 48000.0;
    std::vector<MomentFrame> frames (3);
    const auto audio = buffer.read (rate, &frames);
    EXPECT_EQ (audio.getNumChannels(), 0);
    EXPECT_EQ (audio.getNumSamples(), 0);
    EXPECT_EQ (rate, 48000.0);
}

TEST (MomentBuffer, RatesThatHoldNoSampleLeaveTheBufferAsItWas)
{
    MomentBuffer buffer;
    // At 0.001 Hz, 120 seconds come to 0.12 samples, which is none; at 1.0e9 Hz they come to more
    // than an int can count.
    for (const auto bad : { 0.0, -44100.0, 0.001, std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(), 1.0e9 })
        buffer.prepare (bad);
    EXPECT_FALSE (buffer.hasRing());

    buffer.prepare (rate48k);
    buffer.write (constantBlock (2, 100, 0.25f), {}, false);
    // Once a ring exists, a refused rate must cost neither its history nor its rate.
    for (const auto bad : { 0.0, -1.0, 0.001 })
        buffer.prepare (bad);

    auto rate = 0.0;
    EXPECT_EQ (buffer.read (rate).getNumSamples(), 100);
    EXPECT_EQ (rate, rate48k);
}

TEST (MomentBuffer, SameRateKeepsHistoryAndANewRateStartsSilent)
{
    MomentBuffer buffer;
    buffer.prepare (rate48k);
    EXPECT_TRUE (buffer.hasRing());
    buffer.write (constantBlock (2, 300, 0.5f), {}, false);

    buffer.prepare (rate48k);
    auto rate = 0.0;
    auto audio = buffer.read (rate);
    ASSERT_EQ (audio.getNumSamples(), 300);
    // 0.5 * 32767 is 16383.5, which is stored rounded away from zero as 16384; the -0.5 further
    // down becomes -16384.
    EXPECT_FLOAT_EQ (audio.getSample (1, 299), 16384.0f / 32767.0f);

    buffer.prepare (44100.0);
    audio = buffer.read (rate);
    EXPECT_EQ (rate, 44100.0);
    EXPECT_EQ (audio.getNumChannels(), 2);
    EXPECT_EQ (audio.getNumSamples(), 0);

    buffer.write (constantBlock (2, 10, -0.5f), {}, false);
    audio = buffer.read (rate);
    ASSERT_EQ (audio.getNumSamples(), 10);
    EXPECT_FLOAT_EQ (audio.getSample (0, 0), -16384.0f / 32767.0f);
}

TEST (MomentBuffer, StoresSixteenBitSamplesClippedSymmetrically)
{
    MomentBuffer buffer;
    buffer.prepare (rate48k);

    const float left[] = { 1.5f, -1.5f, -1.0f, 1.0f, 0.5f, 0.0f, std::numeric_limits<float>::quiet_NaN() };
    // Full scale is 32767 both ways and -32768 is not used, so the negated right channel must read
    // back as the exact negative of the left. NaN is stored as 0.
    const int stored[] = { 32767, -32767, -32767, 32767, 16384, 0, 0 };
    constexpr int n = (int) std::size (left);

    juce::AudioBuffer<float> block (2, n);
    for (int i = 0; i < n; ++i)
    {
        block.setSample (0, i, left[i]);
        block.setSample (1, i, -left[i]);
    }
    buffer.write (block, {}, false);

    auto rate = 0.0;
    const auto audio = buffer.read (rate);
    ASSERT_EQ (audio.getNumSamples(), n);
    for (int i = 0; i < n; ++i)
    {
        EXPECT_FLOAT_EQ (audio.getSample (0, i), (float) stored[i] / 32767.0f) << i;
        EXPECT_FLOAT_EQ (audio.getSample (1, i), (float) -stored[i] / 32767.0f) << i;
    }
}

TEST (MomentBuffer, MuteStoresSilenceAndMonoBlocksAreNotKept)
{
    MomentBuffer buffer;
    buffer.prepare (rate48k);

    buffer.write (constantBlock (2, 480, 0.5f), frameNumbered (1), true);
    buffer.write (constantBlock (1, 480, 0.5f), frameNumbered (2), false);

    auto rate = 0.0;
    std::vector<MomentFrame> frames;
    const auto audio = buffer.read (rate, &frames);
    // Only the muted block counts: 480 samples fill one 10 ms slot, and the mono block adds
    // neither samples nor a frame.
    ASSERT_EQ (audio.getNumSamples(), 480);
    EXPECT_EQ (audio.getMagnitude (0, 480), 0.0f);
    ASSERT_EQ (frames.size(), 1u);
    EXPECT_EQ (frames[0], frameNumbered (1)); // a muted block still keeps its frame
}

TEST (MomentBuffer, HundredFiftySecondsAt48kHoldTheLast120Seconds)
{
    MomentBuffer buffer;
    buffer.prepare (rate48k);
    MarkerWriter writer { buffer, 512 };
    // Writes 7200123 samples into a ring of 5760000, so the oldest one kept is number 1440123,
    // which lies 123 samples into its slot.
    writer.write (150 * 48000 + 123);

    auto rate = 0.0;
    std::vector<MomentFrame> frames;
    const auto audio = buffer.read (rate, &frames);
    ASSERT_EQ (audio.getNumChannels(), 2);
    ASSERT_EQ (audio.getNumSamples(), 5760000);

    const auto first = writer.written - 5760000;
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            if (juce::roundToInt (audio.getSample (ch, i) * 32767.0f) != markerValue (first + i, ch))
                FAIL() << "sample " << i << " channel " << ch;

    // Every 10 ms slot holds the frame of the block that last wrote its first
    // sample. The read starts 123 samples into a slot, whose first sample the
    // newest block has already overwritten.
    ASSERT_EQ (frames.size(), 12000u);
    for (size_t k = 0; k < frames.size(); ++k)
    {
        // For k = 0 this gives 1440000, before the first kept sample. That place in the ring was
        // written again at 7200000, so the expected frame is number 7200000 / 512 = 14062, the
        // newest block. For all later k the slot start is itself among the kept samples.
        auto slotStart = first + 480 * (std::int64_t) k - 123;
        if (slotStart < first)
            slotStart += 5760000;
        if (frames[k] != frameNumbered (slotStart / 512))
            FAIL() << "frame " << k;
    }
}

TEST (MomentBuffer, FrameSlotsFollowTheRate)
{
    struct Case
    {
        double rate;
        int written;
        int blockSize;
        // The samples written divided by the slot length, rounded up: 1000 samples in slots of 441
        // begin three slots, at 0, 441 and 882.
        size_t framesRead;
    };

    const Case cases[] = {
        { 44100.0, 1000, 1000, 3 },     // slots of 441 samples, one block covers three
        { 44100.0, 1000, 64, 3 },
        { 48000.0, 480, 480, 1 },
        { 48000.0, 481, 481, 2 },
        { 44100.5, 5292060, 4096, 12001 }, // 120 s is not whole slots: the last, short slot is kept too
        { 150.0, 20, 7, 20 },             // below 200 Hz every sample is its own slot
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        MomentBuffer buffer;
        buffer.prepare (c.rate);
        MarkerWriter writer { buffer, c.blockSize };
        writer.write (c.written);

        auto rate = 0.0;
        std::vector<MomentFrame> frames;
        const auto audio = buffer.read (rate, &frames);
        EXPECT_EQ (audio.getNumSamples(), c.written);
        ASSERT_EQ (frames.size(), c.framesRead);

        // Slots are whole samples, so 44100.5 Hz gives 441. Its 5292060 samples then fill 12000
        // slots and leave 60 for the short one.
        const auto perSlot = c.rate < 200.0 ? 1 : (int) (c.rate / 100.0);
        // A slot keeps the frame of the block that wrote its first sample. With blocks of 64,
        // slots starting at 0, 441 and 882 expect frames 0, 6 and 13.
        for (size_t k = 0; k < frames.size(); ++k)
            EXPECT_EQ (frames[k], frameNumbered ((std::int64_t) k * perSlot / c.blockSize)) << k;
    }
}

TEST (MomentBuffer, SmallRingWrapsAndReadsOldestFirst)
{
    MomentBuffer buffer;
    buffer.prepare (1.0); // 120 positions, one frame each
    MarkerWriter writer { buffer, 33 };
    writer.write (200);

    auto rate = 0.0;
    std::vector<MomentFrame> frames;
    const auto audio = buffer.read (rate, &frames);
    ASSERT_EQ (audio.getNumSamples(), 120);
    ASSERT_EQ (frames.size(), 120u);
    // Of positions 0 to 199 the last 120 remain, 80 to 199. Their frames run from block 80 / 33 =
    // 2 to block 199 / 33 = 6.
    for (int i = 0; i < 120; ++i)
    {
        EXPECT_EQ (juce::roundToInt (audio.getSample (0, i) * 32767.0f), markerValue (80 + i, 0));
        EXPECT_EQ (frames[(size_t) i], frameNumbered ((80 + i) / 33));
    }

    // A block longer than the whole ring keeps its last 120 samples.
    writer.write (1000);
    const auto again = buffer.read (rate);
    ASSERT_EQ (again.getNumSamples(), 120);
    EXPECT_EQ (juce::roundToInt (again.getSample (1, 0) * 32767.0f), markerValue (writer.written - 120, 1));
    EXPECT_EQ (juce::roundToInt (again.getSample (1, 119) * 32767.0f), markerValue (writer.written - 1, 1));
}

TEST (MomentBuffer, WriteDoesNotAllocate)
{
    MomentBuffer buffer;
    buffer.prepare (rate48k);
    // The ring, both blocks and the frame are made before the counter, so that only the writes are
    // measured.
    const auto block = constantBlock (2, 4096, 0.3f);
    const auto mono = constantBlock (1, 512, 0.3f);
    const auto frame = frameNumbered (5);

    orvo::test::AllocationCounter count;
    // 1500 blocks of 4096 are 6144000 samples, more than the ring's 5760000, so wrapping is
    // covered as well as muted, plain and mono writes.
    for (int i = 0; i < 1500; ++i) // past the end of the ring
        buffer.write (block, frame, (i % 7) == 0);
    buffer.write (mono, frame, false);
    EXPECT_EQ (count.count(), 0);
}

// Run under the sanitizer build: a ring freed while written or read fails here.
TEST (MomentBuffer, RingsOutliveTheirWriterAndReadersWhileRatesChange)
{
    MomentBuffer buffer;
    buffer.prepare (1000.0);

    std::atomic<bool> done { false };
    std::atomic<int> blocksWritten { 0 };

    std::thread audio ([&] {
        // All blocks hold the same value, so the reader can check any sample whatever the moment
        // of its read; one that was never written would stand out.
        auto block = constantBlock (2, 2048, 0.7f);
        for (std::int64_t n = 0; ! done.load(); ++n)
        {
            buffer.write (block, frameNumbered (n), false);
            blocksWritten.fetch_add (1);
        }
    });

    std::thread reader ([&] {
        while (! done.load())
        {
            auto rate = 0.0;
            std::vector<MomentFrame> frames;
            const auto audio = buffer.read (rate, &frames);
            // The rate must belong to one of the prepared rings, and the length must fit that same
            // rate. A failed assertion leaves only this thread's function; the main loop waits for
            // the writer alone and still ends.
            ASSERT_TRUE (rate == 1000.0 || rate == 1500.0 || rate == 2000.0);
            ASSERT_EQ (audio.getNumChannels(), 2);
            ASSERT_LE (audio.getNumSamples(), (int) (rate * 120.0));
            for (int i = 0; i < audio.getNumSamples(); ++i)
                ASSERT_EQ (audio.getSample (0, i), 22937.0f / 32767.0f); // 0.7 stored
        }
    });

    // Each rate differs from the one before it, also from the 1000 Hz at the start and when the
    // list repeats, so no prepare falls under the same-rate case that keeps the ring.
    const double rates[] = { 1500.0, 2000.0, 1000.0 };
    for (int i = 0; i < 300; ++i)
    {
        buffer.prepare (rates[i % 3]);
        // Waits until at least one more write has finished, so the 300 changes are spread among
        // running writes instead of rushing past them.
        const auto target = blocksWritten.load() + 1;
        while (blocksWritten.load() < target)
            std::this_thread::yield();
    }

    // Both threads loop until this is set, so it must come before the joins.
    done.store (true);
    audio.join();
    reader.join();
}
