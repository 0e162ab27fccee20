/*
 * Renders the plugin's audio block by block. Notes from the host, the page, motion, the demo
 * player and the link are gathered in one MIDI buffer, which each stage rewrites for the next:
 * MIDI map, chord memory, hold, then the sequencer or the arpeggiator. The synthesiser plays the
 * result, and effects, volume, declick and limiter follow before the split, the layers and the
 * players are mixed in. Requests from other threads arrive as atomics that are exchanged, so each
 * is consumed once. Counts taken late in a block, such as active voices and silent samples, steer
 * the sleep and load decisions of the next one.
 */
#include "processor/LodestarProcessor.h"

#include "link/Link.h"
#include "recording/SessionRecorder.h"

#include <cmath>

namespace
{
// Beats per step of the sequencer's and arpeggiator's division choices.
constexpr double divisionBeats[] = { 16.0, 8.0, 4.0, 2.0, 3.0, 1.0, 1.5, 2.0 / 3.0, 0.5, 0.75,
                                     1.0 / 3.0, 0.25, 0.375, 1.0 / 6.0, 0.125 };

// The value is cut to a whole number and limited to the table, so the default 11 gives 0.25 beats,
// and anything from 14 up gives 0.125.
double divisionAt (float value) noexcept
{
    return divisionBeats[juce::jlimit (0, 14, (int) value)];
}

// A note-on with velocity 0 is a release in MIDI: this test rejects it and isNoteOff accepts it,
// so a message never counts as both.
bool isNoteOn (const juce::MidiMessage& m) noexcept { return m.isNoteOn (false); }
bool isNoteOff (const juce::MidiMessage& m) noexcept { return m.isNoteOff (true); }
} // namespace

void LodestarProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    // The exchange reads and clears the flag in one step, so a request made while this block runs
    // is kept for the next.
    if (announceValuesRequest.exchange (false))
        announceValues();

    const int samples = buffer.getNumSamples();
    const int pieceSize = preparedBlockSize.load();
    // Before the first prepare the size is 0 and the block goes on whole, to be kept silent by the
    // prepared check further down.
    if (pieceSize > 0 && samples > pieceSize)
    {
        ++oversizedBlocks;
        lastOversizedBlock = samples;
        processPieces (buffer, midi);
        return;
    }

    // The fallback keeps the later divisions by the rate finite while no rate is set.
    const double rate = currentSampleRate.load() > 0.0 ? currentSampleRate.load() : 48000.0;
    const juce::AudioProcessLoadMeasurer::ScopedTimer loadTimer (loadMeasurer, samples);
    lastBlockSamples = samples;
    blockCount.fetch_add (1);
    // There are no inputs, so whatever the host left in the buffer is not wanted. The clear also
    // sets the flag that hasBeenCleared reads after the synthesiser has run.
    buffer.clear();

    // A panic comes from this request or from controller 120 in the incoming MIDI, which
    // takeIncomingMidi adds to the same variable.
    bool panic = panicRequest.exchange (false);
    // Written before runDemoPlayer, which then replaces the inputs the demo drives itself.
    for (int i = 0; i < numMotionInputs; ++i)
        voiceControls.modulationInputs[VoiceControls::firstMotionInput + i] = motionInputs[(size_t) i].load();

    takeIncomingMidi (midi, panic);
    takePageNotes (midi);
    motionStrike (midi, samples);
    takePageControllers (midi);

    // Loaded once, so every use of the link pointer in this block sees the same object even if
    // another thread swaps it meanwhile.
    auto* const linkNow = linkForAudio.load (std::memory_order_acquire);
    if (linkNow != nullptr)
    {
        const bool splitActive = splitChildForAudio.load (std::memory_order_acquire) != nullptr && splitOn.load()
                                 && ! splitPaused.load() && ! demoPlayer.isPlaying();
        // Shared before the demo player and the remote players add their notes to the buffer, so
        // neither is sent out over the link.
        shareBlockNotes (*linkNow, midi, splitActive, splitKey.load());
    }

    runDemoPlayer (midi, samples, rate);

    remoteKeyCount = 0;
    // Without a link this stays true, and runHold then lets go of link notes that are still held.
    bool linkReleased = true;
    if (linkNow != nullptr)
    {
        takeRemoteNotes (*linkNow, midi, layerMidi.data());
        // The exchange stands first so that the flag is consumed even when the link has also
        // stopped running.
        linkReleased = linkNow->notesReleased.exchange (false) || ! linkNow->running.load();
    }
    auto* const recorderNow = recorderForAudio.load (std::memory_order_acquire);
    // The recorder gets the notes before the MIDI map, chord memory and generators change them;
    // recordGestures below gets them afterwards.
    if (recorderNow != nullptr)
        recorderNow->recordMidi (midi, samples);
    updateTuningTable();
    voiceControls.mpe = paramOn (blockParams.mpe);
    applyMidiMap (midi);
    notePlayedKeys (midi);

    double tempo = paramValue (blockParams.tempo, 120.0f);
    bool tempoFromHost = false;
    // The host may offer no play head, no position or no tempo, and a zero or non-finite tempo is
    // refused too. In all these cases the tempo parameter stays in force.
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            if (const auto bpm = position->getBpm(); bpm.hasValue() && std::isfinite (*bpm) && *bpm > 0.0)
            {
                tempo = juce::jlimit (1.0, 999.0, *bpm);
                tempoFromHost = true;
            }
    hostTempo = tempoFromHost;
    currentBpm = tempo;
    voiceControls.tempo = tempo;
    BeatPosition free;
    const BeatPosition synced = updateBlockClocks (midi, samples, tempo, nullptr, false, free);

    const bool keepHolds = keepHoldsOnPanic.load();
    renderSplit (midi, samples, panic, keepHolds);
    // A link panic already reached every player's layers through their own block.
    const bool linkPanic = panic && ! keepHolds && linkActive.load();
    renderLayers (samples, panic && ! linkPanic, keepHolds);
    divertRemoteNotes (midi);

    // The order matters: hold sees the finished chords, and the key count is taken after hold so
    // that keys it keeps down still count as held for the generators.
    runChordMemory (midi);
    runHold (midi, linkReleased);
    countGeneratorKeys (midi);

    bool seqOn = false;
    // updateBeatDisplay overwrites playing, so the old value is kept to tell a fresh start from a
    // run that goes on.
    const bool wasRunning = playing;
    const bool arpRan = runGenerators (midi, samples, tempo, synced, free, seqOn);
    if (recorderNow != nullptr)
        recorderNow->recordGestures (midi, 0);
    else if (parentRecorder != nullptr)
        parentRecorder->recordGestures (midi, parentRecorderSource);
    updateBeatDisplay (seqOn, arpRan, samples, tempo, rate, wasRunning, synced, free);

    const bool sleeping = shouldSleep (midi, rate);
    asleep.exchange (sleeping);

    // Until the first prepare nothing is sized to render into: the block stays silent.
    if (sleeping || ! prepared.load())
    {
        // A sleeping block still reaches the recorder and the moment buffer as silence, so both
        // are given every block. silentSamples is left as it is, which lets the engine stay asleep
        // in the next block.
        scopePeak = 0.0f;
        clearActivity();
        if (recorderNow != nullptr)
            recorderNow->recordAudio (buffer);
        writeMoment (buffer, false);
        // The output stood at zero, so a preset applied after waking is declicked from zero and
        // not from an old sample.
        declickLast = {};
        mixAudition (buffer);
        takePlayer.mixInto (buffer);
        // With nothing sounding there is nothing to fade, so the reset happens at once. The
        // one-time keepHoldsOnPanic decides whether the latched keys are remembered for a later
        // restrike or forgotten.
        if (panic)
        {
            if (keepHoldsOnPanic.exchange (false))
            {
                noteHold.rememberLatched();
                splitNoteHold.rememberLatched();
            }
            else
            {
                noteHold.clearRemembered();
                splitNoteHold.clearRemembered();
            }
            resetEngine();
            ++panicCount;
        }
        return;
    }

    renderSynth (buffer, midi, rate);

    // This peak is taken ahead of the effects. A buffer still marked as cleared is known to be
    // silent and needs no scan.
    float peak = 0.0f;
    if (! buffer.hasBeenCleared())
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            peak = juce::jmax (peak, buffer.getMagnitude (ch, 0, samples));
    captureModulation();

    if (discardBlocks <= 0)
        runMixChain (buffer);
    else
    {
        // The blocks after a panic: the chain runs on silence so its state drains.
        buffer.clear();
        runMixChain (buffer);
        buffer.clear();
        resetEffects();
        --discardBlocks;
    }
    updateChainMeters (peak, samples);

    // The count is stored after rendering, so the sleep test, the beat lamp and the load limit,
    // which run earlier in a block, work with the previous block's number.
    int active = 0;
    for (int i = 0; i < synth.getNumVoices(); ++i)
        active += synth.voiceAt (i)->isVoiceActive() ? 1 : 0;
    activeVoices = active;

    volumeSmoother.setTargetValue (paramValue (blockParams.volume, 1.0f));
    volumeSmoother.applyGain (buffer, samples);

    float* left = buffer.getWritePointer (0);
    float* right = nullptr;
    if (buffer.getNumChannels() > 1)
        right = buffer.getWritePointer (1);
    else
    {
        // On a mono bus the right side is a scratch copy of the left, so the stereo stages below
        // need no mono case. Only the left side reaches the host. The last argument lets a smaller
        // block reuse the memory already allocated.
        if (monoScratch.getNumSamples() != samples)
            monoScratch.setSize (1, samples, false, false, true);
        monoScratch.copyFrom (0, 0, buffer, 0, 0, samples);
        right = monoScratch.getWritePointer (0);
    }

    // Declicking comes before the limiter because the offset it adds can raise the level.
    declick (left, right, samples, rate);
    limiter.process (left, right, samples, paramOn (blockParams.limiter));

    // The split is added after the limiter, so softClip holds the sum. Zero samples are skipped,
    // which leaves the output unchanged wherever the split is silent.
    if (splitRendered)
        for (int ch = 0; ch < 2; ++ch)
        {
            float* out = ch == 0 ? left : right;
            const float* in = splitRender.getReadPointer (ch);
            for (int i = 0; i < samples; ++i)
                if (in[i] != 0.0f)
                    out[i] = softClip (out[i] + in[i]);
        }

    // The fade covers the main sound and the split and must come before mixLayers, because the
    // layers have already faded in their own blocks.
    if (linkPanic)
    {
        float* both[2] = { left, right };
        juce::AudioBuffer<float> output (both, 2, samples);
        fadeOutStart (output);
    }

    const bool bandMixed = mixLayers (left, right, samples);
    juce::AudioBuffer<float>& recordSource = bandMixed ? bandMix : buffer;

    const float sum = meterOutput (left, right, samples);
    if (! std::isfinite (sum))
    {
        ++nanBlocks;
        silenceAfterFault (buffer);
    }

    // recordSource may be the separate band mix, so it is cleared as well and the recording is
    // silent along with the output.
    if (outputMuted)
    {
        buffer.clear();
        recordSource.clear();
    }
    else if (recordSource.getMagnitude (0, samples) > 0.001f)
    {
        // Sound above 0.001 restarts the quiet count. It counts as the player's own only when
        // neither the demo nor an untouched restruck hold is making it.
        demoQuietSamples = 0;
        if (! demoInOutput && ! restruckUntouched)
            lastOwnSoundTime = juce::Time::getMillisecondCounter();
    }
    else if (demoInOutput && ! demoPlayer.isPlaying())
    {
        // After the demo stops, its ringing tail still counts as demo sound until more than half a
        // second has been quiet, 24000 samples at 48 kHz. Until then writeMoment is told to mute.
        demoQuietSamples += samples;
        if (demoQuietSamples > (int) (rate * 0.5))
            demoInOutput = false;
    }

    if (recorderNow != nullptr)
        recorderNow->recordAudio (recordSource);
    writeMoment (recordSource, demoInOutput);
    // Audition and takes are mixed in after the recorder and the moment buffer have been served,
    // so playback is not recorded again.
    mixAudition (buffer);
    takePlayer.mixInto (buffer);

    // Muting for the link comes last, so the recording and the moments keep the sound that the
    // output loses.
    if (linkNow != nullptr && linkNow->muted.load())
        buffer.clear();

    if (panic)
        handleResetRequest (buffer, ! linkPanic); // a link panic has faded already

    // Counts how long the output has been below 0.00001 with no active voice; shouldSleep reads it
    // in the next block. One louder block or one sounding voice starts the count again.
    if (scopePeak.load() < 1.0e-5f && activeVoices.load() == 0)
        silentSamples += samples;
    else
        silentSamples = 0;
}

