#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "../tests/foundation/LayoutHost.h"
#include "presets/PresetManager.h"

// Importing a bank into an empty user folder (the import ends with its
// rescan of the folder), and reading a folder of that many presets back, as
// a processor does when it starts. Banks of 1,000, 10,000 and 100,000 small
// presets; one preset in ten shares its name with others, so the import
// numbers names too. Wall time; the import forces its files to disk once.
namespace
{
juce::String bankOf (int count)
{
    std::string text = "{\"format\": \"LODESTAR21 bank\", \"presets\": [";

    for (int i = 0; i < count; ++i)
    {
        const auto name = i % 10 == 0 ? std::string ("Shared") : "Preset " + std::to_string (i);
        text += (i > 0 ? ", " : "") + std::string ("{\"name\": \"") + name
              + "\", \"category\": \"LEAD\", \"macroNames\": [\"Tone\"], \"values\": {\"mix3\": "
              + std::to_string ((i % 997) / 997.0) + ", \"f1Cutoff\": " + std::to_string (200 + i % 5000)
              + ", \"osc1Wave\": " + std::to_string (i % 4) + ", \"attack\": 0.01, \"release\": 0.5}}";
    }

    return juce::String (text + "]}");
}

struct Library
{
    orvo::test::LayoutHost host;
    std::unique_ptr<PresetManager> presets;

    Library()
    {
        PresetManager::defaultFolder().deleteRecursively();
        presets = std::make_unique<PresetManager> (host.tree);
    }
};
} // namespace

static void presetImport (benchmark::State& state)
{
    const auto count = (int) state.range (0);
    const auto bank = bankOf (count);

    for (auto _ : state)
    {
        state.PauseTiming();
        auto library = std::make_unique<Library>();
        state.ResumeTiming();

        const auto result = library->presets->importPresets (bank, {}, {});

        state.PauseTiming();
        if (result.count != count)
            state.SkipWithError ("not every preset was stored");
        library.reset();
        state.ResumeTiming();
    }

    state.counters["presets"] = count;
    state.counters["per preset us"] = benchmark::Counter ((double) count * (double) state.iterations(),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                          benchmark::Counter::OneK::kIs1000);
}
BENCHMARK (presetImport)->ArgName ("presets")->Arg (1000)->Arg (10000)->Arg (100000)->Iterations (1)->UseRealTime()->Unit (benchmark::kMillisecond);

static void presetFolderScan (benchmark::State& state)
{
    const auto count = (int) state.range (0);
    Library library;
    library.presets->importPresets (bankOf (count), {}, {});

    for (auto _ : state)
        library.presets->scanUserFolder();

    state.counters["presets"] = (double) library.presets->entries.size() - library.presets->firstUserIndex;
}
BENCHMARK (presetFolderScan)->ArgName ("presets")->Arg (1000)->Arg (10000)->Arg (100000)->Iterations (3)->UseRealTime()->Unit (benchmark::kMillisecond);

// The folder of 1,000 presets with one 3.2 MB file of 200,000 keys beside
// them, which the scan leaves unread.
static void presetFolderScanBesideAHugeFile (benchmark::State& state)
{
    Library library;
    library.presets->importPresets (bankOf (1000), {}, {});

    std::string huge = "{\"name\": \"Huge\", \"values\": {}, \"extra\": {";
    for (int i = 0; i < 200000; ++i)
        huge += "\"k" + std::to_string (i) + "\": 0, ";
    PresetManager::defaultFolder().getChildFile ("Huge.orvopreset").replaceWithText (juce::String (huge + "\"z\": 0}}"));

    for (auto _ : state)
        library.presets->scanUserFolder();
}
BENCHMARK (presetFolderScanBesideAHugeFile)->Iterations (3)->UseRealTime()->Unit (benchmark::kMillisecond);
