/*
 * Drives the editor's `report` calls the way the page does and checks what comes back, what is
 * stored and what is opened outside. A draft goes from `send` to a local HTTP server; a usable
 * reply becomes a ticket in the settings, while anything else saves a zip in the reports folder
 * and prepares a mail. Files must be attached before the send, and the recording opener must be in
 * place by then too. Later answers arrive through the message loop, so tests pump it until they
 * come. The reports and log folders are shared between tests, which is why some tests clear them.
 */
#include <gtest/gtest.h>

#include "editor/EditorRig.h"
#include "foundation/FileLog.h"
#include "platform/OutsideOpener.h"
#include "presets/PresetManager.h"
#include "services/CentralTestSupport.h"
#include "services/Tickets.h"

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <functional>

using namespace orvo::test;

namespace
{
// Thirty-two characters: 26 letters, five digits and an underscore. A reply with the key "short"
// is refused further down, so replies meant to succeed need this one.
const juce::String goodKey = "abcdefghijklmnopqrstuvwxyz01234_";

// The JSON is put together without escaping, so a code or key passed here must not contain quotes
// or backslashes.
std::string sendReply (const juce::String& code, const juce::String& key = goodKey)
{
    return LocalHttpServer::response (200, ("{\"code\": \"" + code + "\", \"key\": \"" + key + "\"}").toStdString());
}

// The central service for one test: each request is answered by reply.
struct Central
{
    // A test may swap this before it sends. The server's handler looks it up through `this` at
    // each request, so the object must stay where it was built. Being declared before the server,
    // it also outlives it.
    std::function<void (HttpExchange&)> reply = [] (HttpExchange& e) { e.write (sendReply ("LS-AB12")); };
    LocalHttpServer server { [this] (HttpExchange& e) { reply (e); } };
};

// Files for the chooser in a folder of their own.
struct Files
{
    // `createTempFile` only picks an unused name; the constructor then makes the folder, and the
    // destructor removes it with everything inside.
    juce::File folder = juce::File::createTempFile ("attach");
    Files() { folder.createDirectory(); }
    ~Files() { folder.deleteRecursively(); }

    juce::File add (const juce::String& name, const juce::MemoryBlock& bytes) const
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }
    juce::File text (const juce::String& name, size_t size = 10) const
    {
        // The letter takes one byte in UTF-8, so the character count is also the size in bytes.
        // The block copies the text before the temporary string is gone.
        return add (name, juce::MemoryBlock (juce::String::repeatedString ("t", (int) size).toRawUTF8(), size));
    }
    // The format object alone decides the encoding; the name is just a name. Taking an rvalue lets
    // callers pass a temporary format.
    juce::File picture (const juce::String& name, juce::ImageFileFormat&& format) const
    {
        juce::Image image (juce::Image::RGB, 64, 48, true);
        juce::MemoryOutputStream out;
        format.writeImageToStream (image, out);
        return add (name, out.getMemoryBlock());
    }
};

// Answers of a function that may answer later, in order.
struct Answers
{
    // The callback holds its own share of this list, so an answer that arrives after the `Answers`
    // object is gone still has somewhere to go.
    std::shared_ptr<std::vector<juce::var>> got = std::make_shared<std::vector<juce::var>>();

    void call (EditorRig& rig, const juce::Array<juce::var>& args)
    {
        rig.sink->call ("report", args, [got = got] (const juce::var& answer) { got->push_back (answer); });
    }
    // Extra answers satisfy this as well, so a test that cares about exactly one answer has to
    // check the size itself. Answers pile up over several calls: after a second send, wait for 2.
    bool await (size_t count) { return pumpMessagesUntil ([this, count] { return got->size() >= count; }); }
    const juce::var& operator[] (size_t i) const { return got->at (i); }
};

// What the outside opener was asked to open.
struct Opened
{
    // Declared before the launcher, so the launcher that writes to the list is destroyed first.
    // Nothing is really opened while this object lives.
    juce::StringArray targets;
    Platform::ScopedOutsideLauncher launcher { [this] (const juce::String& target) {
        targets.add (target);
        return true;
    } };
};

