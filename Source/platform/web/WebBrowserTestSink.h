#pragma once

#include "platform/web/WebBrowserComponent.h"

#include <optional>
#include <vector>

namespace Platform
{
// For tests: stands in for the page of one browser. It sees every event the
// browser emits while visible (connected page or not), and calls the
// registered functions and listeners as the page would, through the same
// paths (one answer per call, void for a dropped completion).
class WebBrowserTestSink
{
public:
    struct Event
    {
        juce::Identifier eventId;
        juce::var payload;
    };

    // Attaches to the browser until the sink or the browser goes.
    explicit WebBrowserTestSink (WebBrowserComponent& browser);
    ~WebBrowserTestSink();

    // The first browser among root and its children, depth first; null when none.
    static WebBrowserComponent* findBrowser (juce::Component& root);

    // The events emitted since the sink was attached or last cleared.
    const std::vector<Event>& events() const noexcept { return captured; }
    std::vector<juce::var> payloadsOf (const juce::Identifier& eventId) const;
    // The events a connected page sent (calls not included), in arrival order.
    const std::vector<Event>& pageEvents() const noexcept { return fromPage; }
    // Told of each page event as it arrives, after the listeners ran.
    std::function<void (const Event&)> onPageEvent;
    void clear()
    {
        captured.clear();
        fromPage.clear();
    }

    // The registered names in registration order.
    juce::StringArray functionNames() const;
    juce::StringArray listenerNames() const;
    // Name -> array of values, as the page gets it.
    juce::var initialisationData() const;

    // Calls a native function; answer is called once, with void when the
    // function drops its completion unanswered. False when no such function.
    bool call (const juce::String& name, const juce::Array<juce::var>& args, std::function<void (const juce::var&)> answer);
    // The answer when the function gave it before returning.
    std::optional<juce::var> callNow (const juce::String& name, const juce::Array<juce::var>& args);

    // Delivers a page event to the listeners registered for it.
    void sendFromPage (const juce::Identifier& eventId, const juce::var& payload);

private:
    friend class WebBrowserComponent;
    void eventEmitted (const juce::Identifier& eventId, const juce::var& payload);
    void pageEventArrived (const juce::Identifier& eventId, const juce::var& payload);

    juce::Component::SafePointer<WebBrowserComponent> browser;
    std::vector<Event> captured, fromPage;

    JUCE_DECLARE_NON_COPYABLE (WebBrowserTestSink)
};
} // namespace Platform
