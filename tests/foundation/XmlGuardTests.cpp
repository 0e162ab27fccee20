#include <gtest/gtest.h>

#include "foundation/XmlGuard.h"

#include <juce_data_structures/juce_data_structures.h>

#include <string>

namespace
{
std::string nested (int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<e>";
    for (int i = 0; i < depth; ++i)
        text += "</e>";
    return text;
}

bool safe (const std::string& text) { return isSafeXml (text.data(), text.size()); }

// A tree whose texts hold everything JUCE's writer has to escape.
juce::ValueTree awkwardTree()
{
    juce::ValueTree tree ("LODESTAR21");
    tree.setProperty ("name", juce::String::fromUTF8 ("Caf\xc3\xa9 <\"&'> \xf0\x9f\x8e\xb9\ttab\r\nline \x01"), nullptr);
    tree.setProperty ("floatBits", "f1Cutoff=3f800000;volume=0", nullptr);
    juce::ValueTree param ("PARAM");
    param.setProperty ("id", "volume", nullptr);
    param.setProperty ("value", 0.5, nullptr);
    tree.appendChild (param, nullptr);
    return tree;
}
} // namespace

TEST (XmlGuard, TakesWhatJucesWritersWrite)
{
    const auto xml = awkwardTree().createXml();
    ASSERT_NE (xml, nullptr);

    for (const auto& format : { juce::XmlElement::TextFormat().singleLine(), juce::XmlElement::TextFormat() })
    {
        const auto text = xml->toString (format);
        EXPECT_TRUE (isSafeXml (text));
        const auto parsed = parseXmlSafely (text);
        ASSERT_NE (parsed, nullptr);
        EXPECT_TRUE (parsed->isEquivalentTo (xml.get(), false));
    }

    // A properties file as JUCE saves it.
    const juce::TemporaryFile temp (".settings");
    juce::PropertiesFile::Options options;
    juce::PropertiesFile file (temp.getFile(), options);
    file.setValue ("midiMap", "1:74=f1Cutoff");
    file.setValue ("text", juce::String::fromUTF8 ("<not xml \xc3\xa9 & \"quoted\""));
    ASSERT_TRUE (file.save());
    EXPECT_TRUE (isSafeXml (temp.getFile().loadFileAsString()));
}

TEST (XmlGuard, AcceptsTheFormsJuceReadsAndIgnoresWhatFollows)
{
    for (const char* text : {
             "<a/>",
             "< a />",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a x='1' y = \"2\">t &amp; &LT; &#60; &#x1F3B9; &#1114111;</a>",
             "<a>\n  <b c=\"&quot;&apos;&gt;\"/>\n  text\n</a>\n<!-- after the document: not read --> &junk;",
             "<a><b></c></a>", // JUCE closes an element with any closing tag
         })
        EXPECT_TRUE (safe (text)) << text;
}

TEST (XmlGuard, RefusesDeclarationsStrayReferencesAndBrokenTags)
{
    for (const char* text : {
             // Entity declarations, which JUCE expands without end, and the
             // other "<!" forms our writers never make.
             "<!DOCTYPE a [<!ENTITY a \"&xa;\">]><a>&a;</a>",
             "<!DOCTYPE a [<!ENTITY a \"xx;&\">]><a>&a;</a>",
             "<a><!ENTITY a \"x\"></a>",
             "<!-- note --><a/>",
             "<a><!-- note --></a>",
             "<a><![CDATA[x]]></a>",
             // References that name nothing, or no code point JUCE can hold.
             "<a>&xa;</a>",
             "<a>&</a>",
             "<a>&amp</a>",
             "<a x=\"&#0;\"/>",
             "<a>&#1114112;</a>",
             "<a>&#x110000;</a>",
             "<a>&#12345678;</a>",
             "<a>&#x;</a>",
             "<a>&#12a;</a>",
             "<a>&<b><b><b>;</a>",
             // Tags JUCE would read only in part.
             "<a x=1/>",
             "<a x=\"1\"y=\"2\"/>",
             "<a x/>",
             "<a x=\"1\" <b/>",
             "<>",
             "<a><?pi?></a>",
             // Text before the document element, or none at all.
             "text<a/>",
             "</a>",
             "",
             "   ",
             // Not whole UTF-8: a lone continuation byte, an overlong "<".
             "<a>\xbb</a>",
             "<a>\xc0\xbc</a>",
         })
        EXPECT_FALSE (safe (text)) << text;
}

TEST (XmlGuard, NestingIsBoundedAndTheDocumentMustClose)
{
    EXPECT_TRUE (safe (nested (maxXmlDepth)));
    EXPECT_NE (parseXmlSafely (nested (maxXmlDepth).c_str()), nullptr);
    EXPECT_FALSE (safe (nested (maxXmlDepth + 1)));
    // Deep enough to overflow the stack of JUCE's recursive parser.
    EXPECT_EQ (parseXmlSafely (juce::String (nested (100000))), nullptr);

    // No cut of a document passes, wherever it falls.
    const auto whole = awkwardTree().createXml()->toString (juce::XmlElement::TextFormat().singleLine());
    const std::string bytes = whole.toStdString();
    ASSERT_TRUE (safe (bytes));
    for (size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_FALSE (safe (bytes.substr (0, cut))) << cut;
}
