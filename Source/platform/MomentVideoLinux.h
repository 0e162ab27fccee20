#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <juce_core/juce_core.h>

#include "recording/MomentRenderJob.h"

// The moment video on Linux: an MP4 file (H.264 through libx264, AAC through
// FFmpeg's own encoder) written by a Writer on a thread of its own, fed by
// render runs that watch it for stalls, honour a process-wide cancel request
// and move a finished part file onto the target.
namespace MomentVideoLinux
{
// One queued item: a picture (width x height x 4 bytes, rows top first,
// blue, green, red, alpha) or a block of interleaved stereo 16-bit sound.
// Times in units of 100 ns.
struct Sample
{
    bool video = false;
    int index = 0; // the video frame it belongs to
    std::vector<uint8_t> bytes;
    int64_t time = 0;
    int64_t duration = 0;
};

// Writer stages.
enum Stage : int { opening = 0, sound = 1, picture = 2, finishing = 3, closing = 4 };

class Writer;

// Called on the writer's thread as each encoder call begins (busy is set,
// stage and index say which); false makes the call fail. Tests hold a call
// up here to make it stall.
using StageHook = std::function<bool (const Writer&, int stage, int index)>;

// Writes one MP4 file. Shared by the encode attempt and the writer's thread;
// the fields from lock on are touched only under lock, and every change is
// followed by a notify_all on changed.
class Writer
{
public:
    Writer();
    ~Writer();

    // Set before the thread starts, constant afterwards.
    juce::String path; // the part file
    int width = 0;     // even numbers
    int height = 0;
    int sampleRate = 48000;
    bool hardware = true; // both choices use libx264 here
    StageHook stageHook;

    std::mutex lock;
    std::condition_variable changed;
    std::deque<Sample> queue;
    std::vector<std::vector<uint8_t>> spare; // buffers of written pictures, for reuse
    int picturesQueued = 0;
    bool finish = false;    // set after the last item
    bool stop = false;      // abandon the file
    bool done = false;      // the writer's thread has ended
    bool succeeded = false; // the file was finished completely
    bool busy = true;       // inside an encoder call
    double stageStart = 0.0; // ms (juce::Time::getMillisecondCounterHiRes) when that call began
    int stage = opening;
    int index = 0;

    // The thread's entry: run, swallowing any exception, then done, a wake
    // and the thread's own reference dropped.
    static void threadMain (std::shared_ptr<Writer>* heldByThread);
    // Opens, writes what is queued until told to finish or stop, finishes
    // and closes the file; deletes it unless it succeeded.
    void run();
    // The MP4 container with its H.264 and AAC streams.
    bool open();
    // One item: kind 1 sound, 2 picture.
    bool writeSample (int kind, int index, const Sample& item);
    // Stop, drop what is queued and the spare buffers, wake the thread.
    void abort();

    // Starts a detached thread with a 2 MiB stack that runs threadMain on
    // its own reference. False when no thread could be started.
    static bool startThread (const std::shared_ptr<Writer>& writer);

    Writer (const Writer&) = delete;
    Writer& operator= (const Writer&) = delete;

private:
    void enterStage (int newStage, int newIndex);
    void leaveStage();
    bool hookAllows (int stageNow, int indexNow) const;
    bool finishFile();
    void closeFile();

    struct Encoder; // FFmpeg's state, known to one file only
    std::unique_ptr<Encoder> encoder;
};

//==============================================================================
// Video rendering runs.

// Filled by an attempt that stalled.
struct StallReport
{
    int stage = -1;
    int index = 0;
    int elapsedMs = 0;
};

// Attempt results.
enum Result : int { made = 0, failed = 1, stalled = 2, cancelled = 3 };

// Process-wide: one run at a time is expected.
extern std::atomic<bool> cancelRequested; // cleared when a run starts
extern std::atomic<float> progress;       // (j + 1) / frameCount after picture j; 0 when no run
extern std::atomic<bool> hardwareStalled; // once set, runs use the software encoder only
extern std::atomic<int> partCounter;      // numbers the part files

// Time limits of the stall rule and the cancel, and the writer's stage
// hook; tests shorten them.
struct Limits
{
    double openingMs = 30000.0; // a writer call while opening
    double stageMs = 10000.0;   // a writer call in any other stage
    double cancelWaitMs = 1000.0;
    StageHook stageHook;
};
void setLimits (Limits limits);
Limits limits();

// Renders the job into target; true when the video was made and target
// holds more than 1,000 bytes. Any thread (a VideoThread in the program).
bool renderVideo (const std::shared_ptr<MomentRender::Job>& job, const juce::String& target);
void cancelVideo();
float videoProgress();

// One attempt with the given encoder choice; a Result.
int encode (const MomentRender::Settings& settings, const juce::String& target, bool hardware, StallReport& report);

// Deletes "<target name>.*.part" files beside target that belong to this
// process, are older than 10 minutes, or whose time can't be read.
void removeStaleParts (const juce::String& target);

// "opening", "sound", "picture", "finishing", anything else "closing".
juce::String stageName (int stage);
} // namespace MomentVideoLinux
