// The control half of a voice's render: what is prepared once per block and what
// runs every control step (4 samples), including the modulation matrix.

#include <algorithm>
#include <cmath>
#include <limits>

#include "Parameters.h"
#include "engine/blocks/FastExp2.h"
#include "engine/blocks/PhaseSine.h"
#include "engine/blocks/PolyBlep.h"
#include "engine/blocks/VoiceRandom.h"
#include "engine/voice/SynthVoice.h"
#include "engine/voice/VoiceLanes.h"
#include "engine/voice/VoiceParams.h"

// Voices that share a filter routing are rendered together as lanes of one bank; the others run
// one at a time. prepareBlock turns the parameters into a plan for the block, controlChunk then
// advances the envelopes and runs a controlStep per chunk, and endBlock keeps the closing sums and
// sources for the next block. Within a step, data runs from smoothers, drift and LFOs into
// sources, through the routes into sums, and from there into the step values. Flags skip work
// whose inputs did not move, so a change that adds an input must also feed the matching flag.
static_assert (VoiceLanes::numLanes == SynthVoice::groupSize);

namespace
{
// 1 - exp (-4 / (seconds * fs)): a one-pole time constant applied once per control step
float stepCoefficient (float seconds, float fs)
{
    // With 5 ms at 48 kHz the exponent is -4 / 240, so a step covers about 1.65 % of the remaining
    // distance.
    return 1.0f - std::exp (-(float) SynthVoice::controlInterval / (seconds * fs));
}

float clamp01 (float x)
{
    return std::min (std::max (x, 0.0f), 1.0f);
}

// Which of the per-step values a destination's sum feeds, as SynthVoice::SumGroup
// bits: those of computeSteadyValues, the LFO rates, the pitches, or none of them
// (cutoff, resonance, envelope amount and times, the master chain).
int sumGroup (int destination)
{
    namespace D = ModDestination;
    // The group decides which cached step values are redone when a sum moves. A destination read
    // by computeSteadyValues but not listed here would leave its value stale until something else
    // forced a recompute.
    switch (destination)
    {
        case D::pwmAll: case D::fm12: case D::fm23: case D::svfMode: case D::diodeFold: case D::mixerDrive:
        case D::noiseLevel: case D::ampLevel: case D::osc1Level: case D::osc2Level: case D::osc3Level:
        case D::subLevel: case D::ringLevel: case D::pan:
            return SynthVoice::steadySums;
        case D::lfo1Rate: case D::lfo2Rate: case D::lfo3Rate:
            return SynthVoice::rateSums;
        case D::pitchAll: case D::osc1Pitch: case D::osc2Pitch: case D::osc3Pitch:
            return SynthVoice::pitchSums;
        default:
            return 0;
    }
}

// A time scaled by a matrix sum: up to 8 times longer or shorter.
float modulatedTime (float seconds, float sum)
{
    // A sum of 0.5 gives 2^1.5, about 2.83 times the time; sums beyond 1 or -1 stop at 8 times or
    // an eighth. An exact 0 skips the power function.
    return sum != 0.0f ? seconds * std::exp2 (std::clamp (3.0f * sum, -3.0f, 3.0f)) : seconds;
}
} // namespace

// A single voice takes the same path as a group: one lane of the bank, or renderAlone while its
// routing fades.
void SynthVoice::renderNextBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    SynthVoice* const self = this;
    renderGroup (&self, 1, buffer, startSample, numSamples);
}

void SynthVoice::renderGroup (SynthVoice* const* voices, int count, juce::AudioBuffer<float>& buffer, int startSample,
                              int numSamples)
{
    // Without an output channel the voices are neither prepared nor advanced.
    if (buffer.getNumChannels() == 0)
        return;

    const bool stereo = buffer.getNumChannels() >= 2;
    auto* left = buffer.getWritePointer (0, startSample);
    auto* right = stereo ? buffer.getWritePointer (1, startSample) : nullptr;

    // Voices fading between two routings run two filter banks: they render alone.
    std::array<SynthVoice*, VoiceLanes::numLanes> lanes {};
    int numLanes = 0;
    for (int c = 0; c < count; ++c)
    {
        auto* v = voices[c];
        // A voice is skipped once it has no note and its amp envelope has run out; either one
        // alone keeps it in the render.
        if (! v->isVoiceActive() && v->ampEnv.isIdle())
            continue;

        // Comes before the lane test, because it is what updates the routing and starts the
        // routing fade that the test reads.
        v->prepareBlock();
        // The first voice accepted as a lane sets the routing for the bank. With routings 0, 0, 1,
        // 0 the third voice renders alone and the other three share the lanes. Voices beyond the
        // lane count also render alone.
        if (v->routingFade < 1.0f || (numLanes > 0 && v->routing != lanes[0]->routing) || numLanes == VoiceLanes::numLanes)
            v->renderAlone (left, right, numSamples);
        else
            lanes[(size_t) numLanes++] = v;
    }

    if (numLanes > 0)
        renderLanes (lanes.data(), numLanes, left, right, numSamples);
}

