#pragma once

#include "foundation/PrivatePropertiesFile.h"

// The user's tickets at the central service: each accepted feedback's code
// and private key, kept in "centralTickets" of the interface settings, with
// the status, reply and fix version the service last reported. The key
// goes only to the service: never to the page, the log or a package.
// Message thread.
namespace ProblemReport
{
// "LS-" and 1 to 29 of A-Z, a-z, 0-9 and "-": a code that can stand in a
// link and a request body as it is.
bool isTicketCode (const juce::String& code);
// 32 of A-Z, a-z, 0-9, "_" and "-".
bool isTicketKey (const juce::String& key);

// Not "closed", and not both "done" and seen.
bool isOpenTicket (const juce::var& ticket);

// code + "." + key, as the service is asked about it.
juce::String ticketPair (const juce::var& ticket);

// The stored tickets with a well-formed code and key, in stored order.
juce::Array<juce::var> loadTickets (juce::PropertySet& settings);
// Stores them as one-line JSON and writes the file at once.
void saveTickets (PrivatePropertiesFile& settings, const juce::Array<juce::var>& tickets);

// The central base + "/follow.html#" + code + "." + key.
juce::String followUrl (const juce::var& ticket);

juce::Array<juce::var> ticketsWithNews (const juce::Array<juce::var>& tickets);

// "code", "kind", "status", "reply", "fixedIn" and "sent" of each ticket.
juce::var ticketsForPage (const juce::Array<juce::var>& tickets);

// Merges a status reply (a JSON array) into the stored tickets. asked holds
// the code + "." + key pairs that went whole into the request's body: a
// ticket asked about that the reply leaves out is dropped, every other one
// is kept. A ticket whose status, reply or fix version differ (as text) from
// the reply's last entry of its code takes them and becomes news. Returns
// the number of tickets that changed.
int mergeStatusReply (juce::Array<juce::var>& tickets, const juce::var& reply, const juce::StringArray& asked);

// The body of a status request: the pairs of the open tickets, joined by
// "," and cut to 1500 characters; pairsAsked gets the pairs that fit whole.
juce::String statusRequestBody (const juce::Array<juce::var>& tickets, juce::StringArray& pairsAsked);
} // namespace ProblemReport
