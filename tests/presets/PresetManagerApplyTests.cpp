/*
 * Applies presets to a test host and checks what its parameters then hold: values, defaults,
 * change gestures and the exceptions for hold and a locked tempo. Tests usually call make first,
 * build an entry from values and macro names, pass it to applyPreset and read the parameters back.
 * Later tests compare sounds with matchesPreset, sameSound and findSamePreset, and the last one
 * turns the live state back into a values object. The fixture's host and manager are shared within
 * a test, so the order of steps inside one matters.
 */
#include "presets/PresetManagerFixture.h"

#include <cmath>
#include <limits>
#include <map>

using orvo::test::PresetManagerTest;

namespace
{
// Counts the change gestures of every parameter of a processor.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    explicit GestureCounter (juce::AudioProcessor& p) : processor (p)
    {
        for (auto* parameter : processor.getParameters())
            parameter->addListener (this);
    }

    // The parameters keep raw pointers to their listeners and live longer than this local object,
    // so it must take itself off each one before it goes.
    ~GestureCounter() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);
    }

    void parameterValueChanged (int index, float) override
    {
        // Exactly one gesture must be open. A count of 0 means a change without a gesture and 2
        // means nested gestures, and both are counted as errors.
        if (open[index] != 1)
            ++changesOutsideGesture;
    }

    void parameterGestureChanged (int index, bool starting) override
    {
        open[index] += starting ? 1 : -1;
        (starting ? begins : ends)[index]++;
    }

    juce::AudioProcessor& processor;
    // Keyed by parameter index. Reading a missing key with [] inserts 0, so a parameter that never
    // reported anything counts as zero.
    std::map<int, int> open, begins, ends;
    int changesOutsideGesture = 0;
};

juce::String bits (float v)
{
    // Comparing bit patterns is stricter than comparing floats: 0.0 and -0.0 are equal as floats
    // but give different text here. The copy through memcpy avoids reading a float through an
    // integer pointer, which the language does not allow.
    std::uint32_t u;
    std::memcpy (&u, &v, sizeof u);
    return juce::String::toHexString ((int) u);
}
} // namespace

//==============================================================================
TEST_F (PresetManagerTest, EveryParameterIsSetInsideItsOwnGesture)
{
    make();
    GestureCounter gestures (host);

    // The counter was attached after make, so only the gestures of this one call are counted.
    presets->applyPreset (presets->entries[1]);

    const auto& all = host.getParameters();
    const auto holdIndex = host.tree.getParameter ("hold")->getParameterIndex();
    for (auto* p : all)
    {
        const auto i = p->getParameterIndex();
        // The loop covers the whole layout, so a parameter the preset does not name must still get
        // one complete gesture. Only hold is exempt.
        if (i == holdIndex)
        {
            EXPECT_EQ (gestures.begins[i], 0) << "hold is never set";
            continue;
        }
        EXPECT_EQ (gestures.begins[i], 1) << i;
        EXPECT_EQ (gestures.ends[i], 1) << i;
    }
    EXPECT_EQ (gestures.changesOutsideGesture, 0);
}

TEST_F (PresetManagerTest, UnnamedParametersReturnToTheirDefaults)
{
    make();
    // Aims each parameter at least 0.4 away from where it stands: 0.5 goes to 0.9, and 0.6 goes to
    // 0.1. Without this, values that were at their defaults already would prove nothing.
    for (auto* p : host.getParameters())
        p->setValueNotifyingHost (p->getValue() > 0.5f ? 0.1f : 0.9f);
    const auto holdBefore = param ("hold").getValue();

    // The entry's values stay void here, which must act like an empty object: nothing is named, so
    // everything but hold goes back.
    PresetEntry noValues;
    noValues.name = "Empty";
    presets->applyPreset (noValues);

    for (auto* p : host.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged->paramID == "hold")
            EXPECT_EQ (ranged->getValue(), holdBefore);
        else
            EXPECT_NEAR (ranged->getValue(), ranged->getDefaultValue(), 1e-6f) << ranged->paramID;
    }
}

