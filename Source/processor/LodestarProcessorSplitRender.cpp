/*
 * Renders further instances of the processor beside this one: a split child for the upper keys,
 * and a row of layers. renderSplit divides the block's MIDI between parent and child, copies the
 * shared controls across and runs the child's processBlock. renderLayers runs each layer on its
 * own MIDI and adds the results into two sums. Both use buffers sized during preparation, pass
 * panic and restrike requests down as flags, and report through splitRendered and layersRendered
 * whether there is sound to mix.
 */
#include "processor/LodestarProcessor.h"

#include <cmath>

namespace
{
bool isNoteEvent (const juce::MidiMessage& m) noexcept
{
    // Polyphonic aftertouch belongs to one key, so it is routed along with that key's note.
    return m.isNoteOnOrOff() || m.isAftertouch();
}

bool endsNote (const juce::MidiMessage& m) noexcept
{
    // The argument makes a note-on with velocity 0 count as a note-off.
    return m.isNoteOff (true);
}

// Controllers whose state both sides of the split keyboard share.
bool reachesBothSides (const juce::MidiMessage& m) noexcept
{
    if (m.isPitchWheel() || m.isChannelPressure())
        return true;
    if (! m.isController())
        return false;
    const int cc = m.getControllerNumber();
    // Modulation, sustain pedal and controller 74, then all sound off and all notes off.
    return cc == 1 || cc == 64 || cc == 74 || cc == 120 || cc == 123;
}

bool clearsAllNotes (const juce::MidiMessage& m) noexcept
{
    return m.isController() && (m.getControllerNumber() == 120 || m.getControllerNumber() == 123);
}

// Releases that must reach a layer even when its block is put off.
bool isRelease (const juce::MidiMessage& m) noexcept
{
    if (m.isNoteOff (true))
        return true;
    if (m.isController())
    {
        const int cc = m.getControllerNumber();
        // A pedal value below 64 means the pedal is up, so only that half counts as a release.
        return (cc == 64 && m.getControllerValue() < 64) || cc == 120 || cc == 123;
    }
    // 8192 is the wheel's centre; any other position is a bend, not a release.
    return m.isPitchWheel() && m.getPitchWheelValue() == 8192;
}

void storeRaw (std::atomic<float>* target, const std::atomic<float>* source) noexcept
{
    // A parameter missing on either side leaves the target as it was.
    if (target != nullptr && source != nullptr)
        target->store (source->load());
}

juce::AudioBuffer<float> stereoView (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    // Refers to the buffer's own channels; a view of two channels allocates nothing.
    return juce::AudioBuffer<float> (buffer.getArrayOfWritePointers(), 2, numSamples);
}
} // namespace

LodestarProcessor::ChildControls::ChildControls (juce::AudioProcessorValueTreeState& tree)
    : hold (tree.getRawParameterValue ("hold")),
      tempo (tree.getRawParameterValue ("tempo"))
{
    // The array counts from 0 and the ids from 1, so index 0 is "macro1".
    for (int i = 0; i < 8; ++i)
        macros[(size_t) i] = tree.getRawParameterValue ("macro" + juce::String (i + 1));
}

float LodestarProcessor::softClip (float x) noexcept
{
    // Up to 0.8 the signal passes unchanged; above that it bends towards 1, so 1.0 comes out as
    // about 0.952. The factors 0.2 and 5 multiply to a slope of 1 at the joint, which avoids a
    // kink there.
    const float a = std::abs (x);
    if (a <= 0.8f)
        return x;
    return std::copysign (0.8f + 0.2f * std::tanh ((a - 0.8f) * 5.0f), x);
}

int64_t LodestarProcessor::soundIdentity() const noexcept
{
    // Packs both counters into one number, so a restore or an applied preset changes it. The
    // unsigned cast keeps the lower half from disturbing the upper.
    return ((int64_t) history.restoreCount() << 32) + (int64_t) (uint32_t) presets.applyCount.load();
}