// Moves the voices' filter states into a shared bank, runs the block chunk by chunk, then hands
// the states back. The voices must already be prepared and have the same routing, since lane 0's
// is used for the whole bank.
void SynthVoice::renderLanes (SynthVoice* const* lanes, int numLanes, float* left, float* right, int numSamples)
{
    VoiceLanes bank;
    std::array<bool, VoiceLanes::numLanes> sounding {};
    for (int l = 0; l < numLanes; ++l)
    {
        bank.load (l, lanes[l]->filters, lanes[l]->dcBlocker);
        // In lane mode updateFilterCoefficients writes octaves and leaves step.cutoff alone, so
        // the bank starts from the voice's last cutoffs and returns its own after the loop.
        for (int f = 0; f < 3; ++f)
            bank.cutoff[f].v[l] = lanes[l]->step.cutoff[(size_t) f];
        sounding[(size_t) l] = true;
        // Tells updateFilterCoefficients to leave the voice's own filters untouched while their
        // state lives in the bank.
        lanes[l]->lanesHoldFilters = true;
    }

    const auto routing = lanes[0]->routing;
    auto live = numLanes;
    LaneSources sources;
    prepareLaneSources (lanes, numLanes, sources);
    for (int i = 0; i < numSamples && live > 0; i += controlInterval)
    {
        const auto n = std::min (controlInterval, numSamples - i);
        // each stage for all the voices in turn, so that one voice's work can run
        // while another's waits on its results
        std::array<bool, VoiceLanes::numLanes> ended {};
        for (int l = 0; l < numLanes; ++l)
        {
            auto& v = *lanes[l];
            // controlChunk returns true just on coefficient steps, so the bank takes cutoffs when
            // they are fresh. A lane that has ended fails the first test and its voice is no
            // longer advanced.
            if (sounding[(size_t) l] && v.controlChunk (i, n))
                bank.setCutoffs (l, v.step.cutoffOctaves.data(), v.step.resonance.data(), v.step.filterUpdated.data(),
                                 (float) v.getSampleRate());
        }
        int soundingLanes = 0;
        for (int l = 0; l < numLanes; ++l)
        {
            if (! sounding[(size_t) l])
                continue;
            // One bit per lane still sounding: lanes 0 and 2 give 5.
            soundingLanes |= 1 << l;
            // the bank is new each block; after its first chunk a lane keeps its values
            // until the voice's step values or filter levels move
            if (i == 0 || lanes[l]->laneValuesMoved)
                lanes[l]->setLaneValues (bank, l);
        }
        sourceLanes (lanes, numLanes, soundingLanes, bank, sources, n);
        for (int l = 0; l < numLanes; ++l)
        {
            if (! sounding[(size_t) l])
                continue;
            auto& v = *lanes[l];
            v.ampChunk (bank.envelope[l], n);
            // The end is noted here but acted on after bank.process, so the chunk in which the
            // envelope runs out still passes through the filters.
            ended[(size_t) l] = v.ampEnv.isIdle();
        }

        bank.process (routing, left + i, right != nullptr ? right + i : nullptr, n);

        for (int l = 0; l < numLanes; ++l)
        {
            if (ended[(size_t) l])
            {
                sounding[(size_t) l] = false;
                // The loop keeps running for the remaining lanes, so an ended one has to be
                // silenced in the bank. When live reaches 0 the rest of the block is skipped.
                bank.silence (l);
                --live;
            }
        }
    }

    finishLaneSources (lanes, numLanes, sources);
    for (int l = 0; l < numLanes; ++l)
    {
        auto& v = *lanes[l];
        bank.store (l, v.filters, v.dcBlocker);
        for (int f = 0; f < 3; ++f)
            v.step.cutoff[(size_t) f] = bank.cutoff[f].v[l];
        // Cleared before the voice can be rendered any other way: left set, a later renderAlone
        // would compute octaves that nobody turns into coefficients for the voice's own filters.
        v.lanesHoldFilters = false;
        v.endBlock (! sounding[(size_t) l]);
    }
}

// Runs one voice through its own filters, with the same control steps as the lanes. It stops at
// the first chunk for which renderChunk returns false, and the note is then released in endBlock.
void SynthVoice::renderAlone (float* left, float* right, int numSamples)
{
    bool ended = false;
    for (int i = 0; i < numSamples; i += controlInterval)
    {
        const auto n = std::min (controlInterval, numSamples - i);
        controlChunk (i, n);
        if (! renderChunk (left + i, right != nullptr ? right + i : nullptr, n))
        {
            ended = true;
            break;
        }
    }

    endBlock (ended);
}

bool SynthVoice::controlChunk (int i, int n)
{
    // The mod envelopes and the filter envelope are read only at control steps (their
    // levels after the chunk's first sample), so the chunk's later samples can run
    // before the step. A mod envelope that no live route reads moves on at the end of
    // the block.
    if (plan.modEnvLive[0])
        stepLevels.modEnv1 = modEnv1.stepThenAdvance (n);
    if (plan.modEnvLive[1])
        stepLevels.modEnv2 = modEnv2.stepThenAdvance (n);
    // Advanced without a liveness test, unlike the mod envelopes, because the cutoff sum and pulse
    // width modulation read it outside the matrix.
    stepLevels.filterEnv = filterEnv.stepThenAdvance (n);
    // The step sees the count at the chunk's first sample and the remaining n - 1 are added after
    // it. Starting from 0 with n = 4, the LFO fades are worked out for sample 1 and the count ends
    // at 4.
    ++samplesSinceStart;
    // i restarts at 0 with the block, so its first step updates the coefficients whatever happened
    // at the end of the block before.
    const bool coefficients = i % coefficientInterval == 0;
    controlStep (coefficients);

    samplesSinceStart += n - 1;
    // Holds how far the voice really got, which may be less than the block if it ended early.
    // endBlock skips the unread mod envelopes by exactly this many samples.
    samplesStepped = i + n;
    return coefficients;
}

// Brings everything that was put off during the block up to date before the sources are saved. The
// deferred LFOs, mod envelopes and external inputs write into sources, so they have to come before
// the copy at the end.
void SynthVoice::endBlock (bool ended)
{
    // The amp envelope can run out for a voice that has no note any more; then there is nothing to
    // clear.
    if (ended && isVoiceActive())
        clearCurrentNote();

    publishSilentLfos();
    if (! plan.modEnvLive[0])
    {
        modEnv1.skip (samplesStepped);
        sources[ModSource::modEnv1] = stepLevels.modEnv1 = modEnv1.getLevel();
    }
    if (! plan.modEnvLive[1])
    {
        modEnv2.skip (samplesStepped);
        sources[ModSource::modEnv2] = stepLevels.modEnv2 = modEnv2.getLevel();
    }
    samplesStepped = 0;
    catchUpExternalSources();
    // The next prepareBlock starts from lastSources, which lets the envelope times be modulated
    // before the first control step has run.
    lastDestinations = sums;
    lastSources = sources;
}

