/*
 * Posts a sound's data and recipe to the central service on a worker thread and later swaps the
 * long link in a text for the short one. The constructor starts the thread, exchange() stores an
 * accepted code under the lock and then signals, and applyTo() waits for that signal before it
 * reads the code. Without an accepted code the text keeps its long link.
 */
#include "services/SoundLink.h"

#include "foundation/FileLog.h"
#include "foundation/JsonGuard.h"
#include "presets/CompactJson.h"
#include "services/CentralRequest.h"
#include "services/ServiceEndpoints.h"

namespace ProblemReport::Central
{
namespace
{
juce::String soundUrl()
{
    const auto base = ServiceEndpoints::centralBase();
    return base.isEmpty() ? juce::String() : base + "/api/v1/sound";
}
} // namespace

SoundLink::SoundLink (juce::String soundData, juce::String linkRecipe, juce::String longText, juce::String prefix,
                      int waitMs)
    : ServiceThread ("Orvo sound link"),
      data (std::move (soundData)),
      recipe (std::move (linkRecipe)),
      longLink (std::move (longText)),
      shortPrefix (std::move (prefix)),
      url (soundUrl()),
      applyWaitMs (waitMs)
{
    // Comes last, since the thread reads the members set above as soon as it runs.
    startThread();
}

SoundLink::~SoundLink()
{
    finish (15000);
}

bool SoundLink::isValidCode (const juce::String& candidate)
{
    // The length is checked as well because containsOnly() also accepts shorter and empty text:
    // "2345ABCD" passes, "2345ABC" does not.
    return candidate.length() == codeLength && candidate.containsOnly (codeAlphabet);
}

void SoundLink::exchange()
{
    int status = 0;
    juce::String accepted;
    if (url.isNotEmpty())
    {
        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty ("data", data);
        object->setProperty ("recipe", recipe);
        juce::MemoryOutputStream body;
        writeCompactJson (body, juce::var (object.release()));

        HttpFetch::Request exchange;
        exchange.url = juce::URL (url).withPOSTData (body.getMemoryBlock());
        exchange.post = true;
        exchange.headers = "Accept: application/json\r\nContent-Type: application/json";
        exchange.connectionTimeoutMs = 8000;
        exchange.maxBytes = 4 * (juce::int64) replyCharacterLimit;

        const auto got = fetch.fetch (exchange);
        status = got.status;
        if (got.answered)
        {
            const auto reply = parseJsonSafely (replyText (got.body, replyCharacterLimit));
            const auto candidate = reply.getProperty ("code", {}).toString();
            if (status == 200 && isValidCode (candidate))
                accepted = candidate;
        }
    }

    {
        const juce::ScopedLock sl (lock);
        code = accepted;
    }
    FileLog::shared().write ("moment", accepted.isNotEmpty() ? juce::String ("sound link: short")
                                                              : "sound link: long (Central " + juce::String (status) + ")");
    // Signalled with no address configured too, so applyTo() does not sit out its wait for a
    // request that was not made. The event stays signalled for later calls.
    done.signal();
}

juce::String SoundLink::applyTo (const juce::String& text)
{
    done.wait (applyWaitMs);
    const juce::ScopedLock sl (lock);
    if (code.isEmpty() || longLink.isEmpty())
        return text;
    return text.replace (longLink, shortPrefix + code);
}
} // namespace ProblemReport::Central