// The page's arguments.
template <typename... Values>
juce::Array<juce::var> args (Values&&... values)
{
    // Values are added in the order given. Leaving some out gives a shorter list, which is how the
    // tests make a call with its argument missing.
    juce::Array<juce::var> list;
    (list.add (juce::var (values)), ...);
    return list;
}

juce::var draft (const juce::String& kind, const juce::String& text = "It stopped")
{
    // The returned `var` takes over the object by reference counting, so nobody deletes it by
    // hand.
    auto* d = new juce::DynamicObject();
    d->setProperty ("kind", kind);
    d->setProperty ("text", text);
    return juce::var (d);
}

// Asks for as many of the newest lines as were written since the count was taken: with 40 before
// and 43 now, the last three.
juce::StringArray logLinesSince (int before)
{
    auto& log = FileLog::shared();
    return log.recentLines (log.linesWritten() - before);
}

juce::File reportsFolder()
{
    // Worked out anew at each call, next to the presets folder. It belongs to the user's folders
    // and not to one rig, so files from an earlier test can still be there.
    return PresetManager::defaultFolder().getParentDirectory().getChildFile ("Reports");
}

int storedTicketCount (EditorRig& rig)
{
    return ProblemReport::loadTickets (rig.processor.settings->file).size();
}

// The attach call is answered only once the chooser is, so the order here is fixed: call, answer
// the newest chooser, then wait. There must be room for another attachment, because a full list
// opens no chooser.
juce::Array<juce::File> addThroughChooser (EditorRig& rig, const juce::Array<juce::File>& files, juce::var* answer = nullptr)
{
    Answers answers;
    answers.call (rig, args ("attach", draft ("problem")));
    EXPECT_FALSE (rig.launches.empty());
    rig.answerChooser (rig.launches.size() - 1, files);
    EXPECT_TRUE (answers.await (1));
    if (answer != nullptr)
        *answer = answers[0];
    return files;
}
} // namespace

