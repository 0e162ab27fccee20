#include "platform/WebRtcConnection.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <openssl/crypto.h>

namespace Platform
{
namespace
{
// What is needed of libgstwebrtc, found at run time through its GTypes and
// exported functions rather than its headers.
struct WebRtcLibrary
{
    bool usable = false;
    GType descriptionType = 0;
    int offerType = 0, answerType = 0;
    // Where the description keeps its GstSDPMessage pointer.
    size_t sdpOffset = 0;

    using NewDescription = gpointer (*) (int type, GstSDPMessage* sdp);
    NewDescription newDescription = nullptr;
    // Reports whether a message was taken; absent before 1.22.
    using SendData = gboolean (*) (gpointer channel, GBytes* data, GError** error);
    SendData sendData = nullptr;

    static const WebRtcLibrary& get()
    {
        static const WebRtcLibrary library = load();
        return library;
    }

    const GstSDPMessage* sdpOf (gconstpointer description) const
    {
        GstSDPMessage* sdp = nullptr;
        std::memcpy (&sdp, static_cast<const char*> (description) + sdpOffset, sizeof (sdp));
        return sdp;
    }

private:
    static int enumValue (GType type, const char* nick)
    {
        auto* klass = static_cast<GEnumClass*> (g_type_class_ref (type));
        if (klass == nullptr)
            return -1;
        const auto* value = g_enum_get_value_by_nick (klass, nick);
        const int result = value != nullptr ? value->value : -1;
        g_type_class_unref (klass);
        return result;
    }

    static WebRtcLibrary load()
    {
        WebRtcLibrary library;
        static std::once_flag initOnce;
        // GStreamer's logging is left as the host set it (GST_DEBUG and friends).
        std::call_once (initOnce, [] { gst_init (nullptr, nullptr); });

        for (const char* element : { "webrtcbin", "nicesrc", "nicesink", "dtlsenc", "dtlsdec", "sctpenc", "sctpdec" })
        {
            auto* factory = gst_element_factory_find (element);
            if (factory == nullptr)
                return library;
            gst_object_unref (factory);
        }

        void* handle = dlopen ("libgstwebrtc-1.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return library;
        using TypeGetter = GType (*)();
        auto descriptionGetter = reinterpret_cast<TypeGetter> (dlsym (handle, "gst_webrtc_session_description_get_type"));
        auto sdpTypeGetter = reinterpret_cast<TypeGetter> (dlsym (handle, "gst_webrtc_sdp_type_get_type"));
        library.newDescription = reinterpret_cast<NewDescription> (dlsym (handle, "gst_webrtc_session_description_new"));
        library.sendData = reinterpret_cast<SendData> (dlsym (handle, "gst_webrtc_data_channel_send_data_full"));
        if (descriptionGetter == nullptr || sdpTypeGetter == nullptr || library.newDescription == nullptr)
            return library;

        library.descriptionType = descriptionGetter();
        library.offerType = enumValue (sdpTypeGetter(), "offer");
        library.answerType = enumValue (sdpTypeGetter(), "answer");
        if (library.offerType < 0 || library.answerType < 0)
            return library;

        // Find the message pointer in a description made by the library
        // itself, next to the type it was given.
        GstSDPMessage* probe = nullptr;
        if (gst_sdp_message_new (&probe) != GST_SDP_OK)
            return library;
        auto* description = library.newDescription (library.answerType, probe);
        if (description == nullptr)
            return library;
        int typeSeen = -1;
        std::memcpy (&typeSeen, description, sizeof (typeSeen));
        bool found = false;
        for (size_t offset = alignof (void*); offset <= 4 * sizeof (void*) && ! found; offset += alignof (void*))
        {
            GstSDPMessage* candidate = nullptr;
            std::memcpy (&candidate, static_cast<const char*> (description) + offset, sizeof (candidate));
            if (candidate == probe)
            {
                library.sdpOffset = offset;
                found = true;
            }
        }
        g_boxed_free (library.descriptionType, description);
        library.usable = found && typeSeen == library.answerType;
        return library;
    }
};

int propertyEnumValue (gpointer object, const char* property, const char* nick)
{
    auto* spec = g_object_class_find_property (G_OBJECT_GET_CLASS (object), property);
    if (spec == nullptr || ! G_IS_PARAM_SPEC_ENUM (spec))
        return -1;
    const auto* value = g_enum_get_value_by_nick (G_PARAM_SPEC_ENUM (spec)->enum_class, nick);
    return value != nullptr ? value->value : -1;
}

int propertyInt (gpointer object, const char* property)
{
    gint value = -1;
    g_object_get (object, property, &value, nullptr);
    return value;
}

juce::String withCrlf (const juce::String& text)
{
    return text.replace ("\r\n", "\n").replace ("\n", "\r\n");
}

juce::String descriptionText (gconstpointer description)
{
    const auto& library = WebRtcLibrary::get();
    const auto* sdp = library.sdpOf (description);
    if (sdp == nullptr)
        return {};
    gchar* text = gst_sdp_message_as_text (sdp);
    juce::String result = withCrlf (juce::String::fromUTF8 (text));
    g_free (text);
    return result;
}

// Data for a GClosure or a promise: a heap copy of a smart pointer. GLib
// hands it to its threads and destroys it under locks that ThreadSanitizer
// can't see, so making, using and destroying it also take one lock of ours
// (held only for the copy).
std::mutex& handOverLock()
{
    static std::mutex lock;
    return lock;
}

template <typename Pointer>
class Handed
{
public:
    explicit Handed (Pointer p)
    {
        const std::lock_guard<std::mutex> guard (handOverLock());
        pointer = std::move (p);
    }

