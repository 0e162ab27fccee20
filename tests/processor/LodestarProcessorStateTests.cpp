/*
 * Checks what the processor writes into its saved state and what it takes back. Most tests save
 * one processor to a binary block, unpack that to XML, change or remove attributes, pack it again
 * and restore it into another processor. The sound is stored more than once, as PARAM values, as
 * exact float bits and as choice slugs, and the edits make these disagree to show which one
 * counts. Other tests cover refused blocks, the split keyboard, the chord, the preset selection,
 * the session map and the host's program numbers.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "foundation/FileLog.h"
#include "processor/LodestarProcessor.h"
#include "support/IsolatedHome.h"

namespace
{
// Saving is not purely a read: it can also change the processor's own tree, for example by
// dropping a stale split sound.
juce::MemoryBlock stateOf (LodestarProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Gives null when the block does not start with JUCE's header or its text does not parse.
std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

// Packing writes the header and the length anew, so edited XML of a different size still makes a
// well-formed block.
juce::MemoryBlock blockOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

// Goes to restoreState directly because it reports whether the block was accepted, which
// setStateInformation cannot.
bool restore (LodestarProcessor& p, const juce::MemoryBlock& block)
{
    return p.restoreState (block.getData(), (int) block.getSize());
}

// The ID must exist: the tree returns null for an unknown one, and it is dereferenced here. The
// value is in the parameter's own units, not 0 to 1.
float plainValue (LodestarProcessor& p, const juce::String& id)
{
    return p.getValueTree().getRawParameterValue (id)->load();
}

// The "PARAM" child of a saved tree for one parameter.
juce::XmlElement* paramElement (juce::XmlElement& xml, const juce::String& id)
{
    // The element found still belongs to the tree passed in, so it must not be used once that tree
    // is gone or the child is removed.
    for (auto* child : xml.getChildWithTagNameIterator ("PARAM"))
        if (child->getStringAttribute ("id") == id)
            return child;
    return nullptr;
}

// Every parameter's plain value as the value tree state holds it (what the
// engine reads), and every float's normalised value.
struct Sound
{
    std::vector<float> plain;
    // Holds floats only, so it is shorter than plain and an index here does not name the same
    // parameter there.
    std::vector<float> normalised;
};

Sound soundOf (LodestarProcessor& p)
{
    Sound s;
    for (auto* param : p.getParameters())
    {
        const auto& id = dynamic_cast<juce::RangedAudioParameter*> (param)->getParameterID();
        s.plain.push_back (plainValue (p, id));
        if (dynamic_cast<juce::AudioParameterFloat*> (param) != nullptr)
            s.normalised.push_back (param->getValue());
    }
    return s;
}

// Plain values bit for bit (but 0.0 and -0.0 alike); normalised floats may
// differ in the last place where two reach the same plain value.
void expectSameSound (const Sound& a, const Sound& b)
{
    // A failed assertion leaves only this helper, not the calling test. It keeps the loop below
    // from reading past the end of the shorter list.
    ASSERT_EQ (a.plain.size(), b.plain.size());
    for (size_t i = 0; i < a.plain.size(); ++i)
        EXPECT_EQ (a.plain[i], b.plain[i]) << "parameter " << i;
    ASSERT_EQ (a.normalised.size(), b.normalised.size());
    for (size_t i = 0; i < a.normalised.size(); ++i)
        EXPECT_NEAR (a.normalised[i], b.normalised[i], 1e-6f) << "float " << i;
}

// Every parameter at a random normalised value, then a generated sound on top
// of part of them, so that values come both from the randomiser and from
// anywhere in each range.
void randomise (LodestarProcessor& p, int seed)
{
    // The seed makes this first pass the same on each run.
    juce::Random random (seed);
    for (auto* param : p.getParameters())
        param->setValueNotifyingHost (random.nextFloat());
    p.randomiser.randomize();
}

class LodestarProcessorStateTest : public ::testing::Test
{
protected:
    // Runs once before the first fixture is built, so the shared log has its first use in this
    // suite before a test's IsolatedHome exists.
    static void SetUpTestSuite() { FileLog::shared().write ("test", "saved state tests"); }

    // Each test gets its own, built before the processors in the test body and destroyed after
    // them.
    orvo::test::IsolatedHome home;
};
} // namespace

//==============================================================================
TEST_F (LodestarProcessorStateTest, RandomSoundRestoresBitExactlyIntoAFreshProcessor)
{
    for (int seed : { 1, 2, 3 })
    {
        SCOPED_TRACE (seed);
        LodestarProcessor source;
        randomise (source, seed);
        const auto saved = soundOf (source);
        const auto block = stateOf (source);

        LodestarProcessor fresh;
        // Read after construction, since only the difference matters: one step when the restore
        // begins and one when it ends.
        const int before = fresh.restoreCounter.load();
        ASSERT_TRUE (restore (fresh, block));
        EXPECT_EQ (fresh.restoreCounter.load(), before + 2);
        expectSameSound (saved, soundOf (fresh));

        // Saving the restored sound again gives the same parameter records.
        auto first = xmlOf (block);
        auto second = xmlOf (stateOf (fresh));
        ASSERT_NE (first, nullptr);
        ASSERT_NE (second, nullptr);
        // The records are compared as text, so a change in their order or spelling fails too, not
        // just a change of value.
        EXPECT_EQ (first->getStringAttribute ("floatBits"), second->getStringAttribute ("floatBits"));
        EXPECT_EQ (first->getStringAttribute ("choiceIds"), second->getStringAttribute ("choiceIds"));
    }
}

TEST_F (LodestarProcessorStateTest, BlockCarriesTheSoundsRecords)
{
    LodestarProcessor p;
    p.getValueTree().getParameter ("osc1Wave")->setValueNotifyingHost (0.0f);
    p.getValueTree().getParameter ("volume")->setValueNotifyingHost (0.5f);
    // Two different numbers, one negative, so that a swap or a lost sign would show in "3,-2".
    p.lastHostProgram = 3;
    p.programAfterRestore = -2;
    p.splitKey = 48;

    const auto block = stateOf (p);
    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    // Nine bytes are not text: four of magic, four of length and the closing zero. A block of 1009
    // bytes therefore states a length of 1000.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    auto xml = xmlOf (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "LODESTAR21");
    EXPECT_EQ (xml->getStringAttribute ("hostProgram"), "3,-2");
    EXPECT_EQ (xml->getIntAttribute ("splitKey"), 48);
    // The default of true makes a missing attribute fail here; it has to be present and false.
    EXPECT_FALSE (xml->getBoolAttribute ("splitOn", true));
    EXPECT_FALSE (xml->hasAttribute ("splitSound"));
    // Nothing above sets a chord, so this is the one a new processor starts with.
    EXPECT_EQ (xml->getStringAttribute ("chord"), "60,64,67");
    EXPECT_TRUE (xml->hasAttribute ("presetModified"));

    juce::StringArray choices;
    choices.addTokens (xml->getStringAttribute ("choiceIds"), ";", {});
    EXPECT_EQ (choices[0], "osc1Wave=" + (*Params::choiceSlugs ("osc1Wave"))[0]);

    juce::StringArray floats;
    floats.addTokens (xml->getStringAttribute ("floatBits"), ";", {});
    // Halfway up the volume range is a plain value of 1.0, whose IEEE 754 bits are 3f800000. The
    // record holds plain values, not normalised ones.
    EXPECT_TRUE (floats.contains ("volume=3f800000"));
    int floatCount = 0, choiceCount = 0;
    for (auto* param : p.getParameters())
    {
        floatCount += dynamic_cast<juce::AudioParameterFloat*> (param) != nullptr ? 1 : 0;
        choiceCount += dynamic_cast<juce::AudioParameterChoice*> (param) != nullptr ? 1 : 0;
    }
    // Each float parameter has its entry, whatever its value. A choice may go without one, hence
    // the looser check below.
    EXPECT_EQ (floats.size(), floatCount);
    EXPECT_LE (choices.size(), choiceCount);
    EXPECT_GT (choices.size(), 0);

    int params = 0;
    for ([[maybe_unused]] auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        ++params;
    // A fixed number, so adding or removing a parameter means changing it here as well.
    EXPECT_EQ (params, 670);
}

TEST_F (LodestarProcessorStateTest, FloatBitsAreLowerCaseHexWithoutLeadingZeros)
{
    // A parameter whose range spans -1..1 takes each of these exactly.
    LodestarProcessor p;
    // The search does not stop at the first match, so the last fitting parameter is used. A skew
    // of 1 and no interval make the conversion linear and unstepped: 0.5 is stored as 0.75 and
    // comes back as exactly 0.5.
    juce::AudioParameterFloat* bipolar = nullptr;
    for (auto* param : p.getParameters())
        if (auto* f = dynamic_cast<juce::AudioParameterFloat*> (param))
            if (f->getNormalisableRange().start == -1.0f && f->getNormalisableRange().end == 1.0f
                && f->getNormalisableRange().skew == 1.0f && f->getNormalisableRange().interval == 0.0f)
                bipolar = f;
    ASSERT_NE (bipolar, nullptr);
    const auto id = bipolar->getParameterID();

    struct Case
    {
        float value;
        const char* bits;
    };
    // Zero is the single digit "0", not eight of them. -1 differs from 1 only in the sign bit,
    // which turns 3f800000 into bf800000.
    const Case cases[] = { { 0.0f, "0" }, { 1.0f, "3f800000" }, { -1.0f, "bf800000" }, { 0.5f, "3f000000" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bits);
        *bipolar = c.value;
        // Makes sure the value arrived unrounded before its text is judged; otherwise a mismatch
        // below could come from the range and not from the writer.
        ASSERT_EQ (plainValue (p, id), c.value);
        auto xml = xmlOf (stateOf (p));
        juce::StringArray floats;
        floats.addTokens (xml->getStringAttribute ("floatBits"), ";", {});
        EXPECT_TRUE (floats.contains (id + "=" + c.bits));
    }
}

//==============================================================================
TEST_F (LodestarProcessorStateTest, BadBlocksAreRefusedAndChangeNothing)
{
    LodestarProcessor source;
    randomise (source, 7);
    const auto good = stateOf (source);

    // A well-formed block whose root tag alone is foreign, so the refusal has to come from the tag
    // check.
    auto otherTree = xmlOf (good);
    otherTree->setTagName ("SOMETHING_ELSE");

    juce::MemoryBlock wrongMagic (good);
    static_cast<uint8_t*> (wrongMagic.getData())[0] ^= 0xff;

    // Bytes 4 to 7 hold the length of the text; the text itself stays intact.
    juce::MemoryBlock zeroLength (good);
    std::memset (static_cast<uint8_t*> (zeroLength.getData()) + 4, 0, 4);

    juce::MemoryBlock hugeLength (good);
    // All bits set reads as 4294967295, or as -1 when taken as a signed int.
    std::memset (static_cast<uint8_t*> (hugeLength.getData()) + 4, 0xff, 4);

    juce::MemoryBlock garbage (4096);
    juce::Random random (99);
    random.fillBitsRandomly (garbage.getData(), garbage.getSize());

    // The first eight bytes are a real header, so this block gets past the magic number and has to
    // fail on its contents.
    juce::MemoryBlock garbageAfterMagic (good.getData(), 8);
    garbageAfterMagic.append (garbage.getData(), garbage.getSize());

    // The right name with one more letter: matching only the beginning of the tag would let it
    // through.
    juce::XmlElement notXmlOfATree ("LODESTAR21x");

    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
    };
    // The truncated case keeps its header, so its stated length is larger than the text that
    // follows.
    const Case cases[] = {
        { "empty", {} },
        { "eight bytes", juce::MemoryBlock (good.getData(), 8) },
        { "truncated", juce::MemoryBlock (good.getData(), good.getSize() / 2) },
        { "wrong magic", wrongMagic },
        { "zero length", zeroLength },
        { "length beyond int", hugeLength },
        { "garbage", garbage },
        { "garbage after the magic", garbageAfterMagic },
        { "another tree", blockOf (*otherTree) },
        { "another tag", blockOf (notXmlOfATree) },
    };

    // One processor goes through all the cases and is compared with the same first snapshot, so
    // even a small change left by one of them would show.
    LodestarProcessor p;
    randomise (p, 8);
    const auto before = soundOf (p);
    // The tree's text also catches changes that are not parameter values, such as an added
    // property.
    const auto treeBefore = p.getValueTree().copyState().toXmlString();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int counter = p.restoreCounter.load();
        EXPECT_FALSE (restore (p, c.block));
        // A refused block moves the counter by two as well. If it stopped after one step, the
        // counter would stay odd and look like a restore still running.
        EXPECT_EQ (p.restoreCounter.load(), counter + 2);
        expectSameSound (before, soundOf (p));
        EXPECT_EQ (p.getValueTree().copyState().toXmlString(), treeBefore);
    }

    // A null pointer or a negative size are refused the same way.
    EXPECT_FALSE (p.restoreState (nullptr, 100));
    EXPECT_FALSE (p.restoreState (good.getData(), -5));
    expectSameSound (before, soundOf (p));

    // setStateInformation leaves the program bookkeeping alone too.
    p.lastHostProgram = 2;
    p.programAfterRestore = 1;
    p.setStateInformation (garbage.getData(), (int) garbage.getSize());
    EXPECT_EQ (p.lastHostProgram.load(), 2);
    EXPECT_EQ (p.programAfterRestore.load(), 1);
    // Both still -1: only an accepted state arms the guard.
    EXPECT_EQ (p.repeatGuard[0].load(), -1);
    EXPECT_EQ (p.repeatGuard[1].load(), -1);
}

TEST_F (LodestarProcessorStateTest, RootTagIsMatchedIgnoringCase)
{
    LodestarProcessor source;
    randomise (source, 11);
    auto xml = xmlOf (stateOf (source));
    xml->setTagName ("lodestar21");

    LodestarProcessor p;
    ASSERT_TRUE (restore (p, blockOf (*xml)));
    expectSameSound (soundOf (source), soundOf (p));
    // The tree takes the processor's own spelling, not that of the block, so the next save is in
    // upper case again.
    EXPECT_EQ (p.getValueTree().state.getType().toString(), "LODESTAR21");
    EXPECT_EQ (xmlOf (stateOf (p))->getTagName(), "LODESTAR21");
}

TEST_F (LodestarProcessorStateTest, CounterIsOddWhileARestoreRuns)
{
    struct Watcher : juce::AudioProcessorParameter::Listener
    {
        explicit Watcher (LodestarProcessor& p) : processor (p) {}
        // Called from inside the restore while the parameter is being set. The flag stays true
        // once an odd count was seen, so a single call at the right moment is enough.
        void parameterValueChanged (int, float) override { oddSeen |= (processor.restoreCounter.load() & 1) != 0; ++calls; }
        void parameterGestureChanged (int, bool) override {}
        LodestarProcessor& processor;
        bool oddSeen = false;
        int calls = 0;
    };

    LodestarProcessor source;
    // The restore must change this parameter in the other processor, or the watcher might not be
    // called at all.
    source.getValueTree().getParameter ("f1Cutoff")->setValueNotifyingHost (0.123f);
    const auto block = stateOf (source);

    LodestarProcessor p;
    Watcher watcher (p);
    p.getValueTree().getParameter ("f1Cutoff")->addListener (&watcher);
    ASSERT_TRUE (restore (p, block));
    // The watcher is destroyed before the processor, as it was declared later, so it has to be
    // taken off the list here.
    p.getValueTree().getParameter ("f1Cutoff")->removeListener (&watcher);

    EXPECT_GT (watcher.calls, 0);
    EXPECT_TRUE (watcher.oddSeen);
    EXPECT_EQ (p.restoreCounter.load() % 2, 0);
}

//==============================================================================
TEST_F (LodestarProcessorStateTest, ParamValuesAloneRestoreAndMissingOnesTakeDefaults)
{
    LodestarProcessor source;
    randomise (source, 21);
    auto xml = xmlOf (stateOf (source));
    // Both exact records go, which leaves the PARAM values as the only source of the sound.
    xml->removeAttribute ("choiceIds");
    xml->removeAttribute ("floatBits");
    const float savedCutoff = (float) paramElement (*xml, "f1Cutoff")->getDoubleAttribute ("value");
    const int savedWave = paramElement (*xml, "osc2Wave")->getIntAttribute ("value");
    xml->removeChildElement (paramElement (*xml, "volume"), true);

    LodestarProcessor p;
    // Moves the volume away first; otherwise a restore that ignored the missing element could pass
    // by leaving the default in place.
    p.getValueTree().getParameter ("volume")->setValueNotifyingHost (0.01f);
    ASSERT_TRUE (restore (p, blockOf (*xml)));

    auto* volume = p.getValueTree().getParameter ("volume");
    EXPECT_EQ (volume->getValue(), volume->getDefaultValue());
    // The tolerance grows with the value, since the number passes through decimal text and the 0
    // to 1 range: 1000 may be off by 0.001.
    EXPECT_NEAR (plainValue (p, "f1Cutoff"), savedCutoff, std::abs (savedCutoff) * 1e-6f);
    EXPECT_EQ ((int) plainValue (p, "osc2Wave"), savedWave);
}

TEST_F (LodestarProcessorStateTest, FloatBitsWinOverAnInexactParamValue)
{
    LodestarProcessor source;
    source.getValueTree().getParameter ("f1Cutoff")->setValueNotifyingHost (0.3137f);
    const float exact = plainValue (source, "f1Cutoff");
    auto xml = xmlOf (stateOf (source));

    // A value a few steps off, as a writer with fewer digits would leave it.
    paramElement (*xml, "f1Cutoff")->setAttribute ("value", (double) exact * 1.0001);

    LodestarProcessor p;
    ASSERT_TRUE (restore (p, blockOf (*xml)));
    // Compares the bits with no tolerance. The PARAM value is off by one part in ten thousand,
    // 1000.1 for 1000, so it could not pass.
    EXPECT_EQ (std::bit_cast<uint32_t> (plainValue (p, "f1Cutoff")), std::bit_cast<uint32_t> (exact));
}

TEST_F (LodestarProcessorStateTest, UnusableFloatBitsKeepTheParamValue)
{
    LodestarProcessor source;
    source.getValueTree().getParameter ("f1Cutoff")->setValueNotifyingHost (0.25f);
    source.getValueTree().getParameter ("f2Cutoff")->setValueNotifyingHost (0.5f);
    source.getValueTree().getParameter ("f3Cutoff")->setValueNotifyingHost (0.75f);
    source.getValueTree().getParameter ("volume")->setValueNotifyingHost (0.4f);
    const float f1 = plainValue (source, "f1Cutoff");
    const float f2 = plainValue (source, "f2Cutoff");
    const float f3 = plainValue (source, "f3Cutoff");
    const float volume = plainValue (source, "volume");

    auto xml = xmlOf (stateOf (source));
    // NaN, infinity, a value beyond the range, an unknown ID and an ID of a
    // choice are each passed over; the good entry applies.
    xml->setAttribute ("floatBits", "f1Cutoff=7fc00000;f2Cutoff=7f800000;f3Cutoff=4f000000;noSuchId=3f800000;"
                                    "osc1Wave=3f800000;drive=3f000000");

    LodestarProcessor p;
    ASSERT_TRUE (restore (p, blockOf (*xml)));
    EXPECT_NEAR (plainValue (p, "f1Cutoff"), f1, f1 * 1e-6f);
    EXPECT_NEAR (plainValue (p, "f2Cutoff"), f2, f2 * 1e-6f);
    // 4f000000 is a finite number, 2 to the power 31 or 2147483648. It is passed over for lying
    // outside the range, not clamped to the top of it.
    EXPECT_NEAR (plainValue (p, "f3Cutoff"), f3, f3 * 1e-6f);
    // Volume has no entry in the edited record, so a float that is left out keeps its PARAM value
    // too.
    EXPECT_NEAR (plainValue (p, "volume"), volume, 1e-6f);
    EXPECT_EQ (plainValue (p, "drive"), 0.5f);
    for (auto* param : p.getParameters())
        EXPECT_TRUE (std::isfinite (param->getValue())) << param->getName (64);
}

TEST_F (LodestarProcessorStateTest, ChoicesFollowTheirSlugs)
{
    const auto* slugs = Params::choiceSlugs ("osc1Wave");
    ASSERT_NE (slugs, nullptr);
    // The edited record uses the slug at index 2, so the list needs at least three.
    ASSERT_GE (slugs->size(), 3);

    LodestarProcessor source;
    auto xml = xmlOf (stateOf (source));
    auto* wave2 = paramElement (*xml, "osc2Wave");
    auto* wave3 = paramElement (*xml, "osc3Wave");
    ASSERT_NE (wave2, nullptr);
    ASSERT_NE (wave3, nullptr);

    // osc1Wave's slug now sits at index 2 while "PARAM" still says 0; osc2's
    // slug is gone from the list; osc3's has a different case.
    paramElement (*xml, "osc1Wave")->setAttribute ("value", 0);
    wave2->setAttribute ("value", 1);
    wave3->setAttribute ("value", 1);
    // The tail holds entries that cannot apply: a slug for a float parameter, an empty entry and
    // an ID without an equals sign. None of them makes the restore fail.
    xml->setAttribute ("choiceIds", "osc1Wave=" + (*slugs)[2] + ";osc2Wave=no-such-slug;osc3Wave="
                                        + (*slugs)[2].toUpperCase() + ";f1Cutoff=" + (*slugs)[2] + ";;osc2Wave");

    LodestarProcessor p;
    ASSERT_TRUE (restore (p, blockOf (*xml)));
    // The slug beats the PARAM value of 0, so a saved choice keeps its meaning when its place in
    // the list changes.
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (p.getValueTree().getParameter ("osc1Wave"))->getIndex(), 2);
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (p.getValueTree().getParameter ("osc2Wave"))->getIndex(), 1);
    // The upper-case slug finds no match, so the index from PARAM stays. Slugs are matched with
    // case, unlike the root tag.
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (p.getValueTree().getParameter ("osc3Wave"))->getIndex(), 1);
    // The raw value that the engine reads has to follow, not just the parameter object.
    EXPECT_EQ (plainValue (p, "osc1Wave"), 2.0f);
}

TEST_F (LodestarProcessorStateTest, SteppedParamValuesAreSnappedToLegalValues)
{
    LodestarProcessor source;
    auto xml = xmlOf (stateOf (source));
    // With the slugs in place, the edited wave values below would be overruled.
    xml->removeAttribute ("choiceIds");
    paramElement (*xml, "osc2Wave")->setAttribute ("value", 1.4);
    paramElement (*xml, "osc1Oct")->setAttribute ("value", 1.6);
    paramElement (*xml, "f1On")->setAttribute ("value", 0.7);
    // Not a number, and further down a value far beyond the range. For these two the test asks
    // only for some legal value, not for a certain one.
    paramElement (*xml, "osc3Wave")->setAttribute ("value", "nan");
    paramElement (*xml, "osc3Oct")->setAttribute ("value", 1e9);

    LodestarProcessor p;
    ASSERT_TRUE (restore (p, blockOf (*xml)));
    for (const auto* id : { "osc2Wave", "osc1Oct", "f1On", "osc3Wave", "osc3Oct" })
    {
        SCOPED_TRACE (id);
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (p.getValueTree().getParameter (id));
        const auto& range = param->getNormalisableRange();
        const float v = param->getValue();
        ASSERT_TRUE (std::isfinite (v));
        // Snapping a legal value again changes nothing, so equality here proves that the stored
        // value already sits on a step.
        EXPECT_EQ (v, range.convertTo0to1 (range.snapToLegalValue (range.convertFrom0to1 (v))));
        EXPECT_EQ (plainValue (p, id), std::round (plainValue (p, id)));
    }
    // Values go to the nearest step: 1.4 becomes 1, 1.6 becomes 2, and 0.7 switches the filter on.
    EXPECT_EQ (plainValue (p, "osc2Wave"), 1.0f);
    EXPECT_EQ (plainValue (p, "osc1Oct"), 2.0f);
    EXPECT_EQ (plainValue (p, "f1On"), 1.0f);
}

TEST_F (LodestarProcessorStateTest, FloatParamValuesThatAreNotNumbersLeaveNoNaN)
{
    LodestarProcessor source;
    auto xml = xmlOf (stateOf (source));
    // The exact bits would otherwise put the real values back and hide what the bad text does.
    xml->removeAttribute ("floatBits");
    for (const auto* id : { "f1Cutoff", "volume", "drive" })
        paramElement (*xml, id)->setAttribute ("value", "nan");
    paramElement (*xml, "attack")->setAttribute ("value", "inf");

    LodestarProcessor p;
    ASSERT_TRUE (restore (p, blockOf (*xml)));
    for (auto* param : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        EXPECT_TRUE (std::isfinite (param->getValue())) << ranged->getParameterID();
        // The normalised and the raw value are stored apart, so a NaN could stay in one while the
        // other looks fine.
        EXPECT_TRUE (std::isfinite (plainValue (p, ranged->getParameterID()))) << ranged->getParameterID();
    }
}

//==============================================================================
TEST_F (LodestarProcessorStateTest, SplitKeyboardIsClampedAndNeedsASplitSound)
{
    struct Case
    {
        const char* name;
        // In these three fields a void value leaves the attribute out, or for splitOn gives empty
        // text. An empty string is different: the attribute is there with nothing in it.
        juce::var key;
        juce::var on;
        juce::var sound;
        int expectedKey;
    };
    // Keys are limited to 1 to 127, so 0 and -5 become 1 and 200 becomes 127. An absent key gives
    // 60, not the 30 the processor had before.
    const Case cases[] = {
        { "key 0", 0, true, {}, 1 },
        { "key 200", 200, true, {}, 127 },
        { "key -5", -5, false, {}, 1 },
        { "key absent", {}, true, "", 60 },
        { "key 72", 72, true, "", 72 },
        { "unreadable sound", 40, true, "not a preset", 40 },
    };

    LodestarProcessor source;
    const auto base = xmlOf (stateOf (source));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::XmlElement xml (*base);
        xml.removeAttribute ("splitKey");
        xml.removeAttribute ("splitOn");
        if (! c.key.isVoid())
            xml.setAttribute ("splitKey", c.key.toString());
        xml.setAttribute ("splitOn", c.on.toString());
        if (! c.sound.isVoid())
            xml.setAttribute ("splitSound", c.sound.toString());

        LodestarProcessor p;
        // Starts with the split on and a key that no case expects, so both results must have been
        // written by the restore.
        p.splitOn = true;
        p.splitKey = 30;
        ASSERT_TRUE (restore (p, blockOf (xml)));
        EXPECT_EQ (p.splitKey.load(), c.expectedKey);
        // Off in each case, even where the state says on: none of them has a split sound that can
        // be read.
        EXPECT_FALSE (p.splitOn.load());
    }
}

TEST_F (LodestarProcessorStateTest, ChildrenAndPeerSoundsLeaveTheSplitKeyboardAlone)
{
    LodestarProcessor source;
    source.splitKey = 100;
    const auto block = stateOf (source);

    for (bool child : { true, false })
    {
        SCOPED_TRACE (child ? "child" : "peer sound");
        LodestarProcessor p;
        p.splitKey = 42;
        p.splitOn = true;
        if (child)
            p.isChild = true;
        else
            p.applyingRemoteSound = true;

        // The state is still accepted as a whole; only its key of 100 and its split switch are
        // passed over.
        ASSERT_TRUE (restore (p, block));
        EXPECT_EQ (p.splitKey.load(), 42);
        EXPECT_TRUE (p.splitOn.load());
    }

    // The counterpart: an ordinary processor takes 100 from the same block, so the block did carry
    // the key.
    LodestarProcessor p;
    ASSERT_TRUE (restore (p, block));
    EXPECT_EQ (p.splitKey.load(), 100);
}

TEST_F (LodestarProcessorStateTest, SavingWithoutASplitChildDropsAnOldSplitSound)
{
    LodestarProcessor p;
    // Planted directly in the live tree, as a property left there from an earlier state would be.
    p.getValueTree().state.setProperty ("splitSound", "{\"name\": \"Old\"}", nullptr);
    auto xml = xmlOf (stateOf (p));
    EXPECT_FALSE (xml->hasAttribute ("splitSound"));
    // The property is removed from the live tree too, not just from the saved copy, so it cannot
    // turn up in a later save.
    EXPECT_FALSE (p.getValueTree().state.hasProperty ("splitSound"));
}

TEST_F (LodestarProcessorStateTest, ChordIsRestoredWhenTheStateHasOne)
{
    // The base is the lowest note and the intervals count up from it: 60, 64 and 67 give a base of
    // 60 with 0, 4 and 7. Only the first count intervals are compared.
    struct Case
    {
        const char* name;
        juce::var chord;
        int count;
        int base;
        std::array<int, 4> intervals;
    };
    // Each piece is read up to its first non-digit, so " 48x" is 48, "52.9" is 52 and "junk" is 0,
    // which then becomes the base. Numbers are limited to 0 to 127: the huge one gives 127 and -7
    // gives 0. The notes are sorted before the intervals are taken.
    const Case cases[] = {
        { "absent", {}, 3, 62, { 0, 3, 7 } },
        { "empty", "", 3, 62, { 0, 3, 7 } },
        { "unsorted", "67,60,64", 3, 60, { 0, 4, 7 } },
        { "atol reading", " 48x,52.9,junk", 3, 0, { 0, 48, 52 } },
        { "beyond the keyboard", "99999999999999999999,-7,60", 3, 0, { 0, 60, 127 } },
    };

    LodestarProcessor source;
    const auto base = xmlOf (stateOf (source));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::XmlElement xml (*base);
        xml.removeAttribute ("chord");
        if (! c.chord.isVoid())
            xml.setAttribute ("chord", c.chord.toString());

        LodestarProcessor p;
        // A chord unlike the default, with base 62 and intervals 0, 3 and 7. The absent and the
        // empty case must leave exactly this.
        p.setChordNotes ({ 62, 65, 69 });
        ASSERT_TRUE (restore (p, blockOf (xml)));
        const auto chord = p.storedChordIntervals();
        ASSERT_EQ (chord.count, c.count);
        EXPECT_EQ (p.storedChordBase(), c.base);
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ (chord.intervals[(size_t) i], c.intervals[(size_t) i]);
    }
}

TEST_F (LodestarProcessorStateTest, SelectionAndModifiedFlagComeBack)
{
    LodestarProcessor source;
    ASSERT_GE (source.presets.entries.size(), 3u);
    source.presets.selectPreset (2);
    // Edited after the preset is chosen, so that the state holds a selection together with a sound
    // that departs from it.
    source.getValueTree().getParameter ("f1Cutoff")->setValueNotifyingHost (0.11f);
    ASSERT_TRUE (source.presets.modified.load());
    const auto block = stateOf (source);

    LodestarProcessor p;
    ASSERT_TRUE (restore (p, block));
    EXPECT_EQ (p.presets.currentIndex, 2);
    EXPECT_TRUE (p.presets.modified.load());
    EXPECT_EQ (p.presets.currentPresetName(), source.presets.entries[2].name);

    // The history's next poll takes the restored sound as its new start.
    EXPECT_TRUE (p.history.poll());
    // Undo cannot step back past a restore to the sound from before it.
    EXPECT_FALSE (p.history.canUndo());
}

TEST_F (LodestarProcessorStateTest, SessionMapOfTheStateIsApplied)
{
    LodestarProcessor source;
    auto xml = xmlOf (stateOf (source));
    // An entry is two numbers and a parameter ID. 21 and 53 work as a pair; 200 is not usable as a
    // second number, so 7 stands alone.
    xml->setAttribute ("sessionMap", "21,53,f1Cutoff;7,200,volume");

    LodestarProcessor p;
    ASSERT_TRUE (restore (p, blockOf (*xml)));
    // The low byte tells how the slot is used, and the bits above it are masked off here. The
    // single slot below is compared over its low 16 bits instead.
    EXPECT_EQ (p.sessionMap[21].load() & 0xff, LodestarProcessor::sessionMapCoarse);
    EXPECT_EQ (p.sessionMap[53].load() & 0xff, LodestarProcessor::sessionMapFine);
    EXPECT_EQ (p.sessionMap[7].load() & 0xffff, LodestarProcessor::sessionMapSingle);
    // A slot that no entry names stays at -1.
    EXPECT_EQ (p.sessionMap[8].load(), -1);
}

//==============================================================================
TEST_F (LodestarProcessorStateTest, HostProgramArmsTheRepeatGuard)
{
    struct Case
    {
        const char* name;
        juce::var hostProgram;
        int last;
        int guard1;
    };
    // This processor's own numbers before the restore: 5 and 4.
    const Case cases[] = {
        { "two numbers", "3,1", 3, 1 },
        { "negative", "-1,2", -1, 2 },
        { "one number", "7", 5, 4 },
        { "three numbers", "1,2,3", 5, 4 },
        { "absent", {}, 5, 4 },
    };

    LodestarProcessor source;
    const auto base = xmlOf (stateOf (source));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::XmlElement xml (*base);
        xml.removeAttribute ("hostProgram");
        if (! c.hostProgram.isVoid())
            xml.setAttribute ("hostProgram", c.hostProgram.toString());
        const auto block = blockOf (xml);

        LodestarProcessor p;
        p.lastHostProgram = 5;
        p.programAfterRestore = 4;
        p.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (p.lastHostProgram.load(), c.last);
        // The first guard repeats the last host program as it stands after the restore, whether
        // that came from the state or was kept.
        EXPECT_EQ (p.repeatGuard[0].load(), c.last);
        EXPECT_EQ (p.repeatGuard[1].load(), c.guard1);
        // Ends up as the program now selected, not the 4 set above. The second guard therefore has
        // to take the old number before it is overwritten.
        EXPECT_EQ (p.programAfterRestore.load(), p.getCurrentProgram());
    }
}