TEST (LodestarEditorReport, AttachmentsAreLimitedInNumberAndSize)
{
    EditorRig rig;
    Files files;

    juce::var answer;
    // The limit is six. Four files and then three more leave room for e and f, so g is refused by
    // name while the others of its batch are kept.
    addThroughChooser (rig, { files.text ("a.txt"), files.text ("b.txt"), files.text ("c.txt"), files.text ("d.txt") });
    addThroughChooser (rig, { files.text ("e.txt"), files.text ("f.txt"), files.text ("g.txt") }, &answer);
    EXPECT_EQ (rig.launches.size(), 2u);
    EXPECT_EQ (rig.launches[1].flags,
               juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                   | juce::FileBrowserComponent::canSelectMultipleItems);
    EXPECT_EQ (text (answer["errors"]), R"([{"name":"g.txt","error":"many"}])");
    EXPECT_EQ (answer["files"].size(), 6);
    EXPECT_EQ (text (answer["files"][5]), R"({"name":"f.txt","size":10,"kind":"file","ext":"txt"})");

    // Full: answered at once, no chooser.
    const auto full = rig.call ("report", args ("attach", draft ("problem")));
    ASSERT_TRUE (full.has_value());
    EXPECT_EQ ((*full)["error"], juce::var ("many"));
    EXPECT_EQ ((*full)["files"].size(), 6);
    EXPECT_EQ (rig.launches.size(), 2u);

    // Only a real index removes one.
    for (const auto& index : { juce::var (6), juce::var (-1), juce::var ("0"), juce::var (0.5) })
        EXPECT_EQ ((*rig.call ("report", args ("detach", index)))["files"].size(), 6);
    // With no index at all the answer is a different one, without any file list.
    EXPECT_EQ ((*rig.call ("report", args ("detach"))).getDynamicObject()->hasProperty ("files"), false);
    const auto after = *rig.call ("report", args ("detach", 0));
    EXPECT_EQ (after["files"].size(), 5);
    EXPECT_EQ (after["files"][0]["name"], juce::var ("b.txt"));

    // Size limits: 15 MiB passes, one byte more is big; 20 MiB in all.
    while (! rig.editor->attachments.empty())
        rig.call ("report", args ("detach", 0));
    const size_t mib = 1024 * 1024;
    EXPECT_EQ (rig.editor->addAttachment (juce::URL (files.text ("over.txt", 15 * mib + 1))), "big");
    EXPECT_EQ (rig.editor->addAttachment (juce::URL (files.text ("limit.txt", 15 * mib))), "");
    // The 15 MiB file has to go first, or it would count towards the total. Then 11 MiB fits and a
    // second 11 MiB is refused: each is under 15, but together they make 22, over the 20 allowed.
    rig.call ("report", args ("detach", 0));
    EXPECT_EQ (rig.editor->addAttachment (juce::URL (files.text ("one.txt", 11 * mib))), "");
    EXPECT_EQ (rig.editor->addAttachment (juce::URL (files.text ("two.txt", 11 * mib))), "big");

    // Only local files that read and have a type.
    EXPECT_EQ (rig.editor->addAttachment (juce::URL ("https://127.0.0.1:9/shot.png")), "read");
    EXPECT_EQ (rig.editor->addAttachment (juce::URL (files.folder.getChildFile ("missing.png"))), "read");
    EXPECT_EQ (rig.editor->addAttachment (juce::URL (files.text ("empty.txt", 0))), "read");
    EXPECT_EQ (rig.editor->addAttachment (juce::URL (files.folder)), "read");
    EXPECT_EQ (rig.editor->addAttachment (juce::URL (files.text ("page.html"))), "type");
    // Only one.txt is left, so none of the refused files was added on the way.
    EXPECT_EQ (rig.editor->attachments.size(), 1u);

    // A cancelled chooser answers the list and no errors.
    addThroughChooser (rig, {}, &answer);
    EXPECT_EQ (text (answer["errors"]), "[]");
    EXPECT_EQ (answer["files"].size(), 1);
}

TEST (LodestarEditorReport, PicturesGetThumbnailsOnlyWhenSafeToDecode)
{
    EditorRig rig;
    Files files;
    const auto bigPng = files.picture ("claims.png", juce::PNGImageFormat());
    {
        // The header claims 40000 x 40000.
        juce::MemoryBlock bytes;
        bigPng.loadFileAsData (bytes);
        const unsigned char huge[] = { 0, 0, 0x9C, 0x40, 0, 0, 0x9C, 0x40 };
        // In a PNG the width and height follow 8 bytes of signature, 4 of chunk length and 4 of
        // chunk type, so they start at byte 16. Both are big-endian, and 0x9C40 is 40000.
        std::memcpy (static_cast<char*> (bytes.getData()) + 16, huge, 8);
        // Written under the same name, so `bigPng` now refers to the changed file.
        files.add ("claims.png", bytes);
    }
    // The length is given because the text contains zero bytes, which would otherwise end it
    // early. There is a header but no picture data.
    juce::MemoryBlock webp ("RIFF\x10\0\0\0WEBPVP8 ", 16);
    juce::var answer;
    addThroughChooser (rig, { files.picture ("shot.jpg", juce::JPEGImageFormat()), files.add ("shot.webp", webp), bigPng },
                       &answer);
    const auto list = answer["files"];
    ASSERT_EQ (list.size(), 3);
    EXPECT_TRUE (list[0]["thumb"].toString().startsWith ("data:image/jpeg;base64,"));
    EXPECT_EQ (list[0]["kind"], juce::var ("image"));
    EXPECT_FALSE (list[1].getDynamicObject()->hasProperty ("thumb"));
    EXPECT_EQ (list[1]["ext"], juce::var ("webp"));
    // The picture is still attached; it only goes without a thumbnail, so its claimed size never
    // has to be decoded.
    EXPECT_FALSE (list[2].getDynamicObject()->hasProperty ("thumb"));
}