    ~Handed()
    {
        Pointer released;
        const std::lock_guard<std::mutex> guard (handOverLock());
        std::swap (released, pointer);
    }

    Pointer get() const
    {
        const std::lock_guard<std::mutex> guard (handOverLock());
        return pointer;
    }

private:
    Pointer pointer;
};

template <typename Pointer>
gpointer hand (Pointer pointer)
{
    return new Handed<Pointer> (std::move (pointer));
}

template <typename Pointer>
Pointer held (gpointer data)
{
    return static_cast<const Handed<Pointer>*> (data)->get();
}

template <typename Pointer>
void deleteHeld (gpointer data, GClosure* = nullptr)
{
    delete static_cast<Handed<Pointer>*> (data);
}

template <typename Pointer>
void deleteHeldNotify (gpointer data)
{
    deleteHeld<Pointer> (data);
}
} // namespace

//==============================================================================
WebRtcChannel::WebRtcChannel (void* channelObject) : channel (channelObject)
{
    gchar* label = nullptr;
    g_object_get (channel, "label", &label, nullptr);
    labelText = juce::String::fromUTF8 (label != nullptr ? label : "");
    g_free (label);
}

std::shared_ptr<WebRtcChannel> WebRtcChannel::adopt (void* channelObject)
{
    if (channelObject == nullptr)
        return {};
    std::shared_ptr<WebRtcChannel> wrapped (new WebRtcChannel (channelObject));
    wrapped->connectSignals();
    return wrapped;
}

WebRtcChannel::~WebRtcChannel()
{
    for (auto id : handlers)
        g_signal_handler_disconnect (channel, id);
    g_object_unref (channel);
}

void WebRtcChannel::connectSignals()
{
    using Weak = std::weak_ptr<WebRtcChannel>;
    auto connect = [this] (const char* name, GCallback callback) {
        handlers.push_back (g_signal_connect_data (channel, name, callback, hand (Weak (weak_from_this())),
                                                   deleteHeld<Weak>, GConnectFlags()));
    };
    connect ("on-open", G_CALLBACK (+[] (GObject*, gpointer data) {
                 if (auto self = held<Weak> (data).lock())
                     self->reportOpen();
             }));
    connect ("on-close", G_CALLBACK (+[] (GObject*, gpointer data) {
                 if (auto self = held<Weak> (data).lock())
                     self->reportClosed();
             }));
    connect ("on-message-data", G_CALLBACK (+[] (GObject*, GBytes* bytes, gpointer data) {
                 auto self = held<Weak> (data).lock();
                 if (self == nullptr)
                     return;
                 gsize size = 0;
                 const void* start = bytes != nullptr ? g_bytes_get_data (bytes, &size) : nullptr;
                 self->reportBinary (start, size);
             }));

    // A channel the remote side opened may be open before anyone listened.
    const int state = propertyInt (channel, "ready-state");
    if (state == propertyEnumValue (channel, "ready-state", "open"))
        openNow = true;
    else if (state == propertyEnumValue (channel, "ready-state", "closed"))
        closedNow = true;
}

void WebRtcChannel::reportOpen()
{
    openNow = true;
    std::lock_guard<std::mutex> guard (callbackLock);
    if (callbacks.opened)
        callbacks.opened();
}

void WebRtcChannel::reportClosed()
{
    openNow = false;
    closedNow = true;
    std::lock_guard<std::mutex> guard (callbackLock);
    if (callbacks.closed)
        callbacks.closed();
}

void WebRtcChannel::reportBinary (const void* data, size_t size)
{
    std::lock_guard<std::mutex> guard (callbackLock);
    if (callbacks.binary)
        callbacks.binary (data, size);
}

void WebRtcChannel::setCallbacks (Callbacks newCallbacks)
{
    std::lock_guard<std::mutex> guard (callbackLock);
    callbacks = std::move (newCallbacks);
    if (openNow && callbacks.opened)
        callbacks.opened();
    if (closedNow && callbacks.closed)
        callbacks.closed();
}

juce::uint64 WebRtcChannel::bufferedAmount() const
{
    guint64 amount = 0;
    g_object_get (channel, "buffered-amount", &amount, nullptr);
    return amount;
}

void WebRtcChannel::close()
{
    if (openNow)
        g_signal_emit_by_name (channel, "close");
}

bool WebRtcChannel::send (const void* data, size_t size)
{
    if (! openNow)
        return false;
    GBytes* bytes = g_bytes_new (data, size);
    bool sent = true;
    if (auto sendData = WebRtcLibrary::get().sendData)
    {
        GError* error = nullptr;
        sent = sendData (channel, bytes, &error) != FALSE;
        if (error != nullptr)
            g_error_free (error);
    }
    else
    {
        g_signal_emit_by_name (channel, "send-data", bytes);
    }
    g_bytes_unref (bytes);
    return sent;
}

//==============================================================================
namespace
{
// Connections not yet torn down. The last reference to one may go on any
// thread, GStreamer's own among them, and its pipeline is torn down there;
// nothing may still run GStreamer while the process ends, so the end of the
// process waits (a little) for the count to reach nought.
struct LiveConnections
{
    static constexpr int exitWaitMs = 2600;
    std::mutex mutex;
    std::condition_variable done;
    int count = 0; // mutex

