#include "recording/MomentBuffer.h"

#include <algorithm>
#include <limits>

namespace
{
using SampleRef = std::atomic_ref<std::int16_t>;
static_assert (SampleRef::is_always_lock_free);

void storeFrame (MomentFrame& slot, const MomentFrame& frame) noexcept
{
    for (size_t i = 0; i < slot.values.size(); ++i)
        SampleRef (slot.values[i]).store (frame.values[i], std::memory_order_relaxed);
}

MomentFrame loadFrame (MomentFrame& slot) noexcept
{
    MomentFrame frame;
    for (size_t i = 0; i < slot.values.size(); ++i)
        frame.values[i] = SampleRef (slot.values[i]).load (std::memory_order_relaxed);
    return frame;
}

int framesEvery10ms (double sampleRate) noexcept
{
    const auto samples = (int) (sampleRate / 100.0);
    return samples < 2 ? 1 : samples;
}
}

MomentBuffer::Ring::Ring (double rate)
    : sampleRate (rate),
      capacity ((int) (rate * heldSeconds)),
      samplesPerFrame (framesEvery10ms (rate)),
      numFrames (capacity / samplesPerFrame + 1),
      audio (std::make_unique<std::int16_t[]> (2 * (size_t) capacity)),
      frames (std::make_unique<MomentFrame[]> ((size_t) numFrames))
{
}

MomentBuffer::~MomentBuffer() = default;

bool MomentBuffer::holdsRate (double sampleRate) noexcept
{
    const auto positions = sampleRate * heldSeconds;
    return sampleRate > 0.0 && positions >= 1.0 && positions < (double) std::numeric_limits<int>::max();
}

void MomentBuffer::prepare (double sampleRate)
{
    if (! holdsRate (sampleRate))
        return;

    {
        const juce::ScopedLock sl (lock);
        if (current != nullptr && current->sampleRate == sampleRate)
            return;
    }

    // The large allocation, and freeing the old rings below, happen outside
    // the lock so that a read is not held up by them.
    auto fresh = std::make_unique<Ring> (sampleRate);
    std::unique_ptr<Ring> stale[2];

    {
        const juce::ScopedLock sl (lock);
        if (current != nullptr && current->sampleRate == sampleRate)
            return;

        stale[0] = std::move (retired);
        stale[1] = std::move (current);
        current = std::move (fresh);
        published.store (current.get());

        // A writer checks the published ring again after announcing its own,
        // so from here on only the ring that ringInUse names can still be
        // written; it stays retired until a later prepare or the destructor.
        const auto* inUse = ringInUse.load();
        for (auto& ring : stale)
            if (ring != nullptr && ring.get() == inUse)
                retired = std::move (ring);
    }

    // Readers take the published ring under the lock, so none reaches these.
}

void MomentBuffer::write (const juce::AudioBuffer<float>& block, const MomentFrame& frame, bool mute) noexcept
{
    auto* ring = published.load();
    if (ring == nullptr || block.getNumChannels() < 2)
    {
        ringInUse.store (nullptr);
        return;
    }

    // Between the load and the announcement a prepare may have replaced the
    // ring and, seeing no announcement, freed it. Only a ring that is still
    // published after it was announced is safe to touch. A replaced ring
    // means a new rate whose history starts silent, so skipping this one
    // block loses nothing and keeps the audio thread from ever waiting.
    ringInUse.store (ring);
    if (published.load() == ring)
        writeBlock (*ring, block, frame, mute);

    ringInUse.store (nullptr);
}

void MomentBuffer::writeBlock (Ring& ring, const juce::AudioBuffer<float>& block, const MomentFrame& frame, bool mute) noexcept
{
    const auto numSamples = block.getNumSamples();
    const auto* left = block.getReadPointer (0);
    const auto* right = block.getReadPointer (1);
    auto* audio = ring.audio.get();

    // Where p stands within its 10 ms slot is counted along, so the loop
    // divides only once per block.
    auto p = ring.writePos.load (std::memory_order_relaxed);
    auto frameIndex = p / ring.samplesPerFrame;
    auto slotOffset = p - frameIndex * ring.samplesPerFrame;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto l = mute ? std::int16_t { 0 } : MomentFrame::toValue (left[i]);
        const auto r = mute ? std::int16_t { 0 } : MomentFrame::toValue (right[i]);
        SampleRef (audio[2 * (size_t) p]).store (l, std::memory_order_relaxed);
        SampleRef (audio[2 * (size_t) p + 1]).store (r, std::memory_order_relaxed);

        if (slotOffset == 0)
            storeFrame (ring.frames[(size_t) frameIndex], frame);

        if (++p == ring.capacity)
        {
            p = 0;
            frameIndex = 0;
            slotOffset = 0;
        }
        else if (++slotOffset == ring.samplesPerFrame)
        {
            slotOffset = 0;
            ++frameIndex;
        }
    }

    // A reader loads filled before writePos: it never sees more held samples
    // than the position it starts from has behind it.
    const auto filled = std::min ((std::int64_t) ring.filled.load (std::memory_order_relaxed) + numSamples,
                                  (std::int64_t) ring.capacity);
    ring.writePos.store (p, std::memory_order_release);
    ring.filled.store ((int) filled, std::memory_order_release);
}

juce::AudioBuffer<float> MomentBuffer::read (double& sampleRate, std::vector<MomentFrame>* frames) const
{
    const juce::ScopedLock sl (lock);
    auto* ring = published.load();
    if (ring == nullptr)
        return {};

    sampleRate = ring->sampleRate;
    const auto n = ring->filled.load (std::memory_order_acquire);
    const auto end = ring->writePos.load (std::memory_order_acquire);

    juce::AudioBuffer<float> out (2, n);
    auto* left = out.getWritePointer (0);
    auto* right = out.getWritePointer (1);
    auto* audio = ring->audio.get();

    if (frames != nullptr)
    {
        frames->clear();
        frames->reserve ((size_t) (n / ring->samplesPerFrame + 1));
    }

    auto b = (int) (((std::int64_t) ring->capacity + end - n) % ring->capacity);
    for (int i = 0, slotOffset = 0; i < n; ++i)
    {
        left[i] = MomentFrame::toQuantity (SampleRef (audio[2 * (size_t) b]).load (std::memory_order_relaxed));
        right[i] = MomentFrame::toQuantity (SampleRef (audio[2 * (size_t) b + 1]).load (std::memory_order_relaxed));

        if (frames != nullptr && slotOffset == 0)
            frames->push_back (loadFrame (ring->frames[(size_t) (b / ring->samplesPerFrame)]));

        if (++slotOffset == ring->samplesPerFrame)
            slotOffset = 0;
        if (++b == ring->capacity)
            b = 0;
    }

    return out;
}
