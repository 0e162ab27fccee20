/*
 * Carries one HTTP exchange from a background thread to a callback on the message thread. The
 * constructor fixes the address and body, exchange() fetches and parses on the thread, and the
 * status and reply are then posted as one message. The reply's size is limited twice, in bytes
 * while fetching and in characters before parsing.
 */
#include "services/CentralRequest.h"

#include "foundation/JsonGuard.h"
#include "foundation/Utf8Text.h"
#include "services/ServiceEndpoints.h"

#include <juce_events/juce_events.h>

namespace ProblemReport::Central
{
namespace
{
juce::String urlFor (const juce::String& path)
{
    // An empty base must not become a bare path, since exchange() tells by the empty address that
    // there is nothing to contact.
    const auto base = ServiceEndpoints::centralBase();
    return base.isEmpty() ? juce::String() : base + path;
}
} // namespace

Request::Request (juce::String path, juce::MemoryBlock bodyToSend, Done whenDone, juce::String type)
    : ServiceThread ("Orvo central"),
      url (urlFor (path)),
      body (std::move (bodyToSend)),
      contentType (std::move (type)),
      done (std::move (whenDone))
{
}

Request::~Request()
{
    // Done here because the thread runs this class's exchange(), which reads members destroyed
    // right after this body.
    finish (15000);
}

int Request::connectionTimeoutFor (size_t bodySize)
{
    return bodySize > 2000000 ? 90000 : 20000;
}

void Request::exchange()
{
    int status = 0;
    juce::var reply;
    if (url.isNotEmpty())
    {
        HttpFetch::Request exchange;
        // The body decides the method: an empty one makes this a GET.
        exchange.post = ! body.isEmpty();
        exchange.url = exchange.post ? juce::URL (url).withPOSTData (body) : juce::URL (url);
        exchange.headers = exchange.post ? "Accept: application/json\r\nContent-Type: " + contentType
                                         : juce::String ("Accept: application/json");
        exchange.connectionTimeoutMs = connectionTimeoutFor (body.getSize());
        exchange.maxBytes = 4 * (juce::int64) replyCharacterLimit;

        const auto got = fetch.fetch (exchange);
        status = got.status;
        if (got.answered)
            reply = parseJsonSafely (replyText (got.body, replyCharacterLimit));
    }

    if (threadShouldExit() || ! done)
        return;
    // Captures copies and not this, as the message may run after the request has been destroyed.
    juce::MessageManager::callAsync ([whenDone = done, status, reply] { whenDone (status, reply); });
}

std::unique_ptr<Request> sendFeedback (juce::MemoryBlock package, Request::Done done)
{
    return std::make_unique<Request> ("/api/v1/send", std::move (package), std::move (done), "application/zip");
}

juce::String replyText (const juce::MemoryBlock& bytes, int characterLimit)
{
    // UTF-8 needs at most 4 bytes a character, so for a limit of 3, 12 bytes of valid text hold at
    // least 3 whole characters, and one split at the end falls beyond the cut.
    const auto size = juce::jmin (bytes.getSize(), (size_t) characterLimit * 4);
    return decodeUtf8Leniently (bytes.getData(), size).substring (0, characterLimit);
}
} // namespace ProblemReport::Central
