#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "engine/midi/SeqStepTable.h"

TEST (SeqStepTable, ReadsBoundStepParametersAndDefaultsTheMissing)
{
    // Stand-ins for the value tree's raw values; pattern D's are missing.
    std::map<juce::String, std::unique_ptr<std::atomic<float>>> values;
    const juce::StringArray prefixes { "seq", "seqB", "seqC", "seqD" };

    for (int p = 0; p < 3; ++p)
        for (int s = 1; s <= 16; ++s)
            for (const auto* suffix : SeqStepTable::fieldSuffixes)
                values[prefixes[p] + juce::String (s) + suffix] = std::make_unique<std::atomic<float>> (0.0f);

    *values["seq1Pitch"] = -12.0f;
    *values["seq1On"] = 1.0f;
    *values["seqB16Accent"] = 0.6f;
    *values["seqB16Slide"] = 0.4f;
    *values["seqC3Chance"] = 37.0f;
    *values["seqC3Ratchet"] = 3.0f;

    SeqStepTable table;
    table.bind (prefixes, [&values] (const juce::String& id) -> std::atomic<float>*
    {
        const auto it = values.find (id);
        return it != values.end() ? it->second.get() : nullptr;
    });

    SeqSettings settings;
    table.read (settings.patterns);

    EXPECT_EQ (settings.patterns[0][0].pitch, -12);
    EXPECT_TRUE (settings.patterns[0][0].on);
    EXPECT_FALSE (settings.patterns[0][1].on);
    EXPECT_TRUE (settings.patterns[1][15].accent);
    EXPECT_FALSE (settings.patterns[1][15].slide);
    EXPECT_EQ (settings.patterns[2][2].chance, 37);
    EXPECT_EQ (settings.patterns[2][2].ratchet, 3);

    const SeqStep defaults;
    EXPECT_EQ (settings.patterns[3][0].chance, defaults.chance);
    EXPECT_EQ (settings.patterns[3][0].ratchet, defaults.ratchet);
    EXPECT_EQ (settings.patterns[3][0].on, defaults.on);

    // Later changes reach the next read.
    *values["seq1Pitch"] = 7.0f;
    table.read (settings.patterns);
    EXPECT_EQ (settings.patterns[0][0].pitch, 7);
}
