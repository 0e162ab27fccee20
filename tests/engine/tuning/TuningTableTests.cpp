/*
 * Checks tuning tables, which hold scale degrees in cents, the offsets in semitones that
 * keyOffsets derives from them for 128 keys, and the parser that fills a table from Scala text.
 * Offsets are compared with values worked out by hand from the cents, the key distance and the
 * period, which is the last degree. Parser tests that expect a refusal start from a recognisable
 * table and compare it afterwards, so a partly written result shows up as well as a wrong return
 * value.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/tuning/TuningTable.h"

namespace
{
// Gives a table whose count, cents and name are all set to odd values, so that a parser writing
// even one of them before it fails is noticed.
TuningTable sentinel()
{
    TuningTable t;
    t.count = 3;
    t.cents[0] = 111.0;
    t.cents[1] = 222.0;
    t.cents[2] = 1200.0;
    t.name = "untouched";
    return t;
}

void expectUntouched (const TuningTable& t)
{
    const auto s = sentinel();
    EXPECT_EQ (t.count, s.count);
    EXPECT_EQ (t.cents, s.cents);
    EXPECT_EQ (t.name, s.name);
}

// Builds a well-formed scale of n degrees: for 3 it gives a name, the count 3, then 10.0, 20.0 and
// 30.0. The one decimal matters, because a line without a point is read as a ratio.
juce::String degrees (int n)
{
    juce::String text ("many\n");
    text << n << "\n";
    for (int i = 1; i <= n; ++i)
        text << juce::String (i * 10.0, 1) << "\n";
    return text;
}
} // namespace

TEST (TuningTable, BuiltInTemperaments)
{
    const auto equal = TuningTable::fromBuiltIn (0);
    EXPECT_EQ (equal.count, 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (equal.cents[(size_t) i], 100.0 * (i + 1));
    // Entries past the count must be zero, so comparing whole arrays also compares only meaningful
    // data.
    for (size_t i = 12; i < 128; ++i)
        ASSERT_EQ (equal.cents[i], 0.0);

    // The root's 0 cents are not stored, so index 3 is the fourth degree above the root, the major
    // third in a twelve-note table.
    EXPECT_EQ (TuningTable::fromBuiltIn (1).cents[3], 386.31);
    EXPECT_EQ (TuningTable::fromBuiltIn (2).cents[0], 90.22);
    EXPECT_EQ (TuningTable::fromBuiltIn (3).cents[10], 1082.89);
    EXPECT_EQ (TuningTable::fromBuiltIn (4).cents[1], 192.18);
    // The twelfth entry is the period; at 1200 cents these tables repeat every octave.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (TuningTable::fromBuiltIn (i).cents[11], 1200.0);

    EXPECT_EQ (equal.name, "Equal");
    EXPECT_EQ (TuningTable::fromBuiltIn (4).name, "Werckmeister III");
}

TEST (TuningTable, BuiltInIndexIsHeldToTheTable)
{
    // An index outside 0 to 4 takes the nearest end: -1 becomes 0, while 5 and 7 become 4. The
    // name has to follow the same clamped index as the cents.
    EXPECT_EQ (TuningTable::fromBuiltIn (-1).cents, TuningTable::fromBuiltIn (0).cents);
    EXPECT_EQ (TuningTable::fromBuiltIn (5).cents, TuningTable::fromBuiltIn (4).cents);
    EXPECT_EQ (TuningTable::fromBuiltIn (7).cents, TuningTable::fromBuiltIn (4).cents);
    EXPECT_EQ (TuningTable::fromBuiltIn (7).name, "Werckmeister III");
    EXPECT_EQ (TuningTable::fromBuiltIn (-1).name, "Equal");
}

TEST (TuningTable, EqualTableGivesNoOffsetsFromAnyRoot)
{
    const auto equal = TuningTable::fromBuiltIn (0);
    // Roots below 0 and above 11 are included, because the root must not lead to a bad index or a
    // shifted result.
    for (int root = -3; root < 15; ++root)
    {
        float offsets[128];
        equal.keyOffsets (root, offsets);
        for (int i = 0; i < 128; ++i)
            ASSERT_NEAR (offsets[i], 0.0f, 1.0e-5f) << "root " << root << " key " << i;
    }
}

TEST (TuningTable, JustThirdFromC)
{
    float offsets[128];
    TuningTable::fromBuiltIn (1).keyOffsets (0, offsets);
    EXPECT_NEAR (offsets[60], 0.0f, 1.0e-6f);
    // The third lies at 3.8631 semitones but its key is 4 above the root, so the offset is 3.8631
    // - 4 = -0.1369.
    EXPECT_NEAR (offsets[64], -0.1369f, 1.0e-4f);
    EXPECT_NEAR (offsets[52], -0.1369f, 1.0e-4f); // an octave down, same degree
    // Key 59 takes the eleventh degree from the period below: -12 + 10.8827 = -1.1173 semitones,
    // against a key distance of -1, which leaves -0.1173.
    EXPECT_NEAR (offsets[59], 0.8827f - 1.0f, 1.0e-4f); // the degree below the root
}

TEST (TuningTable, OffsetsRepeatByThePeriodAndAreHeld)
{
    TuningTable wide;
    ASSERT_TRUE (parseScala ("wide\n2\n300.0\n2400.0\n", wide));
    float offsets[128];
    wide.keyOffsets (2, offsets); // reference key 62
    EXPECT_NEAR (offsets[62], 0.0f, 1.0e-6f);
    EXPECT_NEAR (offsets[63], 2.0f, 1.0e-5f);        // 300 cents on one key
    EXPECT_NEAR (offsets[64], 24.0f - 2.0f, 1.0e-5f); // one period of 2400 cents on two keys
    // One key down is the first degree of the period below: -24 + 3 = -21 semitones, less the
    // distance of -1, gives -20.
    EXPECT_NEAR (offsets[61], -24.0f + 3.0f + 1.0f, 1.0e-5f);
    // Key 127 is 65 keys up, or 32 periods and one degree: 32 * 24 + 3 - 65 = 706 semitones, held
    // to 48. Key 0 runs equally far past the lower limit.
    EXPECT_EQ (offsets[127], 48.0f);
    EXPECT_EQ (offsets[0], -48.0f);

    TuningTable empty;
    // The array still holds the wide table's offsets, so the zeros checked below must have been
    // written by this call.
    empty.keyOffsets (0, offsets);
    for (auto o : offsets)
        ASSERT_EQ (o, 0.0f);
}

TEST (ParseScala, ReadsAScale)
{
    // Mixes line ends (CR LF, a lone CR and a lone LF), comment lines, a blank line after the
    // count, and words after a degree. None of these may shift which line is taken as the name,
    // the count or a degree.
    const auto text = juce::String ("! meantone.scl\r\n"
                                    "!\r\n"
                                    "  Quarter-comma meantone  \r\n"
                                    " 5\r\n"
                                    "!\r\n"
                                    "\r\n"
                                    " 76.04900\r\n"
                                    "3/2 fifth\r\n"
                                    "2/1 ! octave\r\n"
                                    "5/4\t third\r"
                                    "2\n");
    TuningTable t = sentinel();
    ASSERT_TRUE (parseScala (text, t));
    EXPECT_EQ (t.name, "Quarter-comma meantone");
    EXPECT_EQ (t.count, 5);
    EXPECT_NEAR (t.cents[0], 76.049, 1.0e-9);
    EXPECT_NEAR (t.cents[1], 701.955, 1.0e-3);
    EXPECT_NEAR (t.cents[2], 1200.0, 1.0e-9);
    EXPECT_NEAR (t.cents[3], 386.314, 1.0e-3);
    EXPECT_NEAR (t.cents[4], 1200.0, 1.0e-9);
    for (size_t i = 5; i < 128; ++i)
        ASSERT_EQ (t.cents[i], 0.0);
}

TEST (ParseScala, DegreeForms)
{
    struct Case { const char* line; double cents; };
    // A point in the number makes it cents; without one it is a ratio, converted as 1200 * log2.
    // So 81/64 gives 1200 * log2 (1.265625), about 407.82.
    const Case cases[] = {
        { "3/2", 701.955 },
        { "2", 1200.0 },
        { "2/1 the octave", 1200.0 },
        { "1200", 1200.0 * std::log2 (1200.0) }, // no point: a ratio, about 12274 cents
        { "1200.", 1200.0 },
        { "1200.0 cents", 1200.0 },
        { "-50.0", -50.0 },
        { "  81/64\tditone", 407.82 },
        { "+3/2", 701.955 },
    };
    for (const auto& c : cases)
    {
        TuningTable t;
        // The degree under test comes first and a valid period follows, which is why -50.0 can be
        // accepted: only the last degree has to be positive.
        ASSERT_TRUE (parseScala (juce::String ("x\n2\n") + c.line + "\n1200.0\n", t)) << c.line;
        EXPECT_NEAR (t.cents[0], c.cents, 1.0e-2) << c.line;
    }
}

TEST (ParseScala, FailuresLeaveTheTableUntouched)
{
    // The exponent 4294967297 is 2^32 + 1. Cut to 32 bits it would be 1, and 100.0e1 would pass as
    // 1000 cents.
    const char* texts[] = {
        "",
        "! only\n! comments\n",
        "description but no count\n",
        "desc\n\n   \n",
        "desc\n0\n",
        "desc\n-3\n100.0\n",
        "desc\n129\n",
        "desc\nmany\n100.0\n",
        "desc\n3\n100.0\n200.0\n",                // too few degrees
        "desc\n2\n0/1\n2/1\n",                    // zero numerator
        "desc\n2\n3/0\n2/1\n",                    // zero denominator
        "desc\n2\n3/-2\n2/1\n",
        "desc\n2\nabc\n2/1\n",
        "desc\n2\n100.0\n0.0\n",                  // period of zero
        "desc\n2\n100.0\n-1200.0\n",              // negative period
        "desc\n2\n100.0\n1/2\n",                  // a ratio below 1 is a negative period
        "desc\n2\n1e400.0\n2/1\n",                // not finite
        "desc\n2\nnan.\n2/1\n",
        "desc\n2\n ! spaced bang is a degree\n2/1\n",
        "desc\n2\n100.0e4294967297\n2/1\n",     // beyond a double, not wrapped to 1000 cents
    };
    for (const auto* text : texts)
    {
        auto t = sentinel();
        EXPECT_FALSE (parseScala (text, t)) << text;
        expectUntouched (t);
    }

    // bytes that are not UTF-8: a lead byte without its sequence, a lone
    // continuation byte even in text the reader would otherwise ignore
    for (const char* bytes : { "desc\n1\n\xf1/1\n", "desc\n2\n100.0\n2/1 \xbb\n" })
    {
        auto t = sentinel();
        EXPECT_FALSE (parseScala (juce::String::fromUTF8 (bytes), t)) << bytes;
        expectUntouched (t);
    }

    // a ratio too long for a double is infinite, not wrapped around
    auto t = sentinel();
    EXPECT_FALSE (parseScala ("desc\n1\n" + juce::String::repeatedString ("9", 400) + "/1\n", t));
    expectUntouched (t);
}

TEST (ParseScala, CountLimits)
{
    TuningTable t;
    ASSERT_TRUE (parseScala (degrees (128), t));
    EXPECT_EQ (t.count, 128);
    EXPECT_NEAR (t.cents[127], 1280.0, 1.0e-9);

    ASSERT_TRUE (parseScala (degrees (1), t));
    EXPECT_EQ (t.count, 1);
    EXPECT_EQ (t.cents[1], 0.0); // the whole table is replaced

    auto s = sentinel();
    // All 129 degrees are present and valid here, so the count alone must cause the refusal.
    EXPECT_FALSE (parseScala (degrees (129), s));
    expectUntouched (s);
}

TEST (ParseScala, ExtraLinesAfterTheDegreesAreIgnored)
{
    TuningTable t;
    // Words after the count are allowed, and reading stops at the fifth degree. The period
    // therefore stays 1200 rather than 600, and the malformed last line does no harm.
    ASSERT_TRUE (parseScala ("five\n5 degrees\n100.0\n200.0\n300.0\n400.0\n1200.0\n600.0\ngarbage/0\n", t));
    EXPECT_EQ (t.count, 5);
    EXPECT_EQ (t.cents[4], 1200.0);
    EXPECT_EQ (t.cents[5], 0.0);
}

TEST (ParseScala, EmptyDescriptionAndUnorderedDegrees)
{
    TuningTable t;
    // The empty line is itself the description, so 3 is read as the count. Skipping blank lines at
    // this point would take 3 as the name and 700.0 as the count.
    ASSERT_TRUE (parseScala ("!c\n\n3\n700.0\n-100.0\n1200.0\n", t));
    EXPECT_EQ (t.name, "");
    EXPECT_EQ (t.cents[0], 700.0);
    EXPECT_EQ (t.cents[1], -100.0);
}

TEST (ParseScala, SurvivesArbitraryText)
{
    // The fixed seed makes a failing round repeatable.
    juce::Random random (99);
    for (int round = 0; round < 2000; ++round)
    {
        juce::String text;
        const auto length = random.nextInt (200);
        const char alphabet[] = "0123456789./!- \t\r\nabc+e";
        // The array's size includes its terminating zero, so one is taken off to keep that
        // character out of the text.
        for (int i = 0; i < length; ++i)
            text << juce::String::charToString ((juce::juce_wchar) alphabet[random.nextInt ((int) sizeof (alphabet) - 1)]);

        auto t = sentinel();
        if (parseScala (text, t))
        {
            ASSERT_GE (t.count, 1);
            ASSERT_LE (t.count, 128);
            ASSERT_GT (t.cents[(size_t) t.count - 1], 0.0);
            for (auto c : t.cents)
                ASSERT_TRUE (std::isfinite (c));
        }
        else
        {
            expectUntouched (t);
        }
    }
}
