// Takes: starting and stopping, the audio-thread hooks, the timer, and the
// sounds kept with a take.

#include "recording/SessionRecorder.h"

#include "processor/LodestarProcessor.h"

#include <cmath>
#include <thread>

namespace
{
// The mask drops the channel, so 0x93 is tested as 0x90. Program changes (0xc0) and system
// messages (0xf0) are refused.
bool isIncomingKind (const uint8_t* data) noexcept
{
    const int status = data[0] & 0xf0;
    if (status == 0x80 || status == 0x90 || status == 0xa0 || status == 0xd0 || status == 0xe0)
        return true;
    return status == 0xb0 && (data[1] == 1 || data[1] == 74 || data[1] == 64);
}

// Controllers 120 (all sound off) and 123 (all notes off) are kept with the notes because they end
// notes without a note-off.
bool isPlayedKind (const uint8_t* data) noexcept
{
    const int status = data[0] & 0xf0;
    if (status == 0x80 || status == 0x90)
        return true;
    return status == 0xb0 && (data[1] == 123 || data[1] == 120);
}

// One event into a single-producer FIFO; a full FIFO drops it.
void pushEvent (juce::AbstractFifo& fifo, std::vector<SessionEvent>& slots, int64_t time,
                const juce::MidiMessageMetadata& event, int source) noexcept
{
    int start1, size1, start2, size2;
    fifo.prepareToWrite (1, start1, size1, start2, size2);
    if (size1 + size2 < 1)
        return;

    // The free slot may lie in either region the FIFO hands out, depending on where it wraps.
    auto& slot = slots[(size_t) (size1 > 0 ? start1 : start2)];
    slot.sampleTime = time;
    // Slots are reused, so old bytes are cleared: a two-byte message leaves the third at 0. The
    // loop relies on the callers having checked for at most three bytes, the size of the array.
    slot.bytes = {};
    for (int i = 0; i < event.numBytes; ++i)
        slot.bytes[(size_t) i] = event.data[i];
    slot.length = (uint8_t) event.numBytes;
    slot.source = (uint8_t) source;
    fifo.finishedWrite (1);
}

void drainInto (juce::AbstractFifo& fifo, const std::vector<SessionEvent>& slots, std::vector<SessionEvent>& out)
{
    // Takes what is ready at this moment; events pushed meanwhile wait for the next drain. The
    // second loop reads the part that wrapped to the start of the slots. finishedRead comes last,
    // since it lets the writer reuse the slots just copied.
    const int ready = fifo.getNumReady();
    int start1, size1, start2, size2;
    fifo.prepareToRead (ready, start1, size1, start2, size2);
    for (int i = 0; i < size1; ++i)
        out.push_back (slots[(size_t) (start1 + i)]);
    for (int i = 0; i < size2; ++i)
        out.push_back (slots[(size_t) (start2 + i)]);
    fifo.finishedRead (size1 + size2);
}
} // namespace

//==============================================================================
SessionRecorder::SessionRecorder (LodestarProcessor& owner)
    : processor (owner)
{
    incomingFifo.reset();
    playedFifo.reset();
    audioThread.startThread();
    isStandalone = processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;

    removeLeftovers (false);

    juce::String waiting;
    {
        const std::lock_guard<std::mutex> lock (recoveredTakeMutex());
        // Swapping under the mutex takes the path and leaves an empty one, so no second recorder
        // tries to recover the same take.
        std::swap (waiting, recoveredTakePath());
    }
    if (waiting.isNotEmpty() && juce::File::isAbsolutePath (waiting))
        if (const juce::File wav (waiting); wav.existsAsFile())
            recoverTake (wav);
}

SessionRecorder::~SessionRecorder()
{
    // A running take ends here, but it is not stopped as a finished take is:
    // it stays unsaved, so the standalone program keeps it for recovery.
    cancelExport();
    // The order matters: first new hooks are turned away, then those already inside are waited
    // for, and then the FIFOs are drained, so the last events still reach the file.
    recording = false;
    stopTimer();
    waitForHooks();
    drainFifos();

    flushEvents();
    takeStream.reset();
    waitForAudioWriter();
    audioThread.stopThread (threadStopMs);

    // A take is worth keeping when its WAV holds more than 1000 bytes and no ".saved" file lies
    // beside it. Its exports are deleted even then.
    const bool keep = isStandalone && sessionWav.existsAsFile() && sessionWav.getSize() > 1000
                      && ! takeFileFor (".saved").existsAsFile();
    if (keep)
        deleteExports();
    else
        discardTakeFiles();
    // Released last, so the take counts as in use until its files have been dealt with.
    unlockTake();
}

