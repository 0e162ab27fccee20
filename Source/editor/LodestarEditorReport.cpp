// The report function: the feedback draft, attachments, preview, sending,
// the offline fallback, and the ticket words.

#include "editor/LodestarEditor.h"

#include "foundation/FileLog.h"
#include "foundation/FilePrefix.h"
#include "platform/OutsideOpener.h"
#include "platform/StartFolder.h"
#include "processor/LodestarProcessor.h"
#include "services/ServiceEndpoints.h"
#include "services/Tickets.h"

namespace
{
// Handles the page's report words, from previewing feedback to following up its tickets. The words
// share one answer object, and most branches fill it and fall through to a single completion at
// the end of reportFunction. "attach" and "send" return early instead, because a file chooser or a
// network reply completes them later. A send packs the draft and the held attachments first, so
// the same bytes serve the service and, if that fails, the offline zip with its mail draft. An
// accepted report becomes a stored ticket, which the ticket and news words read back from the
// settings file.
constexpr size_t maxAttachments = 6;
// The limit for one file is 15,728,640 bytes and for all together 20,971,520, so two files that
// each pass alone can still be too big together.
constexpr size_t largestAttachment = 15 * 1024 * 1024;
constexpr size_t largestTotal = 20 * 1024 * 1024;
constexpr int storedTicketLimit = 200;
constexpr int pendingTextLength = 1500;
constexpr int mailTextLength = 1200;
// What the outside opener takes (Platform::openOutside).
constexpr size_t longestLink = 8192;

// The var takes ownership of the new object before any property is set. Copies of the var share
// that object, so an answer captured by a callback is the one its caller filled.
juce::var newAnswer()
{
    auto* answer = new juce::DynamicObject();
    juce::var holder (answer);
    answer->setProperty ("crash", ! FileLog::shared().crashFiles().isEmpty());
    answer->setProperty ("mobile", false);
    return holder;
}

// Reads the page's draft from the second argument, and gives a default draft when there is none.
// Fields the page leaves out take the defaults here: the preset and the log go along, sharing
// stays off. The text is cut to 5000 characters and the mail address to 120.
ProblemReport::Feedback draftFrom (const juce::Array<juce::var>& args)
{
    ProblemReport::Feedback draft;
    if (args.size() < 2)
        return draft;
    const auto& d = args.getReference (1);
    draft.kind = d.getProperty ("kind", "problem").toString();
    draft.text = d.getProperty ("text", {}).toString().substring (0, 5000);
    draft.preset = (bool) d.getProperty ("preset", true);
    draft.log = (bool) d.getProperty ("log", true);
    draft.share = (bool) d.getProperty ("share", false);
    draft.email = d.getProperty ("email", {}).toString().substring (0, 120);
    draft.page = d.getProperty ("page", {});
    return draft;
}

// A chosen item's name for the page: a local file's own name, else the last
// part of the address.
juce::String chosenName (const juce::URL& url)
{
    if (url.isLocalFile())
        return url.getLocalFile().getFileName();
    return juce::URL::removeEscapeChars (url.toString (false).fromLastOccurrenceOf ("/", false, false));
}

// Both texts are escaped as parameter values, so an "&" or a line break typed by the user stays
// inside its field and does not start another one.
juce::String mailLink (const juce::String& subject, const juce::String& body)
{
    return "mailto:" + ServiceEndpoints::feedbackMail() + "?subject=" + juce::URL::addEscapeChars (subject, true)
           + "&body=" + juce::URL::addEscapeChars (body, true);
}

// Numbers from the page may arrive as doubles, so 2.0 counts as whole while 2.5 does not. Strings
// and booleans are refused, not converted.
bool isWholeNumber (const juce::var& value)
{
    return value.isInt() || value.isInt64() || (value.isDouble() && std::floor ((double) value) == (double) value);
}

// Gives an empty string when no web host is set. For "de" and "terms.html" the result is the host
// followed by "/de/terms.html"; for "en" the language part is missing.
juce::String siteAddress (const juce::String& lang, const juce::String& page)
{
    const auto root = ServiceEndpoints::webHost();
    return root.isEmpty() ? juce::String() : root + "/" + LodestarEditor::languagePathPrefix (lang) + page;
}
} // namespace