//==============================================================================
void SynthVoice::prepareBlock()
{
    const auto& t = *paramTable;
    const auto fs = (float) getSampleRate();

    modEnv1.setTimes (readParam (t.modAttack), readParam (t.modDecay), readParam (t.modSustain), readParam (t.modRelease));
    modEnv2.setTimes (readParam (t.modEnv2Attack), readParam (t.modEnv2Decay), readParam (t.modEnv2Sustain),
                      readParam (t.modEnv2Release));

    for (int i = 0; i < numOscillators; ++i)
    {
        plan.wave[(size_t) i] = readInt (t.osc[i].wave);
        oscillators[(size_t) i].setWave (plan.wave[(size_t) i]);
        plan.pwmSource[(size_t) i] = readInt (t.osc[i].pwmSrc);
    }

    plan.analog = readParam (t.analog);
    plan.drift = readParam (t.drift);
    plan.sawCurve = 0.24f * plan.analog;
    plan.sync2 = readSwitch (t.osc2Sync);
    plan.sync3 = readSwitch (t.osc3Sync);
    // Needs plan.analog and plan.drift from just above. The filter reset, the snap and the zero
    // tests in gatherRoutes further down compare against these new targets.
    setSmootherTargets();
    // All the "nothing moved" shortcuts hold within one block. New targets, inputs, note values or
    // plan settings may have arrived, so the first control step has to recompute everything that
    // depends on them.
    smoothers.settled = false;
    externalSettled = false;
    steadyValuesKnown = false;
    pitchKnown = false;
    sourcesFilled = false;

    // a filter switched on from silence starts from a clean state
    const ParamTable::Value onParams[] = { t.f1On, t.f2On, t.f3On };
    for (int f = 0; f < 3; ++f)
    {
        // The smoothed level still tells what was heard last, while the switch tells what is
        // wanted now. On with a level at or below presentLevel means a fade-in is about to begin;
        // a filter already sounding keeps its state.
        if (readSwitch (onParams[f]) && smoothers[onLevel1 + f] <= FilterBank::presentLevel)
        {
            if (f == 0)
                filters.svf.reset();
            else if (f == 1)
                filters.ladder.reset();
            else
                filters.diode.reset();
        }
    }

    const auto newRouting = std::clamp (readInt (t.routing), 0, 2);
    if (newRouting != routing)
    {
        // A routing of -1 means none has been used yet, so there is nothing to fade from.
        // Otherwise the present filter states are copied to carry on under the old routing. A
        // second change during a fade replaces the older copy and starts the fade again.
        if (routing != -1)
        {
            fadingFilters = filters;
            fadingRouting = routing;
            routingFade = 0.0f;
        }
        routing = newRouting;
    }

    // Has to follow setSmootherTargets, so that the snap uses this block's targets, and to precede
    // gatherRoutes, which looks at the smoothers' values.
    if (snapPending)
    {
        smoothers.snapAll();
        snapPending = false;
    }

    plan.smoothing = stepCoefficient (0.005f, fs);
    if (440.0 / getSampleRate() != plan.incrementScale)
    {
        plan.incrementScale = 440.0 / getSampleRate();
        // The cached increments contain the old sample rate. NaN differs from any number, so the
        // comparison in computeStepValues fails and they are computed afresh.
        for (auto& c : pitchCache)
            c.semitones = std::numeric_limits<double>::quiet_NaN();
    }

    // the block-start sources: last block's values with the note and controller ones fresh
    sources = lastSources;
    // Targets are used here rather than smoothed values, because these sources serve
    // setEnvelopeTimes. The first control step overwrites them with the smoothed ones.
    sources[ModSource::velocity] = shapedVelocity;
    sources[ModSource::modWheel] = smoothers.target[modWheel];
    sources[ModSource::aftertouch] = smoothers.target[pressure];
    sources[ModSource::key] = (float) (targetPitch - 60.0) / 24.0f;
    sources[ModSource::random] = noteRandom;
    for (int m = 0; m < 8; ++m)
        sources[(size_t) (ModSource::macro1 + m)] = smoothers.target[(size_t) (macro1 + m)];
    sources[ModSource::slide] = smoothers.target[slide];

    const auto glide = readParam (t.glide);
    // The pitch moves once per 4 samples, so over the glide time the exponents add up to -3 and
    // about 5 % of the interval is left. A glide of 0 gives a coefficient of 1, which jumps in one
    // step.
    plan.glideCoefficient = glide > 0.0f ? 1.0 - std::exp (-12.0 / ((double) glide * fs)) : 1.0;
    plan.lfoSmoothing = stepCoefficient (0.0002f, fs);
    plan.motionSmoothing = stepCoefficient (0.004f, fs);
    plan.levelSmoothing = stepCoefficient (0.015f, fs);

    for (int n = 0; n < numLfos; ++n)
    {
        const auto& p = t.lfo[n];
        // When synced, a tempo of 120 and a division length of 0.5 give 120 / 60 / 0.5 = 4 cycles
        // per second.
        const auto rate = readSwitch (p.bpm) ? controls->tempo / 60.0 / Params::divisionLength (readInt (p.div))
                                             : (double) readParam (p.rate);
        // Phase per control step, not per sample: 4 Hz at 48 kHz is 4 * 4 / 48000, about 0.00033
        // of a cycle.
        plan.lfoIncrement[(size_t) n] = rate * controlInterval / fs;
        plan.lfoFadeLength[(size_t) n] = readParam (p.fade) * fs;
        plan.lfoShape[(size_t) n] = readInt (p.shape);
    }

    // The order from here matters: the envelope times and the oscillator plan both search the
    // routes gathered here, and the times also need the sources filled above.
    gatherRoutes();
    setEnvelopeTimes();
    // Taken from the target pitch, so key tracking jumps to the new note at once while the
    // oscillators glide.
    plan.keyOctaves = (float) (targetPitch - 60.0) / 12.0f;
    planOscillators();
}