//==============================================================================
void LodestarProcessor::announceValues()
{
    // On the audio thread JUCE's VST3 wrapper passes a notified value to the
    // host as an output change of this very block, replacing any older copy
    // it kept, and the host hands it on to the edit controller. The value
    // tree state finds its own values and stays quiet. No allocation; each
    // parameter's listener lock is taken as host automation takes it.
    for (auto* p : getParameters())
        p->sendValueChangedMessageToListeners (p->getValue());
}

// Cuts a block longer than the prepared size into pieces and runs processBlock on each. With 512
// prepared, 1200 samples become 512, 512 and 176, and an event at 600 lands at 88 in the second
// piece. No piece exceeds the prepared size, so the inner call does not split again.
void LodestarProcessor::processPieces (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int total = buffer.getNumSamples();
    const int piece = preparedBlockSize.load();
    // While a piece runs, this slot is the MIDI buffer of the inner processBlock. Using it as
    // scratch space in there would overwrite the notes being played.
    auto& pieceMidi = scratchMidi[0];

    for (int start = 0; start < total; start += piece)
    {
        const int length = juce::jmin (piece, total - start);
        // The part points into the host's own memory from start on, so the piece is rendered in
        // place and nothing needs copying back.
        juce::AudioBuffer<float> part (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);

        pieceMidi.clear();
        // An event placed outside the block belongs to no piece and is dropped.
        for (const auto event : midi)
            if (event.samplePosition >= start && event.samplePosition < start + length)
                pieceMidi.addEvent (event.data, event.numBytes, event.samplePosition - start);

        processBlock (part, pieceMidi);
    }
    // The pieces' MIDI is not gathered again, so the caller gets an empty buffer back.
    midi.clear();
}

