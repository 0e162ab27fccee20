/*
 * Times the synth engine at two voice counts and fits a straight line through the two loads, which
 * gives a fixed cost, a cost per voice and the voice count that meets the target load. A Job
 * prepares its processor in the constructor; its thread then goes through measure and measureMode
 * down to timeVoices, and fromLoads does the fitting. The same processor serves both modes, so the
 * runs happen one after another and each releases its notes before the next. One stop test is
 * passed down through all levels, and a stopped run reports nothing.
 */
#include "services/Benchmark.h"

#include "processor/LodestarProcessor.h"

namespace Benchmark
{
namespace
{
constexpr int firstNote = 36;
constexpr juce::uint8 velocity = 102;
constexpr double minimumPerVoice = 0.000001;

struct TestValue
{
    const char* id;
    float value;
};

// Clean envelopes, so a held note sounds steadily and ends at once, with
// the dynamics units that cost the most switched on.
constexpr TestValue testSound[] = {
    { "attack", 0.001f }, { "sustain", 1.0f }, { "release", 0.001f },
    { "gateOn", 1.0f },   { "compOn", 1.0f },  { "eqOn", 1.0f },
};

// Takes the value in the parameter's own units, snaps it to a legal step and converts it to the
// 0..1 scale the host call expects. An unknown id is skipped silently.
void setPlainValue (LodestarProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    if (parameter == nullptr)
        return;
    const auto& range = parameter->getNormalisableRange();
    parameter->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (value)));
}

// The MIDI buffer is emptied after the block, otherwise the same note-ons or note-offs would be
// sent again with the next one.
void renderBlock (LodestarProcessor& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    buffer.clear();
    processor.processBlock (buffer, midi);
    midi.clear();
}

juce::var object()
{
    return juce::var (new juce::DynamicObject());
}
} // namespace

// At 48000 Hz and 512 samples there are 93.75 blocks a second: 5 % is 4.69, cut to 4 warm-up
// blocks, then 93 timed ones, and 2 % is 1.875, raised to 4 release blocks.
Plan planFor (double rate, int block)
{
    const double blocksPerSecond = rate / block;
    return { juce::jmax (4, (int) (0.05 * blocksPerSecond)), (int) blocksPerSecond,
             juce::jmax (4, (int) (0.02 * blocksPerSecond)) };
}

void prepareTestSound (LodestarProcessor& processor)
{
    processor.isChild = true;
    if (! processor.presets.entries.empty())
        processor.presets.selectPreset (0);
    processor.setMulticore (false, false);
    processor.setPolyphony (mostVoices, false);
    // Set after the preset, whose own values would otherwise replace these.
    for (const auto& setting : testSound)
        setPlainValue (processor, setting.id, setting.value);
}

Result measure (LodestarProcessor& processor, double rate, int block, const StopTest& stop)
{
    Result result;
    result.rate = rate;
    result.block = block;
    result.high = measureMode (processor, false, rate, block, stop);
    result.eco = measureMode (processor, true, rate, block, stop);
    result.completed = ! stop();
    return result;
}

Measurement measureMode (LodestarProcessor& processor, bool eco, double rate, int block, const StopTest& stop)
{
    processor.setEco (eco, false);
    processor.setRateAndBufferSizeDetails (rate, block);
    processor.prepareToPlay (rate, block);

    double worst = 0.0;
    const double load4 = timeVoices (processor, 4, rate, block, stop, worst);
    worst = 0.0;
    // Only the 16-voice run's peak is kept for the measurement.
    const double load16 = timeVoices (processor, 16, rate, block, stop, worst);
    return fromLoads (load4, load16, worst);
}