TEST (LodestarEditorReport, AGoodReplyStoresTheTicketAndClearsTheAttachments)
{
    Central central;
    EditorRig rig ({ .settings = { { "endpointCentral", juce::String (central.server.root()) } } });
    Files files;
    addThroughChooser (rig, { files.text ("notes.txt") });
    // Counted after attaching, so the search below covers only what the send wrote to the log.
    const int linesBefore = FileLog::shared().linesWritten();

    Answers answers;
    answers.call (rig, args ("send", draft ("idea", "Add a fourth LFO")));
    ASSERT_TRUE (answers.await (1));
    EXPECT_EQ (text (answers[0]), R"({"crash":false,"mobile":false,"ok":true,"central":true,"code":"LS-AB12"})");
    EXPECT_TRUE (rig.editor->attachments.empty());
    EXPECT_TRUE (logLinesSince (linesBefore).joinIntoString ("\n").contains ("feedback sent to Central (LS-AB12)"));

    const auto seen = central.server.requests();
    ASSERT_EQ (seen.size(), 1u);
    expectCentralPost (seen[0], "/central/api/v1/send", "application/zip");
    // The stream reads the request's bytes in place without copying them, so `seen` must live as
    // long as the zip.
    juce::MemoryInputStream body (seen[0].body.data(), seen[0].body.size(), false);
    juce::ZipFile zip (body);
    ASSERT_NE (zip.getEntry ("central.json"), nullptr);
    // Attachments are stored with their position, counted from 1, in front of the file name.
    ASSERT_NE (zip.getEntry ("attach-1-notes.txt"), nullptr);

    const auto tickets = ProblemReport::loadTickets (rig.processor.settings->file);
    ASSERT_EQ (tickets.size(), 1);
    EXPECT_EQ (tickets[0]["code"], juce::var ("LS-AB12"));
    EXPECT_EQ (tickets[0]["key"], juce::var (goodKey));
    EXPECT_EQ (tickets[0]["kind"], juce::var ("idea"));
    EXPECT_EQ (tickets[0]["status"], juce::var ("new"));
    EXPECT_TRUE (tickets[0]["sent"].toString().contains ("T"));

    // The page sees the ticket, never its key.
    const auto listed = *rig.call ("report", args ("tickets"));
    EXPECT_EQ (listed["tickets"].size(), 1);
    // Searching the whole answer as text finds the key wherever it might sit, not just under its
    // own name.
    EXPECT_FALSE (text (listed).contains (goodKey));
}