TEST_F (PresetManagerTest, FloatParametersHoldTheStoredPlainValueBitForBit)
{
    make();

    // Skewed ranges of the layout (frequency, times, rates, ratios) and a
    // linear one. The stored values are ones the parameter itself reported
    // at some position, as the values of a saved sound are.
    const char* ids[] = { "f1Cutoff", "f3Cutoff", "attack", "release", "delayTime", "lfo1Rate", "lfo3Fade",
                          "glide", "chorusRate", "compRatio", "compAttack", "crushRate", "eqMidQ", "osc2Fine" };
    // Both ends are included, along with points close to them, where a skewed range is steepest or
    // flattest and rounding shows first.
    const float positions[] = { 0.0f, 0.013f, 0.1f, 0.237f, 0.5f, 0.61803f, 0.77f, 0.93f, 0.999f, 1.0f };

    int directWouldMiss = 0;

    for (auto* id : ids)
    {
        auto& p = param (id);
        ASSERT_NE (dynamic_cast<juce::AudioParameterFloat*> (&p), nullptr) << id;
        const auto& range = p.getNormalisableRange();

        for (auto position : positions)
        {
            p.setValueNotifyingHost (position);
            const auto stored = plain (id);
            // Moving away first means that the match below comes from applyPreset and not from the
            // value having stayed in place.
            p.setValueNotifyingHost (p.getDefaultValue());

            auto values = new juce::DynamicObject();
            values->setProperty (id, stored);
            PresetEntry e;
            // The var shares ownership of the new object by reference count, so it must not be
            // deleted by hand.
            e.values = juce::var (values);
            presets->applyPreset (e);

            EXPECT_EQ (bits (plain (id)), bits (stored)) << id << " " << stored;
            // The value tree state keeps its own atomic copy of the plain value, which must hold
            // the same bits as the parameter.
            EXPECT_EQ (bits (host.tree.getRawParameterValue (id)->load()), bits (stored)) << id;

            // Setting the read-back normalised value again stays on the value
            // (exactly, unless the range's own round trip moves it by an ulp or so).
            p.setValueNotifyingHost (p.getValue());
            EXPECT_NEAR (plain (id), stored, std::abs (stored) * 1e-6f) << id << " " << stored << " after a second set";

            // Does the conversion without any search: snap, go to 0..1 and come back. Each value
            // that does not return exactly is counted, which shows that the chosen positions
            // really exercise the search.
            const auto direct = range.convertTo0to1 (range.snapToLegalValue (stored));
            if (range.snapToLegalValue (range.convertFrom0to1 (direct)) != stored)
                ++directWouldMiss;
        }
    }

    // The search matters: plain conversion alone misses some of these.
    EXPECT_GT (directWouldMiss, 0);
}

TEST_F (PresetManagerTest, EveryFloatParameterFindsTheValuesItReports)
{
    make();
    int checked = 0;

    for (auto* raw : host.getParameters())
    {
        // Choice, switch and whole-number parameters have other types, so the cast gives null and
        // they are passed over.
        auto* asFloat = dynamic_cast<juce::AudioParameterFloat*> (raw);
        if (asFloat == nullptr)
            continue;

        auto& p = dynamic_cast<juce::RangedAudioParameter&> (*raw);
        // Steps of 0.005 with both ends included give 201 positions for each parameter.
        for (int k = 0; k <= 200; ++k)
        {
            p.setValueNotifyingHost ((float) k / 200.0f);
            const auto stored = plain (p.paramID);

            // Calls the search directly, without applyPreset, so a failure here points at the
            // search itself.
            p.setValueNotifyingHost (PresetManager::exactNormalisedValue (*asFloat, stored));
            ASSERT_EQ (bits (plain (p.paramID)), bits (stored)) << p.paramID << " " << stored;
            ++checked;
        }
    }

    // Guards against a loop that skipped nearly everything. With 201 checks each, 99 float
    // parameters give 19899 and fail, while 100 give 20100 and pass.
    EXPECT_GT (checked, 200 * 100);
}

