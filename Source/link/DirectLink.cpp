// webrtcbin driven through GObject signals and properties only: the
// WebRTC library's headers are not used, its session description is reached
// through its GType and its constructor through the loaded library.

#include "link/DirectLink.h"

#include <juce_cryptography/juce_cryptography.h>

#include <dlfcn.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>

namespace
{
// Values of webrtcbin's enums.
constexpr int sdpTypeOffer = 1;
constexpr int sdpTypeAnswer = 3;
constexpr int connectionFailed = 4;
constexpr int connectionClosed = 5;
constexpr int channelOpen = 2;
constexpr guint64 maxBuffered = 1048576;

// The two public fields of a GstWebRTCSessionDescription.
struct SessionDescription
{
    int type;
    GstSDPMessage* sdp;
};

using NewDescription = void* (*) (int, GstSDPMessage*);

struct Gst
{
    bool ok = false;
    GType descriptionType = 0;
    NewDescription newDescription = nullptr;
};

const Gst& gst()
{
    static const Gst found = []
    {
        Gst g;
        if (! gst_is_initialized())
            gst_init (nullptr, nullptr);
        auto* probe = gst_element_factory_make ("webrtcbin", nullptr);
        if (probe == nullptr)
            return g;
        gst_object_unref (gst_object_ref_sink (probe));

        g.descriptionType = g_type_from_name ("GstWebRTCSessionDescription");
        // webrtcbin has loaded the library by now.
        if (auto* library = dlopen ("libgstwebrtc-1.0.so.0", RTLD_NOW | RTLD_NOLOAD))
            g.newDescription = reinterpret_cast<NewDescription> (dlsym (library, "gst_webrtc_session_description_new"));
        g.ok = g.descriptionType != 0 && g.newDescription != nullptr;
        return g;
    }();
    return found;
}

std::mutex& addressesMutex()
{
    static std::mutex m;
    return m;
}

juce::StringArray& localAddresses()
{
    static juce::StringArray addresses;
    return addresses;
}

juce::String oneLine (juce::DynamicObject* object)
{
    return juce::JSON::toString (juce::var (object), true);
}

// What the element's own callbacks know of their peer.
struct Context
{
    std::shared_ptr<DirectLink::Peer::Shared> shared;
    int localId = 0, remoteId = 0;
    juce::String roomCode;
    std::atomic<bool> channelsMade { false };
    std::atomic<bool> offered { false };
};

// A promise's callback data: the element is held until the reply came.
struct Pending
{
    std::shared_ptr<Context> context;
    GstElement* webrtc = nullptr;
    const char* kind = "";
};

template <typename Data>
void deleteData (gpointer data, GClosure*)
{
    delete static_cast<Data*> (data);
}

void deletePending (gpointer data)
{
    auto* pending = static_cast<Pending*> (data);
    gst_object_unref (pending->webrtc);
    delete pending;
}

// webrtcbin leaks its reply when it has no promise to give it to.
void setDescription (GstElement* webrtc, const char* signal, gpointer description)
{
    auto* done = gst_promise_new();
    g_signal_emit_by_name (webrtc, signal, description, done);
    gst_promise_unref (done);
}

void descriptionMade (GstPromise* promise, gpointer data)
{
    auto& pending = *static_cast<Pending*> (data);
    auto& context = *pending.context;
    const auto* reply = gst_promise_get_reply (promise);
    gpointer description = nullptr;
    if (reply != nullptr)
        gst_structure_get (reply, pending.kind, gst().descriptionType, &description, nullptr);
    gst_promise_unref (promise);
    if (description == nullptr)
    {
        context.shared->closed = true;
        return;
    }

    setDescription (pending.webrtc, "set-local-description", description);
    auto* text = gst_sdp_message_as_text (static_cast<SessionDescription*> (description)->sdp);
    const auto sdp = juce::String::fromUTF8 (text);
    g_free (text);
    g_boxed_free (gst().descriptionType, description);

    auto* signal = new juce::DynamicObject();
    signal->setProperty ("t", juce::String (pending.kind));
    signal->setProperty ("sdp", sdp);
    if (const auto fingerprint = DirectLink::fingerprintOf (sdp); fingerprint.isNotEmpty())
        signal->setProperty ("mac", DirectLink::signalMac (context.roomCode, fingerprint, context.localId, context.remoteId));
    context.shared->queueSignal (oneLine (signal));
}

void makeDescription (GstElement* webrtc, const std::shared_ptr<Context>& context, const char* kind)
{
    auto* pending = new Pending { context, static_cast<GstElement*> (gst_object_ref (webrtc)), kind };
    auto* promise = gst_promise_new_with_change_func (descriptionMade, pending, deletePending);
    g_signal_emit_by_name (webrtc, juce::String ("create-" + juce::String (kind)).toRawUTF8(), nullptr, promise);
}

void negotiationNeeded (GstElement* webrtc, gpointer data)
{
    const auto& context = *static_cast<std::shared_ptr<Context>*> (data);
    if (context->channelsMade.load() && ! context->offered.exchange (true))
        makeDescription (webrtc, context, "offer");
}

void iceCandidate (GstElement*, guint, gchar* candidate, gpointer data)
{
    const auto& context = *static_cast<std::shared_ptr<Context>*> (data);
    auto* signal = new juce::DynamicObject();
    signal->setProperty ("t", "cand");
    signal->setProperty ("c", "a=" + juce::String::fromUTF8 (candidate));
    signal->setProperty ("m", "0");
    context->shared->queueSignal (oneLine (signal));
}

void connectionStateChanged (GObject* webrtc, GParamSpec*, gpointer data)
{
    const auto& context = *static_cast<std::shared_ptr<Context>*> (data);
    gint state = 0;
    g_object_get (webrtc, "connection-state", &state, nullptr);
    if (state == connectionFailed || state == connectionClosed)
        context->shared->closed = true;
}

using WeakShared = std::weak_ptr<DirectLink::Peer::Shared>;

void channelOpened (GObject*, gpointer data)
{
    if (auto shared = static_cast<WeakShared*> (data)->lock())
        shared->open = true;
}

void channelClosed (GObject*, gpointer data)
{
    if (auto shared = static_cast<WeakShared*> (data)->lock())
        shared->closed = true;
}

void messageData (GObject*, GBytes* bytes, gpointer data)
{
    if (bytes == nullptr)
        return;
    if (auto shared = static_cast<WeakShared*> (data)->lock())
    {
        gsize size = 0;
        const auto* bytesData = g_bytes_get_data (bytes, &size);
        shared->onBinary (bytesData, size);
    }
}

template <typename Handler>
void connectWeak (gpointer object, const char* signal, Handler handler, const std::shared_ptr<DirectLink::Peer::Shared>& shared)
{
    g_signal_connect_data (object, signal, G_CALLBACK (handler), new WeakShared (shared), deleteData<WeakShared>,
                           GConnectFlags (0));
}

// Takes a channel reference (owned is true for one we hold already).
void attach (const std::shared_ptr<DirectLink::Peer::Shared>& shared, GObject* channel, bool owned)
{
    if (channel == nullptr)
        return;
    if (! owned)
        g_object_ref (channel);

    gchar* label = nullptr;
    g_object_get (channel, "label", &label, nullptr);
    const bool motion = label != nullptr && juce::String::fromUTF8 (label) == "motion";
    g_free (label);

    {
        const std::lock_guard<std::mutex> l (shared->mutex);
        auto*& slot = motion ? shared->motionChannel : shared->mainChannel;
        if (slot != nullptr)
            g_object_unref (slot);
        slot = channel;
    }

    if (! motion)
    {
        connectWeak (channel, "on-open", channelOpened, shared);
        connectWeak (channel, "on-close", channelClosed, shared);
        gint state = 0;
        g_object_get (channel, "ready-state", &state, nullptr);
        if (state == channelOpen)
            shared->open = true;
    }
    connectWeak (channel, "on-message-data", messageData, shared);
}

void dataChannel (GstElement*, GObject* channel, gpointer data)
{
    const auto& context = *static_cast<std::shared_ptr<Context>*> (data);
    attach (context->shared, channel, false);
}

template <typename Handler>
void connectContext (gpointer object, const char* signal, Handler handler, const std::shared_ptr<Context>& context)
{
    g_signal_connect_data (object, signal, G_CALLBACK (handler), new std::shared_ptr<Context> (context),
                           deleteData<std::shared_ptr<Context>>, GConnectFlags (0));
}
} // namespace

