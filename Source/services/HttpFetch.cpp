/*
 * Runs one exchange at a time on the caller's thread: fetch publishes its stream in current,
 * connects, reads in chunks and withdraws the stream, while cancel reaches it from another thread
 * under the same lock. Cancelling is permanent for the object, so a new series of fetches needs a
 * new one.
 */
#include "services/HttpFetch.h"

HttpFetch::Reply HttpFetch::fetch (const Request& request)
{
    Reply reply;
    juce::WebInputStream stream (request.url, request.post);
    stream.withExtraHeaders (request.headers).withNumRedirectsToFollow (5);
    if (request.connectionTimeoutMs > 0)
        stream.withConnectionTimeout (request.connectionTimeoutMs);

    {
        // Testing the flag and publishing the stream under one lock leaves no gap: a cancel comes
        // before and is seen here, or comes after and finds the stream.
        const juce::ScopedLock sl (lock);
        if (cancelled)
            return reply;
        current = &stream;
    }

    const bool connected = stream.connect (nullptr);
    // JUCE says -1 for an exchange cut short before any status.
    reply.status = juce::jmax (0, stream.getStatusCode());
    reply.answered = connected && ! stream.isError() && ! isCancelled();
    if (reply.answered)
    {
        reply.totalLength = stream.getTotalLength();
        char buffer[16384];
        while ((juce::int64) reply.body.getSize() < request.maxBytes && ! isCancelled())
        {
            // The last read is cut to the room left, so the body never exceeds maxBytes.
            const auto room = request.maxBytes - (juce::int64) reply.body.getSize();
            const auto got = stream.read (buffer, (int) juce::jmin ((juce::int64) sizeof (buffer), room));
            if (got <= 0)
                break;
            reply.body.append (buffer, (size_t) got);
            if (request.progress)
                request.progress ((juce::int64) reply.body.getSize());
        }
        const auto size = (juce::int64) reply.body.getSize();
        const bool ended = reply.totalLength >= 0 ? reply.totalLength == size : stream.isExhausted();
        reply.complete = ended && ! stream.isError() && ! isCancelled();
    }

    const juce::ScopedLock sl (lock);
    // Cleared before the local stream is destroyed, or cancel could call into a dead object.
    current = nullptr;
    return reply;
}

void HttpFetch::cancel()
{
    const juce::ScopedLock sl (lock);
    cancelled = true;
    if (current != nullptr)
        current->cancel();
}

bool HttpFetch::isCancelled() const
{
    const juce::ScopedLock sl (lock);
    return cancelled;
}
