#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "recording/MomentFrame.h"

// The last 120 seconds of the processor's stereo output as 16-bit samples,
// with one MomentFrame per 10 ms beside them, so that a moment can be kept
// after it was played. The audio thread writes every block without locks or
// allocation; message-side callers prepare and read.
class MomentBuffer
{
public:
    static constexpr double heldSeconds = 120.0;

    MomentBuffer() = default;
    ~MomentBuffer(); // only once the audio thread no longer writes

    // Any thread but the audio thread. Gives the buffer a silent ring for this
    // rate; a repeat at the rate in use keeps the history, a new rate starts
    // afresh. A rate whose 120 s come to less than one sample or to more
    // positions than an int holds leaves the buffer as it was, like a rate
    // of 0 or below.
    void prepare (double sampleRate);

    // Audio thread, once per block. Appends the first two channels (silence
    // when mute is set) and stores frame in every 10 ms slot the block
    // begins. Blocks with fewer than two channels are not kept.
    void write (const juce::AudioBuffer<float>& block, const MomentFrame& frame, bool mute) noexcept;

    // Message side. The whole held audio, oldest first, as two channels of
    // floats, and (when frames is given) the frames of that span, one per
    // 10 ms slot. Before the first prepare it returns a buffer with no
    // channels and leaves sampleRate as it was.
    juce::AudioBuffer<float> read (double& sampleRate, std::vector<MomentFrame>* frames = nullptr) const;

    // Whether a prepare has given the buffer its ring yet.
    bool hasRing() const noexcept { return published.load() != nullptr; }

    MomentBuffer (const MomentBuffer&) = delete;
    MomentBuffer& operator= (const MomentBuffer&) = delete;

private:
    // One allocation for one sample rate.
    struct Ring
    {
        explicit Ring (double rate);

        const double sampleRate;
        const int capacity;        // stereo frames: 120 s worth
        const int samplesPerFrame; // a frame slot every 10 ms
        const int numFrames;       // capacity / samplesPerFrame + 1

        // Interleaved left and right. Samples and frames are touched through
        // relaxed atomic references: a read overlaps the writer by design.
        std::unique_ptr<std::int16_t[]> audio;
        std::unique_ptr<MomentFrame[]> frames;

        std::atomic<int> writePos { 0 }; // next position to write
        std::atomic<int> filled { 0 };   // positions that hold audio
    };

    static bool holdsRate (double sampleRate) noexcept;
    static void writeBlock (Ring&, const juce::AudioBuffer<float>&, const MomentFrame&, bool mute) noexcept;

    mutable juce::CriticalSection lock; // current, retired and published; never the audio thread's
    std::unique_ptr<Ring> current;
    std::unique_ptr<Ring> retired; // replaced while the audio thread was writing it
    std::atomic<Ring*> published { nullptr };
    std::atomic<Ring*> ringInUse { nullptr };
};