    static LiveConnections& get()
    {
        // Never destroyed: a connection that outlives the wait at exit may
        // still be torn down after the process's statics are gone.
        static auto& live = *new LiveConnections();
        static std::once_flag atExit;
        std::call_once (atExit, [] {
            // GStreamer's DTLS runs on this process's OpenSSL, which cleans up
            // in a handler at exit of its own; started first (with what the
            // DTLS elements start it with), its handler runs after this one,
            // once the connections are gone.
            OPENSSL_init_crypto (OPENSSL_INIT_LOAD_CONFIG, nullptr);
            std::atexit ([] { get().waitForAll(); });
        });
        return live;
    }

    void added()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        ++count;
    }

    void removed()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        --count;
        done.notify_all();
    }

    void waitForAll()
    {
        std::unique_lock<std::mutex> lock (mutex);
        done.wait_for (lock, std::chrono::milliseconds (exitWaitMs), [this] { return count == 0; });
    }
};
} // namespace

struct WebRtcConnection::Core : std::enable_shared_from_this<Core>
{
    using Shared = std::shared_ptr<Core>;

    GstElement* pipeline = nullptr; // owns webrtc
    GstElement* webrtc = nullptr;   // one reference of ours as well
    std::vector<gulong> handlers;
    int failedState = -1, closedState = -1;
    bool offering = false;
    // The offer waits until every channel is made and the connection runs:
    // webrtcbin asks for negotiation as soon as the first channel exists.
    std::atomic<bool> negotiationWanted { false }, started { false }, offered { false };

    std::mutex callbackLock;
    Callbacks callbacks; // callbackLock
    bool closed = false; // callbackLock
    std::vector<std::weak_ptr<WebRtcChannel>> channels; // callbackLock
    std::atomic<bool> stopped { false };

    Core() { LiveConnections::get().added(); }