// Collects where the smoothers should head during this block. Switches become levels of 0 or 1 so
// that they fade, and fixed offsets such as detune and random spread are folded into the targets,
// leaving the control step with sums to do.
void SynthVoice::setSmootherTargets()
{
    const auto& t = *paramTable;
    auto& target = smoothers.target;
    const auto analog2 = 2.0f * plan.analog;
    const auto detune = 50.0f * readParam (t.unisonDetune) * unisonPosition;

    for (int i = 0; i < numOscillators; ++i)
    {
        const auto& o = t.osc[i];
        // Adds up in cents. With analog 0.5, drift 0.5 and both randoms at 1, the note's share is
        // 8 * 0.5 * 1 = 4 cents and the voice's is 2.5; a unison detune of 0.2 at position -1
        // takes off 10.
        const auto cents = readParam (o.fine) + 8.0f * plan.drift * analog2 * noteRandoms[(size_t) i]
                           + 2.5f * analog2 * voiceRandoms[(size_t) i] + detune;
        // In semitones: one octave up, 5 semitones down and 10 cents make 12 - 5 + 0.1 = 7.1.
        target[(size_t) (pitchOffset1 + i)] = (float) (readInt (o.oct) * 12 + readInt (o.semi)) + cents / 100.0f;
        target[(size_t) (pwm1 + i)] = readParam (o.pwm);
    }

    target[fm12] = readParam (t.osc2Fm);
    target[fm23] = readParam (t.osc3Fm);
    target[level1] = readParam (t.mix1);
    target[level1 + 1] = readParam (t.mix2);
    target[level1 + 2] = readParam (t.mix3);
    target[subLevel] = readParam (t.mixSub);
    target[noiseLevel] = readParam (t.mixNoise);
    target[drive] = readParam (t.drive);
    target[svfMode] = readParam (t.f1Mode);
    target[diodeFold] = readParam (t.f3Fold);
    target[res1] = readParam (t.f1Res);
    target[res1 + 1] = readParam (t.f2Res);
    target[res1 + 2] = readParam (t.f3Res);
    // Smoothing the logarithm makes the cutoff glide evenly in octaves and lets modulation be
    // added to it. The floor of 1 keeps log2 away from 0, where it would give minus infinity.
    target[cutoffLog1] = std::log2 (std::max (readParam (t.f1Cutoff), 1.0f));
    target[cutoffLog1 + 1] = std::log2 (std::max (readParam (t.f2Cutoff), 1.0f));
    target[cutoffLog1 + 2] = std::log2 (std::max (readParam (t.f3Cutoff), 1.0f));
    target[onLevel1] = readSwitch (t.f1On) ? 1.0f : 0.0f;
    target[onLevel1 + 1] = readSwitch (t.f2On) ? 1.0f : 0.0f;
    target[onLevel1 + 2] = readSwitch (t.f3On) ? 1.0f : 0.0f;
    target[fenvAmount] = readParam (t.fenvAmount);
    target[analogCutoff] = analog2 * voiceRandoms[3] * 0.02f;

    const bool mpe = mpeApplies();
    const auto channel = (size_t) std::clamp (midiChannel, 0, VoiceControls::numChannels - 1);
    // The global bend and the channel's own add up in semitones. A range of 2 with the wheel at
    // 0.5 gives 1; a channel bend of 0.25 adds 12.
    target[bend] = (float) readInt (t.bendRange) * controls->pitchBend + (mpe ? controls->channelBend[channel] * 48.0f : 0.0f);
    target[modWheel] = controls->modWheel;
    target[pressure] = mpe ? std::max (controls->pressure, controls->channelPressure[channel]) : controls->pressure;
    target[keyTrack] = readParam (t.keyTrack);
    // At a velocity amount of 0 the factor is 1 whatever the velocity. Velocity 0.5 with amount
    // 0.4 gives 1 - 0.5 * 0.4 = 0.8, which later scales the filter envelope.
    target[velocityFilter] = 1.0f - (1.0f - shapedVelocity) * readParam (t.velFilter);

    const auto spread = readParam (t.stereoSpread);
    // Unison voices fan out by position; a lone voice gets up to 0.3 of the spread from its own
    // random value.
    target[panBase] = unisonCount > 1 ? spread * unisonPosition : spread * 0.3f * voiceRandoms[5];
    target[ringLevel] = readParam (t.mixRing);
    for (int m = 0; m < 8; ++m)
        target[(size_t) (macro1 + m)] = readParam (t.macro[m]);
    target[slide] = mpe ? controls->channelSlide[channel] : controls->slide;
}

// Works in two passes. The first lists the slots that have a source and an amount; the second
// picks the live ones, which can add something other than 0 in this block. The control steps then
// loop over the live list alone, while block-start decisions use the full one.
void SynthVoice::gatherRoutes()
{
    const auto& t = *paramTable;
    plan.numRoutes = 0;
    plan.lfoUsed = {};
    plan.externalRead = false;
    // The live set may differ from last block's, so a destination that lost its route would keep
    // an old sum if just the new ones were cleared.
    sumsNeedClearing = true;

    for (int n = 0; n < numSlots; ++n)
    {
        const auto& slot = t.mod[n];
        const auto source = readInt (slot.src);
        const auto amount = readParam (slot.amt);
        // Source 0 stands for none. Dropping such slots and zero amounts here keeps their LFOs
        // from being marked as used.
        if (source <= 0 || source >= ModSource::count || amount == 0.0f)
            continue;

        auto& route = plan.routes[(size_t) plan.numRoutes++];
        route.source = source;
        route.destination = std::clamp (readInt (slot.dst), 0, ModDestination::count - 1);
        route.via = viaSource (readInt (slot.via));
        route.amount = amount;

        for (const auto s : { route.source, route.via })
        {
            if (s >= ModSource::lfo1 && s <= ModSource::lfo3)
                plan.lfoUsed[(size_t) (s - ModSource::lfo1)] = true;
            // Relies on the order of the source numbers: compReduction and everything after it
            // count as external inputs. A source of another kind added after it would be taken for
            // one.
            plan.externalRead = plan.externalRead || s >= ModSource::compReduction;
        }
    }

    plan.numLiveRoutes = 0;
    plan.lfoLive = {};
    plan.modEnvLive = {};
    for (int r = 0; r < plan.numRoutes; ++r)
    {
        const auto& route = plan.routes[(size_t) r];
        // The via multiplies the source, so either of them held at 0 silences the route.
        if (heldAtZero (route.source) || (route.via != 0 && heldAtZero (route.via)))
            continue;
        plan.liveRouteGroup[(size_t) plan.numLiveRoutes] = sumGroup (route.destination);
        plan.liveRoutes[(size_t) plan.numLiveRoutes++] = route;
        for (const auto s : { route.source, route.via })
        {
            if (s >= ModSource::lfo1 && s <= ModSource::lfo3)
                plan.lfoLive[(size_t) (s - ModSource::lfo1)] = true;
            plan.modEnvLive[0] = plan.modEnvLive[0] || s == ModSource::modEnv1;
            plan.modEnvLive[1] = plan.modEnvLive[1] || s == ModSource::modEnv2;
        }
    }
    // sumRoutes may write each sum in a single pass if no two live routes share a destination.
    // With a shared one that pass would overwrite the first route's share with the second's.
    plan.liveDestinationsDistinct = true;
    for (int r = 0; r < plan.numLiveRoutes; ++r)
        for (int q = 0; q < r; ++q)
            if (plan.liveRoutes[(size_t) q].destination == plan.liveRoutes[(size_t) r].destination)
                plan.liveDestinationsDistinct = false;

    // This pulse width source reads LFO 1 directly, outside the matrix. Without the marks stepLfos
    // would leave its source at 0 when no route uses it.
    for (int i = 0; i < numOscillators; ++i)
        if (plan.pwmSource[(size_t) i] == 1 && readParam (t.osc[i].pwm) > 0.0f)
            plan.lfoUsed[0] = plan.lfoLive[0] = true;
}

