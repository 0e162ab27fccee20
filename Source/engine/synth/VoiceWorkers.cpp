/*
 * Shares a block's voices between the audio thread and helper threads through an atomic claim
 * word, then mixes the helpers' private buffers into the output. chooseParallel sets the worker
 * target that renderParallel uses, and updateLoad turns measured ticks into the costs behind the
 * next choice. Publishing a new generation opens a job; both sides claim voices until none are
 * left, and the block ends once doneVoices reaches the voice count. Idle workers spin for a while,
 * then sleep until their counter is bumped.
 */
#include "engine/synth/VoiceWorkers.h"

#include <algorithm>
#include <cmath>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
#endif

namespace
{
inline void cpuPause() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Pauses before the audio thread starts yielding its time slice while a worker finishes
// the voice it holds: a few microseconds, about one voice's render.
constexpr int spinsBeforeYield = 4096;
} // namespace

//==============================================================================
VoiceWorkers::Worker::Worker (VoiceWorkers& o, int i, int capacitySamples)
    : juce::Thread ("Orvo voices"), owner (o), index (i), buffer (2, capacitySamples)
{
    buffer.clear();
}

VoiceWorkers::Worker::~Worker()
{
    // stop() has joined the thread; the flag makes that ordering visible to race checkers.
    (void) finished.load (std::memory_order_acquire);
}

void VoiceWorkers::Worker::run()
{
    // A worker started after earlier renders sees a nonzero generation at once; that job has no
    // unclaimed voice left, so it just returns to spinning.
    std::uint32_t lastGeneration = 0;
    int spins = 0;
    auto lastWork = owner.clock.millis();

    if (owner.workerHook)
        owner.workerHook (index);

    const bool denormalsWereOff = juce::FloatVectorOperations::areDenormalsDisabled();
    juce::FloatVectorOperations::disableDenormalisedNumberSupport (true);

    while (! threadShouldExit())
    {
        // The generation must be read before activeWorkers, the reverse of the order in which they
        // are published, so a worker seeing a new generation also sees its worker limit.
        const auto generation = generationOf (owner.claimWord.load());

        if (generation != lastGeneration && index < owner.activeWorkers.load())
        {
            lastGeneration = generation;
            spins = 0;
            lastWork = owner.clock.millis();
            renderClaimed (generation);
            continue;
        }

        cpuPause();

        // The clock is read only once per 1024 pauses. The unsigned difference stays right when
        // the millisecond counter wraps.
        if (++spins % 1024 == 0 && owner.clock.millis() - lastWork >= sleepAfterMs)
        {
            sleepUntilWoken (generation);
            spins = 0;
            lastWork = owner.clock.millis();
        }
    }

    juce::FloatVectorOperations::disableDenormalisedNumberSupport (denormalsWereOff);
    finished.store (true, std::memory_order_release);
}

void VoiceWorkers::Worker::renderClaimed (std::uint32_t generation)
{
    bool first = true;
    int length = 0;

    for (int voice = owner.claimVoice (generation); voice >= 0; voice = owner.claimVoice (generation))
    {
        if (first)
        {
            // The claim holds the job in place, so its fields are this generation's.
            length = owner.jobLength;
            // Cleared only once per generation, because later voices add to the same buffer. A
            // worker that claims nothing leaves hasOutput false and its old samples are never
            // mixed.
            buffer.clear (0, length);
            hasOutput = true;
            first = false;
        }

        // Ticks are added before doneVoices rises, so once the audio thread has seen the last
        // voice finish, the output and the timing are both complete.
        const auto t0 = owner.clock.ticks();
        (*owner.job) (voice, buffer, 0, length);
        owner.workerTicks += owner.clock.ticks() - t0;
        ++owner.doneVoices;
    }
}

