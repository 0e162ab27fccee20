/*
 * Keeps page controls and plug-in parameters in step in both directions. A page event reaches
 * handlePageEvent, which sets the parameter through its attachment; the attachment calls
 * parameterValueChanged, which passes the result to the owner's queueChange. From there flush
 * sends it, at once or when the outermost batch ends. All controls share the owner's browser
 * pointer, which their lifetime callbacks set and clear; while it is null, nothing is sent.
 */
#include "editor/PageControls.h"

#include "platform/ApproximatelyEqual.h"

#include <cmath>
#include <limits>

namespace
{
// Both tables are indexed by Kind, so their order must follow the enum. The toggle "arpOn" listens
// to "__juce__togglearpOn".
constexpr const char* eventPrefixes[] = { "__juce__slider", "__juce__toggle", "__juce__comboBox" };
constexpr const char* initialisationKeys[] = { "__juce__sliders", "__juce__toggles", "__juce__comboBoxes" };
constexpr float sliderTolerance = 1.0e-5f;
constexpr int maxNameLength = 100;

juce::var object()
{
    return juce::var (new juce::DynamicObject());
}

// Counts both ends: 0 to 1 at interval 0.25 gives 4 + 1 = 5. A range without an interval is
// continuous and reports the largest int.
int stepsOf (const juce::NormalisableRange<float>& range)
{
    if (! (range.interval > 0.0f))
        return std::numeric_limits<int>::max();

    const double steps = std::floor ((double) ((range.end - range.start) / range.interval)) + 1.0;
    // Limited while still a double, because casting a double beyond the int range is undefined.
    return (int) juce::jlimit (0.0, (double) std::numeric_limits<int>::max(), steps);
}
} // namespace

//==============================================================================
PageControls::Control::Control (PageControls& o, Kind k, juce::RangedAudioParameter& p)
    : owner (o),
      kind (k),
      parameter (p),
      name (p.getParameterID()),
      identifier (eventPrefixes[(int) k] + name),
      attachment (p, [this] (float plain) { parameterValueChanged (plain); }, nullptr)
{
}

PageControls::Options PageControls::Control::buildOptions (const Options& initialOptions)
{
    // The listener captures this control, so the control has to outlive the browser made with
    // these options.
    return initialOptions.withEventListener (identifier, [this] (const juce::var& event) { handlePageEvent (event); })
        .withInitialisationData (initialisationKeys[(int) kind], name)
        .withWebViewLifetimeListener (this);
}

void PageControls::Control::webViewConstructed (Browser* browser)
{
    owner.webView = browser;
    sendProperties();
}

void PageControls::Control::webViewDestructed (Browser*)
{
    // Cleared so that queueChange and flush don't reach a destroyed browser.
    owner.webView = nullptr;
}

void PageControls::Control::handlePageEvent (const juce::var& event)
{
    const auto type = event.getProperty ("eventType", {}).toString();

    if (type == "valueChanged")
    {
        const auto given = event.getProperty ("value", {});
        const float value = kind == Kind::toggle ? ((bool) given ? 1.0f : 0.0f) : (float) (double) given;

        // A number JSON can't carry never reaches a parameter.
        if (! std::isfinite (value))
            return;

        // lastValue may come from the page or from the parameter; a slider event that matches it
        // doesn't touch the attachment.
        if (kind == Kind::slider && hasLastValue && sameValue (lastValue, value))
            return;

        // Stored before the attachment is called, because its callback runs inside that call on
        // the message thread and compares against pageSentValue.
        pageSentValue = lastValue = value;
        hasLastValue = true;

        // The earlier flag is restored rather than cleared, so an event handled inside another one
        // leaves the outer one marked.
        const auto wasApplying = applyingPageValue;
        applyingPageValue = true;
        // A slider's values belong to the gesture opened by "sliderDragStarted"; the other kinds
        // make a whole gesture per change. A combo box sends a normalised value, but the
        // attachment takes a plain one: 0.5 among five choices becomes index 2.
        switch (kind)
        {
            case Kind::slider:   attachment.setValueAsPartOfGesture (value); break;
            case Kind::toggle:   attachment.setValueAsCompleteGesture (value); break;
            case Kind::comboBox: attachment.setValueAsCompleteGesture (parameter.convertFrom0to1 (value)); break;
        }
        applyingPageValue = wasApplying;
    }
    else if (type == "sliderDragStarted")
    {
        attachment.beginGesture();
    }
    else if (type == "sliderDragEnded")
    {
        attachment.endGesture();
    }
    else if (type == "requestInitialUpdate")
    {
        sendProperties();
    }
}