bool SynthVoice::heldAtZero (int source) const noexcept
{
    // A route with such a source or via adds exactly 0 at every step of the block.
    // The smoothed ones hold when both their value and their target are 0.
    const auto smoothedZero = [this] (int pair) {
        return smoothers[pair] == 0.0f && smoothers.target[(size_t) pair] == 0.0f;
    };
    switch (source)
    {
        case ModSource::velocity:   return shapedVelocity == 0.0f;
        case ModSource::key:        return targetPitch == 60.0;
        case ModSource::random:     return noteRandom == 0.0f;
        case ModSource::modWheel:   return smoothedZero (modWheel);
        case ModSource::aftertouch: return smoothedZero (pressure);
        case ModSource::slide:      return smoothedZero (slide);
        default:
            if (source >= ModSource::macro1 && source < ModSource::macro1 + 8)
                return smoothedZero (macro1 + source - ModSource::macro1);
            // LFOs, envelopes and external inputs can leave 0 in mid-block, so their routes count
            // as live.
            return false;
    }
}

// Sums one destination from the full route list, for use before sumRoutes has run in this block. A
// source of 0.8, an amount of 0.5 and a via of 0.5 add 0.2; a via of 0 means none and counts as a
// factor of 1.
float SynthVoice::routeSum (const std::array<float, ModSource::count>& values, int destination) const noexcept
{
    auto sum = 0.0f;
    for (int r = 0; r < plan.numRoutes; ++r)
    {
        const auto& route = plan.routes[(size_t) r];
        if (route.destination == destination)
            sum += values[(size_t) route.source] * route.amount * (route.via != 0 ? values[(size_t) route.via] : 1.0f);
    }
    return sum;
}

// Matrix changes to the times take effect once per block, from the block-start sources. The
// sustain levels are not modulated.
void SynthVoice::setEnvelopeTimes()
{
    const auto& t = *paramTable;
    const auto time = [this] (ParamTable::Value v, int destination) {
        return modulatedTime (readParam (v), routeSum (sources, destination));
    };

    auto attack = time (t.attack, ModDestination::ampAttack);
    // A limit of 0 or less means none. It is applied after the modulation, so a route cannot
    // stretch the attack past it.
    if (controls->attackLimit() > 0.0f)
        attack = std::min (attack, controls->attackLimit());

    ampEnv.setTimes (attack, time (t.decay, ModDestination::ampDecay), readParam (t.sustain),
                     time (t.release, ModDestination::ampRelease));
    filterEnv.setTimes (time (t.fenvAttack, ModDestination::filterAttack), time (t.fenvDecay, ModDestination::filterDecay),
                        readParam (t.fenvSustain), time (t.fenvRelease, ModDestination::filterRelease));
}

// Decides which oscillators run in this block. Something counts as active if its parameter is up,
// if its smoothed level is still fading out, or if a route could raise it from 0.
void SynthVoice::planOscillators()
{
    const auto& t = *paramTable;
    const auto targeted = [this] (int destination) {
        for (int r = 0; r < plan.numRoutes; ++r)
            if (plan.routes[(size_t) r].destination == destination)
                return true;
        return false;
    };
    const auto active = [&] (ParamTable::Value p, int pair, int destination) {
        return readParam (p) > 0.0f || smoothers[pair] > 0.0001f || targeted (destination);
    };

    plan.runOsc3 = active (t.mix3, level1 + 2, ModDestination::osc3Level);
    plan.fm23Active = active (t.osc3Fm, fm23, ModDestination::fm23);
    plan.ringActive = active (t.mixRing, ringLevel, ModDestination::ringLevel);
    // Oscillator 2 runs even at level 0 when a running oscillator 3 needs it for FM or the ring
    // level is active. The flags read here are therefore set first.
    plan.runOsc2 = active (t.mix2, level1 + 1, ModDestination::osc2Level) || (plan.runOsc3 && plan.fm23Active)
                   || plan.ringActive;
    plan.runSub = active (t.mixSub, subLevel, ModDestination::subLevel);
}

//==============================================================================
void SynthVoice::controlStep (bool updateCoefficients)
{
    // With a coefficient of 0.25, a pitch of 60 heading for 64 goes to 61 and then 61.75. The
    // glide, smoothers, drift and LFOs move first because the sources, sums and step values after
    // them are built from their new positions.
    currentPitch += (targetPitch - currentPitch) * plan.glideCoefficient;
    smoothers.glideAll (plan.smoothing);
    drift.advance ((float) getSampleRate(), random);
    stepLfos();
    fillSources();
    sumRoutes();

    if (updateCoefficients)
        updateFilterCoefficients();

    computeStepValues();

    // the rates follow the sums alone
    if ((sumsMoved & rateSums) == 0)
        return;
    for (int n = 0; n < numLfos; ++n)
    {
        const auto sum = sums[(size_t) (ModDestination::lfo1Rate + n)];
        // A sum of 0.25 doubles the rate, and the range is a sixteenth to 16 times. stepLfos has
        // already run in this step, so the new multiplier takes effect at the next one.
        step.lfoMultiplier[(size_t) n] = sum != 0.0f ? std::exp2 (std::clamp (4.0f * sum, -4.0f, 4.0f)) : 1.0f;
    }
}