void LodestarProcessor::takeIncomingMidi (const juce::MidiBuffer& midi, bool& panic) noexcept
{
    const bool mpe = paramOn (blockParams.mpe);
    for (const auto event : midi)
    {
        const auto m = event.getMessage();
        // Tested ahead of the MPE filter below, so controller 120 causes a panic on any channel.
        if (m.isControllerOfType (120))
            panic = true;
        // Only the standalone program follows program changes; the last one in the block wins.
        if (m.isProgramChange() && wrapperType == wrapperType_Standalone)
            pendingProgram = m.getProgramChangeNumber();

        // In MPE the other channels carry the bends and controllers of single notes, which must
        // not move the shared expression values.
        if (mpe && m.getChannel() != 1)
            continue;
        // The 14-bit wheel becomes 0 to 1 with its centre 8192 at about 0.5; writeMoment turns it
        // back into -1 to 1.
        if (m.isPitchWheel())
            expressionOut[0] = (float) m.getPitchWheelValue() / 16383.0f;
        else if (m.isControllerOfType (1))
            expressionOut[1] = (float) m.getControllerValue() / 127.0f;
        else if (m.isControllerOfType (74))
            expressionOut[2] = (float) m.getControllerValue() / 127.0f;
    }
}

void LodestarProcessor::runDemoPlayer (juce::MidiBuffer& midi, int samples, double rate)
{
    // A note from outside ends the demo's claim on the output. The scan must run before
    // demoPlayer.process adds the demo's own notes, or those would end it too. A demo still
    // playing by itself claims the output again just below.
    if (demoInOutput)
        for (const auto event : midi)
            if (isNoteOn (event.getMessage()))
            {
                demoInOutput = false;
                break;
            }

    demoPlayer.process (midi, samples, rate);
    if (demoPlayer.isPlaying() && ! demoPlayer.isAlong())
        demoInOutput = true;

    // A negative value means the demo has no new gesture, and the last expression value stays.
    for (int i = 0; i < 3; ++i)
        if (const float v = demoPlayer.takeGestureValue (i); v >= 0.0f)
            expressionOut[(size_t) i] = v;

    for (int c = VoiceControls::firstMotionInput; c < VoiceControls::firstMotionInput + numMotionInputs; ++c)
        if (demoPlayer.usesController (c))
            voiceControls.modulationInputs[c] = demoPlayer.motionValue (c);
}

// Runs before chord memory and the generators, so it tracks the keys as they came in and not the
// notes made from them. lastPlayedNote outlives the release because the sequencer transposes by
// it.
void LodestarProcessor::notePlayedKeys (const juce::MidiBuffer& midi) noexcept
{
    for (const auto event : midi)
    {
        const auto m = event.getMessage();
        if (isNoteOn (m))
        {
            playedKeys[(size_t) m.getNoteNumber()] = 1;
            lastPlayedNote = m.getNoteNumber();
        }
        else if (isNoteOff (m))
            playedKeys[(size_t) m.getNoteNumber()] = 0;
    }
}

void LodestarProcessor::runChordMemory (juce::MidiBuffer& midi)
{
    ChordIntervals chord;
    // The chord is copied out of the atomics once, so the local and the remote notes of this block
    // get the same intervals. The limit keeps the count within the array.
    chord.count = juce::jlimit (0, ChordIntervals::maxNotes, storedChord.count.load());
    for (int i = 0; i < ChordIntervals::maxNotes; ++i)
        chord.intervals[(size_t) i] = storedChord.intervals[(size_t) i].load();

    // Without the magic table every pitch class plays a major triad.
    const bool chordOn = paramOn (blockParams.chordOn);
    // The table rests while the demo plays, so it does not change the demo's chords.
    magicRows.enabled = magicTableOn (magicTable) && ! demoPlayer.isPlaying();
    if (magicRows.enabled)
        magicTableSnapshot (magicTable, magicRows.rows);
    chordMemory.process (midi, chordOn, chord, magicRows.enabled ? &magicRows : nullptr, 0);

    // The remote players' notes use the table their sound came with.
    if (remoteMidi.isEmpty())
        return;
    remoteMagicRows.enabled = magicTableOn (linkMagicTable);
    if (remoteMagicRows.enabled)
        magicTableSnapshot (linkMagicTable, remoteMagicRows.rows);
    // The last argument tells the two streams apart, 0 for local and 1 for remote notes, while the
    // chord switch is shared.
    chordMemory.process (remoteMidi, chordOn, chord, remoteMagicRows.enabled ? &remoteMagicRows : nullptr, 1);
}