    ~Core()
    {
        detach();
        stop();
        if (webrtc != nullptr)
            gst_object_unref (webrtc);
        if (pipeline != nullptr)
            gst_object_unref (pipeline);
        LiveConnections::get().removed();
    }

    Core (const Core&) = delete;
    Core& operator= (const Core&) = delete;

    template <typename Call>
    void report (Call&& call)
    {
        std::lock_guard<std::mutex> guard (callbackLock);
        if (! closed)
            call (callbacks);
    }

    bool isClosed()
    {
        std::lock_guard<std::mutex> guard (callbackLock);
        return closed;
    }

    void track (const std::shared_ptr<WebRtcChannel>& channel)
    {
        std::lock_guard<std::mutex> guard (callbackLock);
        if (channel != nullptr)
            channels.push_back (channel);
    }

    // No callback reaches the owner after this. The open channels, to be closed.
    std::vector<std::shared_ptr<WebRtcChannel>> detach()
    {
        Callbacks released;
        std::vector<std::shared_ptr<WebRtcChannel>> open;
        {
            std::lock_guard<std::mutex> guard (callbackLock);
            if (closed)
                return open;
            closed = true;
            std::swap (released, callbacks);
            for (auto& weak : channels)
                if (auto channel = weak.lock(); channel != nullptr && channel->isOpen())
                    open.push_back (channel);
            channels.clear();
        }
        for (auto id : handlers)
            g_signal_handler_disconnect (webrtc, id);
        handlers.clear();
        return open;
    }

    // Ends every thread of the connection. Never from one of them.
    void stop()
    {
        if (pipeline != nullptr && ! stopped.exchange (true))
            gst_element_set_state (pipeline, GST_STATE_NULL);
    }

    void connect (const char* name, GCallback callback)
    {
        handlers.push_back (g_signal_connect_data (webrtc, name, callback, hand (shared_from_this()),
                                                   deleteHeld<Shared>, GConnectFlags()));
    }

    GstPromise* promise (GstPromiseChangeFunc change)
    {
        return gst_promise_new_with_change_func (change, hand (shared_from_this()), deleteHeldNotify<Shared>);
    }

    // The created offer or answer: given out first, then set locally, so its
    // text leaves before any candidate gathered for it.
    void describeLocally (GstPromise* done, const char* field, const char* typeText)
    {
        if (gst_promise_wait (done) != GST_PROMISE_RESULT_REPLIED || isClosed())
            return;
        const auto* reply = gst_promise_get_reply (done);
        const GValue* value = reply != nullptr ? gst_structure_get_value (reply, field) : nullptr;
        if (value == nullptr || ! G_VALUE_HOLDS (value, WebRtcLibrary::get().descriptionType))
        {
            report ([] (Callbacks& c) { if (c.failedOrClosed) c.failedOrClosed(); });
            return;
        }
        auto* description = g_value_get_boxed (value);
        const auto text = descriptionText (description);
        report ([&] (Callbacks& c) { if (c.localDescription) c.localDescription (typeText, text); });
        // webrtcbin leaks its reply when it has no promise to give it to.
        auto* set = gst_promise_new();
        g_signal_emit_by_name (webrtc, "set-local-description", description, set);
        gst_promise_unref (set);
    }

    void offerWhenReady()
    {
        if (offering && negotiationWanted && started && ! offered.exchange (true))
            createOffer();
    }

    void createOffer()
    {
        auto* done = promise ([] (GstPromise* p, gpointer data) {
            held<Shared> (data)->describeLocally (p, "offer", "offer");
        });
        g_signal_emit_by_name (webrtc, "create-offer", nullptr, done);
        gst_promise_unref (done);
    }

    void remoteOfferSet (GstPromise* done)
    {
        if (gst_promise_wait (done) != GST_PROMISE_RESULT_REPLIED)
            return;
        const auto* reply = gst_promise_get_reply (done);
        if (reply != nullptr && gst_structure_has_field (reply, "error"))
        {
            report ([] (Callbacks& c) { if (c.failedOrClosed) c.failedOrClosed(); });
            return;
        }
        if (isClosed())
            return;
        auto* answered = promise ([] (GstPromise* p, gpointer data) {
            held<Shared> (data)->describeLocally (p, "answer", "answer");
        });
        g_signal_emit_by_name (webrtc, "create-answer", nullptr, answered);
        gst_promise_unref (answered);
    }