TEST_F (PresetManagerTest, AValueBetweenReachableOnesIsApproachedClosely)
{
    make();
    // 440 Hz lies between two values the cutoff's float grid can hold.
    PresetEntry e;
    e.values = juce::JSON::parse (R"({"f1Cutoff": 440.0, "attack": 1.5})");
    presets->applyPreset (e);
    // Neighbouring floats near 440 are about 0.00003 apart, so the tolerance allows some thirty
    // steps: close, but not bit for bit.
    EXPECT_NEAR (plain ("f1Cutoff"), 440.0f, 0.001f);
    EXPECT_NEAR (plain ("attack"), 1.5f, 1e-5f);
}

TEST_F (PresetManagerTest, ValuesOutOfRangeOrNotFiniteEndSafely)
{
    make();
    constexpr auto inf = std::numeric_limits<float>::infinity();
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();

    // The value is a double, as parsed JSON numbers are, so a row can hold 1e300, which no float
    // can.
    struct Case
    {
        const char* id;
        double value;
        float expected; // NaN here: the parameter's default
    };

    // Out-of-range numbers end at the nearer limit, infinities included. Choices and whole numbers
    // round first, so 2.6 becomes 3 and 2.4 becomes 2, while a switch turns on at 0.7 and stays
    // off at 0.2.
    const Case cases[] = {
        { "f1Cutoff", 50000.0, 20000.0f }, { "f1Cutoff", -5.0, 20.0f },  { "attack", 99.0, 5.0f },
        { "f1Cutoff", inf, 20000.0f },     { "attack", -inf, 0.001f },   { "f1Cutoff", nan, nan },
        { "osc1Wave", 2.6, 3.0f },         { "osc1Wave", 9.0, 3.0f },    { "osc1Wave", -4.0, 0.0f },
        { "osc1Wave", nan, nan },          { "unison", 2.4, 2.0f },      { "unison", 1e9, 8.0f },
        { "f1On", 0.2, 0.0f },             { "f1On", 0.7, 1.0f },        { "mixChain", nan, nan },
        { "mix2", 1e300, 1.0f },
    };

    for (auto& c : cases)
    {
        auto values = new juce::DynamicObject();
        values->setProperty (c.id, c.value);
        PresetEntry e;
        e.values = juce::var (values);
        presets->applyPreset (e);

        auto& p = param (c.id);
        // Checked before the exact value because a NaN that got into a parameter would be the
        // worst outcome, whatever the row expects.
        EXPECT_TRUE (std::isfinite (p.getValue())) << c.id << " " << c.value;
        // NaN never compares equal to itself, so rows that expect the default need this branch
        // instead of a plain comparison.
        if (std::isnan (c.expected))
            EXPECT_EQ (p.getValue(), p.getDefaultValue()) << c.id;
        else
            EXPECT_EQ (plain (c.id), c.expected) << c.id << " " << c.value;
    }
}

TEST_F (PresetManagerTest, ExactSearchFallsBackToTheDirectValue)
{
    make();
    auto& cutoff = dynamic_cast<juce::AudioParameterFloat&> (param ("f1Cutoff"));
    const auto& range = cutoff.getNormalisableRange();

    // No position can give these plain values, so the result is the end of the range: 1 for
    // anything above it and 0 for anything below.
    EXPECT_EQ (PresetManager::exactNormalisedValue (cutoff, 50000.0f), 1.0f);
    EXPECT_EQ (PresetManager::exactNormalisedValue (cutoff, std::numeric_limits<float>::infinity()), 1.0f);
    EXPECT_EQ (PresetManager::exactNormalisedValue (cutoff, -1.0f), 0.0f);

    // A value between two reachable plain values near the top of a steep range.
    const auto target = std::nextafter (range.convertFrom0to1 (1.0f - 3e-7f), 0.0f);
    const auto n = PresetManager::exactNormalisedValue (cutoff, target);
    EXPECT_GE (n, 0.0f);
    EXPECT_LE (n, 1.0f);
}

