/*
 * Connects a web page to native code through a local server and shows that page in a child view.
 * Options gathers functions, listeners and start data; Pimpl turns them into lookup maps and a
 * script, then starts the server. Page frames come in through pageMessage and go either to a
 * native function, whose result returns as a completion event, or to the listeners of their event;
 * emit sends events the other way. A timer and the component's own callbacks run updateView, which
 * creates the view on first showing and keeps its visibility current. The handler, the timer and
 * the view share their state on the message thread.
 */
#include "platform/web/WebBrowserComponent.h"

#include "foundation/FileLog.h"
#include "platform/UserPlaces.h"
#include "platform/web/BridgeScript.h"
#include "platform/web/BridgeServer.h"
#include "platform/web/PageView.h"
#include "platform/web/WebBrowserTestSink.h"
#include "presets/CompactJson.h"

#include <algorithm>
#include <atomic>
#include <map>

namespace Platform
{
//==============================================================================
// Options

template <typename Item>
struct WebBrowserComponent::Options::Chain
{
    // A node is not changed after it is built, so copies of Options can share the same tail.
    // Adding an entry to one copy makes a new head and leaves the other copies as they were.
    Item item;
    ChainPtr<Item> previous;
};

namespace
{
template <typename Item, typename Ptr>
Ptr extend (const Ptr& last, Item item)
{
    using Node = typename Ptr::element_type;
    return std::make_shared<Node> (Node { std::move (item), last });
}
} // namespace

// The chain starts at the newest entry, so it is read backwards and then reversed: after adding A,
// B and C the walk collects C, B, A and the result is A, B, C.
template <typename Item>
std::vector<Item> WebBrowserComponent::Options::listOf (const ChainPtr<Item>& last)
{
    std::vector<Item> items;
    for (auto* node = last.get(); node != nullptr; node = node->previous.get())
        items.push_back (node->item);
    std::reverse (items.begin(), items.end());
    return items;
}

WebBrowserComponent::Options::Options() = default;

// The body of each simple setter: it changes a copy and leaves the object it was called on
// untouched, so the caller has to use the returned value.
#define ORVO_OPTIONS_WITH(member, value) \
    auto copy = *this;                   \
    copy.member = value;                 \
    return copy;

WebBrowserComponent::Options::WinWebView2 WebBrowserComponent::Options::WinWebView2::withDLLLocation (const juce::File& f) const { ORVO_OPTIONS_WITH (dllLocation, f) }
WebBrowserComponent::Options::WinWebView2 WebBrowserComponent::Options::WinWebView2::withUserDataFolder (const juce::File& f) const { ORVO_OPTIONS_WITH (userDataFolder, f) }
WebBrowserComponent::Options::WinWebView2 WebBrowserComponent::Options::WinWebView2::withStatusBarDisabled() const { ORVO_OPTIONS_WITH (statusBarDisabled, true) }
WebBrowserComponent::Options::WinWebView2 WebBrowserComponent::Options::WinWebView2::withBuiltInErrorPageDisabled() const { ORVO_OPTIONS_WITH (builtInErrorPageDisabled, true) }
WebBrowserComponent::Options::WinWebView2 WebBrowserComponent::Options::WinWebView2::withBackgroundColour (juce::Colour c) const { ORVO_OPTIONS_WITH (backgroundColour, c) }

WebBrowserComponent::Options WebBrowserComponent::Options::withBackend (Backend b) const { ORVO_OPTIONS_WITH (backend, b) }
WebBrowserComponent::Options WebBrowserComponent::Options::withWinWebView2Options (const WinWebView2& o) const { ORVO_OPTIONS_WITH (webView2, o) }
WebBrowserComponent::Options WebBrowserComponent::Options::withNativeIntegrationEnabled (bool enabled) const { ORVO_OPTIONS_WITH (nativeIntegration, enabled) }
WebBrowserComponent::Options WebBrowserComponent::Options::withKeepPageLoadedWhenBrowserIsHidden() const { ORVO_OPTIONS_WITH (keepPageLoaded, true) }
WebBrowserComponent::Options WebBrowserComponent::Options::withUserAgent (const juce::String& agent) const { ORVO_OPTIONS_WITH (userAgent, agent) }

#undef ORVO_OPTIONS_WITH

WebBrowserComponent::Options WebBrowserComponent::Options::withInitialisationData (juce::StringRef name, const juce::var& value) const
{
    auto copy = *this;
    copy.initialisationData = extend (initialisationData, DataEntry { juce::String (name), value });
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withEventListener (const juce::Identifier& eventId, NativeEventListener listener) const
{
    auto copy = *this;
    copy.listeners = extend (listeners, ListenerEntry { eventId, std::move (listener) });
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withNativeFunction (const juce::Identifier& name, NativeFunction function) const
{
    auto copy = *this;
    copy.functions = extend (functions, FunctionEntry { name, std::move (function) });
    return copy;
}

// Replaces an earlier provider and origin, unlike the chained setters above, which add to what is
// there.
WebBrowserComponent::Options WebBrowserComponent::Options::withResourceProvider (ResourceProvider provider, std::optional<juce::String> origin) const
{
    auto copy = *this;
    copy.resourceProvider = std::move (provider);
    copy.allowedOrigin = std::move (origin);
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withWebViewLifetimeListener (WebViewLifetimeListener* listener) const
{
    auto copy = *this;
    copy.lifetimeListeners = extend (lifetimeListeners, listener);
    return copy;
}

std::vector<std::pair<juce::Identifier, WebBrowserComponent::NativeFunction>> WebBrowserComponent::Options::getNativeFunctions() const { return listOf (functions); }
std::vector<std::pair<juce::Identifier, WebBrowserComponent::NativeEventListener>> WebBrowserComponent::Options::getEventListeners() const { return listOf (listeners); }
std::vector<std::pair<juce::String, juce::var>> WebBrowserComponent::Options::getInitialisationData() const { return listOf (initialisationData); }
std::vector<WebViewLifetimeListener*> WebBrowserComponent::Options::getLifetimeListeners() const { return listOf (lifetimeListeners); }

//==============================================================================
namespace
{
constexpr const char* backendScriptPath = "/__bridge__/backend.js";
constexpr const char* invokeEvent = "__juce__invoke";
constexpr const char* completeEvent = "__juce__complete";
constexpr int viewCheckMs = 250;

// Takes the size from the stream, so a zero byte in the text does not cut it short.
std::string toText (const juce::MemoryOutputStream& out)
{
    return { static_cast<const char*> (out.getData()), out.getDataSize() };
}

std::string jsonText (const juce::var& value)
{
    juce::MemoryOutputStream out;
    writeCompactJson (out, value, 15);
    return toText (out);
}

// Builds the frame by hand around two JSON values. Event "tick" with payload 5 gives
// {"eventId":"tick","payload":5}. The id goes through the JSON writer as well, so quotes in it are
// escaped.
std::string eventFrame (const juce::String& eventId, const juce::var& payload)
{
    juce::MemoryOutputStream out;
    out << "{\"eventId\":";
    writeCompactJson (out, eventId, 15);
    out << ",\"payload\":";
    writeCompactJson (out, payload, 15);
    out << "}";
    return toText (out);
}

// Booleans and numeric strings do not pass. NaN and infinity are refused because JSON has no form
// for them, and the id checked with this is sent back in a frame.
bool isFiniteNumber (const juce::var& v)
{
    return v.isInt() || v.isInt64() || (v.isDouble() && std::isfinite (static_cast<double> (v)));
}

// One call's answer: the first one is delivered, later ones are ignored, and
// a completion that every holder dropped answers void.
class Answer
{
public:
    explicit Answer (std::function<void (const juce::var&)> d) : deliver (std::move (d)) {}
    // Runs when the last shared pointer to this goes. Without it, a function that drops its
    // completion would leave the caller waiting for good.
    ~Answer() { give ({}); }

    void give (const juce::var& result)
    {
        // exchange returns the old value in one atomic step, so when two threads answer at the
        // same moment just one of them sees false and delivers.
        if (! given.exchange (true))
            deliver (result);
    }

private:
    std::function<void (const juce::var&)> deliver;
    std::atomic<bool> given { false };
};
} // namespace

//==============================================================================
class WebBrowserComponent::Pimpl final : public BridgeServer::Handler, private juce::Timer
{
public:
    Pimpl (WebBrowserComponent& o, const Options& opts) : owner (o), options (opts)
    {
        // The first function registered under a name wins. emplace refuses a later one, and its
        // name is not listed a second time.
        for (auto& [name, function] : options.getNativeFunctions())
            if (functions.emplace (name.toString(), function).second)
                functionOrder.add (name.toString());

        for (auto& [eventId, listener] : options.getEventListeners())
        {
            // Listeners of one event add up instead: all are kept in the order they were
            // registered, while the event's name is listed once.
            auto& forEvent = listeners[eventId.toString()];
            if (forEvent.empty())
                listenerOrder.add (eventId.toString());
            forEvent.push_back (listener);
        }

        // Needs functionOrder, filled above, because the function names are part of the data. The
        // script embeds this data and must be ready before the server starts to pass requests on.
        initialisation = buildInitialisationData();
        script = bridgeScript (juce::String::fromUTF8 (jsonText (initialisation).c_str())).toStdString();

        // A null server is a supported state: the component still works as a view, and the methods
        // that use the server test for it.
        server = BridgeServer::start (*this);
        if (server == nullptr)
            FileLog::shared().write ("editor", "the page bridge could not open a port");

        startTimer (viewCheckMs);
    }

    ~Pimpl() override
    {
        // The timer stops first so that no tick can create the view again. stop() comes while the
        // members are still alive, and after it the server makes no more calls into this object.
        stopTimer();
        view.reset();
        if (server != nullptr)
            server->stop();
    }

    //==========================================================================
    std::optional<BridgeServer::Reply> serveRequest (const juce::String& path) override
    {
        // The query is ignored for this path, so "/__bridge__/backend.js?v=2" also gets the
        // script. It is answered ahead of the resource provider, which therefore cannot replace
        // it. Other paths reach the provider with their query.
        if (path.upToFirstOccurrenceOf ("?", false, false) == backendScriptPath)
            return BridgeServer::Reply { script, "text/javascript; charset=utf-8" };

        if (! options.getResourceProvider())
            return std::nullopt;

        auto resource = options.getResourceProvider() (path);
        if (! resource.has_value())
            return std::nullopt;

        // Copies by size, since a resource may be binary and contain zero bytes.
        return BridgeServer::Reply { std::string (reinterpret_cast<const char*> (resource->data.data()), resource->data.size()),
                                     resource->mimeType.toStdString() };
    }

    void pageOpened (std::uint64_t page) override
    {
        currentPage = page;
        FileLog::shared().write ("editor", "page connected");
    }

    void pageClosed (std::uint64_t page) override
    {
        // Only the current page clears the field. If page 2 is already open when the close of page
        // 1 is reported, currentPage stays 2.
        if (page == currentPage)
            currentPage = 0;
    }

    void pageMessage (std::uint64_t page, const juce::var& frame) override
    {
        // A frame from a page that has since been replaced is dropped.
        if (page != currentPage)
            return;

        auto* object = frame.getDynamicObject();
        // A frame that was not JSON arrives as void and ends here, as do plain arrays, strings and
        // numbers.
        if (object == nullptr)
            return;

        const auto eventId = object->getProperty ("eventId");
        if (! eventId.isString())
            return;

        const auto payload = object->getProperty ("payload");
        if (eventId.toString() == invokeEvent)
        {
            // Calls use a reserved event name and stop here, so neither listeners nor the sink see
            // them.
            invokeFromPage (page, payload);
            return;
        }

        deliverPageEvent (eventId.toString(), payload);
        if (sink != nullptr)
            sink->pageEventArrived (eventId.toString(), payload);
    }

    //==========================================================================
    bool invoke (const juce::String& name, const juce::Array<juce::var>& args, std::function<void (const juce::var&)> deliver)
    {
        auto found = functions.find (name);
        if (found == functions.end())
        {
            // An unknown name is answered at once with void, so a page waiting on the call is not
            // left hanging.
            deliver ({});
            return false;
        }

        // Shared with the completion below, which the function may copy, keep and call later. If
        // it keeps no copy and never calls it, the void answer goes out when this last pointer is
        // released on return.
        auto answer = std::make_shared<Answer> (std::move (deliver));
        // Called through a copy, which stays valid even if the function destroys this component
        // and its map while it runs.
        auto function = found->second;
        function (args, [answer] (juce::var result) { answer->give (result); });
        return true;
    }

    void deliverPageEvent (const juce::String& eventId, const juce::var& payload)
    {
        auto found = listeners.find (eventId);
        if (found == listeners.end())
            return;

        for (auto& listener : found->second)
            if (listener)
                listener (payload);
    }

    void emit (const juce::Identifier& eventId, const juce::var& payload)
    {
        // Events for a hidden browser are dropped, not queued, and the sink does not see them
        // either. State the page needs after being shown again has to be sent again.
        if (! owner.isBrowserVisible())
            return;

        if (sink != nullptr)
            sink->eventEmitted (eventId, payload);

        if (currentPage != 0 && server != nullptr)
            server->send (currentPage, eventFrame (eventId.toString(), payload));
    }

    void goTo (const juce::String& url)
    {
        // Kept even when the view exists: before the first showing there is no view yet, and
        // updateView passes the address on when it creates one.
        address = url;
        if (view != nullptr)
            view->load (url);
    }

    // Meant to be called again and again. The view is created once, the first time the component
    // is on screen, and stays when it is hidden; each call then lets the view check its helper and
    // its visibility.
    void updateView()
    {
        if (view == nullptr)
        {
            if (! owner.isShowing())
                return;

            view = std::make_unique<PageView> (profileFolder());
            owner.addAndMakeVisible (*view);
            view->setBounds (owner.getLocalBounds());
            if (address.isNotEmpty())
                view->load (address);
        }

        view->update (owner.isBrowserVisible());
    }

    juce::String root() const
    {
        return server != nullptr ? server->origin() + "/" + server->token() + "/" : juce::String();
    }

    WebBrowserComponent& owner;
    const Options options;
    std::map<juce::String, NativeFunction> functions;
    std::map<juce::String, std::vector<NativeEventListener>> listeners;
    // The maps sort by name; these lists keep the order of registration for the page data and the
    // name queries.
    juce::StringArray functionOrder, listenerOrder;
    juce::var initialisation;
    std::string script;
    // Shared because completions of page calls hold it too and may outlive this object.
    std::shared_ptr<BridgeServer> server;
    // 0 stands for no page connected.
    std::uint64_t currentPage = 0;
    std::unique_ptr<PageView> view;
    juce::String address;
    // Not owned. It must outlive its use here or be detached by attaching null.
    WebBrowserTestSink* sink = nullptr;

private:
    void timerCallback() override { updateView(); }

    juce::var buildInitialisationData() const
    {
        auto* object = new juce::DynamicObject();
        // Takes ownership of the object at once; the lambda below uses the bare pointer and is
        // valid while data lives.
        juce::var data (object);

        // Values are collected in an array under their name, even a single one: "theme" added with
        // 1 and then 2 gives {"theme":[1,2]}. Empty names are skipped by the loop below because an
        // Identifier cannot be made from one.
        auto append = [object] (const juce::String& name, const juce::var& value) {
            const juce::Identifier key (name);
            if (! object->getProperty (key).isArray())
                object->setProperty (key, juce::Array<juce::var>());
            object->getProperty (key).getArray()->add (value);
        };

        for (auto& [name, value] : options.getInitialisationData())
            if (name.isNotEmpty())
                append (name, value);

        for (auto& name : functionOrder)
            append ("__juce__functions", name);

        return data;
    }

    juce::File profileFolder() const
    {
        // The folder set in the WebView2 options is used for this view as well; without one it is
        // "WebView" in the user's configuration folder.
        auto folder = options.getWinWebView2BackendOptions().getUserDataFolder();
        if (folder == juce::File())
            folder = userConfigFolder().getChildFile ("WebView");
        makePrivateFolder (folder, false);
        return folder;
    }

    void invokeFromPage (std::uint64_t page, const juce::var& payload)
    {
        auto* call = payload.getDynamicObject();
        if (call == nullptr)
            return;

        const auto name = call->getProperty ("name");
        const auto params = call->getProperty ("params");
        const auto resultId = call->getProperty ("resultId");
        // A malformed call is dropped without an answer. Missing params are allowed and mean an
        // empty argument list.
        if (! name.isString() || ! isFiniteNumber (resultId) || ! (params.isArray() || params.isVoid()))
            return;

        juce::Array<juce::var> args;
        if (auto* list = params.getArray())
            args = *list;

        // Captures the server and the page id, not this, so a late completion still works on live
        // objects after the component is gone. The fixed id keeps a late result from reaching a
        // newer page, since send drops text for a page that no longer holds the socket. A call
        // with resultId 7 is answered with promiseId 7.
        invoke (name.toString(), args, [server = server, page, resultId] (const juce::var& result) {
            if (server == nullptr)
                return;
            auto* complete = new juce::DynamicObject();
            juce::var body (complete);
            complete->setProperty ("promiseId", resultId);
            complete->setProperty ("result", result);
            server->send (page, eventFrame (completeEvent, body));
        });
    }
};

//==============================================================================
WebBrowserComponent::WebBrowserComponent (const Options& options)
    : pimpl (std::make_unique<Pimpl> (*this, options))
{
    setOpaque (true);
    // Listeners are told once pimpl exists, so they can already use this component.
    for (auto* listener : options.getLifetimeListeners())
        if (listener != nullptr)
            listener->webViewConstructed (this);
}

WebBrowserComponent::~WebBrowserComponent()
{
    for (auto* listener : pimpl->options.getLifetimeListeners())
        if (listener != nullptr)
            listener->webViewDestructed (this);

    // Comes after the listeners, which may still call methods that need pimpl, and whose list is
    // read from its options.
    pimpl.reset();
}

// The extra headers and the post data are ignored.
void WebBrowserComponent::goToURL (const juce::String& url, const juce::StringArray*, const juce::MemoryBlock*)
{
    pimpl->goTo (url);
}

void WebBrowserComponent::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object)
{
    pimpl->emit (eventId, object);
}

juce::String WebBrowserComponent::getResourceProviderRoot() const { return pimpl->root(); }

int WebBrowserComponent::getPort() const noexcept { return pimpl->server != nullptr ? pimpl->server->port() : 0; }

bool WebBrowserComponent::isPageConnected() const noexcept { return pimpl->currentPage != 0; }

bool WebBrowserComponent::isBrowserVisible() const
{
    // Checks the visible flag of this component and of its parents. Without a peer the answer is
    // true, unlike isShowing(), so events can still be emitted before there is a window; a
    // minimised window counts as hidden.
    for (auto* c = static_cast<const juce::Component*> (this); c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;

    if (auto* peer = getPeer())
        return ! peer->isMinimised();

    return true;
}

void WebBrowserComponent::paint (juce::Graphics& g) { g.fillAll (juce::Colours::black); }

void WebBrowserComponent::resized()
{
    // No view exists before the first showing; updateView then gives it the size current at that
    // time.
    if (pimpl->view != nullptr)
        pimpl->view->setBounds (getLocalBounds());
}

// Acts at once instead of waiting for the next timer tick, up to 250 ms later.
void WebBrowserComponent::visibilityChanged() { pimpl->updateView(); }

void WebBrowserComponent::parentHierarchyChanged() { pimpl->updateView(); }

void WebBrowserComponent::attachSink (WebBrowserTestSink* sink) noexcept { pimpl->sink = sink; }

bool WebBrowserComponent::invoke (const juce::String& name, const juce::Array<juce::var>& args,
                                  std::function<void (const juce::var&)> deliver)
{
    return pimpl->invoke (name, args, std::move (deliver));
}

void WebBrowserComponent::deliverPageEvent (const juce::String& eventId, const juce::var& payload)
{
    // Goes straight to the listeners, past the current page check and the sink that pageMessage
    // applies.
    pimpl->deliverPageEvent (eventId, payload);
}

juce::var WebBrowserComponent::initialisationDataObject() const { return pimpl->initialisation; }

juce::StringArray WebBrowserComponent::functionNames() const { return pimpl->functionOrder; }

juce::StringArray WebBrowserComponent::listenerNames() const { return pimpl->listenerOrder; }
} // namespace Platform
