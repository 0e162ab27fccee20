/*
 * Handles a voice's note events: start, retune, velocity and stop. A start takes over the shared
 * controller values, sets pitch and velocity, resets the sound path if the amplifier envelope is
 * idle, and then starts the envelopes. Glide passes from note to note through lastNote and
 * glidePitch in the shared controls, which both startNote and retune update.
 */
#include "engine/voice/SynthVoice.h"

#include <algorithm>
#include <cmath>

#include "engine/blocks/VoiceRandom.h"
#include "engine/voice/SynthSound.h"
#include "engine/voice/VoiceParams.h"

SynthVoice::SynthVoice (const ParamTable& table, VoiceControls& sharedControls)
    : paramTable (&table), controls (&sharedControls)
{
    random.setSeedRandomly();

    for (auto& r : voiceRandoms)
        r = bipolarRandom (random);

    // Random phases keep the voices' LFOs from running in step; synced ones go back to 0 in
    // beginEnvelopes.
    for (auto& lfo : lfos)
        lfo.phase = random.nextDouble();

    setCurrentPlaybackSampleRate (44100.0);
}

bool SynthVoice::canPlaySound (juce::SynthesiserSound* sound)
{
    return dynamic_cast<SynthSound*> (sound) != nullptr;
}

void SynthVoice::setRenderRate (double rate)
{
    setCurrentPlaybackSampleRate (rate);
    for (auto* env : { &ampEnv, &filterEnv, &modEnv1, &modEnv2 })
        env->setSampleRate ((float) rate);
    dcBlocker.setSampleRate ((float) rate);
}

bool SynthVoice::mpeApplies() const noexcept
{
    return controls->mpe && midiChannel >= 2 && midiChannel <= 16;
}

double SynthVoice::tunedPitch (int midiNote) const noexcept
{
    // Only the table index is clamped: a note beyond the table keeps its own number and takes the
    // offset at the nearest end.
    return midiNote + (double) controls->tuningOffset[std::clamp (midiNote, 0, VoiceControls::numNotes - 1)];
}

void SynthVoice::startNote (int midiNote, float newVelocity, juce::SynthesiserSound*, int pitchWheelPosition)
{
    lastSources.fill (0.0f);
    lastDestinations.fill (0.0f);

    // the external sources start smoothing from where they are now
    compReductionSmoothed = controls->compReduction();
    levelSmoothed = controls->outputLevel();
    for (int i = 0; i < VoiceControls::numMotionInputs; ++i)
        motionSmoothed[(size_t) i] = controls->motion (i);

    // Maps the wheel's 0..16383 to -1 up to just under 1, with 8192 as 0. Voices under MPE skip
    // this, so one note's channel does not overwrite the shared bend.
    if (! mpeApplies())
        controls->pitchBend = (float) (pitchWheelPosition - 8192) / 8192.0f;

    // Must be worked out before lastNote is overwritten below; a negative lastNote means there is
    // no note to glide from.
    const bool glides = readParam (paramTable->glide) > 0.0f && controls->lastNote >= 0
                        && readInt (paramTable->voiceMode) != 2;

    targetPitch = tunedPitch (midiNote);
    // glidePitch still holds the previous note's target here. Going from 60 to 67 untuned, the
    // voice starts at 60 and leaves 67 for the next note.
    currentPitch = glides ? controls->glidePitch : targetPitch;
    highNote = midiNote >= 79;
    controls->lastNote = midiNote;
    controls->glidePitch = targetPitch;

    setVelocity (newVelocity);

    // Tested before beginEnvelopes, which starts this same envelope.
    if (ampEnv.isIdle())
        resetFromSilence();

    beginEnvelopes();
}

// A voice that was silent starts clean; one still sounding (stolen or re-struck)
// keeps its phases and filter states so the new note does not click.
void SynthVoice::resetFromSilence()
{
    for (auto& osc : oscillators)
        osc.reset (random.nextDouble());

    sub.reset (0.0);
    filters.reset();
    routingFade = 1.0f;
    dcBlocker.reset();
    driveState.reset();
    snapPending = true;
}

void SynthVoice::setVelocity (float newVelocity)
{
    velocity = newVelocity;
    const auto c = readParam (paramTable->velCurve);
    // The two branches mirror each other: c = 1 gives exponent 3, c = -1 gives 1/3 and c = 0
    // leaves velocity linear. At c = 1 a velocity of 0.5 becomes 0.125.
    const auto exponent = c >= 0.0f ? 2.0f * c + 1.0f : 1.0f / (1.0f - 2.0f * c);
    // A negative base with a fractional exponent would give NaN.
    shapedVelocity = std::pow (std::max (newVelocity, 0.0f), exponent);
    const auto a = readParam (paramTable->velAmp);
    // Blends between fixed gain (a = 0) and full velocity response (a = 1), then divides by the
    // root of the unison count, so that count must be set first. With a = 0.5, shaped velocity
    // 0.125 and 4 voices: 0.5625 * 0.3 / 2 = 0.084.
    velocityGain = (a * shapedVelocity + (1.0f - a)) * 0.3f / std::sqrt ((float) std::max (unisonCount, 1));
}

void SynthVoice::beginEnvelopes()
{
    for (auto& r : noteRandoms)
        r = bipolarRandom (random);
    noteRandom = bipolarRandom (random);

    samplesSinceStart = 0;

    for (int n = 0; n < numLfos; ++n)
        if (readSwitch (paramTable->lfo[n].sync))
            lfos[(size_t) n].phase = 0.0;

    for (auto* env : { &ampEnv, &filterEnv, &modEnv1, &modEnv2 })
        env->start();
}

void SynthVoice::retune (int midiNote, float newVelocity, bool retrigger)
{
    targetPitch = tunedPitch (midiNote);
    // With glide on, currentPitch stays where it is and moves on from there, even in the middle of
    // a glide.
    if (readParam (paramTable->glide) <= 0.0f)
        currentPitch = targetPitch;

    controls->lastNote = midiNote;
    controls->glidePitch = targetPitch;

    if (retrigger)
    {
        setVelocity (newVelocity);
        beginEnvelopes();
    }
}

void SynthVoice::stopNote (float, bool allowTailOff)
{
    if (allowTailOff)
    {
        // the note stays assigned until the amplifier envelope has faded out
        for (auto* env : { &ampEnv, &filterEnv, &modEnv1, &modEnv2 })
            env->startRelease();
        return;
    }

    // free at once; the render keeps running the 3 ms kill so it is heard as a fade
    ampEnv.startKill();
    clearCurrentNote();
}
