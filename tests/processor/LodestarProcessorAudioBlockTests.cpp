/*
 * Drives whole audio blocks through a LodestarProcessor and checks what comes out: the cutting of
 * oversized blocks, engine settings, generator choice, sleep, declick, mono output, panic and heap
 * use. A typical test prepares the processor at 48 kHz, feeds notes through MIDI or pushPageNote,
 * runs blocks, then reads the processor's atomics or the audio. The fixture resets two shared
 * settings before each test, because a processor picks them up from there. Settings and CPU
 * overrides therefore have to be in place before prepareToPlay, or before the setter that uses
 * them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "processor/LodestarProcessor.h"
#include "support/AllocationCounter.h"
#include "support/IsolatedHome.h"

namespace
{
// Records the blocks that reach the audio block's steps, so the pieces of an
// oversized block can be seen.
class RecordingProcessor : public LodestarProcessor
{
public:
    // One call of processBlock: its length and the MIDI positions it was given, relative to the
    // start of that call.
    struct Piece
    {
        int samples = 0;
        std::vector<int> positions;
    };

    // The base class cuts an oversized block by calling the virtual processBlock again for each
    // piece, so the pieces pass through this override too. Recording comes before the base call,
    // which puts the whole block ahead of its pieces in the list.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        Piece piece { buffer.getNumSamples(), {} };
        for (const auto event : midi)
            piece.positions.push_back (event.samplePosition);
        pieces.push_back (piece);
        LodestarProcessor::processBlock (buffer, midi);
    }

    std::vector<Piece> pieces;
};

// Takes the value in the parameter's own units and converts it to the 0 to 1 range that
// setValueNotifyingHost expects. A failed ASSERT leaves only this helper, so the calling test goes
// on.
void setParam (LodestarProcessor& p, const char* id, float plainValue)
{
    auto* param = p.getValueTree().getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

// Renders blocks without MIDI and drops the audio. Callers look at the processor's state
// afterwards, not at the sound.
void run (LodestarProcessor& p, int blocks, int samples = 256)
{
    juce::AudioBuffer<float> audio (2, samples);
    juce::MidiBuffer midi;
    for (int i = 0; i < blocks; ++i)
    {
        midi.clear();
        p.processBlock (audio, midi);
    }
}

class LodestarProcessorAudioBlockTest : public ::testing::Test
{
protected:
    // The settings object is shared, so a value saved by an earlier test could still be in it.
    // Both switches start off here, and tests that need them on set them themselves.
    void SetUp() override
    {
        settings->file.setValue ("multicore", false);
        settings->file.setValue ("eco", false);
    }

    // Declared before the settings, so the isolated home is in place when the shared settings are
    // fetched, and it is torn down after them.
    orvo::test::IsolatedHome home;
    std::shared_ptr<UiSettings> settings = UiSettings::shared();
};
} // namespace

// With 256 samples prepared, 1000 samples become 3 * 256 + 232. Every event has to land in the
// piece that covers it, with its position counted from that piece's start.
TEST_F (LodestarProcessorAudioBlockTest, OversizedBlockIsCutIntoPreparedPiecesWithItsMidi)
{
    RecordingProcessor p;
    p.prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> audio (2, 1000);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 10);
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, 0.8f), 600);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 999);
    p.processBlock (audio, midi);

    ASSERT_EQ (p.pieces.size(), 5u); // the whole block, then its four pieces
    const int expectedSamples[] = { 1000, 256, 256, 256, 232 };
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ (p.pieces[i].samples, expectedSamples[i]) << i;
    // Position 10 lies in the first piece. 600 is in the third, which starts at 512, so it becomes
    // 88; 999 is in the fourth, which starts at 768, so it becomes 231.
    EXPECT_EQ (p.pieces[1].positions, std::vector<int> { 10 });
    EXPECT_TRUE (p.pieces[2].positions.empty());
    EXPECT_EQ (p.pieces[3].positions, std::vector<int> { 88 });
    EXPECT_EQ (p.pieces[4].positions, std::vector<int> { 231 });
    // The block counts as oversized once, since its pieces fit the prepared size. The last block
    // length is that of the final piece.
    EXPECT_EQ (p.oversizedBlocks.load(), 1);
    EXPECT_EQ (p.lastOversizedBlock.load(), 1000);
    EXPECT_EQ (p.lastBlockSamples.load(), 232);
}

TEST_F (LodestarProcessorAudioBlockTest, PreparingSetsRatesLatencyAndWorkers)
{
    struct Case
    {
        bool eco;
        int cores;
        double synthRate;
        int workers;
        int capacity;
    };
    // Eco off doubles the 48 kHz host rate for the synth, and eco on keeps it; the worker capacity
    // halves along with it. The worker counts fit one less than the physical cores, with a ceiling
    // of three: 8 gives 3, 2 gives 1 and 1 gives none.
    const Case cases[] = {
        { false, 8, 96000.0, 3, 8192 },
        { true, 8, 48000.0, 3, 4096 },
        { false, 2, 96000.0, 1, 8192 },
        { false, 1, 96000.0, 0, 8192 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "eco " << c.eco << " cores " << c.cores);
        // No setter is called in this test, so the processor has to find both values in the
        // settings by itself. They are written before it is built.
        settings->file.setValue ("eco", c.eco);
        settings->file.setValue ("multicore", true);
        LodestarProcessor p;
        // Fixes the core count before preparing, so the expected workers don't depend on the
        // machine that runs the test.
        p.physicalCpusOverride = c.cores;
        p.prepareToPlay (48000.0, 512);

        EXPECT_DOUBLE_EQ (p.synth.getSampleRate(), c.synthRate);
        EXPECT_EQ (p.workerCount(), c.workers);
        if (c.workers > 0)
        {
            EXPECT_EQ (p.synth.workers.capacity, c.capacity);
        }

        const int oversamplingLatency = (int) std::lround (p.oversampling.getLatencyInSamples());
        EXPECT_GT (oversamplingLatency, 0);
        // 72 samples of latency are reported in both modes. The oversampling filters' delay is
        // added only with eco off, when the synth runs at the higher rate.
        EXPECT_EQ (p.getLatencySamples(), 72 + (c.eco ? 0 : oversamplingLatency));
        EXPECT_TRUE (p.prepared.load());
    }
}

TEST_F (LodestarProcessorAudioBlockTest, EngineSettersSaveAndApply)
{
    LodestarProcessor p;

    // Before preparing, eco only changes and saves the flag.
    p.setEco (true, true);
    EXPECT_TRUE (settings->file.getBoolValue ("eco", false));
    EXPECT_EQ (p.getLatencySamples(), 0);

    p.prepareToPlay (48000.0, 256);
    EXPECT_EQ (p.getLatencySamples(), 72);
    // On a prepared processor the change takes effect at once: latency and synth rate follow
    // without another prepareToPlay.
    p.setEco (false, false);
    EXPECT_GT (p.getLatencySamples(), 72);
    EXPECT_DOUBLE_EQ (p.synth.getSampleRate(), 96000.0);

    p.physicalCpusOverride = 4;
    p.setMulticore (true, true);
    EXPECT_EQ (p.workerCount(), 3);
    // 120 voices are accepted while the workers run. Turning multicore off below lowers the count
    // to 69 and saves the lowered value too.
    p.setPolyphony (120, true);
    EXPECT_EQ (p.getPolyphony(), 120);
    p.setMulticore (true, false); // unchanged: nothing happens
    EXPECT_EQ (p.workerCount(), 3);

    p.setMulticore (false, true);
    EXPECT_EQ (p.workerCount(), 0);
    EXPECT_EQ (p.getPolyphony(), 69);
    EXPECT_EQ (settings->file.getIntValue ("polyphony", 0), 69);
    EXPECT_FALSE (settings->file.getBoolValue ("multicore", true));

    // Out-of-range requests are clamped: 0 becomes 1, and 500 becomes 69 because multicore is off
    // by now.
    p.setPolyphony (0, false);
    EXPECT_EQ (p.getPolyphony(), 1);
    p.setPolyphony (500, false);
    EXPECT_EQ (p.getPolyphony(), 69);

    p.setEngineSleep (false);
    EXPECT_FALSE (p.engineSleep.load());
    EXPECT_FALSE (settings->file.getBoolValue ("engineSleep", true));
}

TEST_F (LodestarProcessorAudioBlockTest, SequencerExcludesTheArpeggiator)
{
    LodestarProcessor p;
    p.prepareToPlay (48000.0, 256);
    p.pushPageNote (60, true, 0.8f);

    struct Seen
    {
        bool arp = false, seq = false;
    };
    // Runs blocks and latches whether either generator was active in any of them. A single block
    // could fall between two notes, so 100 blocks, about half a second, are watched. Each call
    // starts with fresh flags, so a false result covers every block of that window.
    auto watch = [&p] (int blocks)
    {
        Seen seen;
        juce::AudioBuffer<float> audio (2, 256);
        for (int i = 0; i < blocks; ++i)
        {
            juce::MidiBuffer midi;
            p.processBlock (audio, midi);
            seen.arp = seen.arp || p.arpeggiator.getSoundingNote() >= 0;
            seen.seq = seen.seq || p.stepSequencer.getPublishedStep() >= 0;
        }
        return seen;
    };

    setParam (p, "arpOn", 1.0f);
    auto seen = watch (100);
    EXPECT_TRUE (seen.arp);
    EXPECT_FALSE (seen.seq);

    // With both on only the sequencer runs, and the arpeggiator is stopped.
    setParam (p, "seqOn", 1.0f);
    setParam (p, "seq1On", 1.0f);
    seen = watch (100);
    EXPECT_FALSE (seen.arp);
    EXPECT_TRUE (seen.seq);

    // Sequencer off: its note ends and the arpeggiator takes the held key again.
    setParam (p, "seqOn", 0.0f);
    seen = watch (100);
    // Step and note are read after the last block, where -1 means that nothing is playing.
    EXPECT_EQ (p.stepSequencer.getPublishedStep(), -1);
    EXPECT_EQ (p.stepSequencer.getSoundingNote(), -1);
    EXPECT_TRUE (seen.arp);
}

TEST_F (LodestarProcessorAudioBlockTest, EngineSleepsAfterSixSilentSecondsAndWakesOnANote)
{
    LodestarProcessor p;
    p.prepareToPlay (48000.0, 256);

    // 288000 samples divide evenly into 1125 blocks. After exactly that many the engine is still
    // awake, and three more take it past the limit.
    const int sixSeconds = 48000 * 6 / 256;
    run (p, sixSeconds);
    EXPECT_FALSE (p.asleep.load());
    run (p, 3);
    EXPECT_TRUE (p.asleep.load());

    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    p.processBlock (audio, midi);
    EXPECT_FALSE (p.asleep.load());
    run (p, 4);
    // The local buffer holds only the block that woke the engine, and the note may still be too
    // quiet there. The scope peak covers the blocks rendered by run, so sound in either place is
    // enough.
    EXPECT_GT (audio.getMagnitude (0, 256) + p.scopePeak.load(), 0.0f);
    EXPECT_FALSE (p.asleep.load());

    // With sleep off the engine keeps rendering.
    LodestarProcessor awake;
    awake.setEngineSleep (false);
    awake.prepareToPlay (48000.0, 256);
    run (awake, sixSeconds + 10);
    EXPECT_FALSE (awake.asleep.load());
}

// Volume is zero, so loudness can't be what keeps the engine up. The run lasts 1312 blocks, well
// beyond the 1125 after which an idle engine goes to sleep.
TEST_F (LodestarProcessorAudioBlockTest, HeldKeyWithTheBedOnKeepsTheEngineAwake)
{
    LodestarProcessor p;
    p.prepareToPlay (48000.0, 256);
    setParam (p, "bedLevel", 0.5f);
    setParam (p, "volume", 0.0f);
    setParam (p, "attack", 10.0f);
    p.pushPageNote (60, true, 0.8f);
    run (p, 48000 * 7 / 256);
    EXPECT_FALSE (p.asleep.load());
}

// The buffer's rate comes back through read's reference argument, so it starts at zero here to
// show that read filled it in.
TEST_F (LodestarProcessorAudioBlockTest, BlocksWriteTheMomentBuffer)
{
    LodestarProcessor p;
    p.momentBuffer.prepare (48000.0);
    p.prepareToPlay (48000.0, 256);
    p.pushPageNote (60, true, 1.0f);
    run (p, 40);

    double rate = 0.0;
    const auto held = p.momentBuffer.read (rate);
    EXPECT_DOUBLE_EQ (rate, 48000.0);
    ASSERT_EQ (held.getNumChannels(), 2);
    EXPECT_GT (held.getMagnitude (0, 0, held.getNumSamples()), 0.01f);
}

TEST_F (LodestarProcessorAudioBlockTest, NonFiniteOutputIsCountedOnceAndSilenced)
{
    LodestarProcessor p;
    p.prepareToPlay (48000.0, 256);
    p.pushPageNote (60, true, 1.0f);
    run (p, 10);

    // The declick carries the previous block's last sample into a new sound.
    p.declickLast[0] = std::numeric_limits<float>::quiet_NaN();
    // Moving applyCount makes the next block treat the sound as new and use declickLast, without a
    // real preset changing the parameters.
    p.presets.applyCount += 2;
    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;
    p.processBlock (audio, midi);
    // Only the left channel was given a NaN, yet both channels must come out as exact zeros.
    EXPECT_EQ (p.nanBlocks.load(), 1);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (audio.getSample (ch, i), 0.0f);

    // The count staying at 1 shows that the NaN didn't linger in any state carried from block to
    // block.
    run (p, 10);
    EXPECT_EQ (p.nanBlocks.load(), 1);
}

// 2 ms at 48 kHz is 96 samples, so the left channel should follow 0.5 * exp(-i / 96): 0.5 at the
// start, about 0.30 at 48, 0.18 at 96 and 0.10 at 150. The right channel mirrors it, which shows
// that each channel keeps its own last sample.
TEST_F (LodestarProcessorAudioBlockTest, NewSoundStartsFromThePreviousBlocksLastSample)
{
    LodestarProcessor p;
    p.prepareToPlay (48000.0, 256);
    setParam (p, "limiter", 0.0f);
    run (p, 4);

    // Silence follows a block that ended at 0.5: the new sound must start
    // from there and fall away with a 2 ms time constant.
    p.declickLast = { 0.5f, -0.5f };
    p.presets.applyCount += 2;
    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;
    p.processBlock (audio, midi);

    // The limiter's look-ahead delays the output.
    const int lookahead = p.limiter.getLookahead();
    // The furthest sample read is 150 past the look-ahead, and that index has to stay inside the
    // 256-sample block.
    for (int i : { 0, 48, 96, 150 })
    {
        const float expected = 0.5f * std::exp (-(float) i / 96.0f);
        EXPECT_NEAR (audio.getSample (0, lookahead + i), expected, 0.01f) << i;
        EXPECT_NEAR (audio.getSample (1, lookahead + i), -expected, 0.01f) << i;
    }

    // Without a new sound nothing is added.
    p.declickLast = { 0.5f, 0.5f };
    // The look-ahead still holds the end of the earlier fade, so two blocks pass before the level
    // is measured.
    run (p, 2);
    p.processBlock (audio, midi);
    EXPECT_LT (audio.getMagnitude (0, 256), 1.0e-4f);
}

TEST_F (LodestarProcessorAudioBlockTest, MonoOutputIsAllowedAndSounds)
{
    LodestarProcessor p;
    juce::AudioProcessor::BusesLayout mono;
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    EXPECT_TRUE (p.checkBusesLayoutSupported (mono));

    juce::AudioProcessor::BusesLayout surround;
    surround.outputBuses.add (juce::AudioChannelSet::create5point1());
    EXPECT_FALSE (p.checkBusesLayoutSupported (surround));

    // Eco decides whether the oversampling path is used, so the single channel is tried both ways.
    // The loudest of 20 blocks counts, as the first may still be in the attack.
    for (bool eco : { false, true })
    {
        SCOPED_TRACE (eco);
        LodestarProcessor q;
        q.setEco (eco, false);
        q.prepareToPlay (48000.0, 256);
        q.pushPageNote (60, true, 1.0f);
        juce::AudioBuffer<float> audio (1, 256);
        float loudest = 0.0f;
        for (int i = 0; i < 20; ++i)
        {
            juce::MidiBuffer midi;
            q.processBlock (audio, midi);
            loudest = juce::jmax (loudest, audio.getMagnitude (0, 256));
        }
        EXPECT_GT (loudest, 0.01f);
    }
}

// Controller 123 is all notes off and 120 is all sound off in the MIDI standard. Only the second
// one counts as a panic.
TEST_F (LodestarProcessorAudioBlockTest, ControllerOneTwentyPanics)
{
    LodestarProcessor p;
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), 0);
    p.processBlock (audio, midi);
    EXPECT_EQ (p.panicCount.load(), 0);

    midi.clear();
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 120, 0), 0);
    p.processBlock (audio, midi);
    EXPECT_EQ (p.panicCount.load(), 1);
}

TEST_F (LodestarProcessorAudioBlockTest, AudioBlockAllocatesNothing)
{
    for (bool multicore : { false, true })
    {
        SCOPED_TRACE (multicore);
        LodestarProcessor p;
        p.physicalCpusOverride = 4;
        p.setMulticore (multicore, false);
        p.prepareToPlay (48000.0, 256);

        juce::AudioBuffer<float> audio (2, 256);
        juce::AudioBuffer<float> oversized (2, 1000);
        juce::MidiBuffer midi;
        // Space is reserved before counting starts, so events added to the buffer during a block
        // find room without growing it.
        midi.ensureSize (LodestarProcessor::midiBufferBytes);

        auto* cutoff = p.getValueTree().getParameter ("f1Cutoff");
        auto* seqOn = p.getValueTree().getParameter ("arpOn");
        ASSERT_NE (cutoff, nullptr);

        // Warm-up: every generator and the oversized path once.
        for (int i = 0; i < 8; ++i)
        {
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + i, 0.8f), i * 10);
            p.processBlock (audio, midi);
        }
        // Toggles arpOn across two oversized blocks, so anything set up on first use is done
        // before the counting begins.
        seqOn->setValueNotifyingHost (1.0f);
        p.processBlock (oversized, midi);
        seqOn->setValueNotifyingHost (0.0f);
        p.processBlock (oversized, midi);

        std::atomic<bool> stop { false };
        // Changes the cutoff, presets and page notes while blocks are being rendered. Until the
        // join below, nothing in this test may return early: destroying a std::thread that is
        // still joinable ends the program.
        std::thread other ([&]
        {
            for (int i = 0; ! stop; ++i)
            {
                cutoff->setValueNotifyingHost ((float) (i % 100) / 100.0f);
                if (! p.presets.entries.empty() && i % 50 == 0)
                    p.presets.applyPreset (p.presets.entries[(size_t) (i / 50) % p.presets.entries.size()]);
                p.pushPageNote (60 + i % 12, i % 2 == 0, 0.7f);
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });

        long allocations = 0;
        // Every third block starts a note and the next one ends it: block 3 plays 39, and block 4
        // releases 36 + 3 = 39. The pitch wheel value is wrapped to the 14-bit range.
        for (int block = 0; block < 300; ++block)
        {
            midi.clear();
            if (block % 3 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 36 + block % 48, 0.9f), block % 256);
            if (block % 3 == 1)
                midi.addEvent (juce::MidiMessage::noteOff (1, 36 + (block - 1) % 48), 5);
            midi.addEvent (juce::MidiMessage::pitchWheel (1, (block * 97) % 16384), 17);
            if (block == 150)
                seqOn->setValueNotifyingHost (1.0f);

            // Blocks 25, 75, 125 and so on take the oversized path, so cutting is measured as
            // well.
            auto& target = block % 50 == 25 ? oversized : audio;
            // Created after the MIDI is filled and read right after the call, so only the time
            // spent in processBlock is measured.
            const orvo::test::AllocationCounter counter;
            p.processBlock (target, midi);
            allocations += counter.count();
        }
        stop = true;
        other.join();
        EXPECT_EQ (allocations, 0);
    }
}
