// Programs chosen by the host, states it hands back and edits made between
// them, in the orders real hosts use. JUCE's host, like most, passes what
// the plug-in reports at the end of a block back to its edit controller,
// which writes it into the plug-in again; a stale copy there undoes the
// sound the host has just set.

#include <cmath>
#include <functional>
#include <map>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "host/PluginLoader.h"

using orvo::test::PluginLoader;

namespace
{
constexpr int orvoParameters = 670;
constexpr int block = 256;
constexpr int chosenProgram = 5;

// Orvo's own state inside the host's: the value tree it saved.
juce::ValueTree orvoState (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    const auto host = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (host == nullptr)
        return {};

    juce::MemoryBlock component;
    if (auto* element = host->getChildByName ("IComponent"))
        component.fromBase64Encoding (element->getAllSubText());

    const auto own = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
    return own != nullptr ? juce::ValueTree::fromXml (*own) : juce::ValueTree();
}

// Every parameter's saved value by ID, and every float's exact bits.
std::map<juce::String, juce::String> savedValues (const juce::ValueTree& state)
{
    std::map<juce::String, juce::String> values;
    for (const auto& child : state)
        if (child.hasType ("PARAM"))
            values[child["id"].toString()] = child["value"].toString();
    juce::StringArray bits;
    bits.addTokens (state["floatBits"].toString(), ";", {});
    for (const auto& entry : bits)
        values["bits of " + entry.upToFirstOccurrenceOf ("=", false, false)] = entry.fromFirstOccurrenceOf ("=", false, false);
    return values;
}

// Blocks as a host runs them: what the plug-in reports at the end of each
// goes back through the edit controller before the next.
float play (juce::AudioPluginInstance& plugin, int blocks, bool withNote = false)
{
    juce::AudioBuffer<float> buffer (2, block);
    float peak = 0.0f;
    for (int i = 0; i < blocks; ++i)
    {
        juce::MidiBuffer midi;
        if (withNote && i == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        buffer.clear();
        plugin.processBlock (buffer, midi);
        peak = juce::jmax (peak, buffer.getMagnitude (0, block));
    }
    return peak;
}

std::unique_ptr<juce::AudioPluginInstance> preparedPlugin()
{
    auto plugin = PluginLoader::create (48000.0, block);
    if (plugin != nullptr)
    {
        plugin->prepareToPlay (48000.0, block);
        play (*plugin, 2);
    }
    return plugin;
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (128) == name)
            return p;
    ADD_FAILURE() << "no parameter " << name;
    return nullptr;
}

// The chosen program with an edit of each kind on top, as a host saves it.
juce::MemoryBlock editedSession (std::map<juce::String, juce::String>& expected)
{
    auto plugin = preparedPlugin();
    if (plugin == nullptr)
        return {};

    plugin->setCurrentProgram (chosenProgram);
    play (*plugin, 2);
    for (const auto& [name, value] : { std::pair { "Osc 2 Fine", 0.8125f }, { "Osc 3 Wave", 0.0f },
                                       { "Ladder On", 1.0f }, { "Volume", 0.3f } })
        if (auto* p = parameterNamed (*plugin, name))
            p->setValueNotifyingHost (value);
    play (*plugin, 2);

    expected = savedValues (orvoState (*plugin));
    juce::MemoryBlock session;
    plugin->getStateInformation (session);
    return session;
}
} // namespace

TEST (Vst3ProgramAndState, AReopenedSessionKeepsItsValuesWhateverOrderTheHostUses)
{
    std::map<juce::String, juce::String> expected;
    const auto session = editedSession (expected);
    ASSERT_GT (session.getSize(), 0u);
    ASSERT_GT ((int) expected.size(), orvoParameters);

    const auto restore = [&] (juce::AudioPluginInstance& p) { p.setStateInformation (session.getData(), (int) session.getSize()); };
    const auto program = [] (juce::AudioPluginInstance& p) { p.setCurrentProgram (chosenProgram); };

    struct Order
    {
        const char* name;
        std::function<void (juce::AudioPluginInstance&)> first, second;
    };
    const Order orders[] = {
        { "program, then state", program, restore },
        { "state, then program", restore, program },
        { "state alone", restore, [] (juce::AudioPluginInstance&) {} },
    };

    for (const auto& order : orders)
    {
        SCOPED_TRACE (order.name);
        auto plugin = preparedPlugin();
        ASSERT_NE (plugin, nullptr);
        order.first (*plugin);
        order.second (*plugin);
        // The blocks hand back whatever the plug-in reported on the way.
        play (*plugin, 4);

        const auto values = savedValues (orvoState (*plugin));
        ASSERT_EQ (values.size(), expected.size());
        int differing = 0;
        for (const auto& [id, value] : expected)
            if (values.at (id) != value && ++differing <= 5)
                ADD_FAILURE() << id << ": saved " << value << ", now " << values.at (id);
        EXPECT_EQ (differing, 0);
    }
}

TEST (Vst3ProgramAndState, AnEditAfterTheHostsProgramIsHeard)
{
    auto plugin = preparedPlugin();
    ASSERT_NE (plugin, nullptr);
    plugin->setCurrentProgram (chosenProgram);
    play (*plugin, 4);
    ASSERT_GT (play (*plugin, 8, true), 0.01f) << "the program should sound";

    auto quiet = preparedPlugin();
    ASSERT_NE (quiet, nullptr);
    quiet->setCurrentProgram (chosenProgram);
    auto* volume = parameterNamed (*quiet, "Volume");
    ASSERT_NE (volume, nullptr);
    volume->setValueNotifyingHost (0.0f);
    // The level glides to the new volume within the first blocks.
    play (*quiet, 4);
    EXPECT_EQ (play (*quiet, 8, true), 0.0f);
    EXPECT_EQ (savedValues (orvoState (*quiet)).at ("volume"), "0.0");
}

// The host sets a program before the plug-in has played at all, and again
// after: both leave the same sound.
TEST (Vst3ProgramAndState, AProgramSetRightAfterCreationIsTheWholeProgram)
{
    auto early = PluginLoader::create (48000.0, block);
    ASSERT_NE (early, nullptr);
    early->setCurrentProgram (chosenProgram);
    early->prepareToPlay (48000.0, block);
    play (*early, 4);

    auto late = preparedPlugin();
    ASSERT_NE (late, nullptr);
    late->setCurrentProgram (chosenProgram);
    play (*late, 4);

    const auto a = orvoState (*early);
    EXPECT_EQ (a["presetName"].toString(), early->getProgramName (chosenProgram));
    EXPECT_FALSE ((bool) a["presetModified"]);
    EXPECT_EQ (savedValues (a), savedValues (orvoState (*late)));
}
