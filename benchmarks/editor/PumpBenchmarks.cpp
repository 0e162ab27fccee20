#include <benchmark/benchmark.h>

#include "editor/LodestarEditor.h"
#include "platform/web/WebBrowserTestSink.h"
#include "processor/LodestarProcessor.h"

namespace
{
// An editor on screen as far as the bridge is concerned (events reach the
// sink), over a processor prepared at 48 kHz.
struct ShownEditor
{
    ShownEditor()
    {
        processor.setRateAndBufferSizeDetails (48000.0, 480);
        processor.prepareToPlay (48000.0, 480);
        editor.setVisible (true);
    }

    void render (int blocks)
    {
        juce::AudioBuffer<float> buffer (2, 480);
        juce::MidiBuffer midi;
        for (int i = 0; i < blocks; ++i)
            processor.processBlock (buffer, midi);
    }

    LodestarProcessor processor;
    LodestarEditor editor { processor };
    Platform::WebBrowserTestSink sink { *Platform::WebBrowserTestSink::findBrowser (editor) };
};
} // namespace

// One tick of the event pump with nothing playing and nothing changing: the
// cost of an idle editor. At 30 ticks a second, 1 % of a core is 333 us a tick.
static void pumpTickAtRest (benchmark::State& state)
{
    ShownEditor shown;
    for (int i = 0; i < 3; ++i)
        shown.editor.timerCallback();

    for (auto _ : state)
    {
        shown.editor.timerCallback();
        shown.sink.clear();
    }

}
BENCHMARK (pumpTickAtRest)->Unit (benchmark::kMicrosecond);

// The visualisation frame with every part: live modulation, the scope, the
// spectrum and the dynamics, built and sent while a chord sounds.
static void pumpFullFrame (benchmark::State& state)
{
    ShownEditor shown;
    auto& editor = shown.editor;
    editor.eqView = true;
    shown.processor.spectrumOn = true;
    for (int note : { 48, 60, 64, 67 })
        shown.processor.pushPageNote (note, true, 0.9f);
    shown.render (20);

    size_t sent = 0;
    for (auto _ : state)
    {
        // The page has drawn the last frame and everything counts as new.
        editor.lastAcknowledgedFrame = editor.frameNumber;
        editor.lastLiveValues.clear();
        editor.lastDynamicsPeaks.fill (-1);
        editor.scopeFrame (editor.now(), true, true);
        sent += shown.sink.events().size();
        shown.sink.clear();
    }

    state.counters["framesPerIteration"] = (double) sent / (double) state.iterations();
}
BENCHMARK (pumpFullFrame)->Unit (benchmark::kMicrosecond);