TEST (LodestarEditorReport, AnUnusableAnswerSavesTheZipAndPreparesAMail)
{
    // `status` is the number expected in the log. It stays 200 when the server answered but the
    // content was no use, and is 0 when there was no connection at all.
    const struct
    {
        const char* what;
        std::function<void (HttpExchange&)> reply;
        int status;
    } cases[] = {
        { "no LS- prefix", [] (HttpExchange& e) { e.write (sendReply ("LS1")); }, 200 },
        { "a code that is a command", [] (HttpExchange& e) { e.write (sendReply ("LS-$(touch x)")); }, 200 },
        { "a short key", [] (HttpExchange& e) { e.write (sendReply ("LS-1", "short")); }, 200 },
        { "not JSON", [] (HttpExchange& e) { e.write (LocalHttpServer::response (200, "<html>")); }, 200 },
        { "status 500", [] (HttpExchange& e) { e.write (LocalHttpServer::response (500, "{\"code\": \"LS-1\"}")); }, 500 },
        { "a closed port", nullptr, 0 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Cleared for each case, so the zip found later was saved by this one.
        reportsFolder().deleteRecursively();
        Central central;
        // The address is read while the server still runs, so the closed-port case has a real port
        // that nobody listens on any more.
        std::string root = central.server.root();
        if (c.reply)
            central.reply = c.reply;
        else
            central.server.stop();

        EditorRig rig ({ .settings = { { "endpointCentral", juce::String (root) } } });
        Files files;
        addThroughChooser (rig, { files.text ("notes.txt") });
        // Must exist before the send, or the folder and the mail would go to the real opener.
        Opened opened;
        const int linesBefore = FileLog::shared().linesWritten();

        Answers answers;
        // The umlaut becomes two escaped bytes, %C3%B6. The ampersand has to become %26, because a
        // bare one would end the body and start another mail field.
        answers.call (rig, args ("send", draft ("love", juce::String::fromUTF8 ("Sch\xC3\xB6n & gut?"))));
        ASSERT_TRUE (answers.await (1));
        const auto answer = answers[0];
        EXPECT_TRUE ((bool) answer["offline"]);
        EXPECT_FALSE ((bool) answer["central"]);
        // The feedback counts as delivered to the user's own folder: `ok` is true together with
        // `offline`, and no ticket is stored.
        EXPECT_TRUE ((bool) answer["ok"]);
        const juce::File saved (answer["file"].toString());
        EXPECT_EQ (saved.getParentDirectory(), reportsFolder());
        EXPECT_TRUE (saved.getFileName().startsWith ("Orvo feedback ") && saved.getFileName().endsWith (".zip"));
        juce::ZipFile zip (saved);
        EXPECT_NE (zip.getEntry ("report.txt"), nullptr);
        EXPECT_TRUE (rig.editor->attachments.empty());
        EXPECT_EQ (storedTicketCount (rig), 0);
        EXPECT_TRUE (logLinesSince (linesBefore).joinIntoString ("\n").contains (
            "Central not reachable (HTTP " + juce::String (c.status) + "), saving the feedback instead"));

        // The folder is opened before the mail, so the zip is in view when the user is asked to
        // attach it.
        ASSERT_EQ (opened.targets.size(), 2);
        EXPECT_EQ (opened.targets[0], reportsFolder().getFullPathName());
        EXPECT_EQ (opened.targets[1],
                   "mailto:feedback@lodestar21.com?subject=Orvo%3A%20something%20nice&body=Sch%C3%B6n%20%26%20gut%3F%0A%0A"
                   "(Please%20attach%20"
                       + juce::URL::addEscapeChars (saved.getFileName(), true) + "%20from%20"
                       + juce::URL::addEscapeChars (reportsFolder().getFullPathName(), true) + ")");
    }
}

TEST (LodestarEditorReport, TheOfflineFolderReachesTheOpenerAsOneLiteralArgument)
{
    // Documents below a folder whose name is a shell command.
    const auto home = juce::File ("~");
    const auto trap = home.getChildFile ("$(touch pwned)");
    const auto documents = trap.getChildFile ("Documents");
    ASSERT_TRUE (documents.createDirectory());
    const auto userDirs = home.getChildFile (".config/user-dirs.dirs");
    // On Linux the documents folder is looked up in this file, so the reports folder now lies
    // below the oddly named one.
    ASSERT_TRUE (userDirs.replaceWithText ("XDG_DOCUMENTS_DIR=\"" + documents.getFullPathName() + "\"\n"));

    // A stand-in xdg-open first on the path, noting each call's arguments.
    Files tools;
    const auto record = tools.folder.getChildFile ("calls.txt");
    const auto script = tools.folder.getChildFile ("xdg-open");
    // Each call writes its argument count and first argument, joined by a bar. A path split by a
    // shell would show a count other than 1. The plain newline is given because a carriage return
    // after `/bin/sh` would make the script unusable.
    ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + record.getFullPathName() + "'\n",
                                         false, false, "\n"));
    ASSERT_TRUE (script.setExecutePermission (true));
    const juce::String oldPath (std::getenv ("PATH"));
    // Child processes inherit this path and find the recording script first; the system folders
    // stay for the tools it needs.
    setenv ("PATH", (tools.folder.getFullPathName() + ":/usr/bin:/bin").toRawUTF8(), 1);

    {
        // With an empty launcher nothing is intercepted, so the call goes all the way to the
        // script. The inner block ends before the path is put back.
        Platform::ScopedOutsideLauncher realOpener (Platform::OutsideLauncher {});
        Central central;
        // A code with backticks is not accepted, which sends the report down the offline way where
        // folder and mail are opened.
        central.reply = [] (HttpExchange& e) { e.write (sendReply ("LS-`id`")); };
        EditorRig rig ({ .settings = { { "endpointCentral", juce::String (central.server.root()) } } });
        Answers answers;
        answers.call (rig, args ("send", draft ("problem", "it's \"$(id)\"")));
        ASSERT_TRUE (answers.await (1));
        EXPECT_TRUE ((bool) answers[0]["ok"]);

        const auto folder = documents.getChildFile ("LODESTAR21/Reports");
        EXPECT_EQ (juce::File (answers[0]["file"].toString()).getParentDirectory(), folder);
        // The script runs as a process of its own and may write later than the answer comes, so
        // the test waits for both lines. Trimming drops the last newline, which would otherwise
        // count as an empty line.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return juce::StringArray::fromLines (record.loadFileAsString().trim()).size() == 2; }));
        const auto calls = juce::StringArray::fromLines (record.loadFileAsString().trim());
        EXPECT_EQ (calls[0], "1|" + folder.getFullPathName());
        // The quotes and the dollar sign arrive escaped as %22 and %24, so the command in the
        // message is plain text within one argument.
        EXPECT_TRUE (calls[1].startsWith ("1|mailto:feedback@lodestar21.com?subject=Orvo%20problem%20report&body=it%27s%20%22%24(id)%22%0A%0A(Please%20attach%20Orvo%20feedback%20"));
    }
    setenv ("PATH", oldPath.toRawUTF8(), 1);

    // If a shell had expanded the folder's name, `touch` would have left this file in the
    // directory it ran in; three likely ones are checked.
    EXPECT_FALSE (home.getChildFile ("pwned").exists());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());
    EXPECT_FALSE (tools.folder.getChildFile ("pwned").exists());
    userDirs.deleteFile();
    trap.deleteRecursively();
}

