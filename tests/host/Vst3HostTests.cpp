/*
 * Loads the built bundle through JUCE's VST3 hosting and checks it from outside: identity, buses,
 * programs, rendering, parameters, saved state, threads and signal handlers. Each test makes its
 * own instances, so none depends on what another did to a plugin. Tests that render call
 * prepareToPlay first and releaseResources last, while two of the parameter tests hand over an
 * empty block without preparing. Rendered samples are judged only on being finite, not on how they
 * sound.
 */
#include <cmath>
#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "host/PluginLoader.h"

using orvo::test::PluginLoader;

TEST (Vst3Bundle, DescribesOneInstrumentWithTheRightIdentity)
{
    auto types = PluginLoader::describe();
    ASSERT_EQ (types.size(), 1);
    const auto& d = *types[0];
    EXPECT_EQ (d.name, "Orvo");
    EXPECT_EQ (d.manufacturerName, "LODESTAR21");
    // Compared literally, so a change of the plugin's version fails here until this text follows.
    EXPECT_EQ (d.version, "1.2.7");
    EXPECT_EQ (d.category, "Instrument|Synth");
    EXPECT_TRUE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 0);
    EXPECT_EQ (d.numOutputChannels, 2);
    EXPECT_EQ (d.pluginFormatName, "VST3");
}

TEST (Vst3Bundle, BusesAreOneStereoOutput)
{
    auto plugin = PluginLoader::create (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getBusCount (true), 0);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 0);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
    EXPECT_TRUE (plugin->acceptsMidi());
}

TEST (Vst3Bundle, EveryProgramHasAName)
{
    auto plugin = PluginLoader::create (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    // With no program list the loop has nothing to do and the test passes.
    for (int i = 0; i < plugin->getNumPrograms(); ++i)
        EXPECT_FALSE (plugin->getProgramName (i).trim().isEmpty()) << "program " << i;
}

// The host walks the programs one after another and plays each.
TEST (Vst3Bundle, EveryProgramLoadsAndRenders)
{
    constexpr int block = 256;
    auto plugin = PluginLoader::create (48000.0, block);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, block);
    // JUCE's VST3 wrapper offers a program list only with two programs or more.
    const int programs = plugin->getNumPrograms();
    // A short list is only reported, since it is no failure of the bundle.
    if (programs < 2)
        std::cout << "the bundle offers " << programs << " programs\n";

    juce::AudioBuffer<float> buffer (2, block);
    // One pass is made even when there are no programs, so the sound the plugin starts with is
    // still rendered; setCurrentProgram is left out then.
    for (int program = 0; program < juce::jmax (1, programs); ++program)
    {
        if (programs > 0)
            plugin->setCurrentProgram (program);
        if (programs > 0)
        {
            EXPECT_FALSE (plugin->getProgramName (program).trim().isEmpty()) << "program " << program;
        }

        // The first block starts a note and the second ends it, both at sample 0. The instance is
        // not prepared again between programs, so changes of program are met in the middle of
        // running audio.
        for (int blockIndex = 0; blockIndex < 2; ++blockIndex)
        {
            juce::MidiBuffer midi;
            midi.addEvent (blockIndex == 0 ? juce::MidiMessage::noteOn (1, 57, (juce::uint8) 102)
                                           : juce::MidiMessage::noteOff (1, 57),
                           0);
            buffer.clear();
            plugin->processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << "program " << program;
        }
    }
    plugin->releaseResources();
}

TEST (Vst3Bundle, ProcessesBlocksWithMidiAcrossPrepares)
{
    auto plugin = PluginLoader::create (44100.0, 512);
    ASSERT_NE (plugin, nullptr);

    struct Setup { double rate; int block; };
    // The block size shrinks from 512 to 64 and then grows to 1024, and the rate goes up and down
    // as well, so anything sized by an earlier prepare has to be sized anew.
    for (auto setup : { Setup { 44100.0, 512 }, Setup { 96000.0, 64 }, Setup { 48000.0, 1024 } })
    {
        // The release comes before the new rate and size are set, and in the first round it meets
        // an instance that was never prepared.
        plugin->releaseResources();
        plugin->setRateAndBufferSizeDetails (setup.rate, setup.block);
        plugin->prepareToPlay (setup.rate, setup.block);

        juce::AudioBuffer<float> buffer (2, setup.block);
        for (int blockIndex = 0; blockIndex < 20; ++blockIndex)
        {
            juce::MidiBuffer midi;
            // The note starts with block 1 and ends in the middle of block 10, at sample 256 when
            // a block has 512, so an event inside a block is covered too. Blocks 11 to 19 render
            // what follows the release.
            if (blockIndex == 1)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
            if (blockIndex == 10)
                midi.addEvent (juce::MidiMessage::noteOff (1, 60), setup.block / 2);
            buffer.clear();
            plugin->processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < setup.block; ++i)
                    ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
        }

        // Hosts send empty blocks to flush parameter changes.
        juce::AudioBuffer<float> empty (2, 0);
        juce::MidiBuffer none;
        plugin->processBlock (empty, none);
    }
    plugin->releaseResources();
}

