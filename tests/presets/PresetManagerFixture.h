#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "foundation/LayoutHost.h"
#include "presets/PresetManager.h"
#include "support/IsolatedHome.h"

namespace orvo::test
{
// A small factory set with known values: two visible presets, a preset
// sharing its name with a user preset in some tests, and a hidden one.
inline const char* const smallFactory = R"({
  "presets": [
    { "name": "Alpha", "category": "LEAD",
      "values": { "f1Cutoff": 1234.5, "osc1Wave": 1, "attack": 0.0123, "tempo": 100, "hold": 1 },
      "macroNames": ["Tone", "Air", "", ""] },
    { "name": "Beta", "category": "PAD",
      "values": { "attack": 1.5, "release": 3.25, "tempo": 90, "unison": 4 },
      "macroNames": ["", "", "", ""] },
    { "name": "Shared", "category": "KEYS", "values": { "mix3": 0.25 }, "macroNames": [] },
    { "name": "Hidden One", "category": "HIDDEN", "values": { "mix3": 0.5 }, "macroNames": [] }
  ]
})";

inline PresetManager::FactorySource factoryFrom (const juce::String& text)
{
    return [text] { return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()); };
}

inline PresetManager::FactorySource factoryBytes (juce::MemoryBlock bytes)
{
    return [bytes] { return bytes; };
}

// A processor with the real layout and a manager on it, in a home of its own.
class PresetManagerTest : public ::testing::Test
{
protected:
    void make (const PresetManager::FactorySource& factory = factoryFrom (smallFactory))
    {
        presets.reset();
        presets = std::make_unique<PresetManager> (host.tree, factory);
    }

    juce::RangedAudioParameter& param (const juce::String& id)
    {
        auto* p = host.tree.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    // The parameter's plain value, as presets store it.
    float plain (const juce::String& id)
    {
        auto& p = param (id);
        const auto& range = p.getNormalisableRange();
        return range.snapToLegalValue (range.convertFrom0to1 (p.getValue()));
    }

    void setPlain (const juce::String& id, float value)
    {
        auto& p = param (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    juce::var property (const juce::Identifier& id) { return host.tree.state.getProperty (id); }

    static PresetEntry entryOf (const juce::String& valuesJson, const juce::String& macroNames = {})
    {
        PresetEntry e;
        e.name = "Test";
        e.category = "LEAD";
        e.values = juce::JSON::parse (valuesJson);
        e.macroNames = macroNames;
        return e;
    }

    IsolatedHome home;
    LayoutHost host;
    std::unique_ptr<PresetManager> presets;
};
} // namespace orvo::test