//==============================================================================
juce::String DirectLink::stunUrlFor (const juce::String& stunSetting)
{
    const auto setting = stunSetting.trim();
    if (! setting.startsWithIgnoreCase ("stun:") || setting.length() <= 5)
        return {};
    auto rest = setting.substring (5);
    while (rest.startsWithChar ('/'))
        rest = rest.substring (1);
    return rest.isEmpty() ? juce::String() : "stun://" + rest;
}

void DirectLink::setLocalAddresses (const juce::StringArray& addresses)
{
    const std::lock_guard<std::mutex> l (addressesMutex());
    localAddresses() = addresses;
}

juce::String DirectLink::signalMac (const juce::String& roomCode, const juce::String& fingerprint, int sender, int receiver)
{
    constexpr size_t block = 64;
    juce::MemoryBlock key (roomCode.toRawUTF8(), roomCode.getNumBytesAsUTF8());
    if (key.getSize() > block)
        key = juce::SHA256 (key).getRawData();
    key.setSize (block, true);

    const auto text = juce::String (signalPrefix.data(), signalPrefix.size()) + fingerprint + ":" + juce::String (sender)
                      + ">" + juce::String (receiver);
    juce::MemoryBlock inner, outer;
    for (size_t i = 0; i < block; ++i)
    {
        const auto k = static_cast<const uint8_t*> (key.getData())[i];
        const uint8_t in = k ^ 0x36, out = k ^ 0x5c;
        inner.append (&in, 1);
        outer.append (&out, 1);
    }
    inner.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    outer.append (juce::SHA256 (inner).getRawData().getData(), 32);
    return juce::SHA256 (outer).toHexString();
}