//==============================================================================
void LodestarProcessor::renderSplit (juce::MidiBuffer& midi, int numSamples, bool panic, bool keepHolds)
{
    // Stays false on the early return below, so a missing child or a buffer too small for the
    // block adds no sound.
    splitRendered = false;
    auto* child = splitChildForAudio.load (std::memory_order_acquire);
    if (child == nullptr || splitRender.getNumChannels() < 2 || splitRender.getNumSamples() < numSamples)
        return;

    // Decides only where new notes go. Notes already on the child still end there when the split
    // is paused or switched off.
    const bool splitActive = splitOn.load() && ! splitPaused.load() && ! demoPlayer.isPlaying();
    const int lowestSplitKey = splitKey.load();
    splitMidi.clear();
    keepMidi.clear();
    bool routed = false;

    for (const auto metadata : midi)
    {
        const auto m = metadata.getMessage();
        const int position = metadata.samplePosition;

        if (isNoteEvent (m))
        {
            const int code = keyCode (m);
            bool remote = false;
            // Keys listed as remote stay with the parent, whatever their pitch.
            for (int i = 0; i < remoteKeyCount && ! remote; ++i)
                remote = remoteKeys[(size_t) i] == code;

            bool toChild = false;
            if (! remote)
            {
                // Counts the notes per key that were sent to the child. With the split at 60, key
                // 64 raises its count to 1; if the split then moves to 72, the note-off still
                // finds the 1 and follows the note to the child.
                auto& count = splitCounts[(size_t) (m.getNoteNumber() & 0x7f)];
                if (m.isNoteOn (false))
                {
                    toChild = splitActive && m.getNoteNumber() >= lowestSplitKey;
                    if (toChild && count < 255)
                        ++count;
                }
                else if (count > 0)
                {
                    // The note started on the child, so it ends there too.
                    toChild = true;
                    // Aftertouch goes to the child as well but leaves the count alone.
                    if (endsNote (m))
                        --count;
                }
            }

            if (toChild)
            {
                splitMidi.addEvent (m, position);
                routed = true;
            }
            else
            {
                keepMidi.addEvent (m, position);
            }
            continue;
        }

        if (reachesBothSides (m))
        {
            splitMidi.addEvent (m, position);
            keepMidi.addEvent (m, position);
            // These messages end the child's notes, so no later note-off has to follow them there.
            if (clearsAllNotes (m))
                splitCounts.fill (0);
            continue;
        }

        keepMidi.addEvent (m, position);
    }

    // If nothing went to the child, keepMidi equals midi and the copy can be spared.
    if (routed)
    {
        midi.clear();
        midi.addEvents (keepMidi, 0, -1, 0);
    }

    if (panic)
    {
        // Set before the request, so that the child already finds it when it handles the panic.
        child->keepHoldsOnPanic = keepHolds;
        child->panicRequest = true;
        splitCounts.fill (0);
    }

    if (splitRestrikeRequest.exchange (false))
        child->restrikeRequest = true;

    // Before processBlock, so the child renders this block with the current hold, tempo and
    // macros.
    syncSplitControls (*child);

    child->setPlayHead (childrenFollowClock ? &splitClock : getPlayHead());
    child->setNonRealtime (isNonRealtime());
    child->synth.workers.extraLoad = juce::jlimit (0.0, 1.0, loadMeasurer.getLoadAsProportion());
    child->parentRecorder = recorderForAudio.load();

    auto view = stereoView (splitRender, numSamples);
    child->processBlock (view, splitMidi);

    // The child's output is left out only when it has no MIDI and is asleep; tails keep sounding
    // after the last event.
    splitRendered = ! splitMidi.isEmpty() || ! child->asleep.load();
}

void LodestarProcessor::syncSplitControls (LodestarProcessor& child)
{
    storeRaw (child.childControls.hold, childControls.hold);
    storeRaw (child.childControls.tempo, childControls.tempo);

    // Either a different sound identity or a new restore count means that the macros jumped
    // without being turned.
    const int64_t identity = soundIdentity();
    const int restores = restoreCounter.load();
    const bool changed = identity != splitIdentity || restores != splitRestoreSeen;
    splitIdentity = identity;
    splitRestoreSeen = restores;

    // Only a macro turned on this sound moves the split sound's macro; a new
    // sound, an undo or a restored state leaves the split sound's own values.
    for (size_t i = 0; i < splitMacroLast.size(); ++i)
    {
        const auto* source = childControls.macros[i];
        if (source == nullptr)
            continue;

        const float value = source->load();
        const float last = splitMacroLast[i];
        const bool moved = std::isnan (value) || value != last;
        // A negative last value means there is nothing to compare with yet. For example, turning a
        // macro from 0.3 to 0.5 stores 0.5 in the child, while a new sound that brings 0.8 leaves
        // the child alone.
        if (! changed && last >= 0.0f && moved && child.childControls.macros[i] != nullptr)
            child.childControls.macros[i]->store (value);
        // Updated even when nothing was copied, so the next block compares with the new sound's
        // value and does not mistake it for a turn.
        splitMacroLast[i] = value;
    }
}

