#include <benchmark/benchmark.h>

#include "editor/LodestarEditor.h"
#include "platform/web/WebBrowserTestSink.h"
#include "presets/CompactJson.h"
#include "processor/LodestarProcessor.h"

// A factory preset applied inside one batch of the page controls, up to the
// "params" text the bridge sends the page: the message thread's share of
// browsing presets. Alternates between two factory presets so that most
// parameters change every time.
static void presetLoad (benchmark::State& state)
{
    LodestarProcessor processor;
    LodestarEditor editor (processor);
    editor.setVisible (true);
    Platform::WebBrowserTestSink sink (*Platform::WebBrowserTestSink::findBrowser (editor));

    auto& presets = processor.presets;
    const int first = 0, second = (int) presets.entries.size() / 2;
    int index = first;
    size_t bytes = 0;

    for (auto _ : state)
    {
        index = index == first ? second : first;
        sink.clear();
        {
            PageControls::Batch batch (editor.pageControls);
            presets.applyPreset (presets.entries[(size_t) index]);
            presets.setCurrentIndex (index, false);
        }

        const auto sent = sink.payloadsOf ("params");
        juce::MemoryOutputStream text;
        writeCompactJson (text, sent.empty() ? juce::var() : sent.front(), 15);
        bytes = text.getDataSize();
        benchmark::DoNotOptimize (text.getData());
    }

    state.counters["bytes"] = (double) bytes;
}
BENCHMARK (presetLoad)->Unit (benchmark::kMicrosecond);