// Turns "de" into "de/" and "pt-BR" into "pt-BR/". English has no folder of its own, and anything
// that is not a plain language tag also gets no prefix, so the page's text cannot bring slashes or
// dots into the address.
juce::String LodestarEditor::languagePathPrefix (const juce::String& lang)
{
    const bool usable = lang.length() >= 2 && lang.length() <= 12 && lang != "en"
                        && lang.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-")
                        && ! lang.startsWithChar ('-') && ! lang.endsWithChar ('-');
    return usable ? lang + "/" : juce::String();
}

// Completion must run once for each call: either at the end, or later through the callback of a
// branch that returns early. An unknown word, or one missing its argument, still answers with the
// "crash" and "mobile" flags.
void LodestarEditor::reportFunction (const juce::Array<juce::var>& args, Completion completion)
{
    const auto action = args.isEmpty() ? juce::String() : args[0].toString();
    auto answerHolder = newAnswer();
    // This reference stays valid only as long as some var holds the object, which is why the
    // callbacks below capture answerHolder and not the reference.
    auto& answer = *answerHolder.getDynamicObject();
    auto& log = FileLog::shared();
    const bool hasArgument = args.size() > 1;

    if (action == "pending" && (bool) answer.getProperty ("crash"))
    {
        // A UTF-8 character takes up to four bytes, so 6000 bytes are enough for 1500 characters
        // however the text is written, and a huge crash file is never read whole.
        if (const auto newest = log.crashFiles().getFirst(); newest != juce::File())
            answer.setProperty ("text", readFilePrefixText (newest, 4 * pendingTextLength).substring (0, pendingTextLength));
    }
    else if (action == "known")
    {
        // Indexing the array past its end gives a void var, so a call without an argument simply
        // has no language and opens the page without a prefix.
        Platform::openOutside (siteAddress (args[1].getProperty ("lang", {}).toString(), "support.html#known"));
    }
    else if (action == "site" && hasArgument)
    {
        // Only these two names become part of an address; any other document name opens nothing.
        const auto doc = args[1].getProperty ("doc", {}).toString();
        if (doc == "privacy" || doc == "terms")
            Platform::openOutside (siteAddress (args[1].getProperty ("lang", {}).toString(), doc + ".html"));
    }
    else if (action == "dismiss")
    {
        log.markCrashFilesSeen();
        // The flag was read before the files were marked as seen, so it has to be set again here.
        answer.setProperty ("crash", false);
    }
    else if (action == "attach")
    {
        // A full list is answered at once, without opening a chooser whose files would all be
        // refused.
        if (attachments.size() >= maxAttachments)
        {
            answer.setProperty ("files", attachmentList());
            answer.setProperty ("error", "many");
        }
        else
        {
            // The chooser is a member because it has to outlive this function while its dialog is
            // open.
            attachmentChooser = std::make_unique<juce::FileChooser> (
                chooserTitle ("addFile", "Orvo: add a screenshot or file"),
                startFolder (juce::File::userPicturesDirectory), "*");
            const int flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::canSelectMultipleItems;
            launchChooser (*attachmentChooser, flags, [this, completion, answerHolder] (const ChooserResult& chosen) {
                attachChosenFiles (chosen, completion, answerHolder);
            });
            return;
        }
    }
    else if (action == "files")
    {
        answer.setProperty ("files", attachmentList());
    }
    else if (action == "detach" && hasArgument)
    {
        // With three attachments, index 2 removes the last one, while 3, -1 and 1.5 change
        // nothing. Later items move down by one after a removal, so the page gets the new list in
        // any case.
        if (const auto& index = args.getReference (1); isWholeNumber (index))
            if (const auto i = (juce::int64) index; i >= 0 && i < (juce::int64) attachments.size())
                attachments.erase (attachments.begin() + (std::ptrdiff_t) i);
        answer.setProperty ("files", attachmentList());
    }
    else if (action == "preview")
    {
        auto draft = draftFrom (args);
        draft.device = audioDeviceDescription (true);
        // The draft only points at the editor's attachments and holds no copy, so it must not be
        // used after the editor is gone.
        draft.attachments = &attachments;
        answer.setProperty ("text", ProblemReport::reportText (processor, draft));
        answer.setProperty ("log", log.recentLines (40).joinIntoString ("\n"));
        answer.setProperty ("crashText",
                            ProblemReport::isProblem (draft.kind) ? log.crashText().substring (0, 4000) : juce::String());
    }
    else if (action == "send")
    {
        auto draft = draftFrom (args);
        draft.device = audioDeviceDescription (true);
        draft.attachments = &attachments;

        auto send = std::make_shared<PendingSend>();
        // The package is built now, while the crash files are still unmarked, and kept with the
        // send. Attachments added or removed while the request runs do not change what is sent or
        // saved.
        send->package = ProblemReport::buildPackage (processor, draft);
        if (ProblemReport::isProblem (draft.kind))
        {
            log.markCrashFilesSeen();
            answer.setProperty ("crash", false);
        }
        // From here the completion belongs to the pending send, so this branch must return before
        // the shared completion call at the end.
        send->completion = std::move (completion);
        send->answer = answerHolder;
        send->draft = draft;

        // The send it replaces answers as it stands; its result no longer reaches the page.
        if (auto earlier = std::exchange (pendingSend, send); earlier != nullptr && ! earlier->answered)
        {
            earlier->answered = true;
            earlier->completion (earlier->answer);
        }

        // The earlier request is let go before the next one is made; a plain assignment would
        // build the new one first.
        feedbackRequest.reset();
        feedbackRequest = ProblemReport::Central::sendFeedback (
            send->package, [editor = juce::Component::SafePointer<LodestarEditor> (this), send] (int status, juce::var reply) {
                if (editor != nullptr)
                    editor->handleFeedbackSent (status, reply, *send);
            });
        feedbackRequest->startThread();
        return;
    }
    else if (action == "tickets")
    {
        answer.setProperty ("tickets", ProblemReport::ticketsForPage (ProblemReport::loadTickets (settings->file)));
    }
    else if (action == "refresh")
    {
        checkCentralNews (true);
    }
    else if (action == "follow" && hasArgument)
    {
        // The code is looked up among the stored tickets and the address is made from the match,
        // so a code that is not stored here opens nothing.
        const auto code = args[1].toString();
        if (ServiceEndpoints::centralBase().isNotEmpty())
            for (auto& ticket : ProblemReport::loadTickets (settings->file))
                if (ticket.getProperty ("code", {}).toString() == code)
                    Platform::openOutside (ProblemReport::followUrl (ticket));
    }
    else if (action == "news")
    {
        // A held list is answered as it is; only an empty one is filled from the stored tickets.
        if (news.isEmpty())
            news = ProblemReport::ticketsWithNews (ProblemReport::loadTickets (settings->file));
        answer.setProperty ("news", ProblemReport::ticketsForPage (news));
    }
    else if (action == "newsSeen")
    {
        juce::StringArray codes;
        for (auto& ticket : news)
            codes.add (ticket.getProperty ("code", {}).toString());

        // The stored list is loaded again and matched by code, not replaced by the held one. The
        // held list has only tickets with news, so saving it would drop all the others.
        auto stored = ProblemReport::loadTickets (settings->file);
        for (auto& ticket : stored)
            if (codes.contains (ticket.getProperty ("code", {}).toString()))
            {
                ticket.getDynamicObject()->setProperty ("seen", true);
                ticket.getDynamicObject()->removeProperty ("news");
            }
        ProblemReport::saveTickets (settings->file, stored);
        news.clear();
    }

    completion (answerHolder);
}

