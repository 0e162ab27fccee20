/*
 * Makes new sounds by drawing values and writing them to the plug-in's parameters. randomize()
 * replaces a patch group by group, while mutate() nudges the present one around a remembered base.
 * Both take their draws from the same generator, so a seed gives the same sound only while the
 * number and order of draws stay as they are. Plain values are written through setPlain and read
 * through raw; mutate() works mostly on normalised values, listed in the processor's parameter
 * order.
 */
#include "presets/PatchRandomizer.h"

#include <cmath>
#include <set>

#include "Parameters.h"
#include "presets/PresetManager.h"

namespace
{
using namespace Params::Id;

juce::String oscId (int n, const char* suffix) { return Params::numberedId ("osc", n, suffix); }
juce::String lfoId (int n, const char* suffix) { return Params::numberedId ("lfo", n, suffix); }
juce::String modId (int n, const char* suffix) { return Params::numberedId ("mod", n, suffix); }

// Indices into Params::modSourceNames, modDestinationNames and viaSourceNames.
namespace Source
{
    constexpr int none = 0, lfo1 = 1, firstMacro = 11, lastMacro = 18;
}
namespace Destination
{
    constexpr int pitchAll = 0;
}
namespace Via
{
    constexpr int none = 0, modWheel = 1, firstMacro = 13, lastMacro = 20;
}
constexpr int parallelRouting = 1;

// Leaves out 0 (none) and the macros, 11 to 18, so a route drawn from here with no via is never
// taken for a macro route by isMacroRoute.
constexpr int randomSources[] = { 1, 2, 3, 4, 6, 7, 10 };
// Cutoff All twice, so filter sweeps come up most often.
constexpr int randomDestinations[] = { 7, 7, 4, 5, 13, 11, 12, 9, Destination::pitchAll };

const char* const adjectives[] = {
    "Amber", "Velvet", "Frozen", "Hollow", "Silver", "Drifting", "Distant", "Copper", "Quiet", "Electric", "Hidden", "Liquid",
    "Molten", "Neon", "Pale", "Rusty", "Sleepy", "Tidal", "Wild", "Golden", "Misty", "Lunar", "Solar", "Crooked",
};
const char* const nouns[] = {
    "Comet", "Orbit", "Nebula", "Crater", "Meteor", "Signal", "Beacon", "Dust", "Eclipse", "Tide", "Ember", "Spark",
    "Pulse", "Vapor", "Glow", "Drift", "Echo", "Halo", "Quasar", "Rocket", "Satellite", "Station", "Aurora", "Gravity",
};

bool isSwitch (const juce::RangedAudioParameter& p) { return dynamic_cast<const juce::AudioParameterBool*> (&p) != nullptr; }

// Snapping comes first because it limits the value to the range and rounds it to a legal step. In
// an unskewed range of 0 to 10 with step 1, 3.4 becomes 3 and then 0.3.
float snappedNormalised (const juce::RangedAudioParameter& p, float plain)
{
    const auto& range = p.getNormalisableRange();
    return range.convertTo0to1 (range.snapToLegalValue (plain));
}
} // namespace

// Decides what mutate() may touch: exact names first, then prefixes, then suffixes. A new
// parameter is mutable unless one of these tests catches it. Ids ending in "Src" or "Dst" can pass
// here, but mutateParameter holds such choices at their base.
bool isMutableParameter (const juce::String& id)
{
    static const std::set<juce::String> fixed {
        volume, tempo, f1Mode, glide, bendRange, voiceMode, unison, velCurve, velAmp,
        hold, motionStrike, chordOn, limiter, delayDiv, delayBpm, tuning, tuningRoot,
    };
    if (fixed.count (id) != 0)
        return false;
    if (id.startsWith ("arp") || id.startsWith ("seq") || id.startsWith ("macro"))
        return false;
    if (id.endsWith ("Oct") || PresetManager::isMixChainParameter (id))
        return false;
    return ! (id.endsWith ("Semi") || id.endsWith ("Div") || id.endsWith ("Bpm") || id.endsWith ("Via"));
}

