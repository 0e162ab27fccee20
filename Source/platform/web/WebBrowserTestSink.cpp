/*
 * Gives a test the page's side of one browser. Queries, calls and page events go in through the
 * browser's private entry points, and events come back through eventEmitted and pageEventArrived,
 * which append to two separate lists. Each way in checks the browser pointer first, so a sink that
 * outlives its browser returns empty results.
 */
#include "platform/web/WebBrowserTestSink.h"

namespace Platform
{
WebBrowserTestSink::WebBrowserTestSink (WebBrowserComponent& b) : browser (&b)
{
    b.attachSink (this);
}

WebBrowserTestSink::~WebBrowserTestSink()
{
    // The SafePointer turns null when the browser is deleted, so either object may go first.
    if (browser != nullptr)
        browser->attachSink (nullptr);
}

WebBrowserComponent* WebBrowserTestSink::findBrowser (juce::Component& root)
{
    if (auto* found = dynamic_cast<WebBrowserComponent*> (&root))
        return found;

    for (auto* child : root.getChildren())
        if (auto* found = findBrowser (*child))
            return found;

    return nullptr;
}

std::vector<juce::var> WebBrowserTestSink::payloadsOf (const juce::Identifier& eventId) const
{
    std::vector<juce::var> payloads;
    for (auto& e : captured)
        if (e.eventId == eventId)
            payloads.push_back (e.payload);
    return payloads;
}

juce::StringArray WebBrowserTestSink::functionNames() const
{
    return browser != nullptr ? browser->functionNames() : juce::StringArray();
}

juce::StringArray WebBrowserTestSink::listenerNames() const
{
    return browser != nullptr ? browser->listenerNames() : juce::StringArray();
}

juce::var WebBrowserTestSink::initialisationData() const
{
    return browser != nullptr ? browser->initialisationDataObject() : juce::var();
}

bool WebBrowserTestSink::call (const juce::String& name, const juce::Array<juce::var>& args,
                               std::function<void (const juce::var&)> answer)
{
    if (browser == nullptr)
        return false;

    return browser->invoke (name, args, std::move (answer));
}

std::optional<juce::var> WebBrowserTestSink::callNow (const juce::String& name, const juce::Array<juce::var>& args)
{
    // The slot is shared with the lambda because a function may keep its completion and answer
    // after callNow has returned. An empty optional means no answer yet; a void answer gives an
    // optional holding a void var.
    auto result = std::make_shared<std::optional<juce::var>>();
    call (name, args, [result] (const juce::var& v) { *result = v; });
    return *result;
}

void WebBrowserTestSink::sendFromPage (const juce::Identifier& eventId, const juce::var& payload)
{
    if (browser != nullptr)
        browser->deliverPageEvent (eventId.toString(), payload);
}

void WebBrowserTestSink::eventEmitted (const juce::Identifier& eventId, const juce::var& payload)
{
    captured.push_back ({ eventId, payload });
}

void WebBrowserTestSink::pageEventArrived (const juce::Identifier& eventId, const juce::var& payload)
{
    // Stored before the callback runs, so pageEvents() already includes it. The callback gets a
    // reference into this vector and must copy the event before calling clear().
    fromPage.push_back ({ eventId, payload });
    if (onPageEvent)
        onPageEvent (fromPage.back());
}
} // namespace Platform