juce::String DirectLink::fingerprintOf (const juce::String& sdp)
{
    for (const auto& line : juce::StringArray::fromLines (sdp))
    {
        if (! line.startsWith ("a=fingerprint:"))
            continue;
        const auto value = line.fromFirstOccurrenceOf (" ", false, false).trim();
        if (value.isNotEmpty())
            return value.toUpperCase();
    }
    return {};
}

bool DirectLink::available()
{
    return gst().ok;
}

//==============================================================================
void DirectLink::Peer::Shared::queueSignal (const juce::String& text)
{
    const std::lock_guard<std::mutex> l (mutex);
    if (signals.size() < maxSignals)
        signals.push_back (text);
}

void DirectLink::Peer::Shared::onBinary (const void* data, size_t size)
{
    const std::lock_guard<std::mutex> l (mutex);
    if (receivedBytes + size > maxReceivedBytes)
        return;
    received.emplace_back (data, size);
    receivedBytes += size;
}

struct DirectLink::Peer::Connection
{
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    std::shared_ptr<Context> context;
};

DirectLink::Peer::Peer (int local, int remote, const juce::String& code, const juce::String& stunUrl)
    : shared (std::make_shared<Shared>()), localId (local), remoteId (remote), roomCode (code)
{
    if (! gst().ok)
    {
        shared->closed = true;
        return;
    }

    connection = std::make_unique<Connection>();
    auto& c = *connection;
    c.context = std::make_shared<Context>();
    c.context->shared = shared;
    c.context->localId = localId;
    c.context->remoteId = remoteId;
    c.context->roomCode = roomCode;

    c.pipeline = gst_pipeline_new (nullptr);
    c.webrtc = gst_element_factory_make ("webrtcbin", nullptr);
    if (c.pipeline == nullptr || c.webrtc == nullptr)
    {
        close();
        return;
    }
    gst_bin_add (GST_BIN (c.pipeline), c.webrtc);
    gst_util_set_object_arg (G_OBJECT (c.webrtc), "bundle-policy", "max-bundle");
    if (stunUrl.isNotEmpty())
        g_object_set (c.webrtc, "stun-server", stunUrl.toRawUTF8(), nullptr);

    {
        const std::lock_guard<std::mutex> l (addressesMutex());
        if (! localAddresses().isEmpty())
        {
            GObject* agent = nullptr;
            g_object_get (c.webrtc, "ice-agent", &agent, nullptr);
            if (agent != nullptr)
            {
                for (const auto& address : localAddresses())
                {
                    gboolean added = FALSE;
                    g_signal_emit_by_name (agent, "add-local-ip-address", address.toRawUTF8(), &added);
                }
                g_object_unref (agent);
            }
        }
    }

    connectContext (c.webrtc, "on-negotiation-needed", negotiationNeeded, c.context);
    connectContext (c.webrtc, "on-ice-candidate", iceCandidate, c.context);
    connectContext (c.webrtc, "on-data-channel", dataChannel, c.context);
    connectContext (c.webrtc, "notify::connection-state", connectionStateChanged, c.context);

    if (gst_element_set_state (c.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    {
        close();
        return;
    }

    if (localId < remoteId)
    {
        GObject* main = nullptr;
        g_signal_emit_by_name (c.webrtc, "create-data-channel", "orvo", nullptr, &main);
        auto* options = gst_structure_new ("options", "ordered", G_TYPE_BOOLEAN, FALSE, "max-retransmits", G_TYPE_INT, 0,
                                           nullptr);
        GObject* motion = nullptr;
        g_signal_emit_by_name (c.webrtc, "create-data-channel", "motion", options, &motion);
        gst_structure_free (options);
        attach (shared, main, true);
        attach (shared, motion, true);
        if (main == nullptr)
        {
            shared->closed = true;
            return;
        }
        // The element asked for a negotiation before the channels were there.
        c.context->channelsMade = true;
        if (! c.context->offered.exchange (true))
            makeDescription (c.webrtc, c.context, "offer");
    }
}

DirectLink::Peer::~Peer()
{
    close();
}

bool DirectLink::Peer::handleSignal (const juce::var& message)
{
    if (connection == nullptr || message.getDynamicObject() == nullptr)
        return false;

    const auto t = message["t"].toString();
    if (t == "offer" || t == "answer")
    {
        const bool offer = t == "offer";
        if (offer ? remoteId >= localId : remoteId <= localId)
            return false;

        const auto sdpText = message["sdp"].toString();
        const auto fingerprint = fingerprintOf (sdpText);
        if (fingerprint.isEmpty() || message["mac"].toString() != signalMac (roomCode, fingerprint, remoteId, localId))
        {
            shared->closed = true;
            return false;
        }

        GstSDPMessage* sdp = nullptr;
        if (gst_sdp_message_new_from_text (sdpText.toRawUTF8(), &sdp) != GST_SDP_OK || sdp == nullptr)
        {
            shared->closed = true;
            return false;
        }
        auto* description = gst().newDescription (offer ? sdpTypeOffer : sdpTypeAnswer, sdp);
        setDescription (connection->webrtc, "set-remote-description", description);
        g_boxed_free (gst().descriptionType, description);
        if (offer)
            makeDescription (connection->webrtc, connection->context, "answer");
        return true;
    }

    if (t == "cand")
    {
        auto candidate = message["c"].toString();
        if (candidate.startsWith ("a="))
            candidate = candidate.substring (2);
        if (candidate.isNotEmpty())
            g_signal_emit_by_name (connection->webrtc, "add-ice-candidate", (guint) 0, candidate.toRawUTF8());
        return true;
    }
    return false;
}

bool DirectLink::Peer::send (const void* data, size_t size)
{
    GObject* channel = nullptr;
    {
        const std::lock_guard<std::mutex> l (shared->mutex);
        if (shared->mainChannel != nullptr)
            channel = static_cast<GObject*> (g_object_ref (shared->mainChannel));
    }
    if (channel == nullptr)
        return false;

    bool sent = false;
    gint state = 0;
    guint64 buffered = 0;
    g_object_get (channel, "ready-state", &state, "buffered-amount", &buffered, nullptr);
    if (shared->open.load() && ! shared->closed.load() && state == channelOpen && buffered <= maxBuffered)
    {
        auto* bytes = g_bytes_new (data, size);
        g_signal_emit_by_name (channel, "send-data", bytes);
        g_bytes_unref (bytes);
        sent = true;
    }
    g_object_unref (channel);
    return sent;
}

void DirectLink::Peer::close()
{
    if (connection != nullptr)
    {
        if (connection->pipeline != nullptr)
        {
            gst_element_set_state (connection->pipeline, GST_STATE_NULL);
            gst_object_unref (connection->pipeline);
        }
        else if (connection->webrtc != nullptr)
        {
            gst_object_unref (gst_object_ref_sink (connection->webrtc));
        }
        connection.reset();
    }

    void* main = nullptr;
    void* motion = nullptr;
    {
        const std::lock_guard<std::mutex> l (shared->mutex);
        std::swap (main, shared->mainChannel);
        std::swap (motion, shared->motionChannel);
    }
    for (auto* channel : { main, motion })
        if (channel != nullptr)
            g_object_unref (channel);
    shared->closed = true;
}

std::vector<juce::String> DirectLink::Peer::takeSignals()
{
    const std::lock_guard<std::mutex> l (shared->mutex);
    std::vector<juce::String> texts (shared->signals.begin(), shared->signals.end());
    shared->signals.clear();
    return texts;
}

std::vector<juce::MemoryBlock> DirectLink::Peer::takeReceived (int most)
{
    const std::lock_guard<std::mutex> l (shared->mutex);
    std::vector<juce::MemoryBlock> messages;
    while (! shared->received.empty() && (int) messages.size() < most)
    {
        shared->receivedBytes -= shared->received.front().getSize();
        messages.push_back (std::move (shared->received.front()));
        shared->received.pop_front();
    }
    return messages;
}
