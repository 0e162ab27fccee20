// Applying presets to the parameters and comparing the sound with presets.

#include "presets/PresetManager.h"

#include <cmath>
#include <limits>

#include "foundation/JsonGuard.h"

namespace
{
// Modified-flag tolerance and import tolerance, both on normalised values.
constexpr float matchTolerance = 0.002f;
constexpr float sameSoundTolerance = 1e-4f;
// The search tests the starting float and up to 255 neighbours on each side, so a target that
// cannot be met costs a bounded number of round trips.
constexpr int exactSearchSteps = 256;

float plainValueOf (const juce::RangedAudioParameter& p)
{
    const auto& range = p.getNormalisableRange();
    return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, p.getValue())));
}

// The plain value a parameter ends up with after being set to x, read back
// and set once more.
float readBack (const juce::NormalisableRange<float>& range, float x)
{
    const auto v = range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, x)));
    const auto r = range.convertTo0to1 (range.snapToLegalValue (v));
    return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, r)));
}

// A stored number as a float; numbers beyond float's range become infinities
// (a plain cast of those is undefined).
float toFloat (const juce::var& value)
{
    const auto d = static_cast<double> (value);
    constexpr auto largest = static_cast<double> (std::numeric_limits<float>::max());

    // 1e300 becomes infinity here. A NaN fails both comparisons and comes out still a NaN, which
    // the callers test for.
    if (d > largest)
        return std::numeric_limits<float>::infinity();
    if (d < -largest)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float> (d);
}

// The pointer leads into the object's own properties, so it is valid only while values lives
// unchanged. It is null when values is no object or lacks the id, and callers then use the
// parameter's default.
const juce::var* findValue (const juce::var& values, const juce::Identifier& id)
{
    if (auto* object = values.getDynamicObject())
        return object->getProperties().getVarPointer (id);
    return nullptr;
}
} // namespace

//==============================================================================
float PresetManager::exactNormalisedValue (const juce::AudioParameterFloat& parameter, float target)
{
    // Converting to 0..1 and back in float arithmetic can miss the target by its last bits. The
    // search therefore walks outwards from the direct conversion, one representable float at a
    // time, until the full round trip gives exactly the target.
    const auto& range = parameter.getNormalisableRange();
    const auto direct = range.convertTo0to1 (range.snapToLegalValue (target));

    // A NaN equals nothing, so searching for it would use up every step in vain.
    if (! std::isfinite (target))
        return direct;

    auto up = direct;
    auto down = direct;

    for (int step = 0; step < exactSearchSteps; ++step)
    {
        // The bounds keep the result within 0..1. The nearest neighbour wins, the upper one first
        // when both are equally near.
        if (up <= 1.0f && readBack (range, up) == target)
            return up;
        if (down >= 0.0f && readBack (range, down) == target)
            return down;

        up = std::nextafter (up, std::numeric_limits<float>::infinity());
        down = std::nextafter (down, -std::numeric_limits<float>::infinity());
    }

    // Reached when no nearby float reads back as the target: in a range ending at 10, a target of
    // 12 only ever reads back as 10.
    return direct;
}

float PresetManager::normalisedTarget (const Slot& slot, const juce::var& values) const
{
    const auto& p = *slot.parameter;
    const auto* stored = findValue (values, slot.id);

    // A value the preset lacks resets its parameter to the default, so nothing of the previous
    // sound lingers.
    if (stored == nullptr)
        return p.getDefaultValue();

    const auto target = toFloat (*stored);

    // A NaN would pass straight through the range into the parameter (and
    // the sound); it counts as a value the preset does not give.
    if (std::isnan (target))
        return p.getDefaultValue();

    // Only float parameters get the exact search; the others are snapped and converted once.
    if (slot.asFloat != nullptr)
        return exactNormalisedValue (*slot.asFloat, target);

    const auto& range = p.getNormalisableRange();
    return range.convertTo0to1 (range.snapToLegalValue (target));
}

void PresetManager::applyPreset (const PresetEntry& entry)
{
    applyValues (entry, true);
}

void PresetManager::setQuietly (const Slot& slot, float normalised)
{
    // What the value tree state does on a notified change, minus the
    // notification: the parameter's value, the raw value the audio thread
    // reads, the tree (which then finds its own value and stays quiet) and
    // this listener's bookkeeping.
    auto& p = *slot.parameter;
    // Unlike setValueNotifyingHost, setValue tells no listener.
    static_cast<juce::AudioProcessorParameter&> (p).setValue (normalised);

    const auto plain = slot.asFloat != nullptr ? plainValueOf (p) : p.convertFrom0to1 (p.getValue());
    // When the raw value already agrees, the tree and the bookkeeping are left untouched.
    if (slot.raw == nullptr || slot.raw->load() == plain)
        return;

    // The raw value goes first: the tree write below stays quiet only because it finds this value
    // already in place.
    slot.raw->store (plain);
    state.getParameterAsValue (p.paramID) = plain;
    parameterChanged (p.paramID, plain);
}