// The tree is kept by pointer and must outlive this object. The generator is passed by value, so
// drawing here does not advance the caller's own.
PatchRandomizer::PatchRandomizer (juce::AudioProcessorValueTreeState& tree, juce::Random generator)
    : parameters (&tree), random (generator)
{
}

//==============================================================================
bool PatchRandomizer::chance (float p) { return random.nextFloat() < p; }

float PatchRandomizer::uniform (float lo, float hi) { return lo + random.nextFloat() * (hi - lo); }

// Makes equal ratios equally likely, not equal distances: for 400 to 9000 a draw of 0.5 gives
// about 1897, where uniform would give 4700. Both bounds must be above zero.
float PatchRandomizer::logUniform (float lo, float hi) { return lo * std::pow (hi / lo, random.nextFloat()); }

float PatchRandomizer::zeroOrUniform (float zeroChance, float lo, float hi)
{
    // Takes one draw when the result is zero and two otherwise, so the outcome also shifts every
    // draw that follows.
    return chance (zeroChance) ? 0.0f : uniform (lo, hi);
}

float PatchRandomizer::gauss()
{
    // Three separate statements: the draws must happen in a fixed order.
    double sum = random.nextDouble();
    sum += random.nextDouble();
    sum += random.nextDouble();
    // The sum of three draws lies between 0 and 3, so the result is centred on 0, stays within 1.5
    // either way and has a standard deviation of 0.5. Unlike a true bell curve it has a hard
    // limit, which bounds each mutation step.
    return (float) (sum - 1.5);
}

float PatchRandomizer::raw (const juce::String& id, float fallback) const
{
    if (auto* value = parameters->getRawParameterValue (id))
        return value->load();
    return fallback;
}

// An unknown id is skipped without notice. The caller has already drawn the value by then, so a
// missing parameter does not shift the later draws.
void PatchRandomizer::setPlain (const juce::String& id, float plainValue)
{
    if (auto* p = parameters->getParameter (id))
        p->setValueNotifyingHost (snappedNormalised (*p, plainValue));
}

void PatchRandomizer::setModRoute (int slot, int source, int destination, float amount, int via)
{
    setPlain (modId (slot, "Src"), (float) source);
    setPlain (modId (slot, "Dst"), (float) destination);
    setPlain (modId (slot, "Amt"), amount);
    setPlain (modId (slot, "Via"), (float) via);
}

// A macro counts whether it is the source or only the via, but a slot without a source is no
// route: source 3 with via 13 is kept, source 0 with via 13 is free to be overwritten.
bool PatchRandomizer::isMacroRoute (int slot) const
{
    auto* srcValue = parameters->getRawParameterValue (modId (slot, "Src"));
    auto* viaValue = parameters->getRawParameterValue (modId (slot, "Via"));
    if (srcValue == nullptr || viaValue == nullptr)
        return false;

    const auto src = (int) srcValue->load();
    const auto via = (int) viaValue->load();
    if (src == Source::none)
        return false;
    return (src >= Source::firstMacro && src <= Source::lastMacro) || (via >= Via::firstMacro && via <= Via::lastMacro);
}

//==============================================================================
void PatchRandomizer::randomize()
{
    ++soundCount;
    // None of these steps reads a parameter that an earlier one wrote, yet their order matters:
    // moving one changes what the others draw from the same seed.
    randomizeOscillators();
    randomizeMixer();
    randomizeFilters();
    randomizeEnvelopes();
    randomizeLfos();
    randomizeModEnvelope();
    randomizeModMatrix();
    randomizeVoiceAndEffects();
    randomizeName();
}