TEST_F (PresetManagerTest, HoldAndLockedTempoKeepTheirValues)
{
    make();
    auto& beta = presets->entries[1]; // tempo 90

    // Both values differ from what the preset would bring, so a parameter that was overwritten by
    // mistake shows up.
    setPlain ("hold", 1.0f);
    setPlain ("tempo", 133.0f);

    presets->tempoLock = true;
    presets->applyPreset (beta);
    EXPECT_EQ (plain ("tempo"), 133.0f);
    EXPECT_EQ (plain ("hold"), 1.0f);

    // Link is tested together with a borrowed sound because the two pull in opposite directions:
    // borrowing lifts the lock, but Link wins over borrowing.
    presets->linkTempo = true;
    presets->soundBorrowed = true;
    presets->applyPreset (beta);
    EXPECT_EQ (plain ("tempo"), 133.0f) << "Link keeps the tempo even while borrowed";

    // The lock is still on here, so 90 can arrive only because the sound is borrowed.
    presets->linkTempo = false;
    presets->applyPreset (beta);
    EXPECT_EQ (plain ("tempo"), 90.0f) << "a borrowed sound ignores the lock";

    presets->tempoLock = false;
    presets->soundBorrowed = false;
    // With no lock, Link or borrowing left, the preset's own tempo of 100 is used. Hold is still 1
    // after all four presets.
    presets->applyPreset (presets->entries[0]);
    EXPECT_EQ (plain ("tempo"), 100.0f);
    EXPECT_EQ (plain ("hold"), 1.0f);
}

TEST_F (PresetManagerTest, ApplyingHandsOverTheSessionMapAndMacroNames)
{
    make();
    juce::StringArray maps;
    // Collecting the calls in a list shows how often the map was handed over as well as what it
    // held.
    presets->onSessionMap = [&maps] (const juce::String& m) { maps.add (m); };

    auto e = entryOf ("{}", "Cut|Res");
    e.sessionMap = "1,74,f1Cutoff";
    presets->applyPreset (e);

    EXPECT_EQ (maps.joinIntoString (";"), "1,74,f1Cutoff");
    EXPECT_EQ (host.tree.state.getProperty (PresetManager::sessionMapProperty).toString(), "1,74,f1Cutoff");
    EXPECT_EQ (presets->macroNames(), "Cut|Res");

    // A preset without a map must clear the old one. The callback still runs, with an empty
    // string, which is why two calls are counted below.
    presets->applyPreset (entryOf ("{}"));
    EXPECT_EQ (host.tree.state.getProperty (PresetManager::sessionMapProperty).toString(), "");
    EXPECT_EQ (maps.size(), 2);
}

TEST_F (PresetManagerTest, AFileWithOddValuesLoadsSafely)
{
    make();
    // Huge numbers overflow to infinity when parsed; strings and objects are
    // not numbers. None of them may reach a parameter.
    ASSERT_TRUE (presets->loadPresetJson (R"({"name": "Odd", "values": {
        "f1Cutoff": 1e999, "f2Cutoff": 99999, "attack": -3, "osc1Wave": 2.6, "release": "2.0",
        "decay": {"x": 1}, "mix2": true, "noSuchParameter": 5 }})"));

    EXPECT_FLOAT_EQ (plain ("f1Cutoff"), 2500.0f) << "dropped: default";
    // Finite numbers outside the range are kept and limited, so 99999 becomes 20000 and -3 becomes
    // 0.001. That differs from 1e999 above, which is dropped while loading and leaves the default.
    EXPECT_EQ (plain ("f2Cutoff"), 20000.0f);
    EXPECT_EQ (plain ("attack"), 0.001f);
    EXPECT_EQ (plain ("osc1Wave"), 3.0f);
    EXPECT_FLOAT_EQ (plain ("release"), 0.3f) << "a string is dropped";
    EXPECT_FLOAT_EQ (plain ("decay"), 0.3f);
    EXPECT_EQ (plain ("mix2"), 1.0f);
    for (auto* p : host.getParameters())
        EXPECT_TRUE (std::isfinite (p->getValue()));
}