TEST (LodestarEditorReport, WithTwoHundredTicketsAGoodReplyIsStillSent)
{
    Central central;
    EditorRig rig ({ .settings = { { "endpointCentral", juce::String (central.server.root()) } } });
    juce::Array<juce::var> tickets;
    for (int i = 0; i < 200; ++i)
        tickets.add (juce::JSON::parse ("{\"code\": \"LS-" + juce::String (i) + "\", \"key\": \"" + goodKey + "\", \"status\": \"closed\"}"));
    // Fills the list up to 200 before the send, all closed and with valid keys.
    ProblemReport::saveTickets (rig.processor.settings->file, tickets);
    Opened opened;
    Files files;
    addThroughChooser (rig, { files.text ("notes.txt") });

    Answers answers;
    answers.call (rig, args ("send", draft ("problem")));
    ASSERT_TRUE (answers.await (1));
    EXPECT_EQ (text (answers[0]), R"({"crash":false,"mobile":false,"ok":true,"central":true,"code":"LS-AB12"})");
    // The new reply does not push the stored number past 200, and the send still counts as a
    // success: the code is in the answer and nothing was saved or opened instead.
    EXPECT_EQ (storedTicketCount (rig), 200);
    EXPECT_TRUE (opened.targets.isEmpty());
    EXPECT_TRUE (rig.editor->attachments.empty());
}