void LodestarProcessor::runHold (juce::MidiBuffer& midi, bool linkReleased)
{
    NoteHold::LetGoMask letGo {};
    // Each word is taken and cleared once, and the same mask then goes to both holds, so one
    // request can let go of a key in either.
    for (size_t i = 0; i < letGo.size(); ++i)
        letGo[i] = letGoMask[i].exchange (0);

    const bool hold = paramOn (blockParams.hold);
    noteHold.process (midi, hold, allNotesOffRequest.exchange (false), letGo, demoPlayer.isPlaying());

    // The link's notes keep their own hold, which the link releases when their
    // player lets go or leaves.
    if (! remoteMidi.isEmpty() || splitNoteHold.holdsKeys())
    {
        // This also runs without new remote notes while keys are held, since a release by the link
        // or the hold switch must still reach them.
        splitNoteHold.process (remoteMidi, hold, linkReleased, letGo, false);
        // From here on local and remote notes form one stream for the generators and the
        // synthesiser.
        midi.addEvents (remoteMidi, 0, -1, 0);
    }

    // A restruck hold stays untouched until a preset edit, a note or a gesture arrives. The check
    // comes before the restrike below, whose own notes would otherwise count as a touch.
    if (restruckUntouched)
    {
        bool touched = presets.editCount.load() != restruckChangeCount;
        for (const auto event : midi)
        {
            const auto m = event.getMessage();
            touched = touched || isNoteOn (m) || m.isPitchWheel() || m.isController() || m.isChannelPressure()
                      || m.isAftertouch();
        }
        if (touched)
            restruckUntouched = false;
    }

    if (restrikeRequest.exchange (false))
    {
        const bool before = restruckUntouched;
        if (noteHold.restoreLatched (midi, hold))
            restruckUntouched = true;
        if (splitNoteHold.restoreLatched (midi, hold && ! linkReleased))
            restruckUntouched = true;
        // The edit count is noted only when the untouched state begins, so a second restrike does
        // not hide an edit made in between.
        if (restruckUntouched && ! before)
            restruckChangeCount = presets.editCount.load();
    }
}

// Counts presses per note, because the same note can come from more than one source. If note 60
// goes on twice and off once, its count is 1 and heldKeyCount still includes it; the second off
// removes it.
void LodestarProcessor::countGeneratorKeys (const juce::MidiBuffer& midi) noexcept
{
    playingChangeAt = 0;
    bool held = heldKeyCount > 0;
    for (const auto event : midi)
    {
        const auto m = event.getMessage();
        if (isNoteOn (m))
        {
            auto& count = keyCounts[(size_t) m.getNoteNumber()];
            if (count < 255)
            {
                if (count == 0)
                    ++heldKeyCount;
                ++count;
            }
        }
        else if (isNoteOff (m))
        {
            auto& count = keyCounts[(size_t) m.getNoteNumber()];
            // The test for more than 0 comes first, so a stray note-off cannot wrap the count
            // around.
            if (count > 0 && --count == 0)
                --heldKeyCount;
        }
        else if (m.isControllerOfType (123) || m.isControllerOfType (120))
        {
            keyCounts.fill (0);
            heldKeyCount = 0;
        }

        // Keeps the position of the last change between no keys and some keys in this block;
        // without a change it stays 0.
        if ((heldKeyCount > 0) != held)
        {
            held = heldKeyCount > 0;
            playingChangeAt = event.samplePosition;
        }
    }

    updateGeneratorKeys();
}

