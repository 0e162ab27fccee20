/*
 * Feeds JSON values to sanitiseCard and compares the cards that come back. The json helper parses
 * the literals and reports a malformed one, and cardText prints a card on one line so that key
 * order and value types are compared as well. The case tables show the rules: text is trimmed,
 * cleaned and cut to a limit, unknown keys are dropped, and missing or unusable parts get
 * defaults.
 */
#include <gtest/gtest.h>

#include "presets/PresetCard.h"

namespace
{
juce::var json (const char* text)
{
    auto v = juce::JSON::parse (juce::String::fromUTF8 (text));
    EXPECT_FALSE (v.isVoid()) << text;
    return v;
}

juce::String cardText (const juce::var& card)
{
    return juce::JSON::toString (card, true);
}
} // namespace

TEST (PresetCard, NonObjectsGiveNoCard)
{
    // JSON::parse takes only objects and arrays at the top level, so the bare string and number
    // need fromString.
    for (auto* text : { "\"a card\"", "7", "[1, 2]" })
        EXPECT_TRUE (sanitiseCard (juce::JSON::fromString (text)).isVoid()) << text;

    EXPECT_TRUE (sanitiseCard (juce::var()).isVoid());
}

TEST (PresetCard, EmptyObjectGivesDefaultCardWithKeysInOrder)
{
    // The object is not quite empty: the unknown key shows that extra is dropped while the five
    // known keys are filled in.
    auto card = sanitiseCard (json ("{\"extra\": 1}"));
    auto* object = card.getDynamicObject();
    ASSERT_NE (object, nullptr);

    juce::StringArray keys;
    for (auto& p : object->getProperties())
        keys.add (p.name.toString());

    EXPECT_EQ (keys.joinIntoString (","), "title,from,mood,emojis,taste");
    EXPECT_EQ (cardText (card), R"({"title": "", "from": "", "mood": "", "emojis": [], "taste": {"kind": "chords", "shift": 0}})");
}

TEST (PresetCard, TextsAreCleanedThenCut)
{
    const juce::String seventy = juce::String::repeatedString ("a", 70);
    const juce::String sixtyOne = juce::String::repeatedString ("b", 59) + " c";

    // Line breaks and tabs each turn into one space after the trim, so CR LF leaves two spaces in
    // the middle and none at the end.
    struct Case
    {
        juce::var input;
        int limit;
        juce::String expected;
    } cases[] = {
        { seventy, 60, juce::String::repeatedString ("a", 60) },
        // Trim comes before the cut, so the cut can leave the space.
        { sixtyOne, 60, juce::String::repeatedString ("b", 59) + " " },
        { "  soft\r\nwarm \t", 16, "soft  warm" },
        { "tab\there", 30, "tab here" },
        { juce::var(), 16, "" },
        { 7, 16, "7" },
        // Code points, not bytes.
        { juce::String::fromUTF8 ("\xc3\xa9\xc3\xa9\xc3\xa9"), 2, juce::String::fromUTF8 ("\xc3\xa9\xc3\xa9") },
    };

    for (auto& c : cases)
        EXPECT_EQ (cleanCardText (c.input, c.limit), c.expected) << c.input.toString();
}

TEST (PresetCard, FieldsUseTheirOwnLimits)
{
    auto input = new juce::DynamicObject();
    input->setProperty ("title", juce::String::repeatedString ("t", 70));
    input->setProperty ("from", juce::String::repeatedString ("f", 40));
    input->setProperty ("mood", "dark\r\nnight");
    auto card = sanitiseCard (juce::var (input));

    EXPECT_EQ (card["title"].toString().length(), 60);
    EXPECT_EQ (card["from"].toString().length(), 30);
    EXPECT_EQ (card["mood"].toString(), "dark  night");
}