void SynthVoice::stepLfos()
{
    for (int n = 0; n < numLfos; ++n)
    {
        auto& lfo = lfos[(size_t) n];
        const auto advance = (double) step.lfoMultiplier[(size_t) n] * plan.lfoIncrement[(size_t) n];

        if (! plan.lfoUsed[(size_t) n])
        {
            // keeps running, so routing it later continues from its free phase
            lfo.phase = wrapPhase (lfo.phase + advance);
            sources[(size_t) (ModSource::lfo1 + n)] = 0.0f;
            continue;
        }

        const auto shape = plan.lfoShape[(size_t) n];
        const auto p = lfo.phase;
        // Routed only through silent routes: a sine or triangle depends on the phase
        // alone, so just the block's last value is worked out (the other shapes glide).
        const bool silent = ! plan.lfoLive[(size_t) n] && shape <= 1;
        auto& display = lfoDisplay[(size_t) n];
        // Overwritten at each step, so after the block it holds the phase and sample count of the
        // last one. publishSilentLfos works out the value from these.
        display = { silent, p, samplesSinceStart };
        auto value = silent ? 0.0f : lfoValue (n, p);

        lfo.phase += advance;
        // The value was read before the advance, so a freshly drawn random level is heard from the
        // next step on. floor also copes with more than one cycle per step: 2.3 becomes 0.3.
        if (lfo.phase >= 1.0)
        {
            lfo.phase -= std::floor (lfo.phase);
            lfo.heldRandom = bipolarRandom (random);
        }

        if (silent)
            continue;

        // the edges of saw, square and sample-and-hold are softened over 0.2 ms
        if (shape >= 2)
            value = lfo.lastValue + (value - lfo.lastValue) * plan.lfoSmoothing;
        // Stored before the fade-in is applied, so the softening follows the raw shape and the
        // fade is not counted twice.
        lfo.lastValue = value;
        sources[(size_t) (ModSource::lfo1 + n)] = value * lfoFade (n, samplesSinceStart);
    }
}

float SynthVoice::lfoValue (int n, double phase) const noexcept
{
    switch (plan.lfoShape[(size_t) n])
    {
        case 0:  return sinOfPhase (phase);
        // Starts at the top: phase 0 gives 1, 0.25 gives 0 and 0.5 gives -1, after which it climbs
        // back.
        case 1:  return (float) (std::abs (phase - 0.5) * 4.0 - 1.0);
        case 2:  return (float) (phase * 2.0 - 1.0);
        case 3:  return phase < 0.5 ? 1.0f : -1.0f;
        default: return lfos[(size_t) n].heldRandom;
    }
}

float SynthVoice::lfoFade (int n, int samples) const noexcept
{
    const auto fadeLength = plan.lfoFadeLength[(size_t) n];
    // A linear ramp from the note's start: 1200 samples into a fade of 4800 gives 0.25. A length
    // of 0 means full depth at once and avoids the division.
    return fadeLength > 0.0f ? std::min (1.0f, (float) samples / fadeLength) : 1.0f;
}

// Fills in the value that stepLfos put off for sines and triangles without a live route. Setting
// lastValue too gives the softening a current starting point if the shape changes later.
void SynthVoice::publishSilentLfos() noexcept
{
    for (int n = 0; n < numLfos; ++n)
    {
        auto& display = lfoDisplay[(size_t) n];
        if (! display.pending)
            continue;
        display.pending = false;
        const auto value = lfoValue (n, display.phase);
        lfos[(size_t) n].lastValue = value;
        sources[(size_t) (ModSource::lfo1 + n)] = value * lfoFade (n, display.samples);
    }
}

void SynthVoice::fillSources() noexcept
{
    sources[ModSource::modEnv1] = stepLevels.modEnv1;
    sources[ModSource::filterEnv] = stepLevels.filterEnv;
    sources[ModSource::modEnv2] = stepLevels.modEnv2;

    // The rest changes only with the smoothers or the external inputs: written at the
    // block's first step and then only while they move.
    const bool first = ! sourcesFilled;
    sourcesFilled = true;
    if (first || ! smoothers.settled)
    {
        sources[ModSource::none] = 0.0f;
        sources[ModSource::velocity] = shapedVelocity;
        sources[ModSource::modWheel] = smoothers[modWheel];
        sources[ModSource::aftertouch] = smoothers[pressure];
        sources[ModSource::key] = (float) (targetPitch - 60.0) / 24.0f;
        sources[ModSource::random] = noteRandom;
        for (int m = 0; m < 8; ++m)
            sources[(size_t) (ModSource::macro1 + m)] = smoothers[macro1 + m];
        sources[ModSource::slide] = smoothers[slide];
    }

    // Read by no route, the external sources are smoothed step by step all the same,
    // but only at the block's end, where they are published.
    if (! plan.externalRead)
    {
        // Counts the steps owed; catchUpExternalSources makes them up at the end of the block with
        // the same coefficients.
        ++externalStepsDue;
        return;
    }

    const bool externalMoves = ! externalSettled;
    smoothExternalSources();
    if (first || externalMoves)
        writeExternalSources();
}

void SynthVoice::catchUpExternalSources() noexcept
{
    if (externalStepsDue == 0)
        return;

    // Each value's glide depends on nothing but itself: once a step leaves it where it
    // is, every later one would too. So each is stepped on its own until it holds (the
    // others all but always hold at once), which ends where the steps of the block end.
    const auto steps = externalStepsDue;
    externalStepsDue = 0;
    const auto glide = [steps] (float& value, float input, float k) {
        for (int i = 0; i < steps; ++i)
        {
            const auto next = value + (input - value) * k;
            if (next == value)
                return;
            value = next;
        }
    };
    if (! externalSettled)
    {
        glide (compReductionSmoothed, controls->compReduction(), plan.levelSmoothing);
        glide (levelSmoothed, controls->outputLevel(), plan.levelSmoothing);
        const auto* inputs = controls->modulationInputs + VoiceControls::firstMotionInput;
        for (int i = 0; i < VoiceControls::numMotionInputs; ++i)
            glide (motionSmoothed[(size_t) i], inputs[i], plan.motionSmoothing);
    }
    // Writes even if the values have settled, since fillSources left these entries alone
    // throughout the block. When a route does read them no steps are owed, and the early return
    // above is taken.
    writeExternalSources();
}

void SynthVoice::writeExternalSources() noexcept
{
    sources[ModSource::compReduction] = compReductionSmoothed;
    sources[ModSource::level] = levelSmoothed;
    // The motion sources must have consecutive numbers from motion1 on, at least numMotionInputs
    // of them.
    for (int i = 0; i < VoiceControls::numMotionInputs; ++i)
        sources[(size_t) (ModSource::motion1 + i)] = motionSmoothed[(size_t) i];
}