bool LodestarProcessor::runGenerators (juce::MidiBuffer& midi, int samples, double tempo, BeatPosition synced,
                                       BeatPosition free, bool& seqOn)
{
    seqOn = paramOn (blockParams.seqOn);
    const bool restart = generatorRestart.exchange (false);

    // A generator that has just started, or the synthesiser once a generator stops, has not seen
    // the keys already down, so the holds put them into the buffer again.
    auto resendHeld = [this, &midi]
    {
        noteHold.resendHeld (midi);
        splitNoteHold.resendHeld (midi);
    };

    bool generatorStopped = false;
    if (seqWasOn && ! seqOn)
    {
        stepSequencer.reset (midi);
        generatorStopped = true;
    }

    if (seqOn)
    {
        auto& s = seqSettings;
        seqSteps.read (s.patterns);
        s.pattern = (int) paramValue (blockParams.seqPattern, 0.0f);
        s.chainOn = paramOn (blockParams.seqChainOn);
        // Choices count from one with 0 below them: choice 1 becomes pattern index 0, and choice 0
        // becomes -1.
        for (size_t i = 0; i < s.chain.size(); ++i)
            s.chain[i] = (int) paramValue (blockParams.seqChain[i], 0.0f) - 1;
        s.direction = (int) paramValue (blockParams.seqDir, 0.0f);
        s.scaleMask = SeqSettings::scaleMaskFor (juce::jlimit (0, 10, (int) paramValue (blockParams.seqScale, 0.0f)));
        s.root = (int) paramValue (blockParams.seqRoot, 0.0f);
        s.length = (int) paramValue (blockParams.seqLength, 16.0f);
        s.division = divisionAt (paramValue (blockParams.seqDiv, 11.0f));
        s.gate = paramValue (blockParams.seqGate, 0.5f);
        s.swing = paramValue (blockParams.seqSwing, 0.0f);
        s.transposeNote = lastPlayedNote;

        if (! seqWasOn)
        {
            // Voices the keys started directly are released on all channels with their tails,
            // because from now on the keys feed the sequencer.
            synth.allNotesOff (0, true);
            resendHeld();
        }
        else if (restart)
            resendHeld();
        stepSequencer.process (midi, samples, s, tempo, synced, free);
    }
    seqWasOn = seqOn;

    const bool arpOn = paramOn (blockParams.arpOn);
    // The sequencer has priority: with both switched on the arpeggiator does not run.
    const bool arpRuns = ! seqOn && arpOn;
    if (arpRuns)
    {
        ArpSettings a;
        a.mode = (int) paramValue (blockParams.arpMode, 0.0f);
        a.octaves = (int) paramValue (blockParams.arpOctaves, 1.0f);
        a.division = divisionAt (paramValue (blockParams.arpDiv, 11.0f));
        a.gate = paramValue (blockParams.arpGate, 0.6f);
        a.latch = paramOn (blockParams.arpLatch);

        if (! arpWasOn)
        {
            synth.allNotesOff (0, true);
            resendHeld();
        }
        else if (restart)
            resendHeld();
        arpeggiator.process (midi, samples, a, tempo, synced, free);
        // Limits the attack to half a step, in seconds: 0.25 beats at 120 BPM gives 0.25 * 0.5 *
        // 60 / 120 = 0.0625. Without the arpeggiator the input goes back to 0.
        voiceControls.modulationInputs[VoiceControls::attackLimitInput]
            = (float) (a.division * 0.5 * 60.0 / juce::jmax (tempo, 1.0));
    }
    else
    {
        if (arpWasOn)
            arpeggiator.reset (midi);
        voiceControls.modulationInputs[VoiceControls::attackLimitInput] = 0.0f;
        // With neither generator left, the held keys must sound directly again. If the sequencer
        // has taken over, they were already sent to it above.
        if (! seqOn && (generatorStopped || arpWasOn || restart))
            resendHeld();
    }
    // Stores whether it ran and not whether it is switched on, so an arpeggiator that was waiting
    // behind the sequencer starts afresh with the held keys.
    arpWasOn = arpRuns;
    return arpRuns;
}

void LodestarProcessor::updateBeatDisplay (bool seqOn, bool arpRan, int samples, double tempo, double rate,
                                           bool wasRunning, BeatPosition synced, BeatPosition free)
{
    const bool running = (seqOn && stepSequencer.getNextFreeStep() >= 0.0)
                         || (arpRan && arpeggiator.getNextFreeStep() >= 0.0);
    // The synced clock goes first, then the free one, then a fresh start at beat 0. Otherwise the
    // beat moves on by the block's length: 480 samples at 48 kHz and 120 BPM add 0.02 beats,
    // wrapping at 4.
    if (synced.valid)
        displayedBeat = synced.beat;
    else if (free.valid)
        displayedBeat = free.beat;
    else if (running && ! wasRunning)
        displayedBeat = 0.0;
    else
        displayedBeat = std::fmod (displayedBeat + samples * tempo / (rate * 60.0), 4.0);

    wasPlaying = playing;
    playing = heldKeyCount > 0 || running;
    // The lamp is lit during the first half of each beat, while a generator runs or its voices
    // still sound.
    beatLamp = (seqOn || arpRan) && (running || activeVoices.load() > 0)
               && displayedBeat - std::floor (displayedBeat) < 0.5;
}

