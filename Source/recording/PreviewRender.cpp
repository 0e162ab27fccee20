/*
 * Plays a short fixed phrase through a processor block by block and returns the sound as a trimmed
 * buffer. The phrase is kept in beats and turned into sample positions as each block's MIDI is
 * built. The processor has to be prepared first, with the same kind, because that step sets the
 * rate and block size the renderer assumes and may switch on the arpeggiator. Rendering then ends
 * on a stop request, on enough silence after the phrase, or when the buffer is full.
 */
#include "recording/PreviewRender.h"

#include <algorithm>

#include "processor/LodestarProcessor.h"
#include "recording/MomentAnalysis.h"

namespace
{
std::vector<PreviewNote> melody()
{
    return { { 0.0, 0.5, 69 }, { 0.5, 0.5, 72 }, { 1.0, 1.0, 76 }, { 2.0, 0.5, 74 },
             { 2.5, 0.5, 72 }, { 3.0, 0.5, 71 }, { 3.5, 0.5, 67 }, { 4.0, 2.0, 69 } };
}

std::vector<PreviewNote> arpChords()
{
    constexpr int chords[4][4] = { { 45, 57, 60, 64 }, { 41, 57, 60, 65 }, { 48, 55, 60, 64 }, { 43, 55, 59, 62 } };
    std::vector<PreviewNote> notes;
    // Chords start 2 beats apart and last 1.92, so the note-offs come 0.08 beat, 1920 samples,
    // before the next chord. Notes shared by two chords, such as 57, are thus released before they
    // are struck again.
    for (int i = 0; i < 4; ++i)
        for (int note : chords[i])
            notes.push_back ({ 2.0 * i, 1.92, note });
    return notes;
}

std::vector<PreviewNote> twoChords()
{
    return { { 0.0, 3.9, 57 }, { 0.0, 3.9, 60 }, { 0.0, 3.9, 64 },
             { 4.0, 3.9, 53 }, { 4.0, 3.9, 57 }, { 4.0, 3.9, 60 } };
}

// The phrase's events that fall in the block [pos, pos + blockSamples).
void addBlockEvents (const std::vector<PreviewNote>& phrase, int transpose, int pos, juce::MidiBuffer& midi)
{
    for (const auto& note : phrase)
    {
        // Note-on and note-off use the same limited number, so a note held at 0 or 127 is still
        // released.
        const int n = juce::jlimit (0, 127, note.note + transpose);
        const auto on = (int) (note.start * Preview::samplesPerBeat);
        const auto off = (int) ((note.start + note.length) * Preview::samplesPerBeat);
        // The half-open range puts an event in exactly one block. A note at beat 0.5 falls on
        // sample 12000, which is offset 224 in the block starting at 11776.
        if (on >= pos && on < pos + Preview::blockSamples)
            midi.addEvent (juce::MidiMessage::noteOn (1, n, Preview::velocity), on - pos);
        if (off >= pos && off < pos + Preview::blockSamples)
            midi.addEvent (juce::MidiMessage::noteOff (1, n, (juce::uint8) 0), off - pos);
    }
}
} // namespace

std::vector<PreviewNote> previewPhrase (const juce::String& kind)
{
    if (kind == "melody")
        return melody();
    if (kind == "arp")
        return arpChords();
    return twoChords();
}

void preparePreviewProcessor (LodestarProcessor& processor, const juce::MemoryBlock& state, const juce::String& kind)
{
    processor.isChild = true;
    processor.setNonRealtime (true);
    processor.prepareToPlay (Preview::sampleRate, Preview::blockSamples);
    processor.setPlayConfigDetails (0, 2, Preview::sampleRate, Preview::blockSamples);

    // The shared settings belong to the user's own instances: nothing here is saved.
    processor.setMulticore (false, false);
    processor.setEco (false, false);
    processor.setPolyphony (Preview::polyphony, false);

    // The state goes in after the rate and block size are set, and before the arpeggiator is
    // looked at below, since loading it afterwards could undo that choice.
    processor.setStateInformation (state.getData(), (int) state.getSize());

    if (kind == "arp")
    {
        auto* seq = processor.parameters.getParameter (Params::Id::seqOn);
        auto* arp = processor.parameters.getParameter (Params::Id::arpOn);
        // A missing sequencer parameter counts as off. The values are normalised, so 0.5 is the
        // middle between off and on.
        if (arp != nullptr && (seq == nullptr || seq->getValue() < 0.5f))
            arp->setValueNotifyingHost (arp->convertTo0to1 (1.0f));
    }
}

juce::AudioBuffer<float> renderPreview (LodestarProcessor& processor, const juce::String& kind, int transpose,
                                        std::function<bool()> shouldStop)
{
    const auto phrase = previewPhrase (kind);
    transpose = juce::jlimit (-127, 127, transpose); // the same notes, and no overflow
    double lastEnd = 0.0;
    for (const auto& note : phrase)
        lastEnd = std::max (lastEnd, (note.start + note.length) * Preview::samplesPerBeat);

    // The melody ends at beat 6, sample 144000, so with the tail its buffer holds 288000 samples,
    // or 6 s.
    const auto capacity = (int) (lastEnd + Preview::tailSamples);
    juce::AudioBuffer<float> out (2, capacity);
    juce::AudioBuffer<float> block (2, Preview::blockSamples);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);
    int silent = 0;
    int rendered = 0;

    for (int pos = 0; pos < capacity; pos += Preview::blockSamples)
    {
        if (shouldStop && shouldStop())
            return {};

        midi.clear();
        addBlockEvents (phrase, transpose, pos, midi);
        block.clear();
        processor.processBlock (block, midi);

        // The processor gets a full block even at the end, but just the part that fits is copied.
        const int count = std::min (Preview::blockSamples, capacity - pos);
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, pos, block, c, 0, count);
        rendered = pos + count;

        // Silence is counted in whole blocks and a louder block resets it: 56 quiet blocks are
        // 14336 samples, the 57th makes 14592 and passes the limit. Quiet blocks before the
        // phrase's end count too, so a sound that has already died away can stop soon after it.
        silent = block.getMagnitude (0, count) > 0.001f ? 0 : silent + count;
        if (pos > lastEnd && silent > Preview::silenceSamples)
            break;
    }

    // Keeps the rendered samples and cuts off the rest of the buffer, which was never written.
    out.setSize (2, rendered, true);
    return trimMomentAudio (out, Preview::sampleRate, 60.0, nullptr, 36.0f);
}