//==============================================================================
TEST_F (PresetManagerTest, MatchingUsesMacroNamesAndATolerance)
{
    make();
    // Applying the empty entry sets a known base: default values with the names A and B. Each
    // later step changes one thing against it.
    presets->applyPreset (entryOf ("{}", "A|B"));
    EXPECT_TRUE (presets->matchesPreset (entryOf ("{}", "A|B")));
    EXPECT_FALSE (presets->matchesPreset (entryOf ("{}", "A|b"))) << "only the macro names differ";

    // mix3 runs 0..1 from a default of 0, so its normalised value is its value.
    param ("mix3").setValueNotifyingHost (0.002f);
    EXPECT_TRUE (presets->matchesPreset (entryOf ("{}", "A|B"))) << "0.002 exactly still matches";
    param ("mix3").setValueNotifyingHost (0.0021f);
    EXPECT_FALSE (presets->matchesPreset (entryOf ("{}", "A|B")));
    // Puts the value back so that the checks below depend on hold and tempo alone.
    param ("mix3").setValueNotifyingHost (0.0f);

    // Skipped parameters do not count.
    setPlain ("hold", 1.0f);
    EXPECT_TRUE (presets->matchesPreset (entryOf ("{}", "A|B")));
    setPlain ("tempo", 180.0f);
    EXPECT_FALSE (presets->matchesPreset (entryOf ("{}", "A|B")));
    // A locked tempo would not be changed by applying the preset, so it no longer counts as a
    // difference, even at 180.
    presets->tempoLock = true;
    EXPECT_TRUE (presets->matchesPreset (entryOf ("{}", "A|B")));
}

TEST_F (PresetManagerTest, SameSoundIgnoresOnlyHold)
{
    make();
    struct Case
    {
        const char* a;
        const char* b;
        bool same;
    };

    // The limit is much tighter than in matchesPreset: 0.0001 on mix3 is still the same sound and
    // 0.0002 is not, where matching accepts 0.002. Unnamed parameters count as their defaults, so
    // an explicit 0.0 equals an empty object. Tempo counts here.
    const Case cases[] = {
        { "{}", "{}", true },
        { R"({"mix3": 0.0})", "{}", true },
        { R"({"mix3": 0.0001})", "{}", true },
        { R"({"mix3": 0.0002})", "{}", false },
        { R"({"hold": 1})", "{}", true },
        { R"({"tempo": 121})", "{}", false },
        { R"({"osc1Wave": 2.4})", "{}", true },       // snaps to the default 2
        { R"({"unknownId": 7})", "{}", true },
        { R"({"f1Cutoff": 2500.1})", R"({"f1Cutoff": 2500})", true },
    };

    for (auto& c : cases)
        EXPECT_EQ (presets->sameSound (entryOf (c.a), entryOf (c.b)), c.same) << c.a << " vs " << c.b;

    // Macro names are compared with their case, so X and x are different sounds.
    auto a = entryOf ("{}", "X");
    auto b = entryOf ("{}", "x");
    b.name = "Other";
    b.category = "PAD";
    EXPECT_FALSE (presets->sameSound (a, b));
    b.macroNames = "X";
    EXPECT_TRUE (presets->sameSound (a, b)) << "name and category play no part";
}