bool LodestarProcessor::shouldSleep (const juce::MidiBuffer& midi, double rate) const noexcept
{
    const bool bedOn = paramValue (blockParams.bedLevel, 0.0f) > 0.0f || activityValues[53].load() > 0.0f;
    // Every condition must hold. The MIDI is tested after hold and the generators, so a note they
    // make also wakes the engine. The silence must last more than 6 seconds, 288000 samples at 48
    // kHz, which leaves room for effect tails, and an offline render never sleeps.
    return engineSleep.load()
        && midi.isEmpty()
        && activeVoices.load() == 0
        && ! (atmosBed.getCurrentLevel() > 1.0e-6f)
        && ! (playing && bedOn)
        && silentSamples > (int64_t) (rate * 6.0)
        && ! isNonRealtime()
        && ! splitRendered
        && ! layersRendered;
}

void LodestarProcessor::renderSynth (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, double rate)
{
    const int samples = buffer.getNumSamples();
    if (samples == 0 || ! prepared.load())
        return;

    synth.applyVoiceModeChange();

    const auto started = juce::Time::getHighResolutionTicks();
    // The eco path renders at the device rate; the other path renders at twice that rate and
    // filters down.
    if (ecoLatched)
    {
        if (buffer.getNumChannels() >= 2)
            synth.renderNextBlock (buffer, midi, 0, samples);
        else
        {
            // A mono bus: render stereo into the work buffer and keep its left side.
            juce::AudioBuffer<float> work (workBuffer.getArrayOfWritePointers(), 2, samples);
            work.clear();
            synth.renderNextBlock (work, midi, 0, samples);
            buffer.copyFrom (0, 0, work, 0, 0, samples);
        }
    }
    else
    {
        // The synthesiser runs at twice the device rate; its MIDI moves with it.
        blockMidi.clear();
        // Positions double with the rate: an event at sample 100 belongs at 200 in the oversampled
        // block.
        for (const auto event : midi)
            blockMidi.addEvent (event.data, event.numBytes, event.samplePosition * 2);

        // On a mono bus the right side goes into the work buffer and is not used afterwards.
        float* channels[2] = { buffer.getWritePointer (0),
                               buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : workBuffer.getWritePointer (1) };
        if (buffer.getNumChannels() < 2)
            juce::FloatVectorOperations::clear (channels[1], samples);
        juce::dsp::AudioBlock<float> block (channels, 2, (size_t) samples);
        auto up = oversampling.processSamplesUp (block);
        // The upsampling call is made to get the oversampled block. It is cleared so that the
        // synthesiser, which adds to its buffer, starts from silence.
        up.clear();

        float* upChannels[2] = { up.getChannelPointer (0), up.getChannelPointer (1) };
        juce::AudioBuffer<float> upBuffer (upChannels, 2, (int) up.getNumSamples());
        synth.renderNextBlock (upBuffer, blockMidi, 0, upBuffer.getNumSamples());
        oversampling.processSamplesDown (block);
    }
    const auto elapsed = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - started);

    // The share of the block's own duration spent on rendering: 5 ms for 480 samples at 48 kHz
    // gives 0.5. The cap at 2 keeps one long stall from dominating the average.
    const float load = (float) juce::jmin (2.0, rate * elapsed / juce::jmax (samples, 1));
    // The average rises faster than it falls, so overload is noticed quickly and forgotten slowly.
    renderLoad += (load - renderLoad) * (load > renderLoad ? 0.08f : 0.03f);
    // shedOldestNote stands last because it acts when called. Lowering the average after a shed,
    // from 0.9 to 0.765 for example, gives the lighter load time to show before another note goes.
    // Offline there is no deadline, so no notes are dropped.
    if (! isNonRealtime() && renderLoad > 0.85f && activeVoices.load() >= 8 && synth.shedOldestNote())
    {
        renderLoad *= 0.85f;
        ++limitSheds;
    }
}

void LodestarProcessor::captureModulation() noexcept
{
    // The voice list is fixed after construction and voices start only on this
    // thread, so no lock is needed to look at them between renders.
    SynthVoice* latest = nullptr;
    for (int i = 0; i < synth.getNumVoices(); ++i)
    {
        auto* voice = synth.voiceAt (i);
        // The scan ends with the active voice that started last, and its modulation is what gets
        // published.
        if (voice->isVoiceActive() && (latest == nullptr || latest->wasStartedBefore (*voice)))
            latest = voice;
    }

    if (latest != nullptr)
        publishActivity (latest->sums.data(), latest->sources.data());
    else
        clearActivity();
}

