/*
 * Loops a single clip on top of the block's output and hands it between threads. playBuffer
 * installs a private copy, mixAudition reads it with interpolation and a short fade, and
 * releaseAudition takes it away once playing has stopped. auditionLock guards the clip and the
 * swap of it, and the mixing side only tries that lock, so it skips a block's mix rather than
 * wait.
 */
#include "processor/LodestarProcessor.h"

#include <thread>

void LodestarProcessor::playBuffer (const juce::AudioBuffer<float>* buffer, double sampleRate)
{
    if (buffer == nullptr || buffer->getNumChannels() < 1 || buffer->getNumSamples() < 1)
    {
        auditionPlaying = false; // the clip stays and fades out in the block
        return;
    }

    auto clip = std::make_unique<AuditionClip>();
    clip->buffer.makeCopyOf (*buffer);
    clip->sampleRate = sampleRate > 0.0 ? sampleRate : 48000.0;

    {
        const juce::SpinLock::ScopedLockType lock (auditionLock);
        std::swap (audition, clip);
        auditionPosition = 0.0;
    }

    auditionProgress = 0.0;
    auditionPlaying = true;
    // clip now holds the previous one: freed here, outside the lock.
}

void LodestarProcessor::mixAudition (juce::AudioBuffer<float>& output) noexcept
{
    const bool playingNow = auditionPlaying.load();
    if (! playingNow && auditionLevel <= 0.0f)
        return;

    const juce::SpinLock::ScopedTryLockType lock (auditionLock);
    if (! lock.isLocked() || audition == nullptr)
        return;

    const auto& clip = audition->buffer;
    const int length = clip.getNumSamples();
    const int clipChannels = clip.getNumChannels();
    const double rate = currentSampleRate.load() > 0.0 ? currentSampleRate.load() : 48000.0;
    // Clip samples per output sample: a 24000 Hz clip in a 48000 Hz output steps by 0.5.
    const double step = audition->sampleRate / rate;
    // One-pole fade with a 5 ms time constant: at 48000 Hz each sample closes about 0.4 % of the
    // gap.
    const float fade = (float) std::exp (-1.0 / (rate * 0.005));
    const float target = playingNow ? 1.0f : 0.0f;
    const int channels = output.getNumChannels();

    for (int i = 0; i < output.getNumSamples(); ++i)
    {
        auditionLevel += (target - auditionLevel) * (1.0f - fade);
        // The fade only nears zero, so it is cut to exactly 0 here, which lets the next block take
        // the early return.
        if (! playingNow && auditionLevel < 1.0e-4f)
        {
            auditionLevel = 0.0f;
            break;
        }

        const double p = auditionPosition;
        const int n = (int) p;
        // The last sample blends towards the first, so the loop has no gap.
        const int m = n + 1 < length ? n + 1 : 0;
        const float frac = (float) (p - n);
        for (int j = 0; j < channels; ++j)
        {
            const float* s = clip.getReadPointer (juce::jmin (j, clipChannels - 1));
            output.getWritePointer (j)[i] += (s[n] + (s[m] - s[n]) * frac) * auditionLevel;
        }

        auditionPosition += step;
        // Taking off whole lengths covers a step longer than the clip: position 34 in a clip of 10
        // becomes 4.
        if (auditionPosition >= length)
            auditionPosition -= length * std::floor (auditionPosition / length);
    }

    auditionProgress = auditionPosition / audition->sampleRate;
}

bool LodestarProcessor::releaseAudition()
{
    std::unique_ptr<AuditionClip> released;
    for (int attempt = 0;; ++attempt)
    {
        if (auditionPlaying.load())
            return false;

        const juce::SpinLock::ScopedTryLockType lock (auditionLock);
        if (lock.isLocked())
        {
            if (auditionPlaying.load())
                return false;
            std::swap (released, audition);
            break;
        }
        // The first 19 failed tries repeat at once; after that the thread yields between tries.
        if (attempt >= 19)
            std::this_thread::yield();
    }
    // released is freed here, outside the lock.
    return true;
}