TEST (LodestarEditorReport, ASendReplacedByANewerOneStillAnswersOnce)
{
    // Declared before the server so that it outlives the handler using it. It is atomic because
    // requests overlap: the first is still held while the second is answered.
    std::atomic<int> count { 0 };
    Central central;
    central.reply = [&count] (HttpExchange& e) {
        if (count++ == 0)
            e.hold (std::chrono::seconds (20));
        else
            e.write (sendReply ("LS-2"));
    };
    EditorRig rig ({ .settings = { { "endpointCentral", juce::String (central.server.root()) } } });
    Opened opened;

    Answers first, second;
    first.call (rig, args ("send", draft ("idea", "one")));
    // Waits until the server has the first request. Otherwise the second could arrive first and be
    // the one that is held.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return central.server.requests().size() == 1; }));
    second.call (rig, args ("send", draft ("idea", "two")));
    // The replaced send is answered during the second call, without pumping messages. It gets the
    // bare state, with neither `ok` nor a code.
    ASSERT_EQ (first.got->size(), 1u);
    EXPECT_EQ (text (first[0]), R"({"crash":false,"mobile":false})");

    ASSERT_TRUE (second.await (1));
    EXPECT_EQ (second[0]["code"], juce::var ("LS-2"));
    // Keeps the message loop going a little longer, so that a second answer to either send would
    // have time to turn up and be counted.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (first.got->size(), 1u);
    EXPECT_EQ (second.got->size(), 1u);
    // Being replaced is not a failed send: no zip folder and no mail are opened for it.
    EXPECT_TRUE (opened.targets.isEmpty());
}

TEST (LodestarEditorReport, CrashFilesWaitUntilDismissedOrSentWithAProblemReport)
{
    Central central;
    EditorRig rig ({ .settings = { { "endpointCentral", juce::String (central.server.root()) } } });
    const auto logs = FileLog::shared().logsFolder();
    const auto crash = logs.getChildFile ("crash-20240101-000000-7.txt");

    // Relies on the shared log folder holding no crash file from before.
    EXPECT_EQ (text (*rig.call ("report", args ("pending"))), R"({"crash":false,"mobile":false})");

    ASSERT_TRUE (crash.replaceWithText (juce::String::repeatedString ("x", 5000)));
    const auto pending = *rig.call ("report", args ("pending"));
    EXPECT_TRUE ((bool) pending["crash"]);
    // Only the first 1500 of the 5000 characters are shown with the pending state.
    EXPECT_EQ (pending["text"].toString(), juce::String::repeatedString ("x", 1500));

    const auto idea = *rig.call ("report", args ("preview", draft ("idea")));
    EXPECT_EQ (idea["crashText"], juce::var (""));
    EXPECT_TRUE (idea["text"].toString().startsWith ("Orvo idea\n"));
    EXPECT_TRUE (idea["log"].toString().isNotEmpty());
    const auto problem = *rig.call ("report", args ("preview", draft ("problem")));
    // The heading line takes 38 characters, so 3962 of the file's 5000 remain before the cut at
    // 4000. The limit covers heading and text together.
    EXPECT_EQ (problem["crashText"].toString(),
               ("==== crash-20240101-000000-7.txt ====\n" + juce::String::repeatedString ("x", 5000)).substring (0, 4000));

    const auto dismissed = *rig.call ("report", args ("dismiss"));
    EXPECT_FALSE ((bool) dismissed["crash"]);
    EXPECT_FALSE (crash.exists());
    // Dismissing moves the file into the `seen` folder and does not delete it, so it can still be
    // read later.
    EXPECT_TRUE (logs.getChildFile ("seen").getChildFile (crash.getFileName()).existsAsFile());

    // Sending a problem report moves them too; an idea leaves them.
    ASSERT_TRUE (crash.replaceWithText ("again"));
    Answers answers;
    answers.call (rig, args ("send", draft ("idea")));
    ASSERT_TRUE (answers.await (1));
    EXPECT_TRUE ((bool) answers[0]["crash"]);
    EXPECT_TRUE (crash.existsAsFile());
    // A "bug" takes the crash file along as a problem report does. The wait is for 2 because
    // `answers` still holds the reply to the idea.
    answers.call (rig, args ("send", draft ("bug")));
    ASSERT_TRUE (answers.await (2));
    EXPECT_FALSE ((bool) answers[1]["crash"]);
    EXPECT_FALSE (crash.exists());
    // The log folder outlives this test, so the moved files are removed here.
    logs.getChildFile ("seen").deleteRecursively();
}