// Adds the switched-on layers to the output; when a layer is switched off the
// band mix (all layers with the output) is made for the recording and moments.
// Returns whether the band mix was made.
bool LodestarProcessor::mixLayers (float* left, float* right, int samples) noexcept
{
    if (! layersRendered)
        return false;

    float* out[2] = { left, right };
    // The band mix must be made first, because the loop below changes the output it is built from.
    if (someLayerOff)
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* all = layerSumAll.getReadPointer (ch);
            float* band = bandMix.getWritePointer (ch);
            for (int i = 0; i < samples; ++i)
                band[i] = softClip (out[ch][i] + all[i]);
        }

    for (int ch = 0; ch < 2; ++ch)
    {
        const float* heard = layerSumHeard.getReadPointer (ch);
        for (int i = 0; i < samples; ++i)
            if (heard[i] != 0.0f)
                out[ch][i] = softClip (out[ch][i] + heard[i]);
    }
    // With every layer on, the output already holds the whole band, so the caller records that
    // instead.
    return someLayerOff;
}

void LodestarProcessor::declick (float* left, float* right, int samples, double rate) noexcept
{
    // The first and last samples are read below, so an empty block must leave here.
    if (samples <= 0)
        return;

    const int applied = presets.applyCount.load();
    // A newly applied preset can make the output jump. The jump is added back as an offset that
    // fades with a 2 ms time constant: after a last sample of 0.5, a block starting at 0.1 gets
    // 0.4 added, so it starts at 0.5, and 96 samples later at 48 kHz about 0.15 is left.
    if (applied != declickAppliedCount)
    {
        declickAppliedCount = applied;
        const float c = (float) std::exp (-1.0 / (juce::jmax (rate, 8000.0) * 0.002));
        const float dl = declickLast[0] - left[0];
        const float dr = declickLast[1] - right[0];
        float g = 1.0f;
        for (int i = 0; i < samples; ++i)
        {
            left[i] += g * dl;
            right[i] += g * dr;
            g *= c;
        }
    }
    // Kept for every block, since the next one may bring a preset change.
    declickLast = { left[samples - 1], right[samples - 1] };
}

// The scope ring, the scope peak and the peak holds; returns the sum of the
// block's mono samples, which is not finite when any sample is not.
float LodestarProcessor::meterOutput (const float* left, const float* right, int samples) noexcept
{
    scopePeak = feedScope (left, right, samples);

    float sum = 0.0f, peakLeft = 0.0f, peakRight = 0.0f;
    for (int i = 0; i < samples; ++i)
    {
        sum += (left[i] + right[i]) * 0.5f;
        peakLeft = juce::jmax (peakLeft, std::abs (left[i]));
        peakRight = juce::jmax (peakRight, std::abs (right[i]));
    }
    // The holds are only ever raised here, so a short peak lasts across blocks.
    if (peakLeft > peakHoldLeft.load())
        peakHoldLeft = peakLeft;
    if (peakRight > peakHoldRight.load())
        peakHoldRight = peakRight;
    return sum;
}

void LodestarProcessor::writeMoment (const juce::AudioBuffer<float>& source, bool mute) noexcept
{
    const float range = motionRange.load();
    MomentFrame frame;
    for (int i = 0; i < MomentFrame::numMotionValues; ++i)
        frame.values[(size_t) (MomentFrame::motion + i)]
            = MomentFrame::toValue (voiceControls.modulationInputs[VoiceControls::firstMotionInput + i]);
    // The inputs are scaled to degrees by the motion range and stored as a share of 180: a full
    // tilt of 1 with a range of 90 gives 0.5. The turn spans twice the range, so the same input
    // gives 1.
    frame.values[MomentFrame::tiltXAngle] = MomentFrame::toValue (voiceControls.modulationInputs[3] * range / 180.0);
    frame.values[MomentFrame::tiltYAngle] = MomentFrame::toValue (voiceControls.modulationInputs[4] * range / 180.0);
    frame.values[MomentFrame::turnAngle] = MomentFrame::toValue (voiceControls.modulationInputs[5] * range * 2.0 / 180.0);
    frame.values[MomentFrame::pitch] = MomentFrame::toValue (expressionOut[0].load() * 2.0f - 1.0f);
    // The mod wheel and controller 74 share one value, and the larger one counts.
    frame.values[MomentFrame::wheel] = MomentFrame::toValue (juce::jmax (expressionOut[1].load(), expressionOut[2].load()));
    momentBuffer.write (source, frame, mute);
}

// A non-finite sample would reach the host and stay in the effects' state.
void LodestarProcessor::silenceAfterFault (juce::AudioBuffer<float>& buffer) noexcept
{
    buffer.clear();
    // declick may have stored a non-finite sample, which would otherwise spread into the offset at
    // the next preset change.
    declickLast = {};
    oversampling.reset();
    limiter.reset();
    resetEffects();
}

// Accepts no inputs and exactly one mono or stereo output. processBlock relies on this when it
// clears the buffer and handles at most two channels.
bool LodestarProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return layouts.inputBuses.isEmpty()
        && layouts.outputBuses.size() == 1
        && (out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono());
}