// The order is that of the attachments themselves, because "detach" takes a position in this list.
// An item without a thumbnail has no "thumb" property at all.
juce::var LodestarEditor::attachmentList() const
{
    juce::Array<juce::var> list;
    for (auto& attachment : attachments)
    {
        auto* item = new juce::DynamicObject();
        item->setProperty ("name", attachment.name);
        item->setProperty ("size", (juce::int64) attachment.data.getSize());
        item->setProperty ("kind", ProblemReport::attachmentKind (attachment.type));
        item->setProperty ("ext", attachment.type);
        if (attachment.thumb.isNotEmpty())
            item->setProperty ("thumb", attachment.thumb);
        list.add (juce::var (item));
    }
    return list;
}

// Returns an empty string when the file was added, otherwise the page's word for the refusal:
// "many", "read", "big" or "type". Nothing is added before the last check has passed, so a refusal
// leaves the list as it was.
juce::String LodestarEditor::addAttachment (const juce::URL& url)
{
    if (attachments.size() >= maxAttachments)
        return "many";

    // Only local files: another address would be fetched here, on the
    // message thread, with no limit on the wait.
    if (! url.isLocalFile())
        return "read";

    const auto file = url.getLocalFile();
    ProblemReport::Attachment attachment;
    // Reading one byte past the limit is enough to tell a file that is too big from one of exactly
    // the largest size, without loading the rest of it. An empty file ends as "read", like one
    // that cannot be opened.
    attachment.data = readFilePrefix (file, largestAttachment + 1);
    if (attachment.data.isEmpty())
        return "read";

    // Files of 12 MB and 9 MB each pass the single limit, but together they make 21 MB, so the
    // second is refused as "big".
    size_t total = attachment.data.getSize();
    for (auto& earlier : attachments)
        total += earlier.data.getSize();
    if (attachment.data.getSize() > largestAttachment || total > largestTotal)
        return "big";

    const auto name = file.getFileName();
    // The type comes from the bytes as well as the name, and an empty type means the file is not
    // accepted.
    attachment.type = ProblemReport::attachmentType (attachment.data, name);
    if (attachment.type.isEmpty())
        return "type";

    attachment.thumb = ProblemReport::thumbnailFor (attachment.type, attachment.data);
    attachment.name = name.substring (0, 120);
    if (attachment.name.isEmpty())
        attachment.name = "file." + attachment.type;

    // The log gets the type and the size but not the file's name. This has to come before the move
    // below, which empties the attachment.
    FileLog::shared().write ("app", "feedback: file added (" + attachment.type + ", "
                                        + juce::File::descriptionOfSizeInBytes ((juce::int64) attachment.data.getSize())
                                        + ")");
    attachments.push_back (std::move (attachment));
    return {};
}