//==============================================================================
void SessionRecorder::startTake (const juce::String& name)
{
    if (recording.load())
        stopTake();
    // A hook that saw the last take may still be finishing its block.
    waitForHooks();
    cancelExport();

    stopTimer();
    incomingEvents.clear();
    playedEvents.clear();
    parameterMoves.clear();

    takeName = name.isNotEmpty()
                   ? name
                   : "Orvo " + processor.presets.currentPresetName().trim() + " "
                         + juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H.%M");

    stopReason.clear();
    diskTicks = 0;

    const auto& params = processor.getParameters();
    firstValues.resize ((size_t) params.size());
    for (int i = 0; i < params.size(); ++i)
        firstValues[(size_t) i] = params[i]->getValue();
    // Starting from the same values makes the first scan record just what has changed since the
    // take began.
    lastValues = firstValues;

    takeValues = processor.presets.currentValues();
    takeMacros = processor.presets.macroNames();

    takeBpm = processor.currentBpm.load();
    const double rate = processor.currentSampleRate.load();
    // The timer divides by this rate, so it must be above zero even when the processor has none
    // yet.
    takeRate = rate > 0.0 ? rate : 48000.0;

    // Resetting must not overlap a push. Recording is false and the hooks have been waited for, so
    // a hook that enters now finds nothing to record.
    incomingFifo.reset();
    playedFifo.reset();

    splitSoundJson.clear();
    splitKeyAtTake = -1;
    layerSounds.clear();
    // Sounds are captured here and again in stopTake, which picks up a split or layer that
    // appeared during the take.
    captureSplitSound();
    captureLayerSounds();

    sampleClock = 0;
    ended = false;
    recovered = false;

    startAudioWriter();
    writeTakeHeader();

    flushTicks = 0;
    // The clock, the lists and the take number are all set before recording is raised, because the
    // audio thread may start recording the moment it sees the flag.
    ++takeNumber;
    recording = true;
    startTimer (timerMs);
}

void SessionRecorder::stopTake()
{
    // The exchange lets one call through per take, and clears the flag before the waiting below
    // begins.
    if (! recording.exchange (false))
        return;

    waitForHooks();
    stopTimer();
    // One last tick by hand collects the events and parameter moves since the previous one. With
    // recording already false it returns before the limit checks, so it cannot call stopTake
    // again.
    timerCallback();

    flushEvents();
    takeStream.reset();

    waitForAudioWriter();

    captureSplitSound();
    captureLayerSounds();
    // Set last, since hasTakeAudio goes by it and the WAV must be complete by then.
    ended = true;
}

void SessionRecorder::waitForHooks() const noexcept
{
    // Works because a hook raises the counter before it reads recording. With the flag cleared
    // first, a hook either sees false or is seen here. The wait is normally a fraction of a block,
    // so it spins 20 times before it starts yielding.
    for (int spins = 0; hooksInside.load() != 0; ++spins)
        if (spins >= 20)
            std::this_thread::yield();
}

//==============================================================================
void SessionRecorder::recordMidi (const juce::MidiBuffer& midi, int numSamples) noexcept
{
    ++hooksInside;
    // Cleared first, so that a block outside a take also switches off recordGestures and
    // recordAudio, which rely on this call coming before them in the block.
    blockStarted = false;
    if (recording.load())
    {
        blockTake = takeNumber.load();
        blockStart = sampleClock.load();
        blockStarted = true;

        for (const auto event : midi)
            if (event.numBytes >= 1 && event.numBytes <= 3 && isIncomingKind (event.data))
                pushEvent (incomingFifo, incomingSlots, blockStart + event.samplePosition, event, 0);

        // Advanced after the events are stamped. With the clock at 48000 and a block of 512, an
        // event at offset 100 gets 48100 and the next block starts at 48512.
        sampleClock = blockStart + numSamples;
    }
    --hooksInside;
}

void SessionRecorder::recordGestures (const juce::MidiBuffer& midi, int source) noexcept
{
    ++hooksInside;
    // A take may be stopped and another started between recordMidi and this call. The flag would
    // then be true again, but blockStart belongs to the old clock, so the take numbers are
    // compared as well.
    if (blockStarted && recording.load() && takeNumber.load() == blockTake)
    {
        const int clamped = juce::jlimit (0, 4, source);
        for (const auto event : midi)
            if (event.numBytes >= 1 && event.numBytes <= 3 && isPlayedKind (event.data))
                pushEvent (playedFifo, playedSlots, blockStart + event.samplePosition, event, clamped);
    }
    --hooksInside;
}

