#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "platform/web/WebBrowserComponent.h"

#include <memory>
#include <optional>

class LodestarProcessor;

// The processor's editor: the page in the embedded browser, and everything
// the page talks to. Created by the processor on the message thread, deleted
// by the host or the standalone window.
class LodestarEditor : public juce::AudioProcessorEditor
{
public:
    using Browser = Platform::WebBrowserComponent;
    using Completion = Browser::NativeFunctionCompletion;

    explicit LodestarEditor (LodestarProcessor& processor);
    ~LodestarEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The one place where every name of the page interface is registered:
    // the page events, then the native functions, in the page's table order.
    Browser::Options createWebOptions();

    // Answers every request under the browser's root.
    std::optional<Browser::Resource> serveResource (const juce::String& path);

    // Page events.
    void noteOnListener (const juce::var& payload);
    void noteOffListener (const juce::var& payload);
    void panicListener (const juce::var& payload);
    void frameAckListener (const juce::var& payload);
    void viewListener (const juce::var& payload);
    void wheelHoldListener (const juce::var& payload);
    void controllerListener (const juce::var& payload);
    void letGoListener (const juce::var& payload);

    // Native functions.
    void tempoLockFunction (const juce::Array<juce::var>& args, Completion completion);
    void demoFunction (const juce::Array<juce::var>& args, Completion completion);
    void zoomFunction (const juce::Array<juce::var>& args, Completion completion);
    void widthFunction (const juce::Array<juce::var>& args, Completion completion);
    void heightFunction (const juce::Array<juce::var>& args, Completion completion);
    void frameRateFunction (const juce::Array<juce::var>& args, Completion completion);
    void cameraFunction (const juce::Array<juce::var>& args, Completion completion);
    void historyFunction (const juce::Array<juce::var>& args, Completion completion);
    void randomizeFunction (const juce::Array<juce::var>& args, Completion completion);
    void tuningFunction (const juce::Array<juce::var>& args, Completion completion);
    void macroNamesFunction (const juce::Array<juce::var>& args, Completion completion);
    void chordFunction (const juce::Array<juce::var>& args, Completion completion);
    void midiLearnFunction (const juce::Array<juce::var>& args, Completion completion);
    void chooserTitlesFunction (const juce::Array<juce::var>& args, Completion completion);
    void polyphonyFunction (const juce::Array<juce::var>& args, Completion completion);
    void qualityFunction (const juce::Array<juce::var>& args, Completion completion);
    void sessionFunction (const juce::Array<juce::var>& args, Completion completion);
    void momentFunction (const juce::Array<juce::var>& args, Completion completion);
    void linkFunction (const juce::Array<juce::var>& args, Completion completion);
    void benchmarkFunction (const juce::Array<juce::var>& args, Completion completion);
    void multicoreFunction (const juce::Array<juce::var>& args, Completion completion);
    void fingerPressureFunction (const juce::Array<juce::var>& args, Completion completion);
    void motionFunction (const juce::Array<juce::var>& args, Completion completion);
    void openStoreFunction (const juce::Array<juce::var>& args, Completion completion);
    void ownerNameFunction (const juce::Array<juce::var>& args, Completion completion);
    void giveFunction (const juce::Array<juce::var>& args, Completion completion);
    void quietFunction (const juce::Array<juce::var>& args, Completion completion);
    void motionNotesFunction (const juce::Array<juce::var>& args, Completion completion);
    void motionZeroFunction (const juce::Array<juce::var>& args, Completion completion);
    void motionHoldFunction (const juce::Array<juce::var>& args, Completion completion);
    void motionReadFunction (const juce::Array<juce::var>& args, Completion completion);
    void engineSleepFunction (const juce::Array<juce::var>& args, Completion completion);
    void logFunction (const juce::Array<juce::var>& args, Completion completion);
    void reportFunction (const juce::Array<juce::var>& args, Completion completion);
    void audioSettingsFunction (const juce::Array<juce::var>& args, Completion completion);
    void aboutFunction (const juce::Array<juce::var>& args, Completion completion);
    void performanceFunction (const juce::Array<juce::var>& args, Completion completion);
    void presetStateFunction (const juce::Array<juce::var>& args, Completion completion);
    void presetLoadFunction (const juce::Array<juce::var>& args, Completion completion);
    void presetSaveFunction (const juce::Array<juce::var>& args, Completion completion);
    void presetCategoryFunction (const juce::Array<juce::var>& args, Completion completion);
    void presetDeleteFunction (const juce::Array<juce::var>& args, Completion completion);
    void presetRestoreFunction (const juce::Array<juce::var>& args, Completion completion);
    void presetRenameFunction (const juce::Array<juce::var>& args, Completion completion);
    void soundFunction (const juce::Array<juce::var>& args, Completion completion);
    void splitFunction (const juce::Array<juce::var>& args, Completion completion);
    void piecesFunction (const juce::Array<juce::var>& args, Completion completion);
    void langsFunction (const juce::Array<juce::var>& args, Completion completion);
    void widgetFunction (const juce::Array<juce::var>& args, Completion completion);
    void openedFileFunction (const juce::Array<juce::var>& args, Completion completion);
    void presetFileFunction (const juce::Array<juce::var>& args, Completion completion);
    void benchSoundFunction (const juce::Array<juce::var>& args, Completion completion);

private:
    LodestarProcessor& processor;
    std::unique_ptr<Browser> browser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LodestarEditor)
};
