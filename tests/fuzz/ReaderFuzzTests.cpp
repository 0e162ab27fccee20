// Seeded mutation fuzzing of the readers that take files and blocks from
// outside: the saved state, preset and bank texts, and Scala scales. Each
// round mutates a good input a few times and hands it over; the readers
// must return (a watchdog ends a hang), and what they accept must hold only
// finite values. Run under the sanitizers, a crash, overflow or leak shows.
// ORVO_FUZZ_ROUNDS sets the rounds per reader.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "engine/tuning/TuningTable.h"
#include "foundation/JsonGuard.h"
#include "processor/LodestarProcessor.h"
#include "support/IsolatedHome.h"
#include "support/Watchdog.h"

namespace
{
int rounds()
{
    const auto* text = std::getenv ("ORVO_FUZZ_ROUNDS");
    const int n = text != nullptr ? std::atoi (text) : 0;
    return n > 0 ? n : 150;
}

// Bytes that mean something to one of the readers, and some that no text
// should hold.
const char* const interesting[] = {
    "<", ">", "/>", "</", "<!", "<!DOCTYPE a [<!ENTITY a \"&a;\">]>", "&", "&a;", "&#0;", "&#1114112;", "\"", "'",
    "=", ";", ",", "{", "}", "[", "]", ":", "\\", "\\u", "\\ud800", "!", "/", ".", "-", "e", "E",
    "9223372036854775808", "1e4294967297", "-1e-99999999999", "nan", "inf", "1e39", "0", "-1", "2147483648",
    "\xbb", "\xac", "\xf1", "\xc0\xbc", "\xe2\x82", "\xed\xa0\x80", "\xf4\x90\x80\x80", "" /* a NUL */,
    "\r", "\n", "\t", " ", "\xef\xbb\xbf",
};

std::string mutated (const std::string& input, juce::Random& random)
{
    auto text = input;
    const int mutations = 1 + random.nextInt (4);

    for (int m = 0; m < mutations; ++m)
    {
        const auto size = (int) text.size();
        const auto at = size > 0 ? random.nextInt (size) : 0;

        switch (random.nextInt (7))
        {
            case 0: // one bit
                if (size > 0)
                    text[(size_t) at] = (char) (text[(size_t) at] ^ (1 << random.nextInt (8)));
                break;
            case 1: // one byte
                if (size > 0)
                    text[(size_t) at] = (char) random.nextInt (256);
                break;
            case 2: // a meaningful piece
            {
                const std::string piece (interesting[random.nextInt ((int) std::size (interesting))]);
                text.insert ((size_t) at, piece.empty() ? std::string (1, '\0') : piece);
                break;
            }
            case 3: // a run removed
                text.erase ((size_t) at, (size_t) random.nextInt (juce::jmax (1, juce::jmin (64, size - at))));
                break;
            case 4: // a run repeated
            {
                const auto length = (size_t) random.nextInt (juce::jmax (1, juce::jmin (64, size - at)));
                const auto run = text.substr ((size_t) at, length);
                for (int k = random.nextInt (50); k >= 0; --k)
                    text.insert ((size_t) at, run);
                break;
            }
            case 5: // cut short
                text.resize ((size_t) at);
                break;
            default: // digits run long
                text.insert ((size_t) at, std::string ((size_t) (1 + random.nextInt (400)), (char) ('0' + random.nextInt (10))));
                break;
        }
    }

    return text;
}

juce::String asString (const std::string& bytes) { return juce::String::fromUTF8 (bytes.data(), (int) bytes.size()); }

void expectFiniteSound (LodestarProcessor& p)
{
    for (auto* param : p.getParameters())
    {
        const auto& id = dynamic_cast<juce::RangedAudioParameter*> (param)->getParameterID();
        ASSERT_TRUE (std::isfinite (param->getValue())) << id;
        ASSERT_TRUE (std::isfinite (p.getValueTree().getRawParameterValue (id)->load())) << id;
    }
}

const char* const scale = "! meantone.scl\n!\nQuarter-comma meantone\n 12\n!\n 76.04900\n 193.15686\n 310.26276\n"
                          " 5/4\n 503.42157\n 579.47057\n 696.57843\n 25/16\n 889.73529\n 1006.84314\n 1082.89214\n 2/1\n";

class ReaderFuzz : public ::testing::Test
{
protected:
    orvo::test::IsolatedHome home;
};
} // namespace