    void connectionStateChanged()
    {
        const int state = propertyInt (webrtc, "connection-state");
        if (state == failedState || state == closedState)
            report ([] (Callbacks& c) { if (c.failedOrClosed) c.failedOrClosed(); });
    }
};

bool WebRtcConnection::isAvailable()
{
    return WebRtcLibrary::get().usable;
}

std::shared_ptr<WebRtcConnection> WebRtcConnection::create (const Config& config, Callbacks callbacks)
{
    if (! isAvailable())
        return {};

    auto core = std::make_shared<Core>();
    core->callbacks = std::move (callbacks);
    core->offering = config.offering;
    core->pipeline = gst_pipeline_new (nullptr);
    core->webrtc = gst_element_factory_make ("webrtcbin", nullptr);
    if (core->pipeline == nullptr || core->webrtc == nullptr)
        return {};
    gst_object_ref_sink (core->pipeline);
    gst_object_ref (core->webrtc);
    gst_bin_add (GST_BIN (core->pipeline), core->webrtc);

    // Nobody reads the bus; what it would collect is dropped at once.
    auto* bus = gst_pipeline_get_bus (GST_PIPELINE (core->pipeline));
    gst_bus_set_sync_handler (bus, [] (GstBus*, GstMessage*, gpointer) { return GST_BUS_DROP; }, nullptr, nullptr);
    gst_object_unref (bus);

    if (config.stunServer.isNotEmpty())
        g_object_set (core->webrtc, "stun-server", config.stunServer.toRawUTF8(), nullptr);
    GObject* agent = nullptr;
    g_object_get (core->webrtc, "ice-agent", &agent, nullptr);
    if (agent == nullptr)
        return {};
    for (const auto& address : config.localAddresses)
    {
        gboolean added = FALSE;
        g_signal_emit_by_name (agent, "add-local-ip-address", address.toRawUTF8(), &added);
    }
    // On libnice's own agent: keep-alives that expect an answer, so a side
    // that vanished without a word fails the connection instead of leaving
    // it open for good; and no UPnP, which would ask the local network's
    // router to open ports.
    if (auto* spec = g_object_class_find_property (G_OBJECT_GET_CLASS (agent), "agent"); spec != nullptr && G_IS_PARAM_SPEC_OBJECT (spec))
    {
        GObject* niceAgent = nullptr;
        g_object_get (agent, "agent", &niceAgent, nullptr);
        if (niceAgent != nullptr)
        {
            auto setIfPresent = [niceAgent] (const char* property, gboolean value) {
                if (g_object_class_find_property (G_OBJECT_GET_CLASS (niceAgent), property) != nullptr)
                    g_object_set (niceAgent, property, value, nullptr);
            };
            setIfPresent ("keepalive-conncheck", TRUE);
            setIfPresent ("upnp", FALSE);
            g_object_unref (niceAgent);
        }
    }
    g_object_unref (agent);

    core->failedState = propertyEnumValue (core->webrtc, "connection-state", "failed");
    core->closedState = propertyEnumValue (core->webrtc, "connection-state", "closed");

    using Shared = Core::Shared;
    core->connect ("on-negotiation-needed", G_CALLBACK (+[] (GstElement*, gpointer data) {
                       const auto self = held<Shared> (data);
                       self->negotiationWanted = true;
                       self->offerWhenReady();
                   }));
    core->connect ("on-ice-candidate", G_CALLBACK (+[] (GstElement*, guint mLine, gchar* candidate, gpointer data) {
                       if (candidate == nullptr || *candidate == 0)
                           return;
                       const auto text = juce::String::fromUTF8 (candidate);
                       held<Shared> (data)->report ([&] (Callbacks& c) {
                           if (c.localCandidate)
                               c.localCandidate (text, (int) mLine);
                       });
                   }));
    core->connect ("notify::connection-state", G_CALLBACK (+[] (GstElement*, GParamSpec*, gpointer data) {
                       held<Shared> (data)->connectionStateChanged();
                   }));
    core->connect ("on-data-channel", G_CALLBACK (+[] (GstElement*, GObject* channel, gpointer data) {
                       auto wrapped = WebRtcChannel::adopt (g_object_ref (channel));
                       held<Shared> (data)->track (wrapped);
                       held<Shared> (data)->report ([&] (Callbacks& c) {
                           if (c.dataChannel)
                               c.dataChannel (wrapped);
                       });
                   }));

    if (gst_element_set_state (core->pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE)
        return {};
    return std::shared_ptr<WebRtcConnection> (new WebRtcConnection (std::move (core)));
}

WebRtcConnection::WebRtcConnection (std::shared_ptr<Core> c) : core (std::move (c))
{
}

WebRtcConnection::~WebRtcConnection()
{
    close();
}

std::shared_ptr<WebRtcChannel> WebRtcConnection::createDataChannel (const juce::String& label, bool ordered,
                                                                    int maxRetransmits)
{
    if (core->isClosed())
        return {};
    auto* options = gst_structure_new ("application/data-channel", "ordered", G_TYPE_BOOLEAN, ordered ? TRUE : FALSE,
                                       nullptr);
    if (maxRetransmits >= 0)
        gst_structure_set (options, "max-retransmits", G_TYPE_INT, maxRetransmits, nullptr);
    GObject* channel = nullptr;
    g_signal_emit_by_name (core->webrtc, "create-data-channel", label.toRawUTF8(), options, &channel);
    gst_structure_free (options);
    auto wrapped = WebRtcChannel::adopt (channel);
    core->track (wrapped);
    return wrapped;
}

void WebRtcConnection::start()
{
    if (core->isClosed())
        return;
    if (gst_element_set_state (core->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    {
        core->report ([] (Callbacks& c) { if (c.failedOrClosed) c.failedOrClosed(); });
        return;
    }
    core->started = true;
    core->offerWhenReady();
}

bool WebRtcConnection::setRemoteDescription (const juce::String& type, const juce::String& sdp)
{
    const auto& library = WebRtcLibrary::get();
    if (core->isClosed() || (type != "offer" && type != "answer"))
        return false;
    GstSDPMessage* message = nullptr;
    if (gst_sdp_message_new_from_text (sdp.toRawUTF8(), &message) != GST_SDP_OK)
        return false;
    if (gst_sdp_message_medias_len (message) == 0)
    {
        gst_sdp_message_free (message);
        return false;
    }
    const bool offer = type == "offer";
    auto* description = library.newDescription (offer ? library.offerType : library.answerType, message);
    // An answer's promise only takes the reply, which webrtcbin would leak without one.
    auto* done = offer ? core->promise ([] (GstPromise* p, gpointer data) { held<Core::Shared> (data)->remoteOfferSet (p); })
                       : gst_promise_new();
    g_signal_emit_by_name (core->webrtc, "set-remote-description", description, done);
    gst_promise_unref (done);
    g_boxed_free (library.descriptionType, description);
    return true;
}

void WebRtcConnection::addRemoteCandidate (const juce::String& candidate, int mLine)
{
    if (! core->isClosed())
        g_signal_emit_by_name (core->webrtc, "add-ice-candidate", (guint) juce::jmax (0, mLine), candidate.toRawUTF8());
}

namespace
{
constexpr int closeWaitMs = 1000, closeGraceMs = 300;

// The remote side hears of closed channels only while the connection still
// runs, which takes a round trip or two; the connection stops once they are
// closed (or the wait is over), on a thread of its own.
void stopOnceClosed (std::shared_ptr<WebRtcConnection::Core> core, std::vector<std::shared_ptr<WebRtcChannel>> open)
{
    std::thread ([core = std::move (core), open = std::move (open)]() mutable {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (closeWaitMs);
        auto allClosed = [&] {
            return std::all_of (open.begin(), open.end(), [] (const auto& c) { return ! c->isOpen(); });
        };
        while (! allClosed() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        // The remote side answers with a reset of its own, which needs this side a moment longer.
        std::this_thread::sleep_for (std::chrono::milliseconds (closeGraceMs));
        core->stop();
    }).detach();
}
} // namespace

void WebRtcConnection::close()
{
    if (core->isClosed())
        return;
    auto open = core->detach();
    if (open.empty())
    {
        core->stop();
        return;
    }
    // The open channels are closed first, so the remote side learns of it at
    // once; the connection stops on its own thread once they are closed.
    for (auto& channel : open)
        channel->close();
    stopOnceClosed (core, std::move (open));
}
} // namespace Platform