void PresetManager::applyValues (const PresetEntry& entry, bool asEdits)
{
    // The previous flag is kept and put back at the end, so a nested call does not clear it for
    // the outer one. Returning early in between would leave applying set.
    const bool wasApplying = applying.exchange (true);
    // The count rises at the start and again at the end: 4 becomes 5 during a plain call and 6
    // after it, so a changed count shows that an apply began or finished.
    applyCount.fetch_add (1);

    root().setProperty (sessionMapProperty, entry.sessionMap, nullptr);
    if (onSessionMap)
        onSessionMap (entry.sessionMap);

    for (auto& slot : slots)
    {
        if (skipsParameter (slot.parameter->paramID))
            continue;

        auto& p = *slot.parameter;
        const auto n = normalisedTarget (slot, entry.values);

        // Both ways use the same target value; they differ in whether the host hears of the
        // change.
        if (! asEdits)
        {
            setQuietly (slot, n);
            continue;
        }

        // The gesture marks the change for the host as one complete edit of this parameter.
        p.beginChangeGesture();
        p.setValueNotifyingHost (n);
        p.endChangeGesture();

        // The audio thread reads the raw value; make it the parameter's own
        // plain value at once.
        if (slot.asFloat != nullptr && slot.raw != nullptr)
        {
            const auto plain = plainValueOf (p);
            if (slot.raw->load() != plain)
                slot.raw->store (plain);
        }
    }

    root().setProperty (macroNamesProperty, entry.macroNames, nullptr);

    applyCount.fetch_add (1);
    applying.store (wasApplying);
}

//==============================================================================
bool PresetManager::skipsParameter (const juce::String& parameterID) const noexcept
{
    if (parameterID == "hold")
        return true;

    // The tempo lock gives way while soundBorrowed is set: the preset's tempo is then applied
    // despite the lock. linkTempo keeps the preset's tempo out in either case.
    if (parameterID == "tempo")
        return (tempoLock.load() && ! soundBorrowed.load()) || linkTempo.load();

    return false;
}

bool PresetManager::isMixChainParameter (const juce::String& parameterID)
{
    // These are case-sensitive prefixes, so a new parameter whose ID begins with one of them joins
    // the group by its name alone.
    for (auto* prefix : { "gate", "comp", "eq", "exp", "hdrive" })
        if (parameterID.startsWith (prefix))
            return true;

    return parameterID == "stereoWidth" || parameterID == "balance" || parameterID == "mixChain";
}

std::vector<float> PresetManager::normalisedValues (const juce::var& values) const
{
    std::vector<float> result;
    // The result holds one value per slot, in slot order, because the comparisons below index both
    // by the same k.
    result.reserve (slots.size());

    for (auto& slot : slots)
    {
        const auto& p = *slot.parameter;
        const auto* stored = findValue (values, slot.id);
        const auto value = stored != nullptr ? toFloat (*stored) : 0.0f;

        // NaN counts as not given, as when applying.
        if (stored == nullptr || std::isnan (value))
        {
            // The default is pushed before continuing, as a missing element would shift every
            // later value onto the wrong slot.
            result.push_back (p.getDefaultValue());
            continue;
        }

        const auto& range = p.getNormalisableRange();
        // No exact search here: the results are compared with a tolerance, so differences in the
        // last bits do not matter.
        result.push_back (range.convertTo0to1 (range.snapToLegalValue (value)));
    }

    return result;
}

bool PresetManager::matchesPreset (const PresetEntry& entry) const
{
    if (macroNames() != entry.macroNames)
        return false;

    const auto reference = normalisedValues (entry.values);

    for (size_t k = 0; k < slots.size(); ++k)
    {
        const auto& p = *slots[k].parameter;
        // 0.500 against 0.501 still matches, 0.500 against 0.503 does not. Skipped parameters are
        // ignored because applying the preset would not have set them either.
        if (std::abs (p.getValue() - reference[k]) > matchTolerance && ! skipsParameter (p.paramID))
            return false;
    }

    return true;
}

bool PresetManager::sameSound (const PresetEntry& a, const PresetEntry& b) const
{
    const auto na = normalisedValues (a.values);
    const auto nb = normalisedValues (b.values);

    // Only "hold" is left out. Tempo counts whatever the locks say, so the answer depends on the
    // two entries alone and not on the current settings.
    for (size_t k = 0; k < slots.size(); ++k)
        if (std::abs (na[k] - nb[k]) > sameSoundTolerance && slots[k].parameter->paramID != "hold")
            return false;

    return a.macroNames == b.macroNames;
}

int PresetManager::findSamePreset (const juce::String& text) const
{
    const auto parsed = parseJsonSafely (text);

    // A bank holds a list and not one sound, so it gives -1 just as unreadable text does.
    if (parsed.getDynamicObject() == nullptr || parsed.hasProperty ("presets"))
        return -1;

    const auto incoming = presetFromVar (parsed);
    if (! incoming.has_value())
        return -1;

    const auto factoryCount = juce::jmin (firstUserIndex, static_cast<int> (entries.size()));

    for (int i = 0; i < factoryCount; ++i)
    {
        const auto& entry = entries[(size_t) i];
        // The first match in list order wins. Hidden presets are passed over, so their index is
        // never returned.
        if (entry.category != "HIDDEN" && sameSound (entry, *incoming))
            return i;
    }

    return -1;
}

juce::var PresetManager::currentValues() const
{
    auto* object = new juce::DynamicObject();
    juce::var result (object);

    // Every slot is written, "hold" and tempo included, as plain values under the same ids that
    // normalisedTarget looks up.
    for (auto& slot : slots)
        object->setProperty (slot.id, static_cast<double> (plainValueOf (*slot.parameter)));

    return result;
}
