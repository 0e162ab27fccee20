#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

// Plays a finished take back into the output. Its reading thread "Orvo take"
// streams the WAV, converted to the device rate, into a FIFO; the audio block
// mixes it in with a 5 ms gain ramp, so starting and stopping never click.
// Built with the processor, started only when listening begins.
class TakePlayer : public juce::Thread
{
public:
    static constexpr int stopTimeoutMs = 2000;
    static constexpr int fifoFrames = 262144; // one fewer usable: about 5.5 s at 48 kHz
    static constexpr int cacheFrames = 8193;
    static constexpr int readStep = 2048;

    // One loaded file. The reading thread owns readPos, the cache and
    // endOfFile; the audio thread owns framesPlayed.
    struct Source
    {
        std::unique_ptr<juce::AudioFormatReader> reader;
        juce::AbstractFifo fifo { fifoFrames };
        juce::AudioBuffer<float> fifoStorage { 2, fifoFrames };
        juce::AudioBuffer<float> cache { 2, cacheFrames };
        int64_t cacheStart = -1;
        int cacheLength = 0;
        double ratio = 1.0; // file rate / device rate
        double fileRate = 48000.0;
        double readPos = 0.0;
        double startOffset = 0.0;
        int64_t length = 0;
        int64_t framesPlayed = 0;
        std::atomic<bool> endOfFile { false };
    };

    TakePlayer();
    // Stops the player and frees what is loaded.
    ~TakePlayer() override;

    // Message thread. Stops what plays, opens the WAV and plays it from start
    // (a fraction 0..1 of its length) at the device rate. False, with nothing
    // loaded, when the file holds no audio or the rate is not above 0.
    bool play (const juce::File& file, double deviceRate, double start);

    // Any thread but the audio thread: ends the reading thread (up to 2 s)
    // and frees the file.
    void stop();

    // Audio thread, once per block, after the recorder and the moment buffer
    // have taken it. Adds the take to every channel; a busy source lock costs
    // this block. Allocates nothing, reads no file, never waits.
    void mixInto (juce::AudioBuffer<float>& buffer) noexcept;

    void run() override;

    // Guards source; the audio thread only tries it.
    juce::SpinLock sourceLock;
    std::unique_ptr<Source> source;
    // The output gain; the audio thread moves it (the message thread resets
    // it under sourceLock when a file is loaded).
    std::atomic<float> gain { 0.0f };

    // Read by the editor.
    std::atomic<bool> playing { false };
    std::atomic<bool> finished { false };
    std::atomic<double> positionSeconds { 0.0 };

    TakePlayer (const TakePlayer&) = delete;
    TakePlayer& operator= (const TakePlayer&) = delete;

private:
    void fillFifo (Source& s, juce::AudioBuffer<float>& scratch);
};