//==============================================================================
void LodestarProcessor::renderLayers (int numSamples, bool panic, bool keepHolds)
{
    layersRendered = false;
    someLayerOff = false;

    // Too little room for the block skips the layers, and their MIDI is dropped so that it cannot
    // pile up.
    if (layerRender.getNumChannels() < 2 || layerRender.getNumSamples() < numSamples
        || layerSumAll.getNumChannels() < 2 || layerSumAll.getNumSamples() < numSamples
        || layerSumHeard.getNumChannels() < 2 || layerSumHeard.getNumSamples() < numSamples
        || bandMix.getNumChannels() < 2 || bandMix.getNumSamples() < numSamples)
    {
        for (auto& buffer : layerMidi)
            buffer.clear();
        return;
    }

    if (! layerLock.tryEnter())
    {
        // The link is adding or removing a layer. The block's layer MIDI waits
        // for the next block, so no note-off or pedal release is lost; when it
        // has grown near its reserve only the releases are kept.
        for (auto& buffer : layerMidi)
        {
            if (buffer.isEmpty())
                continue;
            // Half the reserve is the limit, which leaves room for the events of the coming block.
            const bool onlyReleases = buffer.data.size() >= midiBufferBytes / 2;
            layerKeepScratch.clear();
            // The kept events move to sample 0, since their old positions belong to the block that
            // has passed.
            for (const auto metadata : buffer)
                if (const auto m = metadata.getMessage(); ! onlyReleases || isRelease (m))
                    layerKeepScratch.addEvent (m, 0);
            // Swapping exchanges the storage of the two buffers, so the kept events need not be
            // copied back.
            buffer.swapWith (layerKeepScratch);
        }
        return;
    }

    // Taken only once the lock is held, so a block that is put off leaves the request standing.
    const bool restrike = layersRestrikeRequest.exchange (false);
    const float tempo = childControls.tempo != nullptr ? childControls.tempo->load() : 120.0f;
    auto* playHead = childrenFollowClock ? &splitClock : getPlayHead();
    const double load = juce::jlimit (0.0, 1.0, loadMeasurer.getLoadAsProportion());
    auto* recorder = recorderForAudio.load();
    bool first = true;

    for (int k = 0; k < numLayers; ++k)
    {
        auto& layerEvents = layerMidi[(size_t) k];
        auto* child = layers[(size_t) k].get();
        // A block size of 0 or less marks a layer that has not been prepared; its events are
        // discarded.
        if (child == nullptr || child->blockSize <= 0)
        {
            layerEvents.clear();
            continue;
        }

        if (layerNotesOff[(size_t) k].exchange (false))
        {
            // The layer's player has left: nothing of theirs may keep sounding.
            for (int channel = 1; channel <= 16; ++channel)
                layerEvents.addEvent (juce::MidiMessage::controllerEvent (channel, 123, 0), 0);
            layerEvents.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 0);
            layerEvents.addEvent (juce::MidiMessage::pitchWheel (1, 8192), 0);
            child->allNotesOffRequest = true;
        }

        if (panic)
        {
            child->keepHoldsOnPanic = keepHolds;
            child->panicRequest = true;
        }
        if (restrike)
            child->restrikeRequest = true;

        if (child->childControls.tempo != nullptr)
            child->childControls.tempo->store (tempo);
        child->setPlayHead (playHead);
        child->setNonRealtime (isNonRealtime());
        child->synth.workers.extraLoad = load;
        child->parentRecorder = recorder;
        child->parentRecorderSource = k + 2;

        // All layers share this one render buffer, so each result has to be added to the sums
        // before the next layer runs.
        auto view = stereoView (layerRender, numSamples);
        child->processBlock (view, layerEvents);
        // Read after processBlock and before the clear, so it reflects what the layer left in the
        // buffer.
        const bool hadEvents = ! layerEvents.isEmpty();
        layerEvents.clear();

        if (! hadEvents && child->asleep.load())
            continue;

        // The sums are cleared only when a first layer sounds. While layersRendered is false they
        // may hold an older block.
        if (first)
        {
            layerSumAll.clear (0, numSamples);
            layerSumHeard.clear (0, numSamples);
            first = false;
        }
        layersRendered = true;

        const float gain = layerLevels[(size_t) k].load();
        // A layer switched off is still rendered and added to layerSumAll. With levels 0.5 and 1.0
        // and the second one off, that sum is half the first plus the second, and layerSumHeard is
        // half the first alone.
        const bool heard = layerSwitches[(size_t) k].load();
        someLayerOff = someLayerOff || ! heard;

        for (int channel = 0; channel < 2; ++channel)
        {
            layerSumAll.addFrom (channel, 0, layerRender, channel, 0, numSamples, gain);
            if (heard)
                layerSumHeard.addFrom (channel, 0, layerRender, channel, 0, numSamples, gain);
        }
    }

    // tryEnter has no guard object, so each path after it must reach this line; a return inside
    // the loop would keep the lock.
    layerLock.exit();
}

juce::MidiBuffer LodestarProcessor::reservedMidi()
{
    juce::MidiBuffer buffer;
    // Reserving at creation lets events be added later without an allocation, up to
    // midiBufferBytes.
    buffer.ensureSize (midiBufferBytes);
    return buffer;
}
