#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

/** The multicore renderer of LodeSynth: up to three "Orvo voices" threads that render
    voices beside the audio thread when the voices would take too large a share of the
    block. It measures its own cost per voice, decides per block whether to go parallel,
    and scales the number of helping workers with hysteresis.

    One audio thread at a time renders through a pool. A child instance may render
    through its parent's pool (`shared`): then the job and the threads are the
    parent's, while the decision (targets, timers, costs) stays the child's. */
class VoiceWorkers
{
public:
    using Job = std::function<void (int voiceIndex, juce::AudioBuffer<float>&, int start, int length)>;

    /** Time sources; tests replace them to drive the timers without waiting. */
    struct Clock
    {
        juce::int64 (*ticks)() = &juce::Time::getHighResolutionTicks;
        juce::int64 ticksPerSecond = juce::Time::getHighResolutionTicksPerSecond();
        juce::uint32 (*millis)() = &juce::Time::getMillisecondCounter;
    };

    static constexpr int maxWorkers = 3;
    static constexpr double parallelAbove = 0.4;  // estimated load that calls for help
    static constexpr double calmBelow = 0.25;     // load under which the pool may go serial
    static constexpr double holdSeconds = 1.0;    // how long lower demand must last
    static constexpr double windowLength = 0.05;  // seconds of audio per measurement
    static constexpr int minParallelVoices = 6;
    static constexpr juce::uint32 sleepAfterMs = 200;

    class Worker : public juce::Thread
    {
    public:
        Worker (VoiceWorkers& owner, int index, int capacity);
        ~Worker() override;
        void run() override;

        VoiceWorkers& owner;
        const int index;
        juce::AudioBuffer<float> buffer;
        std::atomic<int> wakeCounter { 0 };
        std::atomic<bool> sleeping { false };
        std::atomic<bool> hasOutput { false };
        std::atomic<int> sleeps { 0 };
        std::atomic<bool> finished { false };

    private:
        void renderClaimed (std::uint32_t generation);
        void sleepUntilWoken (std::uint32_t seenGeneration);
    };

    VoiceWorkers();
    ~VoiceWorkers();

    /** Replaces the pool with count workers (0..3) whose buffers hold capacity samples;
        the hook is called by each worker with its index when it starts and after each
        sleep. May be called while the audio thread renders: that render goes serial
        until the new workers are in place. */
    void start (int count, int capacity, std::function<void (int)> hook);

    /** Ends and deletes every worker (2000 ms each). A render in progress finishes
        first; later renders go serial. */
    void stop();

    /** Renders voices 0..voiceCount-1 of the job into buffer over [start, start + length),
        sharing them with the workers. False, with nothing rendered, when the pool has no
        workers, the block is longer than the workers' buffers, or the output is not stereo. */
    bool renderParallel (int voiceCount, Job& job, juce::AudioBuffer<float>& buffer, int start, int length);

    /** The decision before a render of voiceCount voices: whether to go parallel, and more
        workers at once when the estimate needs them. */
    bool chooseParallel (int voiceCount);

    /** Feeds one render's measured ticks into the load window; at the end of each window
        updates the cost per voice, the load and the timers. */
    void updateLoad (juce::int64 ticks, int length, double sampleRate, int voiceCount, bool wentParallel);

    /** Workers needed for an estimated load, 1 .. the workers of the pool in use. */
    int workersWanted (double estimate) const;

    /** The pool actually used: the parent's when shared, else this one. */
    VoiceWorkers& pool() noexcept { return shared != nullptr ? *shared : *this; }
    const VoiceWorkers& pool() const noexcept { return shared != nullptr ? *shared : *this; }

    /** Workers the audio thread may use now (0 while the pool is stopped or restarting). */
    int numWorkers() const noexcept { return pool().liveWorkers.load(); }

    /** Ticks now, from the pool's clock. */
    juce::int64 now() const noexcept { return clock.ticks(); }

    // Decision, set by the processor before each render
    bool forceParallel = false;
    double extraLoad = 0.0;
    VoiceWorkers* shared = nullptr;

    std::vector<std::unique_ptr<Worker>> workers;
    std::function<void (int)> workerHook;

    // The audio thread marks `rendering` before it looks at `liveWorkers`; start and stop
    // clear `liveWorkers` before they wait for `rendering` to drop, so the workers are
    // never replaced under a render and the audio thread never waits for start or stop.
    std::atomic<int> liveWorkers { 0 };
    std::atomic<bool> rendering { false };

    // The current job. Only the audio thread writes these, before it publishes the
    // generation; a worker reads them only after it has claimed a voice of that
    // generation, which keeps the job from being replaced until the voice is done.
    Job* job = nullptr;
    int jobLength = 0;
    int capacity = 0;
    std::atomic<int> doneVoices { 0 };
    std::atomic<int> activeWorkers { 0 };
    std::atomic<juce::int64> workerTicks { 0 };

    // Generation, voice count and next voice in one word, so that a claim succeeds only
    // for the job its claimant prepared for and never consumes an index it won't render.
    std::atomic<std::uint64_t> claimWord { 0 };

    static constexpr std::uint32_t generationOf (std::uint64_t word) noexcept { return (std::uint32_t) (word >> 32); }
    static constexpr int countOf (std::uint64_t word) noexcept { return (int) ((word >> 16) & 0xffff); }
    static constexpr int nextOf (std::uint64_t word) noexcept { return (int) (word & 0xffff); }
    static constexpr std::uint64_t makeWord (std::uint32_t generation, int count, int next) noexcept
    {
        return ((std::uint64_t) generation << 32) | ((std::uint64_t) count << 16) | (std::uint64_t) next;
    }

    /** Claims the next voice of generation g; -1 when that job has no unclaimed voice left. */
    int claimVoice (std::uint32_t generation) noexcept;

    // Load statistics and hysteresis
    int targetWorkers = 1;
    double load = 0.0;
    double downTimer = 0.0;
    double perVoiceCost = 0.06;
    double calmTimer = 0.0;
    double windowSeconds = 0.0, windowVoiceSeconds = 0.0;
    juce::int64 windowTicks = 0;
    bool parallel = false;

    Clock clock;

private:
    void waitForVoices (int voiceCount) noexcept;

    JUCE_DECLARE_NON_COPYABLE (VoiceWorkers)
};
