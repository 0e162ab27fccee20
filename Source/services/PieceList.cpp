/*
 * Keeps a local copy of the published list of pieces and renews it from the network. want() starts
 * a background request at most once a day; the request tries each address until one gives a valid
 * list and posts the text back to the message thread, where storeFetched() writes it if it differs
 * from the cached copy. The same isValid() guards the download, the storing and the loading, so a
 * rule changed there applies to all three.
 */
#include "services/PieceList.h"

#include "foundation/JsonGuard.h"
#include "foundation/UiSettings.h"
#include "foundation/Utf8Text.h"
#include "presets/TextFile.h"
#include "services/DailyMarker.h"
#include "services/ServiceEndpoints.h"

#include <juce_events/juce_events.h>

namespace
{
constexpr int connectionTimeoutMs = 8000;

// The text of bytes that are well-formed UTF-8, else "".
juce::String utf8Text (const juce::MemoryBlock& bytes)
{
    return decodeUtf8Strictly (bytes.getData(), bytes.getSize()).value_or (juce::String());
}

bool isText (const juce::var& entry, const char* key)
{
    return entry.getProperty (key, {}).isString();
}
} // namespace

PieceList::Config PieceList::programConfig()
{
    // The function itself is passed, not its result, so each fetch reads the settings as they are
    // then.
    return { &PieceList::addresses, cacheFolder() };
}

PieceList::PieceList (Config c) : config (std::move (c)) {}

PieceList::~PieceList()
{
    // The thread is ended first, as it may still post a result while it finishes. Clearing the
    // reference then makes that queued result find no owner.
    request.reset();
    masterReference.clear();
}

void PieceList::want (std::function<void()> done)
{
    // A call made during a running fetch is dropped together with its done; the earlier call's
    // done still stands.
    if (request != nullptr && request->isThreadRunning())
        return;

    const auto marker = config.folder.getChildFile ("tried");
    if (DailyMarker::isFresh (marker))
        return;
    // Written before the fetch, so a failed one is not tried again today.
    DailyMarker::write (marker);

    request.reset();
    juce::WeakReference<PieceList> weak (this);
    // The callback arrives on the message thread, where this object is also deleted, so it cannot
    // vanish between the weak lookup and the store. done is skipped when the list is unchanged,
    // invalid or could not be written.
    request = std::make_unique<Request> (config.addresses(), [weak, done = std::move (done)] (juce::String text) {
        if (auto* self = weak.get())
            if (self->storeFetched (text) && done)
                done();
    });
    request->startThread();
}

juce::String PieceList::loadCached() const
{
    const auto file = cacheFile();
    juce::MemoryBlock bytes;
    // The size is tested before loading, so an oversized file is never read into memory.
    if (! file.existsAsFile() || file.getSize() > sizeLimit || ! file.loadFileAsData (bytes))
        return {};
    auto text = utf8Text (bytes);
    // Checked again on every load, because the file may have been changed or damaged since it was
    // written.
    return isValid (text) ? text : juce::String();
}

bool PieceList::isValid (const juce::String& text)
{
    if (text.isEmpty() || (juce::int64) text.getNumBytesAsUTF8() > sizeLimit)
        return false;

    const auto document = parseJsonSafely (text);
    const auto version = document.getProperty ("version", {});
    const auto* pieces = document.getProperty ("pieces", {}).getArray();
    // The lookups above give void or null for anything that is no object, so this one test covers
    // every wrong shape. The null test on pieces must precede its size tests. 1 and 200 entries
    // pass, 0 and 201 do not.
    if (document.getDynamicObject() == nullptr || ! (version.isInt() || version.isInt64() || version.isDouble())
        || (juce::int64) (double) version != 1 || pieces == nullptr || pieces->isEmpty() || pieces->size() > maxEntries)
        return false;

    for (const auto& entry : *pieces)
        if (entry.getDynamicObject() == nullptr || entry.isArray() || ! isText (entry, "id") || ! isText (entry, "title"))
            return false;
    return true;
}

bool PieceList::storeFetched (const juce::String& text)
{
    // Compared and checked as it will be stored (CR LF line ends), so that a
    // list fetched again unchanged is seen as the same, and what is stored
    // also loads again.
    const auto stored = textFileBytes (text);
    const auto storedText = utf8Text (stored);
    // Both forms are checked because the CR LF line ends add bytes: a list of 524,280 bytes with
    // 20 bare line feeds is within the limit as fetched, but is 524,300 bytes when stored.
    if (! isValid (text) || ! isValid (storedText) || storedText == loadCached())
        return false;
    return config.folder.createDirectory().wasOk() && writeDataFile (cacheFile(), stored);
}

juce::File PieceList::cacheFolder()
{
    return UiSettings::options().getDefaultFile().getParentDirectory().getChildFile ("Pieces");
}

juce::StringArray PieceList::addresses()
{
    juce::StringArray list;
    // The order matters: the request takes the first valid list, so the web host is asked only
    // when the static host gives none.
    for (const auto& host : { ServiceEndpoints::staticHost(), ServiceEndpoints::webHost() })
        if (host.isNotEmpty())
            list.add (host + path);
    return list;
}

//==============================================================================
PieceList::Request::Request (juce::StringArray addressesToTry, Result whenDone)
    : ServiceThread ("Orvo pieces"), addresses (std::move (addressesToTry)), result (std::move (whenDone))
{
}

PieceList::Request::~Request()
{
    finish (4000);
}

void PieceList::Request::exchange()
{
    juce::String kept;
    for (const auto& address : addresses)
    {
        if (threadShouldExit())
            return;

        HttpFetch::Request get;
        get.url = juce::URL (address);
        get.headers = "Accept: application/json";
        get.connectionTimeoutMs = connectionTimeoutMs;
        // One byte past the limit is enough to know a body is too long.
        get.maxBytes = sizeLimit + 1;
        const auto reply = fetch.fetch (get);

        if (threadShouldExit())
            return;
        // Any failure, bad status, cut-off body or malformed UTF-8 becomes "", which isValid()
        // refuses, and the loop moves on to the next address.
        const auto text = reply.answered && reply.status == 200 && reply.complete ? utf8Text (reply.body) : juce::String();
        if (isValid (text))
        {
            kept = text;
            break;
        }
    }

    // Posted even when no address gave a list; storeFetched() refuses the empty text, so nothing
    // is overwritten.
    juce::MessageManager::callAsync ([whenDone = result, kept] { whenDone (kept); });
}