void PatchRandomizer::randomizeOscillators()
{
    // Oscillator 1 stays at or below its written octave and exactly in tune, so
    // the sound keeps a stable root; the others may spread.
    const float octaves[3][4] = { { -1, 0, 0, 0 }, { -1, 0, 0, 1 }, { -2, 0, 0, 1 } };
    const float semitones[] = { 7, 12, -5, 5, 3, 4, -12 };

    for (int n = 1; n <= 3; ++n)
    {
        setPlain (oscId (n, "Wave"), (float) random.nextInt (4));
        // Each oscillator has its own row, and the repeated zeros are weights: oscillator 1 drops
        // an octave one time in four, while oscillator 3 drops two or rises one, each one time in
        // four.
        setPlain (oscId (n, "Oct"), octaves[n - 1][random.nextInt (4)]);
        setPlain (oscId (n, "Semi"), chance (0.75f) ? 0.0f : semitones[random.nextInt (7)]);
        setPlain (oscId (n, "Fine"), n == 1 ? 0.0f : uniform (-12.0f, 12.0f));
        setPlain (oscId (n, "Pwm"), zeroOrUniform (0.6f, 0.2f, 0.7f));
        setPlain (oscId (n, "PwmSrc"), (float) random.nextInt (3));
    }
}

void PatchRandomizer::randomizeMixer()
{
    setPlain (osc2Fm, zeroOrUniform (0.6f, 0.0f, 0.4f));
    setPlain (osc3Fm, zeroOrUniform (0.7f, 0.0f, 0.4f));
    setPlain (osc2Sync, chance (0.2f) ? 1.0f : 0.0f);
    setPlain (osc3Sync, chance (0.15f) ? 1.0f : 0.0f);
    // Oscillator 1 has no chance of zero, so the patch still has a sound source when all the other
    // levels come out silent.
    setPlain (mix1, uniform (0.55f, 1.0f));
    setPlain (mix2, zeroOrUniform (0.25f, 0.3f, 0.9f));
    setPlain (mix3, zeroOrUniform (0.5f, 0.2f, 0.7f));
    setPlain (mixSub, zeroOrUniform (0.4f, 0.1f, 0.5f));
    setPlain (mixNoise, zeroOrUniform (0.7f, 0.02f, 0.2f));
    setPlain (mixRing, zeroOrUniform (0.85f, 0.2f, 0.6f));
    setPlain (drive, uniform (0.0f, 0.5f));
}

void PatchRandomizer::randomizeFilters()
{
    // At least one of the SVF and the ladder is always on.
    const bool svf = chance (0.5f);
    // With the SVF off the ladder is switched on without a draw. This leaves both on in 30% of
    // patches, the SVF alone in 20% and the ladder alone in 50%.
    const bool ladder = ! svf || chance (0.6f);

    setPlain (f1On, svf ? 1.0f : 0.0f);
    setPlain (f2On, ladder ? 1.0f : 0.0f);
    setPlain (f3On, chance (0.2f) ? 1.0f : 0.0f);
    setPlain (f1Cutoff, logUniform (400.0f, 9000.0f));
    setPlain (f2Cutoff, logUniform (500.0f, 6000.0f));
    setPlain (f3Cutoff, logUniform (1500.0f, 12000.0f));
    setPlain (f1Res, uniform (0.0f, 0.65f));
    setPlain (f2Res, uniform (0.0f, 0.7f));
    setPlain (f3Res, uniform (0.0f, 0.4f));

    const int routingIndex = random.nextInt (3);
    setPlain (routing, (float) routingIndex);

    // A morphed SVF in front of the ladder thins the sound out; keep it low-pass there.
    const bool svfFeedsLadder = ladder && routingIndex != parallelRouting;
    // Tests the ladder and the routing but not whether the SVF is on, so the mode is also set to 0
    // for an SVF that is switched off in a serial routing.
    setPlain (f1Mode, svfFeedsLadder ? 0.0f : zeroOrUniform (0.6f, 0.0f, 0.3f));
    setPlain (f3Fold, zeroOrUniform (0.6f, 0.0f, 0.5f));
}