void VoiceWorkers::Worker::sleepUntilWoken (std::uint32_t seenGeneration)
{
    // Taken before `sleeping` is set: a wake that arrives between here and the wait changes the
    // counter, and the wait returns at once.
    const int seen = wakeCounter.load();
    sleeping = true;

    // The audio thread publishes the generation before it looks at `sleeping`, and we set
    // `sleeping` before we look at the generation: one of us always sees the other.
    if (generationOf (owner.claimWord.load()) == seenGeneration && ! threadShouldExit())
        wakeCounter.wait (seen);

    sleeping = false;
    ++sleeps;

    if (owner.workerHook)
        owner.workerHook (index);
}

//==============================================================================
VoiceWorkers::VoiceWorkers() = default;

VoiceWorkers::~VoiceWorkers()
{
    // The threads use this object's fields through `owner`, so they must be joined before any
    // member is destroyed.
    stop();
}

void VoiceWorkers::start (int count, int capacitySamples, std::function<void (int)> hook)
{
    stop();
    capacity = std::max (0, capacitySamples);
    workerHook = std::move (hook);

    count = juce::jlimit (0, maxWorkers, count);
    for (int i = 0; i < count; ++i)
        workers.push_back (std::make_unique<Worker> (*this, i, capacity));

    for (auto& w : workers)
        w->startThread (juce::Thread::Priority::highest);

    // Set last, so a render sees either no workers or the full set with its buffers and hook in
    // place.
    liveWorkers = count;
}

void VoiceWorkers::stop()
{
    liveWorkers = 0;
    while (rendering.load())
        std::this_thread::yield();

    // All workers are signalled before any is joined, so they wind down together. The counter bump
    // releases those that are asleep.
    for (auto& w : workers)
    {
        w->signalThreadShouldExit();
        ++w->wakeCounter;
        w->wakeCounter.notify_one();
    }

    for (auto& w : workers)
        w->stopThread (2000);

    workers.clear();
}

int VoiceWorkers::claimVoice (std::uint32_t generation) noexcept
{
    auto word = claimWord.load();

    for (;;)
    {
        if (generationOf (word) != generation || nextOf (word) >= countOf (word))
            return -1;

        // Adding 1 advances only the next-voice field: with count 8 and next 3, the word moves to
        // next 4 and the caller gets voice 3. A failed exchange reloads word, so the generation
        // and count are tested again. Next stays below count, so it cannot carry into the count
        // bits.
        if (claimWord.compare_exchange_weak (word, word + 1))
            return nextOf (word);
    }
}

bool VoiceWorkers::renderParallel (int voiceCount, Job& newJob, juce::AudioBuffer<float>& buffer, int start, int length)
{
    auto& p = pool();

    // The destructor drops the flag on every return path, including the early refusals; a flag
    // left set would keep stop() waiting forever.
    struct RenderScope
    {
        explicit RenderScope (std::atomic<bool>& f) : flag (f) { flag = true; }
        ~RenderScope() { flag = false; }
        std::atomic<bool>& flag;
    } scope (p.rendering);

    const int all = p.liveWorkers.load();
    if (all == 0 || length > p.capacity || length < 1 || voiceCount < 1 || buffer.getNumChannels() < 2)
        return false;
    const int taking = forceParallel ? all : std::min (all, targetWorkers);

    // Publish: every field before the new generation.
    p.activeWorkers = taking;
    p.job = &newJob;
    p.jobLength = length;
    p.doneVoices = 0;
    // Unsigned, so it may wrap; generations are only compared for equality. The count has 16 bits
    // in the word, which limits voiceCount to 65535.
    const auto generation = generationOf (p.claimWord.load()) + 1;
    p.claimWord = makeWord (generation, voiceCount, 0);

    for (int i = 0; i < taking; ++i)
    {
        auto& w = *p.workers[(size_t) i];
        if (w.sleeping)
        {
            ++w.wakeCounter;
            w.wakeCounter.notify_one();
        }
    }

    // The audio thread takes its share straight into the output.
    for (int voice = p.claimVoice (generation); voice >= 0; voice = p.claimVoice (generation))
    {
        newJob (voice, buffer, start, length);
        ++p.doneVoices;
    }

    p.waitForVoices (voiceCount);

    // Worker buffers start at sample 0 whatever `start` is. The exchange also rearms the flag for
    // the next job.
    for (auto& w : p.workers)
        if (w->hasOutput.exchange (false))
            for (int ch = 0; ch < 2; ++ch)
                buffer.addFrom (ch, start, w->buffer, ch, 0, length);

    return true;
}