TEST (LodestarEditorReport, SiteLinksAndFollowUpPagesGoToTheOpener)
{
    EditorRig rig;
    Opened opened;
    rig.call ("report", args ("known"));
    rig.call ("report", args ("known", json (R"({"lang": "de"})")));
    rig.call ("report", args ("site", json (R"({"doc": "privacy", "lang": "pt-BR"})")));
    rig.call ("report", args ("site", json (R"({"doc": "terms", "lang": "en"})")));
    // An unknown document name opens nothing, and neither does a missing one. The expected list
    // below is compared whole, so any extra target would fail it.
    rig.call ("report", args ("site", json (R"({"doc": "../evil"})")));
    rig.call ("report", args ("site"));
    ProblemReport::saveTickets (rig.processor.settings->file,
                                { json (("{\"code\": \"LS-9\", \"key\": \"" + goodKey + "\"}").toRawUTF8()) });
    rig.call ("report", args ("follow", "LS-9"));
    // Only LS-9 has a stored ticket, so LS-8 has no key to build a page from and is ignored, as is
    // a call without a code.
    rig.call ("report", args ("follow", "LS-8"));
    rig.call ("report", args ("follow"));
    juce::StringArray expected { "https://www.lodestar21.com/support.html#known",
                                 "https://www.lodestar21.com/de/support.html#known",
                                 "https://www.lodestar21.com/pt-BR/privacy.html", "https://www.lodestar21.com/terms.html" };
    // Code and key follow the # sign, joined by a dot. Browsers keep that part to themselves and
    // don't send it in the request.
    expected.add ("https://www.lodestar21.com/central/follow.html#LS-9." + goodKey);
    EXPECT_EQ (opened.targets, expected);

    // A usable tag has 2 to 12 characters, so the 13 letters here fail and the 12 below pass.
    // Dashes may only stand inside, and slashes, dots and spaces are refused. Lower-case "en" gets
    // no prefix because the English pages sit at the top level; "EN" is not treated as the same.
    for (const auto* refused : { "", "e", "en", "-de", "de-", "de/x", "de.x", "abcdefghijklm", "d e" })
        EXPECT_EQ (LodestarEditor::languagePathPrefix (refused), "") << refused;
    for (const auto* accepted : { "de", "EN", "zh-Hant-TW", "abcdefghijkl" })
        EXPECT_EQ (LodestarEditor::languagePathPrefix (accepted), juce::String (accepted) + "/") << accepted;

    // Without an action, or with one in the wrong case, the answer is just the pending state and
    // nothing is sent.
    EXPECT_EQ (text (*rig.call ("report", {})), R"({"crash":false,"mobile":false})");
    EXPECT_EQ (text (*rig.call ("report", args ("Send"))), R"({"crash":false,"mobile":false})");
}

TEST (LodestarEditorReport, ALongMessageOutsideAsciiStillFitsTheMailLink)
{
    EditorRig rig ({ .settings = { { "endpointCentral", "" } } });
    Opened opened;
    // 1200 characters of three bytes each: nine link characters apiece.
    const auto typed = juce::String::repeatedString (juce::String::fromUTF8 ("\xE9\x9F\xB3"), 1200);

    Answers answers;
    answers.call (rig, args ("send", draft ("idea", typed)));
    ASSERT_TRUE (answers.await (1));
    EXPECT_TRUE ((bool) answers[0]["ok"]);
    ASSERT_EQ (opened.targets.size(), 2);
    const auto link = opened.targets[1];
    EXPECT_LE (link.getNumBytesAsUTF8(), 8192u);
    // The start of the message and the closing bracket of the attach note both survive, so the cut
    // falls in the typed text and not at the end of the link.
    EXPECT_TRUE (link.contains ("&body=%E9%9F%B3"));
    EXPECT_TRUE (link.endsWith (")"));
}
