/*
 * Downloads language packs on a background thread and hands over only those that pass the checks.
 * For each id the hosts are tried in order: the manifest first, then the pack whose size and
 * digest it lists, until one host delivers a valid pack. The outcomes are collected and posted to
 * the message thread in one go, while progress is shared with the owner through an atomic.
 */
#include "services/LangPacks.h"

#include "foundation/Utf8Text.h"

#include <juce_events/juce_events.h>

namespace
{
constexpr int connectionTimeoutMs = 8000;
// Received bytes alone never show as finished, since the pack still has to be checked and
// installed.
constexpr float mostProgress = 0.99f;
} // namespace

LangPacks::Request::Request (juce::StringArray idsToFetch, juce::StringArray baseAddresses, juce::String programVersion,
                             juce::String key, std::atomic<float>* progressOut, Results whenDone)
    : ServiceThread ("Orvo language"),
      ids (std::move (idsToFetch)),
      bases (std::move (baseAddresses)),
      version (std::move (programVersion)),
      modulusHex (std::move (key)),
      progress (progressOut),
      results (std::move (whenDone))
{
}

LangPacks::Request::~Request()
{
    // Done here and not left to the base class: exchange() uses this class's members, which are
    // already gone when the base destructor runs.
    finish (4000);
}

void LangPacks::Request::exchange()
{
    std::vector<Got> got;
    for (const auto& id : ids)
    {
        auto one = fetchOne (id);
        if (threadShouldExit())
            return;
        got.push_back (std::move (one));
    }

    // The callback holds copies and no pointer to this request, so it can still run after the
    // request is deleted.
    juce::MessageManager::callAsync ([whenDone = results, got = std::move (got)] { whenDone (got); });
}

LangPacks::Request::Got LangPacks::Request::fetchOne (const juce::String& id)
{
    // "offline" stands until some host answers with something usable enough to judge; a failed
    // download leaves the outcome as it was.
    Got got { id, "offline", {}, {} };
    progress->store (0.0f);

    for (auto base : bases)
    {
        if (! base.endsWithChar ('/'))
            base << '/';
        const auto folder = base + version;

        juce::MemoryBlock manifestBytes;
        if (! download (folder + "/manifest.json", manifestLimit, 0, manifestBytes))
            continue;

        const auto manifestText = decodeUtf8Strictly (manifestBytes.getData(), manifestBytes.getSize());
        const auto document = manifestText ? parseManifest (*manifestText, modulusHex, exponentHex) : juce::var();
        // A correctly signed manifest of another version is refused too, so a host cannot serve an
        // older or newer one from this version's folder.
        if (document.isVoid() || document.getProperty ("version", {}).toString() != version)
        {
            got.outcome = "bad";
            continue;
        }

        const auto entry = findPackEntry (document, id);
        if (entry.isVoid())
        {
            // "bad" outranks "missing": if the first host serves a broken manifest and the second
            // a valid one without this id, the outcome stays "bad".
            if (got.outcome != "bad")
                got.outcome = "missing";
            continue;
        }

        const auto size = byteCount (entry.getProperty ("bytes", {}));
        juce::MemoryBlock pack;
        // The listed size serves as limit and as progress total. A longer body arrives as size + 1
        // bytes and then fails the size check in readPack().
        if (! download (folder + "/" + id + ".pack", size, size, pack))
            continue;

        if (readPack (pack, document, id).isVoid())
        {
            got.outcome = "bad";
            continue;
        }

        return { id, "ok", *manifestText, std::move (pack) };
    }
    return got;
}

bool LangPacks::Request::download (const juce::String& url, juce::int64 limit, juce::int64 expected,
                                   juce::MemoryBlock& bytes)
{
    if (threadShouldExit())
        return false;

    HttpFetch::Request get;
    get.url = juce::URL (url);
    get.connectionTimeoutMs = connectionTimeoutMs;
    // One byte more than allowed tells a body that is too long.
    get.maxBytes = limit + 1;
    // The manifest passes 0 here and reports no progress, which also avoids dividing by zero. For
    // a pack, 1,000,000 of 4,000,000 bytes gives 0.25; the cap also covers the one extra byte.
    if (expected > 0)
        get.progress = [this, expected] (juce::int64 received)
        { progress->store (juce::jmin ((float) ((double) received / (double) expected), mostProgress)); };

    auto reply = fetch.fetch (get);
    const auto size = (juce::int64) reply.body.getSize();
    if (threadShouldExit() || ! reply.answered || reply.status != 200)
        return false;
    // A body that runs past the limit did arrive: it goes on to fail its
    // checks (the manifest's size, the pack's "bytes"), so the host counts as
    // serving a bad file rather than as unreachable. One that ended short of
    // what it announced is a failed download.
    if (size <= limit && (size < 1 || ! reply.complete))
        return false;
    bytes = std::move (reply.body);
    return true;
}
