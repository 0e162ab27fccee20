/*
 * Streams a WAV file into a FIFO on a reading thread and mixes it into the output from the audio
 * thread. play builds a Source, publishes it under sourceLock and starts the thread; run keeps the
 * FIFO filled through fillFifo while mixInto drains it. The thread works on a bare pointer to the
 * Source, so stop must end it before taking the Source away.
 */
#include "recording/TakePlayer.h"

#include "recording/WavFile.h"

#include <cmath>

TakePlayer::TakePlayer()
    : juce::Thread ("Orvo take")
{
}

TakePlayer::~TakePlayer()
{
    stop();
}

bool TakePlayer::play (const juce::File& file, double deviceRate, double start)
{
    stop();

    // Written as a negation so that NaN is refused too.
    if (! (deviceRate > 0.0))
        return false;

    auto reader = openWavFile (file);
    if (reader == nullptr || reader->numChannels < 1 || ! (reader->sampleRate > 0.0) || reader->lengthInSamples < 1)
        return false;

    auto loaded = std::make_unique<Source>();
    loaded->fileRate = reader->sampleRate;
    // File frames to advance per output frame: 44100 / 48000 = 0.91875.
    loaded->ratio = reader->sampleRate / deviceRate;
    loaded->length = reader->lengthInSamples;
    // startOffset stays at the starting frame for mixInto's position, while readPos moves on with
    // the reading.
    loaded->readPos = loaded->startOffset = (double) loaded->length * juce::jlimit (0.0, 1.0, std::isfinite (start) ? start : 0.0);
    loaded->reader = std::move (reader);
    positionSeconds = loaded->readPos / loaded->fileRate;

    {
        const juce::SpinLock::ScopedLockType lock (sourceLock);
        source = std::move (loaded);
        gain = 0.0f;
    }

    finished = false;
    // Set before the thread starts, because run leaves its loop as soon as it reads false.
    playing = true;
    startThread (juce::Thread::Priority::normal);
    return true;
}

void TakePlayer::stop()
{
    playing = false;
    stopThread (stopTimeoutMs);

    // Declared outside the lock's scope, so the file is closed and the memory freed after the lock
    // is released and the audio thread is not shut out meanwhile.
    std::unique_ptr<Source> old;
    {
        const juce::SpinLock::ScopedLockType lock (sourceLock);
        std::swap (old, source);
    }
}

//==============================================================================
void TakePlayer::run()
{
    Source* s = nullptr;
    {
        const juce::SpinLock::ScopedLockType lock (sourceLock);
        s = source.get();
    }
    if (s == nullptr)
        return;

    // The source stays until stop has ended this thread.
    juce::AudioBuffer<float> scratch (2, readStep);
    while (! threadShouldExit() && playing.load())
    {
        // A full step of free space is required first, so fillFifo can always store all it makes.
        // At the end of the file the thread idles until stop.
        if (s->endOfFile.load() || s->fifo.getFreeSpace() < readStep)
        {
            wait (s->endOfFile.load() ? 50 : 10);
            continue;
        }
        fillFifo (*s, scratch);
    }
}