TEST (PresetCard, EmojiRules)
{
    // Items become text, so the number 7 is kept, and each is cut to 16 characters; anything but a
    // list gives an empty one.
    struct Case
    {
        const char* emojis;
        const char* expected;
    } cases[] = {
        // Empty and blank items do not count towards the four.
        { R"(["", "  ", "a", "b", "c", "d", "e"])", R"(["a", "b", "c", "d"])" },
        { R"([7, "x"])", R"(["7", "x"])" },
        { R"(["12345678901234567890"])", R"(["1234567890123456"])" },
        { R"("not a list")", "[]" },
        { R"({"a": 1})", "[]" },
    };

    for (auto& c : cases)
    {
        // The pointer from toRawUTF8 lives only as long as the temporary string, which is long
        // enough because json has parsed the text before the statement ends.
        auto input = json ((juce::String ("{\"emojis\": ") + c.emojis + "}").toRawUTF8());
        EXPECT_EQ (juce::JSON::toString (sanitiseCard (input)["emojis"], true), c.expected) << c.emojis;
    }
}

TEST (PresetCard, TasteRules)
{
    // The kind has to match exactly, so Melody falls back to chords. The shift loses its fraction
    // and is limited to -36..36; the limit has to apply before the conversion to int, since 1e300
    // does not fit one.
    struct Case
    {
        const char* card;
        const char* kind;
        int shift;
    } cases[] = {
        { R"({"taste": {"kind": "Melody", "shift": 3}})", "chords", 3 },
        { R"({"taste": {"kind": "melody"}})", "melody", 0 },
        { R"({"taste": {"kind": "arp", "shift": 40}})", "arp", 36 },
        { R"({"taste": {"kind": "chords", "shift": -12.9}})", "chords", -12 },
        { R"({"taste": {"shift": -100}})", "chords", -36 },
        { R"({"taste": {"shift": "12"}})", "chords", 12 },
        { R"({"taste": {"shift": 1e300}})", "chords", 36 },
        { R"({"taste": {"shift": 5000000000}})", "chords", 36 },
        { R"({"taste": "arp"})", "chords", 0 },
        { R"({})", "chords", 0 },
    };

    for (auto& c : cases)
    {
        auto taste = sanitiseCard (json (c.card))["taste"];
        EXPECT_EQ (taste["kind"].toString(), c.kind) << c.card;
        EXPECT_TRUE (taste["shift"].isInt()) << c.card;
        EXPECT_EQ (static_cast<int> (taste["shift"]), c.shift) << c.card;

        juce::StringArray keys;
        for (auto& p : taste.getDynamicObject()->getProperties())
            keys.add (p.name.toString());
        EXPECT_EQ (keys.joinIntoString (","), "kind,shift") << c.card;
    }
}

TEST (PresetCard, SanitisingTwiceOnlyTrimsWhatACutLeft)
{
    auto clean = sanitiseCard (json (R"({"title": "Night", "from": "Here", "mood": "calm", "emojis": ["x"],
                                          "taste": {"kind": "arp", "shift": -5}})"));
    EXPECT_EQ (cardText (sanitiseCard (clean)), cardText (clean));

    // Fifteen letters and the space make 16, so the cut falls right after the space; only a second
    // pass trims it.
    auto cutAtSpace = sanitiseCard (json (R"({"mood": "abcdefghijklmno pq"})"));
    EXPECT_EQ (cutAtSpace["mood"].toString(), "abcdefghijklmno ");
    EXPECT_EQ (sanitiseCard (cutAtSpace)["mood"].toString(), "abcdefghijklmno");
}

TEST (PresetCard, KeepsNothingOfItsInput)
{
    auto input = json (R"({"emojis": ["a"], "taste": {"kind": "arp"}})");
    auto card = sanitiseCard (input);
    // Compares addresses: a shared array or object would let a later change to the input alter the
    // card.
    EXPECT_NE (card["emojis"].getArray(), input["emojis"].getArray());
    EXPECT_NE (card["taste"].getDynamicObject(), input["taste"].getDynamicObject());
}