double timeVoices (LodestarProcessor& processor, int voices, double rate, int block, const StopTest& stop,
                   double& worst, juce::uint32 limitMs)
{
    const auto plan = planFor (rate, block);
    const double blockSeconds = block / rate;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;

    const double started = juce::Time::getMillisecondCounterHiRes();
    double sum = 0.0;
    int counted = 0;
    worst = 0.0;

    for (int k = 0; k < plan.warm + plan.timed; ++k)
    {
        if (stop())
            break;
        // The notes start in the first warm-up block, so their onset stays out of the timed blocks
        // when there is time to warm up. 16 voices use notes 36 to 51.
        if (k == 0)
            for (int i = 0; i < voices; ++i)
                midi.addEvent (juce::MidiMessage::noteOn (1, firstNote + i, velocity), 0);

        const auto before = juce::Time::getHighResolutionTicks();
        renderBlock (processor, buffer, midi);
        const double seconds = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - before);

        if (k >= plan.warm)
        {
            sum += seconds;
            // A load of 1 means rendering took as long as the audio lasts: 2 ms for a block of
            // 10.67 ms is about 0.19.
            worst = juce::jmax (worst, seconds / blockSeconds);
            ++counted;
        }
        if (juce::Time::getMillisecondCounterHiRes() - started > limitMs)
            break;
    }

    // The notes end, and their tails ring out before the next run.
    bool released = false;
    // Also runs after the time limit ended the loop above, so held notes don't leak into the next
    // run; only a stop skips it.
    for (int r = 0; r < plan.release; ++r)
    {
        if (stop())
            continue;
        if (! released)
        {
            for (int i = 0; i < voices; ++i)
                midi.addEvent (juce::MidiMessage::noteOff (1, firstNote + i, (juce::uint8) 0), 0);
            released = true;
        }
        renderBlock (processor, buffer, midi);
    }

    return counted > 0 ? sum / (counted * blockSeconds) : 0.0;
}

Measurement fromLoads (double load4, double load16, double worstBlock)
{
    Measurement m;
    m.worstBlock = worstBlock;
    m.perVoice = juce::jmax ((load16 - load4) / 12.0, minimumPerVoice);
    m.base = juce::jmax (load4 - 4.0 * m.perVoice, 0.0);
    const double voices = (targetLoad - m.base) / m.perVoice;
    m.maxVoices = voices < 0.0 ? 0 : (int) juce::jmin (voices, (double) mostVoices);
    return m;
}

juce::var measurementToVar (const Measurement& measurement)
{
    auto value = object();
    auto* out = value.getDynamicObject();
    out->setProperty ("base", measurement.base);
    out->setProperty ("perVoice", measurement.perVoice);
    out->setProperty ("worstBlock", measurement.worstBlock);
    out->setProperty ("maxVoices", measurement.maxVoices);
    return value;
}

juce::var resultToVar (const Result& result)
{
    auto value = object();
    auto* out = value.getDynamicObject();
    out->setProperty ("high", measurementToVar (result.high));
    out->setProperty ("eco", measurementToVar (result.eco));
    out->setProperty ("rate", result.rate);
    out->setProperty ("block", result.block);
    out->setProperty ("paced", result.paced);
    return value;
}

//==============================================================================
Job::Job (double r, int b, Done whenDone)
    : juce::Thread ("Orvo benchmark"),
      processor (std::make_unique<LodestarProcessor>()),
      rate (r),
      block (b),
      done (std::move (whenDone))
{
    // As the level lab is set up: rendered offline, so the engine neither
    // sleeps nor sheds notes under load, which would spoil the timings.
    processor->setNonRealtime (true);
    processor->setPlayConfigDetails (0, 2, rate, block);
    prepareTestSound (*processor);
}

Job::~Job()
{
    // The thread uses the processor, so it has to end before the members go. The lock is taken
    // only when the thread ended in time; after a timeout it might never be released, and waiting
    // for it would hang.
    if (stopThread (6000))
    {
        const std::lock_guard<std::mutex> ended (runLock);
    }
}

void Job::run()
{
    const std::lock_guard<std::mutex> running (runLock);
    const auto result = measure (*processor, rate, block, [this] { return threadShouldExit(); });
    if (result.completed && done)
        done (result);
}
} // namespace Benchmark