void PatchRandomizer::randomizeEnvelopes()
{
    // One patch in four is percussive. Only the others can be slow, which makes about 19% slow and
    // leaves 56% with a fast attack and a high sustain.
    const bool percussive = random.nextFloat() < 0.25f;
    const bool slow = ! percussive && chance (0.25f);

    setPlain (attack, slow ? logUniform (0.2f, 1.5f) : logUniform (0.001f, 0.03f));
    setPlain (decay, logUniform (0.1f, 2.0f));

    // Under the arpeggiator or the sequencer a plucked sound should fall silent between steps.
    float sustainLevel = 0.0f;
    if (! percussive)
        sustainLevel = uniform (0.4f, 1.0f);
    else if (! (raw (arpOn) > 0.5f || raw (seqOn) > 0.5f))
        sustainLevel = uniform (0.12f, 0.3f);
    setPlain (sustain, sustainLevel);

    // The same slow flag steers the release and the filter envelope's attack, so the filter opens
    // at a pace that suits the amplitude.
    setPlain (release, slow ? logUniform (0.6f, 3.0f) : logUniform (0.05f, 1.0f));
    setPlain (fenvAttack, slow ? logUniform (0.1f, 1.5f) : logUniform (0.001f, 0.2f));
    setPlain (fenvDecay, logUniform (0.05f, 2.0f));
    setPlain (fenvSustain, uniform (0.0f, 0.7f));
    setPlain (fenvRelease, logUniform (0.05f, 2.0f));
    setPlain (fenvAmount, uniform (0.0f, 0.7f));
    setPlain (analog, uniform (0.2f, 0.8f));
    setPlain (drift, uniform (0.1f, 0.5f));
}

void PatchRandomizer::randomizeLfos()
{
    for (int n = 1; n <= 3; ++n)
    {
        setPlain (lfoId (n, "Shape"), (float) random.nextInt (5));
        // Spread by ratio, so half of the rates fall below about 0.9 instead of below 4.
        setPlain (lfoId (n, "Rate"), logUniform (0.1f, 8.0f));
        setPlain (lfoId (n, "Fade"), zeroOrUniform (0.6f, 0.2f, 1.5f));
    }
}

void PatchRandomizer::randomizeModEnvelope()
{
    // The attack spans three decades: a draw of 0.5 gives about 0.03, so short attacks are as
    // common as long ones.
    setPlain (modAttack, logUniform (0.001f, 1.0f));
    setPlain (modDecay, logUniform (0.1f, 2.0f));
    setPlain (modSustain, uniform (0.0f, 0.6f));
}

// Works in two passes: free slots are emptied and collected first, then a few are filled. Without
// the clearing, routes of the previous sound would survive in slots that the new one does not use.
// Slot 1 is handled apart and never joins the free list, so the vibrato is not overwritten.
void PatchRandomizer::randomizeModMatrix()
{
    // Slot 1: a slight vibrato on the modulation wheel.
    if (! isMacroRoute (1))
    {
        const float depth = uniform (0.004f, 0.012f);
        setModRoute (1, Source::lfo1, Destination::pitchAll, depth, Via::modWheel);
    }

    // Macro routes are the sound designer's controls: they stay, every other slot is cleared.
    std::vector<int> freeSlots;
    freeSlots.reserve ((size_t) Params::numModSlots);
    for (int slot = 2; slot <= Params::numModSlots; ++slot)
    {
        if (isMacroRoute (slot))
            continue;
        setModRoute (slot, Source::none, Destination::pitchAll, 0.0f, Via::none);
        freeSlots.push_back (slot);
    }

    // One to three routes, capped by the free slots; when macros hold them all the cap is 0 and
    // the loop does not run.
    const int routes = juce::jmin (random.nextInt (3) + 1, (int) freeSlots.size());
    for (int i = 0; i < routes; ++i)
    {
        const int source = randomSources[random.nextInt ((int) std::size (randomSources))];
        const int destination = randomDestinations[random.nextInt ((int) std::size (randomDestinations))];
        // Pitch gets less than a tenth of the usual depth, since a larger amount would be heard as
        // out of tune.
        const float amount = destination == Destination::pitchAll ? uniform (-0.03f, 0.03f) : uniform (-0.35f, 0.35f);
        setModRoute (freeSlots[(size_t) i], source, destination, amount, Via::none);
    }
}