void SynthVoice::smoothExternalSources() noexcept
{
    // the inputs hold still within a block: once a step moves nothing, none will
    if (externalSettled)
        return;

    const auto comp = compReductionSmoothed + (controls->compReduction() - compReductionSmoothed) * plan.levelSmoothing;
    const auto level = levelSmoothed + (controls->outputLevel() - levelSmoothed) * plan.levelSmoothing;
    int moved = (comp != compReductionSmoothed ? 1 : 0) | (level != levelSmoothed ? 1 : 0);
    compReductionSmoothed = comp;
    levelSmoothed = level;

    const auto* inputs = controls->modulationInputs + VoiceControls::firstMotionInput;
    for (int i = 0; i < VoiceControls::numMotionInputs; ++i)
    {
        auto& m = motionSmoothed[(size_t) i];
        const auto next = m + (inputs[i] - m) * plan.motionSmoothing;
        moved |= next != m ? 1 : 0;
        m = next;
    }
    // Settled means that a whole step left each value bit for bit the same, not merely close to
    // its input: the remaining difference times the coefficient has become too small for a float
    // to register.
    externalSettled = moved == 0;
}

// Adds the live routes into sums and records in sumsMoved which groups changed. It must run after
// fillSources and before anything that reads either of them in the step.
void SynthVoice::sumRoutes() noexcept
{
    // Only the live routes' destinations can be other than 0 within a block: the whole
    // array is cleared at the block's first step, after that just the ones they add to.
    const auto& routes = plan.liveRoutes;
    const auto numRoutes = plan.numLiveRoutes;
    // Left uninitialised on purpose of speed is not relied on: entries up to numRoutes are written
    // before they are read, and the first step reads none.
    std::array<float, numSlots> before;
    const bool first = sumsNeedClearing;
    if (first)
    {
        sums.fill (0.0f);
        sumsNeedClearing = false;
        sumsMoved = steadySums | rateSums | pitchSums;
    }
    else
    {
        sumsMoved = 0;
        // Without live routes the sums stay at the 0 written in the first step, so nothing can
        // have moved.
        if (numRoutes == 0)
            return;
        if (plan.liveDestinationsDistinct)
        {
            // each sum is 0 plus its one route, so one pass does it
            for (int r = 0; r < numRoutes; ++r)
            {
                const auto& route = routes[(size_t) r];
                auto& sum = sums[(size_t) route.destination];
                // The leading 0 turns a product of -0 into +0, the same result that clearing and
                // adding gives on the general path.
                const auto next = 0.0f + sources[(size_t) route.source] * route.amount
                                             * (route.via != 0 ? sources[(size_t) route.via] : 1.0f);
                if (next != sum)
                    sumsMoved |= plan.liveRouteGroup[(size_t) r];
                sum = next;
            }
            return;
        }
        // Three separate passes, because routes may share a destination. The old sums are all
        // taken before any is cleared, and clearing ends before adding starts, so shares of 0.3
        // and 0.2 make 0.5.
        for (int r = 0; r < numRoutes; ++r)
            before[(size_t) r] = sums[(size_t) routes[(size_t) r].destination];
        for (int r = 0; r < numRoutes; ++r)
            sums[(size_t) routes[(size_t) r].destination] = 0.0f;
    }

    for (int r = 0; r < numRoutes; ++r)
    {
        const auto& route = routes[(size_t) r];
        sums[(size_t) route.destination] += sources[(size_t) route.source] * route.amount
                                            * (route.via != 0 ? sources[(size_t) route.via] : 1.0f);
    }

    // Compares finished sums. A test inside the adding loop would see partial sums of shared
    // destinations and report moves that did not happen.
    if (! first)
        for (int r = 0; r < numRoutes; ++r)
            if (sums[(size_t) routes[(size_t) r].destination] != before[(size_t) r])
                sumsMoved |= plan.liveRouteGroup[(size_t) r];
}

void SynthVoice::updateFilterCoefficients() noexcept
{
    namespace D = ModDestination;
    const auto fs = (float) getSampleRate();
    const auto& m = smoothers;
    // Everything here is in octaves and shared by the three filters. An envelope amount of 0.5 at
    // full level and a velocity factor of 1 adds 3 octaves; key tracking of 0.5 one octave above
    // note 60 adds another 0.5.
    const auto base = (sums[D::filterEnvAmount] + m[fenvAmount]) * m[velocityFilter] * stepLevels.filterEnv * 6.0f
                      + plan.keyOctaves * m[keyTrack] + m[analogCutoff]
                      + 0.03f * plan.drift * 2.0f * plan.analog * drift.value (3) + 6.0f * sums[D::cutoffAll];

    const int cutoffDestinations[] = { D::cutoffSvf, D::cutoffLadder, D::cutoffDiode };
    const int resoDestinations[] = { D::resoSvf, D::resoLadder, D::resoDiode };

    for (int f = 0; f < 3; ++f)
    {
        // A filter faded out to presentLevel or below is left alone. The flag goes to the bank
        // along with the values, as resonance and octaves are then old ones.
        step.filterUpdated[(size_t) f] = m[onLevel1 + f] > FilterBank::presentLevel;
        if (! step.filterUpdated[(size_t) f])
            continue;

        const auto res = clamp01 (sums[(size_t) resoDestinations[f]] + m[res1 + f]);
        // The smoothed cutoff is already a logarithm, so modulation is plain addition: 1000 Hz is
        // about 9.97, and 3 more octaves make 8000 Hz.
        const auto octaves = base + m[cutoffLog1 + f] + 6.0f * sums[(size_t) cutoffDestinations[f]];
        step.resonance[(size_t) f] = res;
        if (lanesHoldFilters)
        {
            // the lanes take 2^octaves together (and hand the cutoff back)
            step.cutoffOctaves[(size_t) f] = octaves;
            continue;
        }

        const auto cutoff = (float) fastExp2 (octaves);
        step.cutoff[(size_t) f] = cutoff;

        if (f == 0)
            filters.svf.setCoefficients (cutoff, res, fs);
        else if (f == 1)
            filters.ladder.setCoefficients (cutoff, res, fs);
        else
            filters.diode.setCoefficients (cutoff, res, fs);
    }
}

