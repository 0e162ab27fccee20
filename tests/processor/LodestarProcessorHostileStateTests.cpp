// Saved states that are damaged or hostile: whatever a host, a project file
// or a peer hands over, the restore returns, and it either takes a whole,
// well-formed state or changes nothing.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "processor/LodestarProcessor.h"
#include "support/IsolatedHome.h"
#include "support/Watchdog.h"

namespace
{
std::string stateText (LodestarProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    return xml->toString (juce::XmlElement::TextFormat().singleLine()).toStdString();
}

// A block around any bytes, with the header's length saying how many.
juce::MemoryBlock blockAround (const std::string& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

// The text with bytes put just after the opening quote of an attribute.
std::string withInAttribute (std::string text, const std::string& attribute, const std::string& bytes)
{
    const auto at = text.find (" " + attribute + "=\"");
    EXPECT_NE (at, std::string::npos) << attribute;
    return text.insert (at + attribute.size() + 3, bytes);
}

std::vector<float> plainValues (LodestarProcessor& p)
{
    std::vector<float> values;
    for (auto* param : p.getParameters())
        values.push_back (p.getValueTree()
                              .getRawParameterValue (dynamic_cast<juce::RangedAudioParameter*> (param)->getParameterID())
                              ->load());
    return values;
}

void randomise (LodestarProcessor& p, int seed)
{
    juce::Random random (seed);
    for (auto* param : p.getParameters())
        param->setValueNotifyingHost (random.nextFloat());
}

class HostileStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        randomise (source, 3);
        randomise (target, 4);
        before = plainValues (target);
        treeBefore = target.getValueTree().copyState().toXmlString();
    }

    // The block is refused and the target's sound and tree are as they were.
    void expectRefused (const juce::MemoryBlock& block, const std::string& what)
    {
        const orvo::test::Watchdog watchdog ("restoring " + what);
        const int counter = target.restoreCounter.load();
        EXPECT_FALSE (target.restoreState (block.getData(), (int) block.getSize())) << what;
        EXPECT_EQ (target.restoreCounter.load(), counter + 2) << what;
        EXPECT_EQ (plainValues (target), before) << what;
        EXPECT_EQ (target.getValueTree().copyState().toXmlString(), treeBefore) << what;
    }

    orvo::test::IsolatedHome home;
    LodestarProcessor source, target;
    std::vector<float> before;
    juce::String treeBefore;
};
} // namespace

//==============================================================================
TEST_F (HostileStateTest, DeclarationsAndDeepNestingAreRefusedWithoutParsing)
{
    const auto good = stateText (source);
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<PARAM>";

    struct Case
    {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        // JUCE's entity expansion recurses without end on the first and
        // loops for ever on the second.
        { "recursive entity", "<!DOCTYPE LODESTAR21 [<!ENTITY a \"&xa;\">]>" + good },
        { "looping entity", "<!DOCTYPE LODESTAR21 [<!ENTITY a \"xx;&\">]>"
                                + withInAttribute (good, "chord", "&a;") },
        { "external entity", "<!DOCTYPE LODESTAR21 SYSTEM \"/etc/passwd\">" + good },
        { "comment", "<!-- saved -->" + good },
        // 100,000 open elements overflow the stack of JUCE's recursive parser.
        { "deep nesting", good.substr (0, good.size() - std::string ("</LODESTAR21>").size()) + deep },
        { "entity text read as markup", withInAttribute (good, "chord", "&<a><a><a>;") },
    };

    for (const auto& c : cases)
        expectRefused (blockAround (c.text), c.name);
}

TEST_F (HostileStateTest, TextThatIsNotWholeUtf8IsRefusedBeforeItIsSplit)
{
    const juce::String scale ("! seven\nseven\n7\n100.\n200.\n300.\n400.\n500.\n600.\n2/1\n");
    source.loadScala (scale);
    target.loadScala (scale);
    const auto good = stateText (source);
    treeBefore = target.getValueTree().copyState().toXmlString();
    before = plainValues (target);

    struct Case
    {
        const char* attribute;
        std::string bytes;
    };
    const Case cases[] = {
        { "floatBits", "\xbb" },
        { "choiceIds", "\xbb" },
        { "chord", "\xac" },
        { "hostProgram", "\xe2\x82" },
        { "scala", "x\n1\n\xf1/1\n" },
        { "presetName", "\xc0\xbc" },
    };

    for (const auto& c : cases)
        expectRefused (blockAround (withInAttribute (good, c.attribute, c.bytes)), c.attribute);

    // The same characters as references to code points are ordinary text.
    const auto escaped = withInAttribute (good, "chord", "&#187;&#172;");
    EXPECT_TRUE (target.restoreState (blockAround (escaped).getData(), (int) blockAround (escaped).getSize()));
}