void SessionRecorder::recordAudio (const juce::AudioBuffer<float>& buffer) noexcept
{
    // Only blocks the take's clock counted: the writer opens before the take
    // starts and closes after it stops, and audio outside the clock would put
    // the WAV out of step with the notes.
    if (! blockStarted || takeNumber.load() != blockTake)
        return;
    // The audio thread must not wait while the message thread swaps the writer, so it gives up
    // this block instead.
    if (! audioWriterLock.tryEnter())
        return;

    if (audioWriter != nullptr && buffer.getNumChannels() >= 2)
        if (! audioWriter->push (buffer.getReadPointer (0), buffer.getReadPointer (1), buffer.getNumSamples()))
            ++droppedBlocks;

    audioWriterLock.exit();
}

//==============================================================================
void SessionRecorder::timerCallback()
{
    drainFifos();
    scanParameters();

    if (! recording.load())
        return;

    if (++flushTicks >= flushEveryTicks)
    {
        flushTicks = 0;
        flushEvents();
    }

    // At 48000 Hz the default limit of 3600 s is reached at 172800000 samples. The length is
    // checked on each recording tick, the free space just on every hundredth.
    if ((double) sampleClock.load() / takeRate >= maxSeconds)
        stopReason = "time";
    else if (++diskTicks >= diskEveryTicks)
    {
        diskTicks = 0;
        if (sessionWav != juce::File() && sessionWav.existsAsFile())
        {
            const auto free = bytesFree ? bytesFree (sessionWav) : juce::int64 (0);
            if (free < minFreeBytes)
                stopReason = "space";
        }
    }

    // The reason is set before the stop and cleared by the next startTake, so it can still be read
    // once the take has ended.
    if (stopReason.isNotEmpty())
        stopTake();
}

void SessionRecorder::drainFifos()
{
    drainInto (incomingFifo, incomingSlots, incomingEvents);
    drainInto (playedFifo, playedSlots, playedEvents);
}

// A move carries the clock of the tick that saw it.
void SessionRecorder::scanParameters()
{
    const auto& params = processor.getParameters();
    // Without a matching list of earlier values, as before the first take, the indexes below would
    // not fit.
    if (lastValues.size() != (size_t) params.size())
        return;

    const int64_t now = sampleClock.load();
    for (int i = 0; i < params.size(); ++i)
    {
        const float value = params[i]->getValue();
        auto& last = lastValues[(size_t) i];
        // Compared exactly, without a threshold, so even the smallest change becomes a move.
        // Several changes between two ticks leave one move with the latest value.
        if (value != last || std::isnan (value) || std::isnan (last))
        {
            last = value;
            parameterMoves.push_back ({ now, (int32_t) i, value });
        }
    }
}

//==============================================================================
bool SessionRecorder::hasTakeAudio() const
{
    return ended.load() && sessionWav.existsAsFile() && sessionWav.getSize() > 1000;
}

void SessionRecorder::captureSplitSound()
{
    // The first capture wins: a split sound kept at the start is not replaced at the end. If the
    // split was off or had no child then, stopTake tries again.
    if (splitSoundJson.isNotEmpty() || ! processor.splitOn.load())
        return;
    auto* child = processor.splitChildForAudio.load();
    if (child == nullptr)
        return;

    splitKeyAtTake = processor.splitKey.load();
    splitSoundJson = child->presets.sessionPresetJson (takeName + " right", child->presets.currentValues(),
                                                       child->presets.macroNames(), {});
}

void SessionRecorder::captureLayerSounds()
{
    if (processor.isChild.load())
        return;

    for (int i = 0; i < LodestarProcessor::maxLayers(); ++i)
    {
        auto* layer = processor.ensureLayer (i, false);
        if (layer == nullptr)
            continue;

        auto player = processor.layerPlayerNames[(size_t) i];
        // Layer 0 becomes "player 2", matching the source numbers 2 to 4 of the played events.
        if (player.isEmpty())
            player = "player " + juce::String (i + 2);

        LayerSound sound { player,
                           layer->presets.sessionPresetJson (takeName + " " + player, layer->presets.currentValues(),
                                                             layer->presets.macroNames(), {}),
                           i + 2 };

        // Matched by player number, not by name. The capture at the end replaces the one from the
        // start, while a layer that has gone by then keeps its earlier sound.
        auto same = std::find_if (layerSounds.begin(), layerSounds.end(),
                                  [&] (const LayerSound& s) { return s.player == sound.player; });
        if (same != layerSounds.end())
            *same = std::move (sound);
        else
            layerSounds.push_back (std::move (sound));
    }
}