void SynthVoice::computeStepValues() noexcept
{
    namespace D = ModDestination;
    const auto& m = smoothers;
    const auto analog2 = 2.0f * plan.analog;

    // Values from the smoothers and the sums alone: unchanged while neither moves.
    laneValuesMoved = ! (steadyValuesKnown && smoothers.settled && (sumsMoved & steadySums) == 0);
    // The flag outlives this call: renderLanes reads it after the control chunk to decide whether
    // the lane needs new values, and the pulse width code below uses it as well.
    if (laneValuesMoved)
        computeSteadyValues();

    // The pitch without the drift holds while the glide, the smoothers and the pitch
    // sums do: then each oscillator's cached 2^x is still its own.
    const bool pitchHolds = pitchKnown && smoothers.settled && (sumsMoved & pitchSums) == 0 && currentPitch == heldPitch;
    pitchKnown = true;
    heldPitch = currentPitch;
    // Semitones relative to note 69, which matches the 440 in incrementScale. A pitchAll sum of 1
    // shifts by two octaves.
    const auto pitchBase = currentPitch - 69.0 + m[bend] + 24.0 * sums[D::pitchAll];
    const bool runs[] = { true, plan.runOsc2, plan.runOsc3 };

    for (int i = 0; i < numOscillators; ++i)
    {
        if (! runs[i])
            continue;

        // The drift moves at every step but by less than 0.12 semitone: the rest of the
        // pitch keeps its 2^x while it holds, and the drift's factor comes from a short
        // series (within 1e-13 for octaves below 0.01).
        auto& cache = pitchCache[(size_t) i];
        if (! pitchHolds)
        {
            const auto held = pitchBase + m[pitchOffset1 + i] + 24.0f * sums[(size_t) (D::osc1Pitch + i)];
            // A second check for each oscillator: something may have moved without changing this
            // one's pitch, and then the power function is still saved.
            if (held != cache.semitones)
            {
                cache.semitones = held;
                // Twelve semitones more double the increment, which is in cycles per sample.
                cache.increment = plan.incrementScale * fastExp2 (held * (1.0 / 12.0));
            }
        }
        // Converts the drift from semitones to a natural exponent, as 2^(s / 12) equals e^(s * ln
        // 2 / 12).
        const auto d = (double) (0.06f * plan.drift * analog2 * drift.value (i)) * (0.69314718055994530942 / 12.0);
        // The series for e^d up to the fourth power, nested so that it takes multiplications and
        // additions alone.
        const auto increment = cache.increment * (1.0 + d * (1.0 + d * (0.5 + d * (1.0 / 6.0 + d * (1.0 / 24.0)))));
        step.increment[(size_t) i] = increment;

        const auto amount = m[pwm1 + i];
        const auto centre = (double) step.centreWidth;
        auto& width = step.width[(size_t) i];

        if (amount <= 0.0f)
        {
            // from the steady centre alone
            if (laneValuesMoved)
                width = std::clamp (centre, 0.05, 0.95);
            continue;
        }

        // never thinner than about two samples
        const auto limit = std::clamp (2.0 * std::abs (increment), 0.03, 0.45);
        const auto source = plan.pwmSource[(size_t) i];
        if (source == 0)
        {
            // A fixed width: centre 0.5 and amount 1 give 0.97, which is just allowed at the
            // smallest limit of 0.03.
            width = std::clamp (centre + 0.47 * amount, limit, 1.0 - limit);
            continue;
        }

        // sweeps back and forth between the limits instead of sticking at them
        const auto modulator = source == 1 ? sources[ModSource::lfo1] : stepLevels.filterEnv;
        // x is the position between the limits, 0 to 1 inside them. With limit 0.1, centre 0.5,
        // amount 0.5 and the modulator at 1, the raw width of 1.1 gives x = 1.25. That folds to
        // 0.75 and a width of 0.7, as far below 0.9 as 1.1 was above it.
        auto x = ((double) modulator * amount * 1.2 + centre - limit) / (1.0 - 2.0 * limit);
        // Brings x into 0 to 2, for negative values too: -0.25 becomes 1.75 and then folds to
        // 0.25.
        x -= 2.0 * std::floor (x / 2.0);
        if (x > 1.0)
            x = 2.0 - x;
        width = limit + (1.0 - 2.0 * limit) * x;
    }
}

// Computes the values that depend on the smoothers, the sums and settings fixed for the block.
// Anything added here that reads a sum needs its destination in the steady group of sumGroup.
void SynthVoice::computeSteadyValues() noexcept
{
    namespace D = ModDestination;
    const auto& m = smoothers;
    steadyValuesKnown = true;
    // The voice's random offset is added after the clamp, so the centre can pass 0.05 or 0.95
    // slightly. computeStepValues bounds the final width again.
    step.centreWidth = std::min (std::max (0.5f + 0.45f * sums[D::pwmAll], 0.05f), 0.95f) + 2.0f * plan.analog * voiceRandoms[4] * 0.015f;

    // The FM depths are not clamped, so a route can push them past the knob's range or below 0.
    step.fm12Depth = (sums[D::fm12] + m[Pair::fm12]) * 4.0f;
    step.fm23Depth = (sums[D::fm23] + m[Pair::fm23]) * 4.0f;
    step.svfMode = clamp01 (sums[D::svfMode] + m[Pair::svfMode]);
    step.fold = clamp01 (sums[D::diodeFold] + m[Pair::diodeFold]);
    // The gain runs from 0.6 to 6.6; a drive of 0.5 gives 3.6.
    step.driveGain = clamp01 (sums[D::mixerDrive] + m[Pair::drive]) * 6.0f + 0.6f;
    step.noiseLevel = clamp01 (sums[D::noiseLevel] + m[Pair::noiseLevel]);

    step.pan = std::clamp (sums[D::pan] + m[panBase], -1.0f, 1.0f);
    // The squares of the two gains add up to 2 at any position, which keeps the power constant.
    // The centre gives 1 on both sides and hard right gives 0 and about 1.41. The clamp on pan
    // keeps the roots real.
    step.leftGain = std::sqrt (1.0f - step.pan);
    step.rightGain = std::sqrt (1.0f + step.pan);

    for (int i = 0; i < 3; ++i)
        step.level[(size_t) i] = clamp01 (sums[(size_t) (D::osc1Level + i)] + m[level1 + i]);
    // Slots 0 to 2 hold the oscillators, 3 the sub and 4 the ring level.
    step.level[3] = clamp01 (sums[D::subLevel] + m[Pair::subLevel]);
    step.level[4] = clamp01 (sums[D::ringLevel] + m[Pair::ringLevel]);
    // The matrix scales the amplitude around 1: a sum of 0.5 gives 1.5, and -1 or lower gives
    // silence instead of an inverted signal.
    step.ampFactor = std::max (0.0f, 1.0f + sums[D::ampLevel]);
}