// Up to readStep output frames by linear interpolation, read from the file
// in windows of cacheFrames.
void TakePlayer::fillFifo (Source& s, juce::AudioBuffer<float>& scratch)
{
    const int fileChannels = juce::jmin (2, (int) s.reader->numChannels);
    int filled = 0;
    for (; filled < readStep; ++filled)
    {
        const auto f = (int64_t) s.readPos;
        if (f >= s.length)
            break;

        // Interpolation needs frame f and the next one, so the window moves early: from start 0,
        // frame 8191 still fits, and 8192 loads a new window beginning there.
        if (f < s.cacheStart || f + 1 >= s.cacheStart + s.cacheLength)
        {
            s.cacheStart = f;
            s.cacheLength = (int) juce::jmin<int64_t> (s.length - f, cacheFrames);
            float* channels[2] = { s.cache.getWritePointer (0), s.cache.getWritePointer (1) };
            if (! s.reader->read (channels, fileChannels, f, s.cacheLength))
                s.cache.clear();
        }

        const int d = (int) (f - s.cacheStart);
        // The file's last frame has no successor and is interpolated with itself.
        const int e = juce::jmin (s.cacheLength - 1, d + 1);
        const auto t = (float) (s.readPos - (double) f);
        for (int c = 0; c < 2; ++c)
        {
            // A mono file feeds both sides; channels past the second are not read.
            const float* in = s.cache.getReadPointer (juce::jmin (c, fileChannels - 1));
            scratch.setSample (c, filled, in[d] + (in[e] - in[d]) * t);
        }
        s.readPos += s.ratio;
    }

    int start1, size1, start2, size2;
    s.fifo.prepareToWrite (filled, start1, size1, start2, size2);
    for (int c = 0; c < 2; ++c)
    {
        s.fifoStorage.copyFrom (c, start1, scratch, c, 0, size1);
        if (size2 > 0)
            s.fifoStorage.copyFrom (c, start2, scratch, c, size1, size2);
    }
    // Makes the frames visible to mixInto, so it comes after the copying and before endOfFile is
    // set.
    s.fifo.finishedWrite (size1 + size2);

    if (filled < readStep)
        s.endOfFile = true;
}

//==============================================================================
void TakePlayer::mixInto (juce::AudioBuffer<float>& buffer) noexcept
{
    if (! playing.load() && gain.load (std::memory_order_relaxed) <= 0.0f)
        return;
    if (! sourceLock.tryEnter())
        return;

    auto* s = source.get();
    if (s == nullptr)
    {
        gain.store (0.0f, std::memory_order_relaxed);
        sourceLock.exit();
        return;
    }

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    const double deviceRate = s->fileRate / s->ratio;
    // One-pole ramp with a 5 ms time constant: at 48 kHz the gain covers about 0.0042 of the
    // remaining distance per sample.
    const auto step = (float) (1.0 - std::exp (-1.0 / (deviceRate * 0.005)));
    const int available = juce::jmin (s->fifo.getNumReady(), numSamples);
    const bool wanted = playing.load();
    const bool atEnd = s->endOfFile.load();

    int start1, size1, start2, size2;
    s->fifo.prepareToRead (available, start1, size1, start2, size2);

    float g = gain.load (std::memory_order_relaxed);
    for (int i = 0; i < numSamples; ++i)
    {
        // A FIFO that runs dry before the end of the file keeps the target at 1; only a stop or
        // the real end fades out.
        const float target = wanted && ! (i >= available && atEnd) ? 1.0f : 0.0f;
        g += (target - g) * step;
        if (i >= available)
            continue;

        const int at = i < size1 ? start1 + i : start2 + (i - size1);
        // Device channels beyond the second repeat the right side.
        for (int ch = 0; ch < numChannels; ++ch)
            buffer.addSample (ch, i, s->fifoStorage.getSample (juce::jmin (ch, 1), at) * g);
    }

    s->fifo.finishedRead (available);
    s->framesPlayed += available;
    // Output frames are turned back into file frames: 48000 × 0.91875 = 44100, one second of a
    // 44.1 kHz file.
    positionSeconds = ((double) s->framesPlayed * s->ratio + s->startOffset) / s->fileRate;

    // The FIFO is asked again because the reading thread may have added its last frames after
    // available was taken.
    if (available < numSamples && atEnd && s->fifo.getNumReady() == 0)
    {
        finished = true;
        if (g < 0.0001f)
            g = 0.0f;
    }
    // The ramp only approaches 0, so it is snapped there to let the early return above take
    // effect.
    if (! wanted && g < 0.0001f)
        g = 0.0f;
    gain.store (g, std::memory_order_relaxed);

    sourceLock.exit();
}