TEST_F (HostileStateTest, OnlyAWholeBlockIsTaken)
{
    juce::MemoryBlock block;
    source.getStateInformation (block);
    const auto text = stateText (source);

    // Cut anywhere, with the header left as written...
    for (size_t cut = 0; cut + 1 < block.getSize(); cut += 1)
    {
        juce::MemoryBlock shorter (block.getData(), cut);
        ASSERT_FALSE (target.restoreState (shorter.getData(), (int) shorter.getSize())) << "block cut at " << cut;
    }

    // ... or with a header that matches the cut text.
    for (size_t cut = 0; cut < text.size(); cut += 1)
    {
        const auto shorter = blockAround (text.substr (0, cut));
        ASSERT_FALSE (target.restoreState (shorter.getData(), (int) shorter.getSize())) << "text cut at " << cut;
    }

    EXPECT_EQ (plainValues (target), before);
    EXPECT_EQ (target.getValueTree().copyState().toXmlString(), treeBefore);

    // Losing only the final zero byte loses nothing.
    EXPECT_TRUE (target.restoreState (block.getData(), (int) block.getSize() - 1));
    EXPECT_EQ (plainValues (target), plainValues (source));
}

TEST_F (HostileStateTest, ALengthThatCountsTheTerminatorIsStillWhole)
{
    expectRefused (blockAround (std::string (16, '\0')), "a text of zero bytes only");

    auto block = blockAround (stateText (source));
    const auto withTerminator = (int) block.getSize() - 8;
    std::memcpy (static_cast<char*> (block.getData()) + 4, &withTerminator, 4);

    EXPECT_TRUE (target.restoreState (block.getData(), (int) block.getSize()));
    EXPECT_EQ (plainValues (target), plainValues (source));
}

TEST_F (HostileStateTest, ValuesThatAreNotFiniteNumbersKeepTheCurrentValue)
{
    const auto base = juce::parseXML (juce::String (stateText (source)));
    ASSERT_NE (base, nullptr);
    base->removeAttribute ("floatBits");
    base->removeAttribute ("choiceIds");

    // Every kind of parameter (floats, integers, choices and switches)
    // under each way of not being a finite number.
    const char* const notFinite[] = { "nan", "-nan", "inf", "-inf", "1e39", "1e4294967297", "-1e99999999999" };
    for (const auto* text : notFinite)
    {
        SCOPED_TRACE (text);
        juce::XmlElement xml (*base);
        for (auto* child : xml.getChildWithTagNameIterator ("PARAM"))
            child->setAttribute ("value", text);

        const auto block = blockAround (xml.toString (juce::XmlElement::TextFormat().singleLine()).toStdString());
        ASSERT_TRUE (target.restoreState (block.getData(), (int) block.getSize()));
        EXPECT_EQ (plainValues (target), before);
        for (auto* param : target.getParameters())
            ASSERT_TRUE (std::isfinite (param->getValue()));
    }
}

TEST_F (HostileStateTest, NumbersReadAsTheyAreWritten)
{
    auto xml = juce::parseXML (juce::String (stateText (source)));
    xml->removeAttribute ("floatBits");
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = child->getStringAttribute ("id");
        if (id == "volume")
            child->setAttribute ("value", "1e-4294967297"); // not 1e-1
        else if (id == "mix1")
            child->setAttribute ("value", "0.25e0000000000000000000001"); // 2.5, held to 1
    }
    // Beyond an int: the split key is held to the top, not wrapped to 60,
    // and no controller number wraps into the map's range (to 21 here).
    xml->setAttribute ("splitKey", "4294967356");
    xml->setAttribute ("sessionMap", "4294967317,-1,volume;-2147483648,5,mix1");

    const auto block = blockAround (xml->toString (juce::XmlElement::TextFormat().singleLine()).toStdString());
    ASSERT_TRUE (target.restoreState (block.getData(), (int) block.getSize()));
    EXPECT_EQ (target.getValueTree().getRawParameterValue ("volume")->load(), 0.0f);
    EXPECT_EQ (target.getValueTree().getRawParameterValue ("mix1")->load(), 1.0f);
    EXPECT_EQ (target.splitKey.load(), 127);
    for (const auto& entry : target.sessionMap)
        EXPECT_EQ (entry.load(), -1);
}
