#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Platform
{
class WebBrowserComponent;
class WebBrowserTestSink;

// Something that adds its own registrations to a set of browser options.
template <typename OptionsType>
class OptionsBuilder
{
public:
    virtual ~OptionsBuilder() = default;
    virtual OptionsType buildOptions (const OptionsType& initialOptions) = 0;
};

// Told when the browser it was registered with has been built and when it goes.
class WebViewLifetimeListener
{
public:
    virtual ~WebViewLifetimeListener() = default;
    virtual void webViewConstructed (WebBrowserComponent*) = 0;
    virtual void webViewDestructed (WebBrowserComponent*) = 0;
};

// Shows a page served by this process and carries the page's calls, events
// and resources. The page is served over HTTP and a WebSocket on 127.0.0.1
// (see docs/page-bridge.md) and shown by the orvo-pageview helper program,
// embedded in this component once it is on screen. Everything the options
// register runs on the message thread, in the order the page's messages
// arrive. Create, use and delete on the message thread.
class WebBrowserComponent : public juce::Component
{
public:
    struct Resource
    {
        std::vector<std::byte> data;
        juce::String mimeType;
    };

    // Gets the path after the root as the page sent it: it begins with "/",
    // keeps its escapes and its query.
    using ResourceProvider = std::function<std::optional<Resource> (const juce::String& path)>;
    // Answers the page's call; only the first answer counts, and a completion
    // dropped unanswered answers void.
    using NativeFunctionCompletion = std::function<void (juce::var)>;
    using NativeFunction = std::function<void (const juce::Array<juce::var>&, NativeFunctionCompletion)>;
    using NativeEventListener = std::function<void (const juce::var&)>;

    // Copies are cheap: the registrations are shared, immutable lists, and
    // every with... call returns new options that extend them.
    class Options
    {
    public:
        enum class Backend
        {
            defaultBackend,
            ieBased,
            webview2
        };

        // The view's own settings. Only the user-data folder has a meaning
        // here: it holds the view's profile (storage, cache).
        class WinWebView2
        {
        public:
            WinWebView2 withDLLLocation (const juce::File& location) const;
            WinWebView2 withUserDataFolder (const juce::File& folder) const;
            WinWebView2 withStatusBarDisabled() const;
            WinWebView2 withBuiltInErrorPageDisabled() const;
            WinWebView2 withBackgroundColour (juce::Colour colour) const;

            juce::File getDLLLocation() const { return dllLocation; }
            juce::File getUserDataFolder() const { return userDataFolder; }
            bool getIsStatusBarDisabled() const noexcept { return statusBarDisabled; }
            bool getIsBuiltInErrorPageDisabled() const noexcept { return builtInErrorPageDisabled; }
            juce::Colour getBackgroundColour() const { return backgroundColour; }

        private:
            juce::File dllLocation, userDataFolder;
            bool statusBarDisabled = false, builtInErrorPageDisabled = false;
            juce::Colour backgroundColour;
        };

        Options();

        Options withBackend (Backend backend) const;
        Options withWinWebView2Options (const WinWebView2& options) const;
        Options withNativeIntegrationEnabled (bool enabled = true) const;
        Options withKeepPageLoadedWhenBrowserIsHidden() const;
        Options withUserAgent (const juce::String& userAgent) const;
        // Values given under one name reach the page as one array, in order.
        Options withInitialisationData (juce::StringRef name, const juce::var& value) const;
        Options withEventListener (const juce::Identifier& eventId, NativeEventListener listener) const;
        Options withNativeFunction (const juce::Identifier& name, NativeFunction function) const;
        // The allowed origin is accepted for the same calls' sake; only the
        // bridge's own origin is ever allowed.
        Options withResourceProvider (ResourceProvider provider,
                                      std::optional<juce::String> allowedOrigin = std::nullopt) const;
        Options withWebViewLifetimeListener (WebViewLifetimeListener* listener) const;

        template <typename OptionsType>
        Options withOptionsFrom (OptionsBuilder<OptionsType>& builder) const
        {
            return builder.buildOptions (*this);
        }

        Backend getBackend() const noexcept { return backend; }
        const WinWebView2& getWinWebView2BackendOptions() const noexcept { return webView2; }
        bool getNativeIntegrationsEnabled() const noexcept { return nativeIntegration; }
        bool getKeepPageLoadedWhenBrowserIsHidden() const noexcept { return keepPageLoaded; }
        juce::String getUserAgent() const { return userAgent; }
        const ResourceProvider& getResourceProvider() const noexcept { return resourceProvider; }
        std::optional<juce::String> getAllowedOrigin() const { return allowedOrigin; }

        // The registrations in the order they were made.
        std::vector<std::pair<juce::Identifier, NativeFunction>> getNativeFunctions() const;
        std::vector<std::pair<juce::Identifier, NativeEventListener>> getEventListeners() const;
        std::vector<std::pair<juce::String, juce::var>> getInitialisationData() const;
        std::vector<WebViewLifetimeListener*> getLifetimeListeners() const;

    private:
        template <typename Item>
        struct Chain;
        template <typename Item>
        using ChainPtr = std::shared_ptr<const Chain<Item>>;

        using FunctionEntry = std::pair<juce::Identifier, NativeFunction>;
        using ListenerEntry = std::pair<juce::Identifier, NativeEventListener>;
        using DataEntry = std::pair<juce::String, juce::var>;

        template <typename Item>
        static std::vector<Item> listOf (const ChainPtr<Item>& last);

        Backend backend = Backend::defaultBackend;
        WinWebView2 webView2;
        bool nativeIntegration = false, keepPageLoaded = false;
        juce::String userAgent;
        ResourceProvider resourceProvider;
        std::optional<juce::String> allowedOrigin;
        ChainPtr<FunctionEntry> functions;
        ChainPtr<ListenerEntry> listeners;
        ChainPtr<DataEntry> initialisationData;
        ChainPtr<WebViewLifetimeListener*> lifetimeListeners;
    };

    // Starts serving at once; the view follows when the component is shown
    // on screen. Tells every lifetime listener of the options at the end.
    explicit WebBrowserComponent (const Options& options);
    // Tells the lifetime listeners first, then ends the view and the server.
    ~WebBrowserComponent() override;

    // Shows the address (headers and post data are not supported).
    void goToURL (const juce::String& url, const juce::StringArray* headers = nullptr,
                  const juce::MemoryBlock* postData = nullptr);

    // Sends an event to the page; dropped, not queued, while the browser is
    // not visible or no page is connected.
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object);

    // "http://127.0.0.1:<port>/<token>/": this browser's own root. The token
    // is a secret of this process: never log or show it.
    juce::String getResourceProviderRoot() const;

    // The port this browser serves on.
    int getPort() const noexcept;

    // True while a page holds the bridge's WebSocket.
    bool isPageConnected() const noexcept;

    // The component and its parents are visible, and the window they are in,
    // if any, is not minimised.
    bool isBrowserVisible() const;

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

private:
    friend class WebBrowserTestSink;

    // The test sink's ways in.
    void attachSink (WebBrowserTestSink* sink) noexcept;
    bool invoke (const juce::String& name, const juce::Array<juce::var>& args,
                 std::function<void (const juce::var&)> deliver);
    void deliverPageEvent (const juce::String& eventId, const juce::var& payload);
    juce::var initialisationDataObject() const;
    juce::StringArray functionNames() const;
    juce::StringArray listenerNames() const;

    class Pimpl;
    std::unique_ptr<Pimpl> pimpl;

    JUCE_DECLARE_NON_COPYABLE (WebBrowserComponent)
};
} // namespace Platform