void PatchRandomizer::randomizeVoiceAndEffects()
{
    // A single voice in 70% of patches; otherwise 2, 3 or 4, each in 10%.
    setPlain (unison, random.nextFloat() < 0.7f ? 1.0f : (float) (random.nextInt (3) + 2));
    setPlain (unisonDetune, uniform (0.15f, 0.5f));
    setPlain (stereoSpread, uniform (0.3f, 0.8f));
    setPlain (chorusMix, zeroOrUniform (0.5f, 0.2f, 0.5f));
    setPlain (ensemble, chance (0.2f) ? 1.0f : 0.0f);
    setPlain (phaserMix, zeroOrUniform (0.8f, 0.3f, 0.8f));
    setPlain (crushMix, zeroOrUniform (0.9f, 0.2f, 0.6f));
    setPlain (delayMix, zeroOrUniform (0.5f, 0.1f, 0.3f));
    setPlain (delayFeedback, uniform (0.2f, 0.55f));
    setPlain (reverbMix, uniform (0.05f, 0.4f));
    setPlain (reverbSize, uniform (0.3f, 0.9f));
    // Written as zero in each new sound. mutateParameter leaves a level with a zero base at zero,
    // so mutating does not bring the bed back.
    setPlain (bedLevel, 0.0f);
}

void PatchRandomizer::randomizeName()
{
    // The noun is drawn before the adjective although it is printed second; swapping the two lines
    // would change the name a seed gives.
    const auto* noun = nouns[random.nextInt ((int) std::size (nouns))];
    const auto* adjective = adjectives[random.nextInt ((int) std::size (adjectives))];
    soundName = juce::String (adjective) + " " + noun;
}

//==============================================================================
std::vector<float> PatchRandomizer::currentValues() const
{
    // Takes the processor's whole list, including parameters that mutate() skips, so that an index
    // here matches the index in mutate()'s loop.
    const auto& list = parameters->processor.getParameters();
    std::vector<float> values;
    values.reserve ((size_t) list.size());
    for (auto* p : list)
        values.push_back (p->getValue());
    return values;
}

void PatchRandomizer::mutate()
{
    const auto& list = parameters->processor.getParameters();

    // While nothing moved since the last mutate, keep varying the same base, so
    // repeated mutations wander around one sound instead of drifting away from it.
    const auto current = currentValues();
    // The comparison is exact and covers all parameters, so moving even one that is never mutated,
    // such as the volume, makes the present sound the new base. On the first call the empty base
    // differs in size and is filled here.
    if (mutateBase.size() != (size_t) list.size() || current != lastMutation)
        mutateBase = current;

    for (int i = 0; i < list.size(); ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (list[i]);
        if (p == nullptr || ! isMutableParameter (p->paramID))
            continue;
        mutateParameter (*p, mutateBase[(size_t) i]);
    }

    // Must come before the snapshot: a cutoff moved after it would look like a user's edit on the
    // next call and replace the base. The values are read back, not remembered from the writes, so
    // rounding by a parameter does not look like an edit either.
    alignSvfWithLadder();
    lastMutation = currentValues();
}

