#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <mutex>

class LodestarProcessor;

// How many voices this machine renders in time: a fixed test sound on a
// private processor, 4 and then 16 held notes, in high quality and in eco
// mode. A load is render time over the real-time length of what was rendered.
namespace Benchmark
{
using StopTest = std::function<bool()>;

struct Measurement
{
    double base = 0.0;       // load of a block without voices
    double perVoice = 0.0;   // load one voice adds, at least 0.000001
    double worstBlock = 0.0; // highest load of one timed block with 16 voices
    int maxVoices = 0;       // 0..69: voices that keep the load at 70 %
};

struct Result
{
    Measurement high, eco;
    double rate = 0.0;
    int block = 0;
    bool completed = false; // the run was not stopped
    bool paced = false;     // always false: blocks render as fast as they can
};

// Blocks of one timed run: the warm-up (at least 4, or 50 ms), the timed
// second, and the release after the note-offs (at least 4, or 20 ms).
struct Plan
{
    int warm = 0, timed = 0, release = 0;
};
Plan planFor (double rate, int block);

// Each timed run ends early once it has taken this long.
inline constexpr juce::uint32 runLimitMs = 4000;
inline constexpr int mostVoices = 69;
inline constexpr double targetLoad = 0.7;

// The test sound on a processor of the benchmark's own: marked as a child,
// the first preset applied and current, multicore off and polyphony 69
// without saving, and clean envelopes with gate, compressor and eq on. These
// write the processor's value tree, so this runs on the message thread,
// before the job's thread starts.
void prepareTestSound (LodestarProcessor& processor);

// Both modes on a processor prepared with prepareTestSound (the job's
// thread). completed is false when stop() ended the run.
Result measure (LodestarProcessor& processor, double rate, int block, const StopTest& stop);

// One mode: eco switched (and the processor prepared again when it changed),
// prepared at rate and block, then 4 and 16 voices timed.
Measurement measureMode (LodestarProcessor& processor, bool eco, double rate, int block, const StopTest& stop);

// The mean load of the timed blocks with n held notes (0 when none was
// timed); worst gets the highest load of one timed block. stop() is asked
// before every block.
double timeVoices (LodestarProcessor& processor, int voices, double rate, int block, const StopTest& stop,
                   double& worst, juce::uint32 limitMs = runLimitMs);

// A measurement from the mean loads with 4 and with 16 voices.
Measurement fromLoads (double load4, double load16, double worstBlock);

// {"base", "perVoice", "worstBlock", "maxVoices"}.
juce::var measurementToVar (const Measurement& measurement);
// {"high", "eco", "rate", "block", "paced"}.
juce::var resultToVar (const Result& result);

// One benchmark on its own thread ("Orvo benchmark"). done is called on the
// job's thread with the result of a run that was not stopped.
class Job : public juce::Thread
{
public:
    using Done = std::function<void (Result)>;

    // Makes the private processor and prepares its test sound (message
    // thread); does not start the thread.
    Job (double rate, int block, Done done);
    // Stops the run (waiting up to 6000 ms), then lets the processor go.
    ~Job() override;

    void run() override;

    LodestarProcessor& getProcessor() noexcept { return *processor; }

private:
    std::unique_ptr<LodestarProcessor> processor;
    const double rate;
    const int block;
    const Done done;
    // JUCE waits for a thread by polling; handing the end of the run over
    // through this lock makes it visible to ThreadSanitizer too.
    std::mutex runLock;
};
} // namespace Benchmark