// Emits straight to the browser, past the queue, so an open batch doesn't hold back the initial
// state.
void PageControls::Control::sendProperties()
{
    const auto emit = [this] (const juce::var& payload) {
        if (owner.webView != nullptr)
            owner.webView->emitEventIfBrowserIsVisible (identifier, payload);
    };

    auto properties = object();
    auto* p = properties.getDynamicObject();
    p->setProperty ("eventType", "propertiesChanged");
    p->setProperty ("name", parameter.getName (maxNameLength));
    p->setProperty ("parameterIndex", parameter.getParameterIndex());

    const auto& range = parameter.getNormalisableRange();
    if (kind == Kind::slider)
    {
        p->setProperty ("start", range.start);
        p->setProperty ("end", range.end);
        p->setProperty ("skew", range.skew);
        p->setProperty ("label", parameter.getLabel());
        p->setProperty ("numSteps", stepsOf (range));
        p->setProperty ("interval", range.interval);
    }
    else if (kind == Kind::comboBox)
    {
        juce::Array<juce::var> choices;
        // A combo box on another parameter type gets an empty list.
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
            for (const auto& text : choice->choices)
                choices.add (text);
        p->setProperty ("choices", choices);
    }
    emit (properties);

    // Recording what is sent lets parameterValueChanged drop a later callback that carries the
    // same value.
    lastValue = pageValue (parameter.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, parameter.getValue())));
    hasLastValue = true;

    auto current = object();
    current.getDynamicObject()->setProperty ("eventType", "valueChanged");
    current.getDynamicObject()->setProperty ("value", valueToVar (lastValue));
    emit (current);
}

void PageControls::Control::parameterValueChanged (float plainValue)
{
    const float value = pageValue (plainValue);
    // A value the parameter snapped or limited to something else goes back
    // unmarked, so the page shows what the parameter took.
    const bool own = applyingPageValue && sameValue (value, pageSentValue) && isLegal (pageSentValue);

    // A page value is answered even if it equals lastValue. Say a slider from 0 to 1 with interval
    // 0.01 receives 0.503: the parameter takes 0.50, sameValue snaps both to 0.50 and calls them
    // equal, yet the page still shows 0.503. The answer goes out, and since isLegal rejects 0.503,
    // it isn't marked as own.
    if (applyingPageValue || ! hasLastValue || ! sameValue (value, lastValue))
    {
        lastValue = value;
        hasLastValue = true;
        owner.queueChange (*this, valueToVar (value), own);
    }
}

// The inverse of the conversion in handlePageEvent: index 2 of five choices gives 0.5 again.
float PageControls::Control::pageValue (float plainValue) const
{
    switch (kind)
    {
        case Kind::toggle:   return plainValue >= 0.5f ? 1.0f : 0.0f;
        case Kind::comboBox: return parameter.convertTo0to1 (plainValue);
        case Kind::slider:   break;
    }
    return plainValue;
}

juce::var PageControls::Control::valueToVar (float value) const
{
    if (kind == Kind::toggle)
        return value >= 0.5f;
    return (double) value;
}

bool PageControls::Control::sameValue (float a, float b) const
{
    if (kind != Kind::slider)
        return Platform::approximatelyEqual (a, b);

    const auto& range = parameter.getNormalisableRange();
    // Normalising makes the tolerance independent of the range's size: on a linear range of 0 to
    // 20000 without an interval, 1000 and 1000.1 count as the same, 1000 and 1001 don't.
    const auto normalised = [&range] (float v) { return range.convertTo0to1 (range.snapToLegalValue (v)); };
    return std::abs (normalised (a) - normalised (b)) < sliderTolerance;
}