// Each file is tried by itself, so one refusal does not stop the rest. With five files attached
// and three good ones chosen, the first is added and the other two are reported as "many". When
// nothing was chosen the page gets the unchanged list and no errors.
void LodestarEditor::attachChosenFiles (const ChooserResult& chosen, Completion completion, juce::var answer)
{
    juce::Array<juce::var> errors;
    for (auto& url : chosen.getURLResults())
        if (const auto error = addAttachment (url); error.isNotEmpty())
        {
            auto* item = new juce::DynamicObject();
            item->setProperty ("name", chosenName (url));
            item->setProperty ("error", error);
            errors.add (juce::var (item));
        }

    answer.getDynamicObject()->setProperty ("files", attachmentList());
    answer.getDynamicObject()->setProperty ("errors", errors);
    completion (answer);
}

// Works in two steps: an accepted report is stored as a ticket in any case, then the page is
// answered unless a newer send already did that. The caller's shared pointer keeps the send alive
// throughout, even after pendingSend is reset below.
void LodestarEditor::handleFeedbackSent (int status, const juce::var& reply, PendingSend& send)
{
    const auto code = reply.getProperty ("code", {}).toString();
    const auto key = reply.getProperty ("key", {}).toString();
    // Status 200 alone is not enough. A reply without a well-formed code and key could not be
    // followed later, so it is treated as a failed send and the feedback is saved to disk.
    const bool accepted = status == 200 && ProblemReport::isTicketCode (code) && ProblemReport::isTicketKey (key);
    auto& answer = *send.answer.getDynamicObject();
    auto& log = FileLog::shared();

    if (accepted)
    {
        // With the list full the service still has the report: it is
        // answered as sent, only not followed.
        if (auto tickets = ProblemReport::loadTickets (settings->file); tickets.size() < storedTicketLimit)
        {
            auto* ticket = new juce::DynamicObject();
            ticket->setProperty ("code", code);
            ticket->setProperty ("key", key);
            // Every kind that counts as a problem is stored under the one word "problem"; other
            // kinds keep their own.
            ticket->setProperty ("kind", ProblemReport::isProblem (send.draft.kind) ? juce::String ("problem") : send.draft.kind);
            ticket->setProperty ("status", "new");
            ticket->setProperty ("sent", juce::Time::getCurrentTime().toISO8601 (true));
            tickets.add (juce::var (ticket));
            ProblemReport::saveTickets (settings->file, tickets);
        }
        log.write ("app", "feedback sent to Central (" + code + ")");
    }

    // A send replaced by a newer one has answered already: only its ticket counts.
    if (send.answered)
        return;

    if (accepted)
    {
        answer.setProperty ("ok", true);
        answer.setProperty ("central", true);
        answer.setProperty ("code", code);
    }
    else
    {
        log.write ("app", "Central not reachable (HTTP " + juce::String (status) + "), saving the feedback instead");
        answer.setProperty ("offline", true);
        saveFeedbackOffline (send.package, send.draft, answer);
    }

    // "ok" is set after a send or a successful offline save. If both failed, the attachments stay
    // so the user can try again without choosing them anew.
    if ((bool) answer.getProperty ("ok"))
        attachments.clear();

    // All state is settled before the completion runs, so a new send started from it does not find
    // this one still open and answer it twice.
    send.answered = true;
    // A newer send may have taken this place, and it must not be dropped here.
    if (pendingSend.get() == &send)
        pendingSend.reset();
    auto completion = std::move (send.completion);
    completion (send.answer);
}