// Here b is the normalised value in the base, not the present one. Parameters that are to stay put
// are still written with b, which undoes what an earlier mutation did to them.
void PatchRandomizer::mutateParameter (juce::RangedAudioParameter& p, float b)
{
    const auto& id = p.paramID;

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&p))
    {
        // Routes and PWM sources define the patch's wiring: they stay at the base.
        if (id.endsWith ("Src") || id.endsWith ("Dst"))
        {
            p.setValueNotifyingHost (b);
            return;
        }
        // About one choice in 17 is picked anew. All entries are equally likely, including the
        // present one, which needs no write.
        if (random.nextFloat() < 0.06f)
        {
            const int k = random.nextInt (choice->choices.size());
            if (k != juce::roundToInt (p.convertFrom0to1 (p.getValue())))
                p.setValueNotifyingHost (snappedNormalised (p, (float) k));
            return;
        }
        p.setValueNotifyingHost (b);
        return;
    }

    // Switches keep their present state, so a mutation does not turn a filter or sync on or off.
    if (isSwitch (p))
        return;

    // A silent oscillator, effect or atmos bed stays silent.
    if (b <= 0.0f && (id.startsWith ("mix") || id.endsWith ("Mix") || id == bedLevel))
    {
        p.setValueNotifyingHost (b);
        return;
    }

    if (id.endsWith ("Amt"))
    {
        mutateModAmount (p, b);
        return;
    }

    // The step is at most 0.135 either way and usually below 0.05: a base of 0.5 ends between
    // 0.365 and 0.635.
    float v = juce::jlimit (0.0f, 1.0f, b + 0.09f * gauss());
    // An audible oscillator or sub must stay audible.
    if (id.startsWith ("mix") && id != mixNoise && id != mixRing)
        v = juce::jmax (v, 0.08f);
    // Never close a filter much further than it already was.
    if (id.endsWith ("Cutoff"))
        v = juce::jmax (v, juce::jmin (b, 0.35f));
    // With the floors above, a cutoff with base 0.8 cannot fall below 0.35 and one with base 0.2
    // can only rise, while an oscillator level with base 0.05 is lifted to 0.08.
    p.setValueNotifyingHost (v);
}

// Amounts have a sign, so they are scaled in plain units, where zero means no modulation. A random
// step on the normalised value could carry a small amount across zero and reverse the route.
void PatchRandomizer::mutateModAmount (juce::RangedAudioParameter& p, float b)
{
    const auto& range = p.getNormalisableRange();
    // Swaps the ending "Amt" for "Src" to find the source of the same slot.
    const auto sourceId = p.paramID.dropLastCharacters (3) + "Src";
    const auto* source = parameters->getRawParameterValue (sourceId);
    float amount = range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, b)));

    if (source == nullptr || (int) source->load() == Source::none || amount == 0.0f)
    {
        p.setValueNotifyingHost (b);
        return;
    }

    // Scaling by a positive factor keeps the route's direction.
    amount = juce::jlimit (-1.0f, 1.0f, amount * std::exp (0.4f * gauss()));
    // The factor lies between about 0.55 and 1.82, so an amount of 0.2 ends between 0.11 and 0.36,
    // and -0.2 in the mirrored range.
    p.setValueNotifyingHost (snappedNormalised (p, amount));
}

void PatchRandomizer::alignSvfWithLadder()
{
    // A morphed SVF feeding a much darker ladder loses most of its sound; meet the ladder.
    const bool bothOn = raw (f1On) > 0.5f && raw (f2On) > 0.5f;
    // Without a routing parameter the fallback counts as parallel, and the cutoff is left alone.
    const bool serial = (int) raw (routing, (float) parallelRouting) != parallelRouting;
    const float svfCutoff = raw (f1Cutoff);
    const float ladderCutoff = raw (f2Cutoff);
    // With the SVF at 2000 the limit is 1400: a ladder at 1000 pulls the SVF down to 1000, one at
    // 1500 changes nothing. The base keeps its own cutoff, so the next mutation starts from that
    // and not from the aligned value.
    if (bothOn && serial && raw (f1Mode) > 0.12f && ladderCutoff < 0.7f * svfCutoff)
        setPlain (f1Cutoff, ladderCutoff);
}