bool PageControls::Control::isLegal (float value) const
{
    if (kind != Kind::slider)
        return true;

    const auto& range = parameter.getNormalisableRange();
    // The bounds are tested separately because convertTo0to1 limits its result: on a range of 0 to
    // 1, 1.2 would snap to 1 and also normalise to 1, and so look legal.
    return value >= range.start && value <= range.end
           && std::abs (range.convertTo0to1 (range.snapToLegalValue (value)) - range.convertTo0to1 (value)) < sliderTolerance;
}

//==============================================================================
PageControls::PageControls (juce::AudioProcessorValueTreeState& state, const juce::StringArray& sliderIds,
                            const juce::StringArray& toggles, const juce::StringArray& choices)
{
    const auto add = [&] (const juce::StringArray& ids, Kind kind) {
        for (const auto& id : ids)
            if (auto* parameter = state.getParameter (id))
                controls.push_back (std::make_unique<Control> (*this, kind, *parameter));
    };

    // An upper bound, as unknown IDs add nothing. Controls are held by pointer because listeners
    // and queue entries keep their addresses.
    controls.reserve ((size_t) (sliderIds.size() + toggles.size() + choices.size()));
    add (sliderIds, Kind::slider);
    add (toggles, Kind::toggle);
    add (choices, Kind::comboBox);
}

PageControls::Options PageControls::buildOptions (Options options)
{
    for (auto& control : controls)
        options = options.withOptionsFrom (*control);
    return options;
}

void PageControls::queueChange (Control& control, const juce::var& value, bool own)
{
    if (webView == nullptr)
        return;

    if (batchDepth < 1)
    {
        flush ({ QueuedChange { &control, value, own } });
        return;
    }

    // queueSlot is the control's index in queue, or -1 when it has no entry. Later changes in the
    // batch overwrite that entry, so three moves of one slider send only the last value.
    if (control.queueSlot < 0)
    {
        control.queueSlot = (int) queue.size();
        queue.push_back ({ &control, value, own });
        return;
    }

    auto& entry = queue[(size_t) control.queueSlot];
    entry.value = value;
    entry.own = own;
}

void PageControls::endBatch()
{
    if (batchDepth > 0)
        --batchDepth;
    if (batchDepth != 0 || queue.empty())
        return;

    // The queue is emptied and the slots reset before sending; a slot left set would index into
    // the emptied queue at the control's next batched change. The clear is needed because a
    // moved-from vector's content is unspecified.
    const auto changes = std::move (queue);
    queue.clear();
    for (auto& change : changes)
        change.control->queueSlot = -1;
    flush (changes);
}

void PageControls::flush (const std::vector<QueuedChange>& changes)
{
    // Checked again here, since the browser may have gone between queueing and the end of the
    // batch.
    if (webView == nullptr)
        return;

    // Sliders go under "k", toggles under "t" and combo boxes under "c". One page-made slider
    // change sends {"k": {name: value}, "own": [name]}.
    auto k = object(), t = object(), c = object();
    juce::Array<juce::var> own;
    for (const auto& change : changes)
    {
        auto& target = change.control->kind == Kind::slider ? k : (change.control->kind == Kind::toggle ? t : c);
        target.getDynamicObject()->setProperty (change.control->name, change.value);
        if (change.own)
            own.add (change.control->name);
    }

    auto update = object();
    auto* u = update.getDynamicObject();
    const auto addPart = [u] (const char* key, const juce::var& part) {
        if (! part.getDynamicObject()->getProperties().isEmpty())
            u->setProperty (key, part);
    };
    addPart ("k", k);
    addPart ("t", t);
    addPart ("c", c);
    if (! own.isEmpty())
        u->setProperty ("own", own);

    webView->emitEventIfBrowserIsVisible ("params", update);
}