// Writes the package as a zip into a "Reports" folder beside the presets folder, then opens that
// folder and a mail draft. "ok" tells the page whether the file was written; without it neither is
// opened.
void LodestarEditor::saveFeedbackOffline (const juce::MemoryBlock& package, const ProblemReport::Feedback& draft,
                                          juce::DynamicObject& answer)
{
    // The time is written with a dot because Windows does not allow a colon in file names.
    const auto name = "Orvo feedback " + juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H.%M") + ".zip";
    answer.setProperty ("central", false);

    const auto folder = processor.presets.presetsFolder().getParentDirectory().getChildFile ("Reports");
    folder.createDirectory();
    const auto file = folder.getChildFile (name);

    bool written = false;
    // An empty package counts as a failed save, and a file already under this name is removed so
    // it cannot be taken for this report.
    if (package.isEmpty())
        file.deleteFile();
    else
        written = file.replaceWithData (package.getData(), package.getSize());
    answer.setProperty ("ok", written);
    answer.setProperty ("file", file.getFullPathName());
    if (! written)
        return;

    Platform::openOutside (folder.getFullPathName());

    // The typed text is cut further where its escapes would make the link
    // longer than the opener takes (text outside ASCII triples or more).
    const auto subject = ProblemReport::subjectFor (draft.kind);
    // A mailto link cannot carry the file itself, so the note asks the user to attach it and says
    // where it is.
    const auto note = "\n\n(Please attach " + name + " from " + folder.getFullPathName() + ")";
    auto typed = draft.text.trim().substring (0, mailTextLength);
    auto link = mailLink (subject, typed + note);
    // A character of three UTF-8 bytes becomes nine once escaped: 1200 of them make 10,800 bytes,
    // 900 still make 8100 before the address and note, and 675 fit with 6075. The rounding down
    // takes a single character to none, so the loop ends even when the note alone is too long.
    while (link.getNumBytesAsUTF8() > longestLink && typed.isNotEmpty())
    {
        typed = typed.substring (0, typed.length() * 3 / 4);
        link = mailLink (subject, typed + note);
    }
    Platform::openOutside (link);
}
