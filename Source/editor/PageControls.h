#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "platform/web/WebBrowserComponent.h"

#include <cstdint>
#include <memory>
#include <vector>

// Binds every automatable parameter to a control on the page: a slider, a
// toggle or a combo box, spoken to with the identifiers, initialisation keys
// and event words of JUCE's web control relays ("juce/index.js" drives them).
// Changes going to the page are collected here and sent as one "params"
// event, at once or, while a batch is open, when the outermost batch closes.
// Message thread only.
class PageControls
{
public:
    using Browser = Platform::WebBrowserComponent;
    using Options = Browser::Options;

    enum class Kind
    {
        slider = 0,
        toggle = 1,
        comboBox = 2
    };

    // The parameters shown as toggles (219) and as combo boxes (105), in
    // page order; the sliders are Params::sliderIds. Built once.
    static const juce::StringArray& toggleIds();
    static const juce::StringArray& choiceIds();

    // One parameter's control.
    class Control : public Platform::OptionsBuilder<Options>,
                    public Platform::WebViewLifetimeListener
    {
    public:
        Control (PageControls& owner, Kind kind, juce::RangedAudioParameter& parameter);

        // Adds the control's event listener, its name under the kind's
        // initialisation key, and itself as lifetime listener.
        Options buildOptions (const Options& initialOptions) override;
        void webViewConstructed (Browser* browser) override;
        void webViewDestructed (Browser* browser) override;

        // "valueChanged", "sliderDragStarted", "sliderDragEnded",
        // "requestInitialUpdate"; other event types are ignored.
        void handlePageEvent (const juce::var& event);
        // "propertiesChanged", then "valueChanged" with the current value.
        void sendProperties();
        // The attachment's callback: the parameter's plain value, snapped.
        void parameterValueChanged (float plainValue);

        // Page units: a slider's plain value, a toggle's 1 or 0, a combo
        // box's normalised value.
        float pageValue (float plainValue) const;
        juce::var valueToVar (float value) const;
        // Toggles and combo boxes: equal within float tolerance; sliders:
        // within 1e-5 of the normalised range, after snapping.
        bool sameValue (float a, float b) const;
        // A slider value its range neither limits nor snaps to another one.
        bool isLegal (float value) const;

        PageControls& owner;
        const Kind kind;
        juce::RangedAudioParameter& parameter;
        const juce::String name;
        const juce::Identifier identifier;
        float lastValue = 0.0f;
        float pageSentValue = 0.0f;
        bool hasLastValue = false;
        bool applyingPageValue = false;
        int queueSlot = -1;
        juce::ParameterAttachment attachment;

        JUCE_DECLARE_NON_COPYABLE (Control)
    };

    struct QueuedChange
    {
        Control* control = nullptr;
        juce::var value;
        bool own = false;
    };

    // Holds the controls' changes for one "params" event from its making to
    // its end, on every path out of the scope. Batches nest; only the
    // outermost end sends.
    class Batch
    {
    public:
        explicit Batch (PageControls& controls) : owner (controls) { ++owner.batchDepth; }
        ~Batch() { owner.endBatch(); }

    private:
        PageControls& owner;
        JUCE_DECLARE_NON_COPYABLE (Batch)
    };

    // One control per listed ID that names a parameter: sliders, then
    // toggles, then combo boxes.
    PageControls (juce::AudioProcessorValueTreeState& state, const juce::StringArray& sliderIds,
                  const juce::StringArray& toggleIds, const juce::StringArray& choiceIds);

    // Every control's options, in order.
    Options buildOptions (Options options);

    // Sends the change at once outside a batch, else holds it (one entry per
    // control, at the place of its first change). Dropped without a browser.
    void queueChange (Control& control, const juce::var& value, bool own);
    // Closes a batch opened by raising batchDepth (Batch does both).
    void endBatch();
    // One "params" event: {"k", "t", "c", "own"}, each only when not empty.
    void flush (const std::vector<QueuedChange>& changes);

    std::vector<std::unique_ptr<Control>> controls;
    std::vector<QueuedChange> queue;
    Browser* webView = nullptr;
    int32_t batchDepth = 0;

    JUCE_DECLARE_NON_COPYABLE (PageControls)
};