void VoiceWorkers::waitForVoices (int voiceCount) noexcept
{
    // Every voice is claimed by now; what is left is in the hands of running workers,
    // one voice each. Spin briefly, then give the time slice away (a worker that the
    // system preempted may need this core) until they are done.
    for (int spins = 0; doneVoices.load() < voiceCount; ++spins)
    {
        if (spins < spinsBeforeYield)
            cpuPause();
        else
            std::this_thread::yield();
    }
}

bool VoiceWorkers::chooseParallel (int voiceCount)
{
    if (forceParallel)
    {
        parallel = true;
        return true;
    }

    // extraLoad counts only where it exceeds the measured load. With the initial cost of 0.06 and
    // no extra load, 6 voices give 0.36 and stay serial, while 7 give 0.42 and go parallel.
    // Between the thresholds the previous answer stands until calmTimer has run its full hold.
    const double g = voiceCount * perVoiceCost + (extraLoad > 0.0 ? std::max (0.0, extraLoad - load) : 0.0);

    if (g > parallelAbove)
    {
        parallel = true;
        calmTimer = 0.0;
    }
    else if (calmTimer >= holdSeconds)
    {
        parallel = false;
    }

    const int wanted = workersWanted (g);
    if (wanted > targetWorkers)
    {
        targetWorkers = wanted;
        downTimer = 0.0;
    }

    return parallel;
}

void VoiceWorkers::updateLoad (juce::int64 ticks, int length, double sampleRate, int voiceCount, bool wentParallel)
{
    if (sampleRate <= 0.0 || length < 1)
        return;

    // Worker time is added so that cost means total processor time, whether or not the voices were
    // shared out.
    if (wentParallel)
        ticks += pool().workerTicks.exchange (0);

    windowTicks += ticks;
    windowSeconds += length / sampleRate;
    windowVoiceSeconds += voiceCount * length / sampleRate;

    if (windowSeconds < windowLength)
        return;

    // For example, 0.01 s of processor time for 4 voices over 0.05 s of audio is 0.2
    // voice-seconds: a cost of 0.05 per voice and a load of 0.2. A window without voices keeps the
    // old cost.
    const double cpu = (double) windowTicks / (double) clock.ticksPerSecond;
    if (windowVoiceSeconds > 0.0)
        perVoiceCost = cpu / windowVoiceSeconds;
    load = cpu / windowSeconds;

    const double estimate = load + (extraLoad > 0.0 ? std::max (0.0, extraLoad - load) : 0.0);
    if (estimate < calmBelow)
        calmTimer += windowSeconds;
    else
        calmTimer = 0.0;

    // Targets fall only here, after lower demand has lasted holdSeconds; chooseParallel raises
    // them at once.
    const int wanted = workersWanted (estimate);
    if (wanted < targetWorkers)
    {
        downTimer += windowSeconds;
        if (downTimer >= holdSeconds)
        {
            targetWorkers = wanted;
            downTimer = 0.0;
        }
    }
    else
    {
        downTimer = 0.0;
    }

    windowTicks = 0;
    windowVoiceSeconds = 0.0;
    windowSeconds = 0.0;
}

int VoiceWorkers::workersWanted (double estimate) const
{
    const int available = std::max (1, numWorkers());
    // One share belongs to the audio thread, hence the minus one: an estimate of 0.9 needs
    // ceil(2.25) = 3 threads, so 2 workers.
    const int wanted = (int) std::ceil (estimate / parallelAbove) - 1;
    return juce::jlimit (1, available, wanted);
}