TEST (Vst3Bundle, ParameterChangesWithoutAudioAreAccepted)
{
    auto plugin = PluginLoader::create (48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    auto& params = plugin->getParameters();
    // At most 16 parameters are changed; the smaller of the two counts keeps the index in range
    // when the list is shorter.
    for (int i = 0; i < juce::jmin (params.size(), 16); ++i)
        params[i]->setValueNotifyingHost (0.25f);

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer none;
    // No prepareToPlay has been called on this instance, so the block arrives at a plugin that is
    // not set up for audio.
    plugin->processBlock (empty, none);
    for (int i = 0; i < juce::jmin (params.size(), 16); ++i)
        EXPECT_TRUE (std::isfinite (params[i]->getValue()));
}

TEST (Vst3Bundle, StateSavedByOneInstanceLoadsIntoAnother)
{
    auto first = PluginLoader::create (48000.0, 256);
    auto second = PluginLoader::create (48000.0, 256);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    auto& params = first->getParameters();
    // The value goes to the end farther from the default: a default of 0.7 gives 0, one of 0.5 or
    // less gives 1. A second instance that ignored the block would keep its default and be found
    // out.
    if (! params.isEmpty())
        params[0]->setValueNotifyingHost (params[0]->getDefaultValue() > 0.5f ? 0.0f : 1.0f);

    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);
    second->setStateInformation (saved.getData(), (int) saved.getSize());

    juce::MemoryBlock again;
    second->getStateInformation (again);
    // The whole blocks are compared, so this covers everything the state holds, not just the one
    // parameter changed above.
    EXPECT_EQ (saved, again);
    if (! params.isEmpty())
    {
        EXPECT_FLOAT_EQ (second->getParameters()[0]->getValue(), params[0]->getValue());
    }
}

TEST (Vst3Bundle, RandomSoundRoundTripsThroughTheHostIntoAFreshInstance)
{
    // The loops stop at this count, so parameters that come after Orvo's own are neither set nor
    // compared.
    constexpr int orvoParameters = 670;
    auto first = PluginLoader::create (48000.0, 256);
    auto second = PluginLoader::create (48000.0, 256);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    // Every parameter somewhere in its range: stepped ones on a step, so the
    // host's value is the one the instance keeps.
    juce::Random random (2024);
    auto& params = first->getParameters();
    ASSERT_GE (params.size(), orvoParameters);
    for (int i = 0; i < orvoParameters; ++i)
    {
        auto* p = params[i];
        const int steps = p->getNumSteps();
        float value = random.nextFloat();
        // A step from 0 to steps - 1 is divided by steps - 1: with 5 steps, step 3 gives 0.75. The
        // lower bound keeps the divisor above zero, and the upper one leaves out parameters that
        // report JUCE's default step count, which means they are continuous.
        if (steps > 1 && steps < juce::AudioProcessor::getDefaultNumParameterSteps())
            value = (float) random.nextInt (steps) / (float) (steps - 1);
        p->setValueNotifyingHost (value);
    }
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer none;
    first->processBlock (empty, none);

    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);
    second->setStateInformation (saved.getData(), (int) saved.getSize());

    // The host keeps the values it sent; the first instance's own values reach
    // it the same way as the second's, through a restore of the same block.
    first->setStateInformation (saved.getData(), (int) saved.getSize());

    for (int i = 0; i < orvoParameters; ++i)
    {
        auto* a = params[i];
        auto* b = second->getParameters()[i];
        // Two normalised values can give one plain value; the plain values
        // themselves are compared through the blocks below.
        EXPECT_NEAR (b->getValue(), a->getValue(), 1e-6f) << a->getName (64);
        // The texts must match exactly, which the tolerance on the value above does not ask for.
        EXPECT_EQ (b->getText (b->getValue(), 64), a->getText (a->getValue(), 64)) << a->getName (64);
    }

    // The state carries every float by its bits: saving again gives the same block.
    juce::MemoryBlock again;
    // The second instance never had these values set one by one, so what it saves can only come
    // from the restored block.
    second->getStateInformation (again);
    EXPECT_EQ (saved, again);
}

