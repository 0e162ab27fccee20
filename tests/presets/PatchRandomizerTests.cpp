/*
 * Runs PatchRandomizer against a real parameter tree and checks the sounds it leaves there. Sound
 * wraps a LayoutHost: set and setRoute prepare a starting point in plain units, normalised takes a
 * snapshot, and the tests compare snapshots taken before and after randomize or mutate. Snapshots
 * follow the host's parameter order, so an index means the same parameter in a snapshot, in the
 * parameter list and in a second Sound. The randomizer carries its random stream and its base
 * sound from call to call, so seeds and the order of calls decide the results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>

#include "foundation/LayoutHost.h"
#include "presets/PatchRandomizer.h"

namespace
{
using orvo::test::LayoutHost;

// The first word of a generated name must come from this list and the second from nouns. The lists
// repeat the randomizer's vocabulary, so a word added there must be added here too, or the name
// check fails as soon as a draw picks it.
const juce::StringArray adjectives {
    "Amber", "Velvet", "Frozen", "Hollow", "Silver", "Drifting", "Distant", "Copper", "Quiet", "Electric", "Hidden", "Liquid",
    "Molten", "Neon", "Pale", "Rusty", "Sleepy", "Tidal", "Wild", "Golden", "Misty", "Lunar", "Solar", "Crooked",
};
const juce::StringArray nouns {
    "Comet", "Orbit", "Nebula", "Crater", "Meteor", "Signal", "Beacon", "Dust", "Eclipse", "Tide", "Ember", "Spark",
    "Pulse", "Vapor", "Glow", "Drift", "Echo", "Halo", "Quasar", "Rocket", "Satellite", "Station", "Aurora", "Gravity",
};

// Plain helpers over the host's tree.
struct Sound
{
    LayoutHost host;

    float plain (const juce::String& id) const { return host.tree.getRawParameterValue (id)->load(); }
    int index (const juce::String& id) const { return (int) plain (id); }

    // Takes a value in the parameter's own units, snaps it to a legal step and converts it to
    // 0..1, since setValueNotifyingHost accepts only normalised values. The id must exist in the
    // tree. What is read back can differ from the argument by rounding, hence the float
    // comparisons in the tests.
    void set (const juce::String& id, float plainValue)
    {
        auto* p = host.tree.getParameter (id);
        const auto& range = p->getNormalisableRange();
        p->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (plainValue)));
    }

    // Source 0 means an empty slot. As the tests below use the numbers, sources 11 to 18 are Macro
    // 1 to 8, and vias 13 to 20 are the same macros.
    void setRoute (int slot, int src, int dst, float amount, int via)
    {
        set (Params::numberedId ("mod", slot, "Src"), (float) src);
        set (Params::numberedId ("mod", slot, "Dst"), (float) dst);
        set (Params::numberedId ("mod", slot, "Amt"), amount);
        set (Params::numberedId ("mod", slot, "Via"), (float) via);
    }

    std::vector<float> normalised() const
    {
        std::vector<float> values;
        for (auto* p : host.getParameters())
            values.push_back (p->getValue());
        return values;
    }

    void load (const std::vector<float>& values)
    {
        const auto& list = host.getParameters();
        for (int i = 0; i < list.size(); ++i)
            list[i]->setValueNotifyingHost (values[(size_t) i]);
    }
};

juce::String slotId (int slot, const char* suffix) { return Params::numberedId ("mod", slot, suffix); }

// The digit tells mod2Src from modAttack, which belongs to the recipe and not to a route.
bool isRouteId (const juce::String& id) { return id.startsWith ("mod") && id.containsAnyOf ("0123456789"); }
} // namespace

//==============================================================================
TEST (PatchRandomizer, RecipeKeepsItsInvariantsOverManySeeds)
{
    const juce::StringArray recipe {
        "osc1Wave", "osc1Oct", "osc1Semi", "osc1Fine", "osc1Pwm", "osc1PwmSrc",
        "osc2Wave", "osc2Oct", "osc2Semi", "osc2Fine", "osc2Pwm", "osc2PwmSrc",
        "osc3Wave", "osc3Oct", "osc3Semi", "osc3Fine", "osc3Pwm", "osc3PwmSrc",
        "osc2Fm", "osc3Fm", "osc2Sync", "osc3Sync", "mix1", "mix2", "mix3", "mixSub", "mixNoise", "mixRing", "drive",
        "f1On", "f2On", "f3On", "f1Cutoff", "f2Cutoff", "f3Cutoff", "f1Res", "f2Res", "f3Res", "routing", "f1Mode", "f3Fold",
        "attack", "decay", "sustain", "release", "fenvAttack", "fenvDecay", "fenvSustain", "fenvRelease", "fenvAmount",
        "analog", "drift",
        "lfo1Shape", "lfo1Rate", "lfo1Fade", "lfo2Shape", "lfo2Rate", "lfo2Fade", "lfo3Shape", "lfo3Rate", "lfo3Fade",
        "modAttack", "modDecay", "modSustain",
        "unison", "unisonDetune", "stereoSpread", "chorusMix", "ensemble", "phaserMix", "crushMix", "delayMix",
        "delayFeedback", "reverbMix", "reverbSize", "bedLevel",
    };
    ASSERT_EQ (recipe.size(), 76);

    Sound sound;
    // Odd values everywhere the recipe must not reach, so a stray write shows.
    sound.set ("volume", 1.37f);
    sound.set ("glide", 0.6f);
    sound.set ("macro3", 0.4f);
    sound.set ("modEnv2Sustain", 0.9f);
    sound.set ("mixChain", 1234.0f);
    std::unique_ptr<PatchRandomizer> randomizer;
    const auto& list = sound.host.getParameters();

    std::set<int> osc3Octaves;
    int percussiveUnderArp = 0, routesSeen = 0;
    for (int draw = 0; draw < 3000; ++draw)
    {
        // A new seed every 100 sounds.
        if (draw % 100 == 0)
            randomizer = std::make_unique<PatchRandomizer> (sound.host.tree, juce::Random (draw / 100));

        // Alternate the arpeggiator and sequencer, which decide a percussive sustain.
        sound.set ("arpOn", draw % 3 == 1 ? 1.0f : 0.0f);
        sound.set ("seqOn", draw % 3 == 2 ? 1.0f : 0.0f);
        const bool stepping = draw % 3 != 0;

        // Taken after the switches are set, so that only what randomize itself writes counts as a
        // change.
        const auto before = sound.normalised();
        randomizer->randomize();
        const auto after = sound.normalised();
        SCOPED_TRACE ("draw " + std::to_string (draw));

        // Draw 250 is the 51st sound of seed 2, so count must say 51: 250 % 100 + 1.
        ASSERT_EQ (randomizer->count(), draw % 100 + 1);
        for (int i = 0; i < list.size(); ++i)
        {
            const auto id = dynamic_cast<juce::RangedAudioParameter*> (list[i])->paramID;
            if (before[(size_t) i] != after[(size_t) i])
            {
                ASSERT_TRUE (recipe.contains (id) || isRouteId (id)) << id;
            }
        }

        EXPECT_EQ (sound.plain ("osc1Fine"), 0.0f);
        EXPECT_TRUE (sound.plain ("osc1Oct") == -1.0f || sound.plain ("osc1Oct") == 0.0f);
        osc3Octaves.insert (sound.index ("osc3Oct"));
        EXPECT_TRUE (sound.plain ("f1On") > 0.5f || sound.plain ("f2On") > 0.5f);
        // With the second filter on, f1Mode has to be 0 unless routing is 1. The rule holds even
        // when the first filter is off.
        if (sound.plain ("f2On") > 0.5f && sound.index ("routing") != 1)
        {
            EXPECT_EQ (sound.plain ("f1Mode"), 0.0f);
        }
        EXPECT_EQ (sound.plain ("bedLevel"), 0.0f);

        const float sustain = sound.plain ("sustain");
        // While notes are stepped, a percussive sustain is exactly 0 and other draws lie between
        // 0.4 and 1, so 0.2 fails here. Without stepping 0 is not allowed and 0.12 is the floor.
        if (stepping)
        {
            EXPECT_TRUE (sustain == 0.0f || (sustain >= 0.4f && sustain <= 1.0f)) << sustain;
            percussiveUnderArp += sustain == 0.0f ? 1 : 0;
        }
        else
        {
            EXPECT_GE (sustain, 0.12f);
        }

        // Slot 1 is the vibrato; one to three routes follow in slots 2, 3, 4.
        EXPECT_EQ (sound.index ("mod1Src"), 1);
        EXPECT_EQ (sound.index ("mod1Dst"), 0);
        EXPECT_EQ (sound.index ("mod1Via"), 1);
        EXPECT_GE (sound.plain ("mod1Amt"), 0.0039f);
        EXPECT_LE (sound.plain ("mod1Amt"), 0.0121f);
        int routes = 0;
        for (int slot = 2; slot <= 24; ++slot)
        {
            EXPECT_EQ (sound.index (slotId (slot, "Via")), 0);
            if (sound.index (slotId (slot, "Src")) == 0)
            {
                EXPECT_EQ (sound.plain (slotId (slot, "Amt")), 0.0f);
                continue;
            }
            // With routes in slots 2 and 4, slot 4 would meet routes = 1 and be compared with 3,
            // so a gap fails.
            EXPECT_EQ (slot, routes + 2) << "routes fill the lowest slots";
            ++routes;
            const float amount = sound.plain (slotId (slot, "Amt"));
            // Destination 0 is the one the vibrato uses, so it gets a limit more than ten times
            // tighter: 0.03 against 0.35, each with a small margin for rounding.
            if (sound.index (slotId (slot, "Dst")) == 0)
                EXPECT_LE (std::abs (amount), 0.0301f);
            else
                EXPECT_LE (std::abs (amount), 0.3501f);
        }
        EXPECT_GE (routes, 1);
        EXPECT_LE (routes, 3);
        routesSeen += routes;

        const auto words = juce::StringArray::fromTokens (randomizer->name(), " ", "");
        ASSERT_EQ (words.size(), 2) << randomizer->name();
        EXPECT_TRUE (adjectives.contains (words[0])) << randomizer->name();
        EXPECT_TRUE (nouns.contains (words[1])) << randomizer->name();
    }

    EXPECT_FLOAT_EQ (sound.plain ("volume"), 1.37f);
    EXPECT_FLOAT_EQ (sound.plain ("macro3"), 0.4f);
    // Compared as a whole set: -2, 0 and 1 must each turn up, and no other octave such as -1 may.
    EXPECT_EQ (osc3Octaves, (std::set<int> { -2, 0, 1 }));
    EXPECT_GT (percussiveUnderArp, 200); // about a quarter of 2000
    EXPECT_GT (routesSeen, 5000);        // two on average
}

// A slot holds a macro route when it has a source and either that source or its via is a macro.
// Such slots survive randomize, while plain routes are cleared to make room. Slot 1 holds one
// here, so the usual vibrato is not written.
TEST (PatchRandomizer, MacroRoutesKeepTheirSlotsAndRandomRoutesTakeTheLowestFreeOnes)
{
    Sound sound;
    sound.setRoute (1, 12, 20, -0.5f, 0);  // source Macro 2: even the vibrato slot stays
    sound.setRoute (2, 3, 7, 0.25f, 15);   // LFO 3 through Macro 3
    sound.setRoute (3, 0, 7, 0.4f, 14);    // a macro via without a source is a free slot
    sound.setRoute (4, 18, 30, 0.75f, 2);  // source Macro 8
    sound.setRoute (6, 10, 9, 0.3f, 0);    // a plain route is cleared

    PatchRandomizer randomizer (sound.host.tree, juce::Random (7));
    EXPECT_TRUE (randomizer.isMacroRoute (1));
    EXPECT_TRUE (randomizer.isMacroRoute (2));
    EXPECT_FALSE (randomizer.isMacroRoute (3));
    EXPECT_TRUE (randomizer.isMacroRoute (4));
    EXPECT_FALSE (randomizer.isMacroRoute (6));
    EXPECT_FALSE (randomizer.isMacroRoute (0));  // no such slot
    EXPECT_FALSE (randomizer.isMacroRoute (25));

    for (int draw = 0; draw < 500; ++draw)
    {
        randomizer.randomize();
        EXPECT_EQ (sound.index ("mod1Src"), 12);
        EXPECT_EQ (sound.index ("mod1Dst"), 20);
        EXPECT_FLOAT_EQ (sound.plain ("mod1Amt"), -0.5f);
        EXPECT_EQ (sound.index ("mod2Via"), 15);
        EXPECT_FLOAT_EQ (sound.plain ("mod2Amt"), 0.25f);
        EXPECT_EQ (sound.index ("mod4Src"), 18);
        EXPECT_EQ (sound.index ("mod4Dst"), 30);

        // Free slots are 3, 5, 6, ...: the routes go there first, in order.
        const int free[] = { 3, 5, 6, 7 };
        int routes = 0;
        // Slot 7 is listed although three routes is the limit: a fourth would be counted and fail
        // the check below, and the bound keeps the index inside the array.
        while (routes < 4 && sound.index (slotId (free[routes], "Src")) != 0)
            ++routes;
        EXPECT_GE (routes, 1);
        EXPECT_LE (routes, 3);
        for (int slot = 8; slot <= 24; ++slot)
            EXPECT_EQ (sound.index (slotId (slot, "Src")), 0);
    }

    // With every slot from 2 on a macro route, nothing is added or cleared.
    for (int slot = 2; slot <= 24; ++slot)
        sound.setRoute (slot, 0, 7, 0.1f, 13 + slot % 8);
    // The loop above gives slots 2 to 24 macro vias, but a via without a source still leaves a
    // free slot. Sources 1 to 3 make them real macro routes; slot 2 gets source 3 and via 15.
    for (int slot = 2; slot <= 24; ++slot)
        sound.set (slotId (slot, "Src"), 1.0f + (float) (slot % 3));
    const auto before = sound.normalised();
    randomizer.randomize();
    const auto after = sound.normalised();
    const auto& list = sound.host.getParameters();
    for (int i = 0; i < list.size(); ++i)
    {
        if (isRouteId (dynamic_cast<juce::RangedAudioParameter*> (list[i])->paramID))
        {
            EXPECT_EQ (before[(size_t) i], after[(size_t) i]) << i;
        }
    }
}

TEST (PatchRandomizer, SameSeedGivesTheSameSoundAndSetPlainSnapsIntoRange)
{
    Sound a, b;
    PatchRandomizer first (a.host.tree, juce::Random (42)), second (b.host.tree, juce::Random (42));
    for (int draw = 0; draw < 20; ++draw)
    {
        first.randomize();
        second.randomize();
        EXPECT_EQ (a.normalised(), b.normalised());
        EXPECT_EQ (first.name(), second.name());
    }

    // Values out of range land on the nearest end, 40 on 12 and 5 on 20, and a value between steps
    // goes to the nearest one, 2.6 to 3.
    first.setPlain ("osc2Semi", 40.0f);
    EXPECT_EQ (a.plain ("osc2Semi"), 12.0f);
    first.setPlain ("f1Cutoff", 5.0f);
    EXPECT_FLOAT_EQ (a.plain ("f1Cutoff"), 20.0f);
    first.setPlain ("unison", 2.6f);
    EXPECT_EQ (a.plain ("unison"), 3.0f);
    const auto before = a.normalised();
    first.setPlain ("noSuchParameter", 1.0f);
    EXPECT_EQ (a.normalised(), before);
}

//==============================================================================
TEST (PatchRandomizer, MutableParameterRules)
{
    // The rule looks only at the id, so an id may pass and still not move: mod9Src and osc2PwmSrc
    // are true here, yet the next test holds ids ending in Src still. The last entry shows that
    // case matters: volume is fixed, Volume is not.
    const std::pair<const char*, bool> cases[] = {
        { "volume", false }, { "tempo", false }, { "f1Mode", false }, { "glide", false }, { "bendRange", false },
        { "voiceMode", false }, { "unison", false }, { "velCurve", false }, { "velAmp", false }, { "hold", false },
        { "motionStrike", false }, { "chordOn", false }, { "limiter", false }, { "delayDiv", false },
        { "delayBpm", false }, { "tuning", false }, { "tuningRoot", false },
        { "arpGate", false }, { "seqSwing", false }, { "seqB3Pitch", false }, { "seq4On", false }, { "macro5", false },
        { "osc3Oct", false }, { "osc1Semi", false }, { "lfo2Div", false }, { "lfo2Bpm", false }, { "mod9Via", false },
        { "gateThreshold", false }, { "compGain", false }, { "eqLowQ", false }, { "expRange", false },
        { "hdriveMix", false }, { "stereoWidth", false }, { "balance", false }, { "mixChain", false },
        { "osc1Fine", true }, { "mix1", true }, { "mixRing", true }, { "f2Cutoff", true }, { "mod9Amt", true },
        { "mod9Src", true }, { "osc2PwmSrc", true }, { "lfo1Sync", true }, { "bedLevel", true }, { "delayMix", true },
        { "stereoSpread", true }, { "velFilter", true }, { "Volume", true },
    };
    for (auto [id, mutable_] : cases)
        EXPECT_EQ (isMutableParameter (id), mutable_) << id;
}

// mutate draws each new sound around a remembered base and not around its last result. The test
// bends a random sound into edge cases, then checks after each of 3000 rounds how far the
// parameters have moved from that base.
TEST (PatchRandomizer, MutateKeepsExclusionsSignsAndFloorsAroundOneBase)
{
    Sound sound;
    PatchRandomizer (sound.host.tree, juce::Random (99)).randomize();
    sound.set ("volume", 1.2f);
    sound.set ("arpGate", 0.3f);
    sound.set ("macro2", 0.7f);
    sound.set ("gateThreshold", -20.0f);
    sound.set ("lfo1Sync", 1.0f);
    sound.setRoute (5, 2, 9, 0.4f, 3);     // positive amount
    sound.setRoute (6, 4, 11, -0.2f, 0);   // negative amount
    sound.setRoute (7, 0, 7, 0.6f, 0);     // no source: stays
    sound.setRoute (8, 6, 7, 0.0f, 0);     // zero amount: stays
    sound.set ("mix1", 0.01f);             // audible, however little
    sound.set ("mix3", 0.0f);              // silent stays silent
    sound.set ("mixNoise", 0.05f);
    sound.set ("delayMix", 0.0f);
    sound.set ("f1Cutoff", 60.0f);         // low cutoff: never goes lower
    sound.set ("f2Cutoff", 12000.0f);
    // Routing starts at 1, yet it may jump. The first cutoff is far below the second, so there is
    // nothing to bring down even in the other routings, and f1Cutoff stays within its band.
    sound.set ("routing", 1.0f);

    const auto start = sound.normalised();
    const auto& list = sound.host.getParameters();
    std::vector<int> changes ((size_t) list.size(), 0);
    float lowestNoise = 1.0f;
    std::vector<float> base;
    std::unique_ptr<PatchRandomizer> randomizer;

    for (int round = 0; round < 3000; ++round)
    {
        // A new seed every 300 rounds, each from the same sound.
        if (round % 300 == 0)
        {
            sound.load (start);
            base = sound.normalised();
            randomizer = std::make_unique<PatchRandomizer> (sound.host.tree, juce::Random (round / 300));
        }
        randomizer->mutate();
        const auto now = sound.normalised();
        SCOPED_TRACE ("round " + std::to_string (round));
        for (int i = 0; i < list.size(); ++i)
        {
            auto* p = dynamic_cast<juce::RangedAudioParameter*> (list[i]);
            const auto& id = p->paramID;
            // Both are normalised. For a route amount 0.5 stands for zero, so 2v - 1 gives back
            // the signed amount: a base of 0.4 is stored as 0.7 and may grow to about 0.73, as e
            // to the 0.6 is 1.822.
            const float b = base[(size_t) i], v = now[(size_t) i];
            changes[(size_t) i] += v != b ? 1 : 0;
            // These must match the base exactly. Switches and ids ending in Src or Dst are held
            // here even when isMutableParameter lets their id through.
            const bool fixed = ! isMutableParameter (id) || dynamic_cast<juce::AudioParameterBool*> (p) != nullptr
                            || id.endsWith ("Src") || id.endsWith ("Dst");
            if (fixed)
            {
                ASSERT_EQ (v, b) << id;
            }
            else if (id.endsWith ("Amt"))
            {
                // A route scales by a positive factor of at most e to the 0.6, around the base.
                ASSERT_LE (std::abs (2.0f * v - 1.0f), std::abs (2.0f * b - 1.0f) * 1.83f + 1.0e-6f) << id;
            }
            else if (dynamic_cast<juce::AudioParameterChoice*> (p) == nullptr)
            {
                // Always around the one base: a walk from result to result would leave this band.
                ASSERT_LE (std::abs (v - b), 0.1351f) << id;
            }
            // The floor is the base itself or 0.35, whichever is lower: a base of 0.2 may not sink
            // at all, while one of 0.4 may sink to 0.35 but not to the 0.265 that the band would
            // allow.
            if (id.endsWith ("Cutoff"))
            {
                ASSERT_GE (v, std::min (b, 0.35f) - 1.0e-6f) << id;
            }
        }

        // Scaling by a positive factor cannot flip a sign or wake a zero, so slot 5 stays
        // positive, slot 6 negative and slot 8 at zero. Slot 7 has an amount but no source and
        // must keep 0.6.
        EXPECT_GT (sound.plain ("mod5Amt"), 0.0f);
        EXPECT_LT (sound.plain ("mod6Amt"), 0.0f);
        EXPECT_FLOAT_EQ (sound.plain ("mod7Amt"), 0.6f);
        EXPECT_EQ (sound.plain ("mod8Amt"), 0.0f);
        // An audible mix1 is lifted to at least 0.08 even from 0.01, whereas mix3 and delayMix
        // were silent and stay so.
        EXPECT_GE (sound.plain ("mix1"), 0.08f);
        EXPECT_EQ (sound.plain ("mix3"), 0.0f);
        EXPECT_EQ (sound.plain ("delayMix"), 0.0f);
        lowestNoise = std::min (lowestNoise, sound.plain ("mixNoise"));
    }
    EXPECT_EQ (lowestNoise, 0.0f);

    // Only the waves, the routing and the LFO shapes jump, each in a few percent of rounds.
    for (int i = 0; i < list.size(); ++i)
    {
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (list[i]);
        if (choice == nullptr)
            continue;
        const auto& id = choice->paramID;
        const bool jumps = id.endsWith ("Wave") || id == "routing" || id.endsWith ("Shape");
        if (jumps)
        {
            EXPECT_GT (changes[(size_t) i], 60) << id;
            EXPECT_LT (changes[(size_t) i], 300) << id;
        }
        else
        {
            EXPECT_EQ (changes[(size_t) i], 0) << id;
        }
    }
}

TEST (PatchRandomizer, MutateStartsANewBaseOnlyAfterAnEdit)
{
    // Two randomizers with one seed: one mutates twice in a row, the other puts the
    // base back in between. The same second result shows the first kept its base.
    Sound a, b;
    PatchRandomizer first (a.host.tree, juce::Random (5)), second (b.host.tree, juce::Random (5));
    first.randomize();
    second.randomize();
    const auto base = a.normalised();
    ASSERT_EQ (b.normalised(), base);

    for (int round = 0; round < 200; ++round)
    {
        first.mutate();
        second.mutate();
        const auto resultA = a.normalised(), resultB = b.normalised();
        // A small tolerance is needed, as the base of second went through load and a conversion to
        // and from 0..1.
        for (size_t i = 0; i < resultA.size(); ++i)
            ASSERT_NEAR (resultA[i], resultB[i], 1.0e-5f) << "round " << round << ", parameter " << i;
        // For second this counts as an edit, so the restored sound becomes its base. It has to
        // come after the comparison.
        b.load (base);
    }

    // One edit and the current sound is the base: everything stays close to it.
    a.set ("f3Res", 0.95f);
    const auto edited = a.normalised();
    for (int round = 0; round < 200; ++round)
    {
        first.mutate();
        EXPECT_NEAR (a.plain ("f3Res"), 0.95f, 0.136f);
    }
    // The others stay around the edited sound too.
    const auto& list = a.host.getParameters();
    const auto now = a.normalised();
    for (int i = 0; i < list.size(); ++i)
    {
        const auto& id = dynamic_cast<juce::RangedAudioParameter*> (list[i])->paramID;
        // Choices can jump, route amounts scale by a factor, and f1Cutoff can be pulled down to
        // f2Cutoff from farther than the band, so these are left out.
        if (dynamic_cast<juce::AudioParameterFloat*> (list[i]) != nullptr && ! id.endsWith ("Amt") && id != "f1Cutoff")
        {
            EXPECT_LE (std::abs (now[(size_t) i] - edited[(size_t) i]), 0.1351f) << id;
        }
    }
}

// When routing is not 1, a first cutoff above the second is brought down to it, here from about
// 6000 to about 300. Even seeds start in routing 0 and odd ones in 1.
TEST (PatchRandomizer, MutateBringsTheSvfCutoffDownToADarkLadderInSeries)
{
    int aligned = 0;
    for (int seed = 0; seed < 400; ++seed)
    {
        Sound sound;
        sound.set ("f1On", 1.0f);
        sound.set ("f2On", 1.0f);
        sound.set ("routing", seed % 2 == 0 ? 0.0f : 1.0f);
        sound.set ("f1Mode", 0.5f);
        sound.set ("f1Cutoff", 6000.0f);
        sound.set ("f2Cutoff", 300.0f);
        PatchRandomizer randomizer (sound.host.tree, juce::Random (seed));
        randomizer.mutate();

        // Judged by the routing after mutate, since mutate may have made it jump.
        if (sound.index ("routing") != 1)
        {
            EXPECT_NEAR (sound.plain ("f1Cutoff"), sound.plain ("f2Cutoff"), sound.plain ("f2Cutoff") * 1.0e-4f) << seed;
            ++aligned;
        }
        else
        {
            EXPECT_GT (sound.plain ("f1Cutoff"), 1000.0f) << seed;
        }
    }
    EXPECT_GT (aligned, 150);
}