TEST_F (ReaderFuzz, SavedStates)
{
    LodestarProcessor source;
    juce::Random values (5);
    for (auto* param : source.getParameters())
        param->setValueNotifyingHost (values.nextFloat());
    source.loadScala (scale);
    source.setSplitSound (source.presets.currentPresetJson (false, false));
    source.splitOn = true;

    juce::MemoryBlock block;
    source.getStateInformation (block);
    const std::string good (static_cast<const char*> (block.getData()), block.getSize());

    LodestarProcessor target;
    juce::Random random (1);
    int taken = 0;

    for (int round = 0; round < rounds(); ++round)
    {
        // Mostly the text with a header that matches it, sometimes the raw
        // block with its header as it was.
        auto bytes = mutated (good.substr (8, good.size() - 9), random);
        if (random.nextInt (4) == 0)
            bytes = mutated (good, random);
        else
        {
            juce::MemoryOutputStream out;
            out.writeInt (0x21324356);
            out.writeInt ((int) bytes.size());
            out << juce::MemoryBlock (bytes.data(), bytes.size());
            out.writeByte (0);
            bytes.assign (static_cast<const char*> (out.getData()), out.getDataSize());
        }

        const orvo::test::Watchdog watchdog ("state round " + std::to_string (round));
        taken += target.restoreState (bytes.data(), (int) bytes.size()) ? 1 : 0;
        expectFiniteSound (target);
        ASSERT_EQ (target.restoreCounter.load() % 2, 0);
    }

    // The mutations leave enough states whole that the full restore runs.
    EXPECT_GT (taken, 0);
}

TEST_F (ReaderFuzz, PresetAndBankTexts)
{
    LodestarProcessor p;
    juce::Random values (6);
    for (auto* param : p.getParameters())
        param->setValueNotifyingHost (values.nextFloat());
    const auto preset = p.presets.currentPresetJson (false, false).toStdString();
    const auto compact = p.presets.currentPresetJson (true, true).toStdString();
    const auto bank = "{\"presets\": [" + preset + ", " + compact + "]}";
    const std::string seeds[] = { preset, compact, bank };

    juce::Random random (2);
    int read = 0;

    for (int round = 0; round < rounds(); ++round)
    {
        const auto text = asString (mutated (seeds[round % 3], random));
        const orvo::test::Watchdog watchdog ("preset round " + std::to_string (round));

        const auto parsed = parseJsonSafely (text);
        if (auto entry = p.presets.presetFromVar (parsed))
        {
            ++read;
            // What was read writes out and reads back again.
            ASSERT_TRUE (p.presets.presetFromVar (parseJsonSafely (juce::JSON::toString (p.presets.presetToVar (*entry, true)))));
        }

        p.presets.importConflicts (text);
        if (p.presets.loadPresetJson (text))
            expectFiniteSound (p);
    }

    EXPECT_GT (read, 0);
}

TEST_F (ReaderFuzz, ScalaTexts)
{
    juce::Random random (3);
    int read = 0;

    for (int round = 0; round < rounds() * 10; ++round)
    {
        const auto text = asString (mutated (scale, random));
        const orvo::test::Watchdog watchdog ("scala round " + std::to_string (round));

        auto table = TuningTable::fromBuiltIn (0);
        if (! parseScala (text, table))
            continue;

        ++read;
        ASSERT_GE (table.count, 1);
        ASSERT_LE (table.count, TuningTable::maxDegrees);
        for (int i = 0; i < table.count; ++i)
            ASSERT_TRUE (std::isfinite (table.cents[(size_t) i]));

        float offsets[128];
        table.keyOffsets (0, offsets);
        for (auto offset : offsets)
            ASSERT_TRUE (std::isfinite (offset));
    }

    EXPECT_GT (read, 0);
}
