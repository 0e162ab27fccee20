/*
 * Keeps the list of tickets as JSON objects in the settings and brings it up to date from the
 * service's replies. Loading leaves malformed entries out. statusRequestBody() builds the question
 * and notes which pairs it holds whole, and mergeStatusReply() needs that same list to tell a
 * ticket the service has forgotten from one it was not asked about. The merge works in memory, so
 * saveTickets() has to follow for it to last.
 */
#include "services/Tickets.h"

#include "foundation/JsonGuard.h"
#include "services/ServiceEndpoints.h"

namespace ProblemReport
{
namespace
{
constexpr int longestStatusBody = 1500;
constexpr int longestMergedText = 4000;

const juce::String codeCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-");
const juce::String keyCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-");

juce::String textOf (const juce::var& object, const char* key)
{
    return object.getProperty (key, {}).toString();
}

// The reply's last entry for the code, or void.
juce::var lastEntryFor (const juce::var& reply, const juce::String& code)
{
    // Later matches overwrite earlier ones, so with two entries for one code the second counts. A
    // reply that is not an array yields void.
    juce::var found;
    if (auto* entries = reply.getArray())
        for (auto& entry : *entries)
            if (entry.isObject() && entry.getProperty ("code", {}).toString() == code)
                found = entry;
    return found;
}
} // namespace

bool isTicketCode (const juce::String& code)
{
    // For "LS-7F3" this is "7F3"; a text of three characters or fewer leaves it empty, which the
    // length test below turns down.
    const auto rest = code.substring (3);
    return code.startsWith ("LS-") && rest.length() >= 1 && rest.length() <= 29 && rest.containsOnly (codeCharacters);
}

bool isTicketKey (const juce::String& key)
{
    return key.length() == 32 && key.containsOnly (keyCharacters);
}

bool isOpenTicket (const juce::var& ticket)
{
    const auto status = textOf (ticket, "status");
    return status != "closed" && ! (status == "done" && (bool) ticket.getProperty ("seen", false));
}

juce::String ticketPair (const juce::var& ticket)
{
    return textOf (ticket, "code") + "." + textOf (ticket, "key");
}

juce::Array<juce::var> loadTickets (juce::PropertySet& settings)
{
    juce::Array<juce::var> tickets;
    const auto stored = parseJsonSafely (settings.getValue ("centralTickets", "[]"));
    if (auto* entries = stored.getArray())
        for (auto& entry : *entries)
            if (entry.isObject() && isTicketCode (textOf (entry, "code")) && isTicketKey (textOf (entry, "key")))
                tickets.add (entry);
    return tickets;
}

void saveTickets (PrivatePropertiesFile& settings, const juce::Array<juce::var>& tickets)
{
    settings.setValue ("centralTickets", juce::JSON::toString (juce::var (tickets), true));
    settings.saveIfNeeded();
}

juce::String followUrl (const juce::var& ticket)
{
    return ServiceEndpoints::centralBase() + "/follow.html#" + ticketPair (ticket);
}

juce::Array<juce::var> ticketsWithNews (const juce::Array<juce::var>& tickets)
{
    juce::Array<juce::var> news;
    for (auto& ticket : tickets)
        if ((bool) ticket.getProperty ("news", false))
            news.add (ticket);
    return news;
}

juce::var ticketsForPage (const juce::Array<juce::var>& tickets)
{
    juce::Array<juce::var> page;
    for (auto& ticket : tickets)
    {
        // A fresh object filled from a fixed list of keys, so the ticket's private key stays out
        // of it. A property the ticket lacks becomes void.
        auto* shown = new juce::DynamicObject();
        for (const auto* key : { "code", "kind", "status", "reply", "fixedIn", "sent" })
            shown->setProperty (key, ticket.getProperty (key, {}));
        page.add (juce::var (shown));
    }
    return page;
}

int mergeStatusReply (juce::Array<juce::var>& tickets, const juce::var& reply, const juce::StringArray& asked)
{
    juce::Array<juce::var> kept;
    int changed = 0;
    for (auto& ticket : tickets)
    {
        const auto match = lastEntryFor (reply, textOf (ticket, "code"));
        if (! match.isObject())
        {
            // Dropped only when the service was asked about it and no longer knows it.
            if (! asked.contains (ticketPair (ticket)))
                kept.add (ticket);
            continue;
        }

        // As text, as stored: a service leaving out an empty reply is no news.
        bool same = true;
        for (const auto* key : { "status", "reply", "fixedIn" })
            same = same && textOf (match, key) == textOf (ticket, key);

        if (! same)
        {
            // The var refers to a shared object, so the copy put into kept below carries these
            // changes. Each ticket must be an object here, as loadTickets() ensures.
            auto* object = ticket.getDynamicObject();
            for (const auto* key : { "status", "reply", "fixedIn" })
                object->setProperty (key, textOf (match, key).substring (0, longestMergedText));
            // Makes a ticket that is "done" count as open in isOpenTicket() until it is marked
            // seen.
            object->setProperty ("seen", false);
            object->setProperty ("news", true);
            ++changed;
        }
        kept.add (ticket);
    }
    tickets.swapWith (kept);
    return changed;
}

juce::String statusRequestBody (const juce::Array<juce::var>& tickets, juce::StringArray& pairsAsked)
{
    pairsAsked.clear();
    juce::StringArray pairs;
    for (auto& ticket : tickets)
        if (isOpenTicket (ticket))
            pairs.add (ticketPair (ticket));

    const auto body = pairs.joinIntoString (",").substring (0, longestStatusBody);
    int end = 0;
    for (auto& pair : pairs)
    {
        // end is where this pair stops in the uncut text. With pairs of 43 characters the 34th
        // stops at 1495 and fits; the 35th would stop at 1539, past 1500, so it goes out cut short
        // and is not noted as asked, and the merge keeps its ticket if the reply omits it.
        end += pair.length();
        if (end > body.length())
            break;
        pairsAsked.add (pair);
        ++end; // the ","
    }
    return body;
}
} // namespace ProblemReport