TEST (Vst3Bundle, ShowsOrvosParametersFirstInLayoutOrder)
{
    auto plugin = PluginLoader::create (48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    auto& params = plugin->getParameters();
    // JUCE's wrapper appends its own parameters after Orvo's 670.
    ASSERT_GE (params.size(), 670);

    // One parameter expected at a fixed place in the list.
    struct Spot
    {
        int index;
        const char* name;
        const char* defaultText;
        bool automatable;
    };
    // The rows run from the first index, 0, to the last, 669. A parameter added, removed or moved
    // shifts those behind it, and the next row then meets the wrong name. The rows for pattern
    // steps are the ones that expect no automation.
    const Spot spots[] = {
        { 0, "Osc 1 Wave", "Saw", true },
        { 9, "Osc 3 Octave", "-1", true },
        { 14, "Osc 1 > 2 FM", "0%", true },
        { 22, "SVF On", "On", true },
        { 34, "Filter Attack", "5 ms", true },
        { 53, "Volume", "70%", true },
        { 80, "Mod 1 Source", "LFO 1", true },
        { 83, "Mod 1 Via", "Mod Wheel", true },
        { 176, "Glide", "0 ms", true },
        { 187, "Tempo (BPM)", "120", true },
        { 195, "Delay Division", "1/8.", true },
        { 215, "Step 1 Pitch", "0", true },
        { 289, "Gate Threshold", "-50.0 dB", true },
        { 313, "Mix Chain", "0", true },
        { 338, "Pattern A Step 1 Chance", "100", false },
        { 371, "Pattern B Step 1 On", "Off", false },
        { 657, "Pattern D Step 16 Ratchet", "1", false },
        { 658, "EQ Low Q", "0.71", true },
        { 669, "Atmos Move", "0%", true },
    };
    for (const auto& spot : spots)
    {
        auto* p = params[spot.index];
        EXPECT_EQ (p->getName (128), spot.name) << spot.index;
        // The text is made from the default, not from the current value, so it does not depend on
        // the sound the instance starts with.
        EXPECT_EQ (p->getText (p->getDefaultValue(), 128), spot.defaultText) << spot.index;
        EXPECT_EQ (p->isAutomatable(), spot.automatable) << spot.index;
    }

    juce::StringArray names;
    for (int i = 0; i < 670; ++i)
        names.add (params[i]->getName (128));
    // The argument keeps case significant, so names that differ only in case count as two. A
    // single repeated name leaves 669 and fails the check.
    names.removeDuplicates (false);
    EXPECT_EQ (names.size(), 670);
}

TEST (Vst3Bundle, TwentyInstancesInARowLeaveNoThreadBehind)
{
    const auto threadCount = []
    {
        // Linux lists each thread of the process as one entry in this directory, so counting
        // entries counts threads.
        int n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator ("/proc/self/task"))
            ++n;
        return n;
    };

    // The first instance may start the host's and the bundle's process-wide helpers.
    PluginLoader::create (48000.0, 256).reset();
    const int before = threadCount();

    // Each instance is destroyed at the end of its turn, so there is one at a time. Each is
    // prepared and plays a note first, so threads started only for audio are covered as well.
    for (int i = 0; i < 20; ++i)
    {
        auto plugin = PluginLoader::create (48000.0, 256);
        ASSERT_NE (plugin, nullptr) << "instance " << i;
        plugin->prepareToPlay (48000.0, 256);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        plugin->processBlock (buffer, midi);
        plugin->releaseResources();
    }
    // The counts must be equal: one thread left by each instance would give 20 more than before.
    EXPECT_EQ (threadCount(), before);
}

// Only the standalone program takes the quit signals; a host keeps its own.
TEST (Vst3Bundle, LeavesTheHostsSignalHandlingAlone)
{
    const int signals[] = { SIGTERM, SIGHUP, SIGINT };
    // With a null new action, sigaction changes nothing and only reports the current one.
    struct sigaction before[3] {};
    for (int i = 0; i < 3; ++i)
        sigaction (signals[i], nullptr, &before[i]);

    // Creating, preparing and processing all come before the second look, so a handler installed
    // at any of these steps would show.
    auto plugin = PluginLoader::create (48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    plugin->processBlock (buffer, midi);

    // Read while the instance is still alive, so a handler that its teardown would put back cannot
    // go unnoticed.
    for (int i = 0; i < 3; ++i)
    {
        struct sigaction now {};
        sigaction (signals[i], nullptr, &now);
        EXPECT_EQ ((void*) now.sa_handler, (void*) before[i].sa_handler) << "signal " << signals[i];
    }
    plugin->releaseResources();
}