TEST_F (PresetManagerTest, FindSamePresetLooksOnlyAtVisibleFactoryPresets)
{
    make();
    // A separate copy, since push_back may move the vector's storage and leave a reference into it
    // dangling.
    PresetEntry user = presets->entries[1];
    user.name = "Mine";
    user.factory = false;
    user.values = juce::JSON::parse (R"({"mix2": 0.1})");
    presets->entries.push_back (user);

    struct Case
    {
        const char* text;
        int index;
    };

    // The result is an index into entries, or -1 when nothing matches. A bank gives -1 even when
    // its own top-level values would match, as the same values do without the presets list.
    const Case cases[] = {
        { R"({"name": "Anything", "values": {"attack": 1.5, "release": 3.25, "tempo": 90, "unison": 4}, "macroNames": ["", "", "", ""]})", 1 },
        { R"({"values": {"f1Cutoff": 1234.5, "osc1Wave": 1, "attack": 0.0123, "tempo": 100}, "macroNames": ["Tone", "Air", "", ""]})", 0 },
        { R"({"values": {"f1Cutoff": 1234.5, "osc1Wave": 1, "attack": 0.0123, "tempo": 100}})", -1 }, // macro names differ
        { R"({"values": {"mix3": 0.5}})", -1 },       // only the HIDDEN preset
        { R"({"values": {"mix2": 0.1}, "macroNames": ["", "", "", ""]})", -1 }, // only a user preset
        { R"({"presets": [{"values": {"mix3": 0.25}}], "values": {"mix3": 0.25}})", -1 }, // a bank
        { R"({"values": {"mix3": 0.25}})", 2 },
        { "[]", -1 },
        { "nonsense", -1 },
        { R"({"values": 3})", -1 },
    };

    for (auto& c : cases)
        EXPECT_EQ (presets->findSamePreset (c.text), c.index) << c.text;
}

TEST_F (PresetManagerTest, MixChainGroupHasItsThirtyEightParameters)
{
    make();
    int count = 0;
    // Counts over the real layout, so adding or renaming a parameter of the group changes the
    // total and fails here.
    for (auto* p : host.getParameters())
        if (PresetManager::isMixChainParameter (dynamic_cast<juce::RangedAudioParameter*> (p)->paramID))
            ++count;
    EXPECT_EQ (count, 38);

    for (auto* id : { "gateOn", "compGain", "eqHighQ", "expRelease", "hdriveMix", "stereoWidth", "balance", "mixChain" })
        EXPECT_TRUE (PresetManager::isMixChainParameter (id)) << id;
    // Names that look close to the group, such as stereoSpread beside stereoWidth, must stay out.
    for (auto* id : { "stereoSpread", "delayMix", "mix1", "hold", "ensemble", "f1Cutoff" })
        EXPECT_FALSE (PresetManager::isMixChainParameter (id)) << id;
}

TEST_F (PresetManagerTest, CurrentValuesArePlainValuesInLayoutOrder)
{
    make();
    const auto values = presets->currentValues();
    auto* object = values.getDynamicObject();
    ASSERT_NE (object, nullptr);

    const auto& all = host.getParameters();
    // Equal sizes first, so that the index loop below compares two complete lists.
    ASSERT_EQ (object->getProperties().size(), all.size());
    for (int i = 0; i < all.size(); ++i)
        EXPECT_EQ (object->getProperties().getName (i).toString(), dynamic_cast<juce::RangedAudioParameter*> (all[i])->paramID);

    // The type is checked separately because the cast below would also turn a number stored as
    // text into a double.
    EXPECT_TRUE (values["f1Cutoff"].isDouble());
    EXPECT_EQ (static_cast<double> (values["f1Cutoff"]), 1234.5);
    EXPECT_EQ (static_cast<double> (values["osc1Wave"]), 1.0);
    EXPECT_EQ (static_cast<double> (values["unison"]), 1.0);

    // Applying the values again is the same sound.
    PresetEntry again;
    // Only values and macro names are copied, as these are what the two comparisons look at. The
    // result must equal both the live state and the first preset, which make left in place.
    again.values = values;
    again.macroNames = presets->macroNames();
    EXPECT_TRUE (presets->matchesPreset (again));
    EXPECT_TRUE (presets->sameSound (again, presets->entries[0]));
}
