// Ticket status: the request for the open tickets, and news from its reply.

#include "editor/LodestarEditor.h"

#include "foundation/FileLog.h"
#include "services/Tickets.h"

namespace
{
// Asks for the status of the stored tickets and passes what changed to the page. checkCentralNews
// builds the request and starts its thread; the reply comes back through handleCentralStatus,
// which merges it into the stored list. Forced and automatic checks have separate waiting times,
// but either kind of request renews both.
constexpr juce::uint32 forcedCheckGapMs = 60000;
constexpr juce::int64 automaticCheckGapMs = 6 * 60 * 60 * 1000;
} // namespace

void LodestarEditor::checkCentralNews (bool force)
{
    if (! force)
        automaticCheckDone = true;

    juce::StringArray asked;
    const auto body = ProblemReport::statusRequestBody (ProblemReport::loadTickets (settings->file), asked);
    if (body.isEmpty())
        return;

    if (force)
    {
        // 0 means no request yet, so the first forced check never waits.
        if (lastStatusRequestAt != 0 && now() - lastStatusRequestAt < forcedCheckGapMs)
            return;
    }
    // Signed: a stored time in the future also waits.
    else if (seams.wallClock() - settings->file.getValue ("centralChecked", "0").getLargeIntValue() < automaticCheckGapMs)
    {
        return;
    }

    // One request at a time: a running one is left to finish.
    if (statusRequest != nullptr && statusRequest->isThreadRunning())
        return;

    // At least 1, because 0 is kept for "none sent".
    lastStatusRequestAt = std::max<juce::uint32> (1, now());
    settings->file.setValue ("centralChecked", juce::String (seams.wallClock()));

    const auto* utf8 = body.toRawUTF8();
    statusRequest.reset();
    statusRequest = std::make_unique<ProblemReport::Central::Request> (
        "/api/v1/status", juce::MemoryBlock (utf8, std::strlen (utf8)),
        [editor = juce::Component::SafePointer<LodestarEditor> (this), asked] (int status, juce::var reply) {
            if (editor != nullptr)
                editor->handleCentralStatus (status, reply, asked);
        },
        "application/zip");
    statusRequest->startThread();
}

void LodestarEditor::handleCentralStatus (int status, const juce::var& reply, const juce::StringArray& asked)
{
    if (status != 200 || ! reply.isArray())
        return;

    // Loaded afresh, since the stored list may have changed while the request ran; asked tells the
    // merge which tickets the reply covers.
    auto tickets = ProblemReport::loadTickets (settings->file);
    const int changed = ProblemReport::mergeStatusReply (tickets, reply, asked);
    ProblemReport::saveTickets (settings->file, tickets);

    if (changed == 0)
        return;

    emit ("centralTickets", ProblemReport::ticketsForPage (tickets));
    FileLog::shared().write ("app", "news from Central about " + juce::String (changed) + " message(s)");
    news = ProblemReport::ticketsWithNews (tickets);
    emit ("centralNews", ProblemReport::ticketsForPage (news));
}
