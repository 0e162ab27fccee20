// The sending actions of "moment": saving the moment's audio, the dialogs of
// a video share with the sound's preset, and rendering ahead.

#include <gtest/gtest.h>

#include "editor/MomentRig.h"
#include "foundation/UiSettings.h"
#include "platform/UserPlaces.h"
#include "services/ServiceEndpoints.h"
#include "support/LocalHttpServer.h"

using orvo::test::json;
using orvo::test::MomentRig;
using orvo::test::text;

namespace
{
// A rig with one second played and already picked, so that "send" has a moment to work on.
struct Sending : MomentRig
{
    Sending()
    {
        play (1.0);
        moment (MomentRig::args ("pick"));
    }

    // Sends with the options and answers the dialog with the file; the page's answer.
    std::optional<juce::var> send (const juce::var& options, const juce::File& chosen)
    {
        std::optional<juce::var> answer;
        rig.sink->call ("moment", MomentRig::args ("send", options), [&answer] (const juce::var& v) { answer = v; });
        // No dialog was opened, so the request was refused or is already answered; there is
        // nothing to choose.
        if (rig.launches.empty())
            return answer;
        rig.answerChooser (rig.launches.size() - 1, { chosen });
        // Writing the file goes on after the dialog closes, so messages are pumped in steps of 5
        // ms, up to 20,000 ms in total.
        for (int waited = 0; ! answer.has_value() && waited < 20000; waited += 5)
            pump (5);
        return answer;
    }

    juce::File file (const char* name) const { return juce::File (home.path().string()).getChildFile (name); }
};

// The first four bytes tell the real format of a file, whatever its extension says. A missing or
// shorter file gives a shorter text and so fails the comparison.
juce::String headerOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), juce::jmin (4, (int) bytes.getSize()));
}
} // namespace

TEST (LodestarEditorMomentSending, TheFormatWordPicksTheFileKindExactly)
{
    struct Case
    {
        const char* format;
        const char* extension;
        const char* header;
    };
    // The word is matched by case: "wav" gives WAV, but "WAV" falls to FLAC just as the unknown
    // "mp3" does.
    for (const auto& c : { Case { "wav", ".wav", "RIFF" }, Case { "WAV", ".flac", "fLaC" }, Case { "ogg", ".ogg", "OggS" },
                           Case { "mp3", ".flac", "fLaC" } })
    {
        // A new rig for each format, so `launches[0]` is the dialog of this case.
        Sending s;
        const auto answer = s.send (json ((juce::String (R"({"kind": "audio", "title": "Take one", "format": ")") + c.format + "\"}").toRawUTF8()),
                                    s.file ("saved"));
        ASSERT_TRUE (answer.has_value()) << c.format;
        EXPECT_TRUE ((bool) (*answer)["ok"]) << c.format;

        const auto& request = s.rig.editor->lastChooserRequest;
        EXPECT_EQ (request.title, "Save this moment");
        EXPECT_EQ (request.initialFile.getFileName(), juce::String ("Take one") + c.extension);
        EXPECT_EQ (request.patterns, juce::String ("*") + c.extension);
        EXPECT_EQ (s.rig.launches[0].flags, saveDialogFlags);
        // The chosen name "saved" has no extension; the export adds the one of its format, as in
        // "saved.flac".
        EXPECT_EQ (headerOf (s.file ("saved").withFileExtension (c.extension)), c.header) << c.format;
    }
}

TEST (LodestarEditorMomentSending, ATitleOfSpacesNamesTheMomentByTheTime)
{
    Sending s;
    s.rig.sink->call ("moment", MomentRig::args ("send", json (R"({"kind": "audio", "title": "    "})")), [] (const juce::var&) {});
    // The dialog stays unanswered, as only the proposed name matters. Just the last dot and what
    // follows is stripped, so the dot inside "12.05" survives.
    const auto name = s.rig.editor->lastChooserRequest.initialFile.getFileNameWithoutExtension();
    EXPECT_TRUE (name.startsWith ("Orvo moment ")) << name;
    EXPECT_TRUE (name.fromFirstOccurrenceOf ("moment ", false, false).containsOnly ("0123456789-. ")) << name;
    // Comparing lengths checks the form without knowing the clock: 12 characters of "Orvo moment "
    // and 16 of date and time make 28.
    EXPECT_EQ (name.length(), juce::String ("Orvo moment 2025-03-09 12.05").length()) << name;
}

TEST (LodestarEditorMomentSending, NothingToSendOrAPresetThatCannotBeWrittenAnswersEmpty)
{
    // Nothing was played or picked in this rig, so both actions lack a moment.
    MomentRig empty;
    EXPECT_EQ (text (empty.moment (MomentRig::args ("send", json (R"({"kind": "audio"})")))), "{}");
    EXPECT_FALSE ((bool) empty.moment (MomentRig::args ("prepare", json (R"({"kind": "video"})"))));

    Sending s;
    // A moment exists here, but without options there is no kind to send.
    EXPECT_EQ (text (s.moment (MomentRig::args ("send"))), "{}");

    // A folder where the preset file goes: it can't be written.
    ASSERT_TRUE (s.rig.editor->videos.presetFile().deleteFile());
    // Creating a child makes the preset's own path a folder, which blocks writing a file of that
    // name.
    ASSERT_TRUE (s.rig.editor->videos.presetFile().getChildFile ("in the way").create());
    EXPECT_EQ (text (s.moment (MomentRig::args ("send", json (R"({"kind": "video", "preset": {"title": "Warm"}})")))), "{}");
    // The preset is written before the dialog is opened, so a failure there asks the user nothing.
    EXPECT_TRUE (s.rig.launches.empty());
    // Now a folder with content, which a plain file deletion would leave behind.
    s.rig.editor->videos.presetFile().deleteRecursively();
}

TEST (LodestarEditorMomentSending, AVideoShareWritesThePresetAndAsksWhereToSaveTheSound)
{
    Sending s;
    // The central service that shortens the sound link, here.
    orvo::test::LocalHttpServer central ([] (orvo::test::HttpExchange& exchange) {
        exchange.write (orvo::test::LocalHttpServer::response (200, R"({"code":"K7M2QXZ9"})"));
    });
    // These settings are shared by the whole process, so the value is taken out again at the end
    // of the test.
    UiSettings::shared()->file.setValue (ServiceEndpoints::centralRootSetting.key, juce::String (central.root()));

    // Leaves the cancelled mark set, so the check after "send" proves that a new share clears it.
    s.moment (MomentRig::args ("cancel"));
    std::optional<juce::var> answer;
    s.rig.sink->call ("moment",
                      MomentRig::args ("send", json (R"({"kind": "video", "title": "Duet", "text": "Play it: https://orvo.example/s/#duet/p.{preset}",
                                          "preset": {"title": "Warm pad", "mood": "calm"}})")),
                      [&answer] (const juce::var& v) { answer = v; });
    EXPECT_FALSE (s.rig.editor->shareCancelled);

    const auto preset = s.rig.editor->videos.presetFile();
    const auto written = preset.loadFileAsString();
    EXPECT_TRUE (written.contains ("\r\n"));
    // The preset given in the options is stored one level down, under "card".
    EXPECT_EQ (juce::JSON::parse (written)["card"]["title"].toString(), "Warm pad");
    EXPECT_EQ (preset.getParentDirectory(), Platform::privateTempFolder());

    const auto& request = s.rig.editor->lastChooserRequest;
    // The title depends on the preset: with one the dialog speaks of a sound, without one, as at
    // the end of this test, of a moment.
    EXPECT_EQ (request.title, "Save this sound");
    EXPECT_EQ (request.initialFile.getFileName(), "Duet.mp4");
    EXPECT_EQ (request.patterns, "*.mp4");

    // The link's request went out at once: the sound's recipe, and the fragment without it.
    for (int waited = 0; central.requests().empty() && waited < 10000; waited += 5)
        MomentRig::pump (5);
    ASSERT_EQ (central.requests().size(), 1u);
    const auto body = juce::JSON::parse (juce::String (central.requests()[0].body));
    // The recipe is the part of the link's fragment before the slash: "#duet/p.{preset}" gives
    // "duet".
    EXPECT_EQ (body["recipe"].toString(), "duet");
    EXPECT_GT (body["data"].toString().length(), 20);
    // These are the characters of URL-safe Base64 without padding. The braces of "{preset}" are
    // not among them, so the placeholder must have been replaced before sending.
    EXPECT_TRUE (body["data"].toString().containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"));

    s.rig.answerChooser (0); // cancelled
    ASSERT_TRUE (answer.has_value());
    // A cancelled dialog answers with "ok" false, unlike the empty object for a request that could
    // not start.
    EXPECT_FALSE ((bool) (*answer)["ok"]);

    s.rig.sink->call ("moment", MomentRig::args ("send", json (R"({"kind": "video"})")), [] (const juce::var&) {});
    EXPECT_EQ (s.rig.editor->lastChooserRequest.title, "Save this moment");
    UiSettings::shared()->file.removeValue (ServiceEndpoints::centralRootSetting.key);
}

TEST (LodestarEditorMomentSending, TwoEditorsRenderAheadIntoTheirOwnFiles)
{
    // A second editor of another processor, in the same process.
    Sending a;
    orvo::test::EditorRig second;
    // Borrows the first editor's audio, so the second needs no playing or pick of its own.
    second.editor->moments.momentAudio = a.rig.editor->moments.momentAudio;
    // Gives the second rig the same `moment` call as the first. A missing answer becomes void,
    // which reads as false in the checks.
    struct
    {
        orvo::test::EditorRig& rig;
        juce::var moment (const juce::Array<juce::var>& args) { return rig.call ("moment", args).value_or (juce::var()); }
    } b { second };
    // Only a video is rendered ahead: audio, or no options at all, answers false.
    EXPECT_FALSE ((bool) a.moment (MomentRig::args ("prepare", json (R"({"kind": "audio"})"))));
    EXPECT_FALSE ((bool) a.moment (MomentRig::args ("prepare")));

    const auto options = json (R"({"kind": "video"})");
    EXPECT_TRUE ((bool) a.moment (MomentRig::args ("prepare", options)));
    EXPECT_TRUE ((bool) b.moment (MomentRig::args ("prepare", options)));

    const auto fileA = a.rig.editor->videos.videoFile(), fileB = second.editor->videos.videoFile();
    EXPECT_NE (fileA, fileB);
    EXPECT_TRUE (fileA.existsAsFile()); // taken when the editor was made, so no one else takes the name
    EXPECT_TRUE (fileB.existsAsFile());
    EXPECT_EQ (fileA.getParentDirectory(), Platform::privateTempFolder());
    EXPECT_EQ (fileB.getParentDirectory(), Platform::privateTempFolder());
    // Both renders are under way at once, which is why they must not share a file.
    EXPECT_TRUE (a.rig.editor->videos.videoRunning);
    EXPECT_TRUE (second.editor->videos.videoRunning);

    // "prepare" of kind "audio" stops the render ahead.
    EXPECT_FALSE ((bool) a.moment (MomentRig::args ("prepare", json (R"({"kind": "audio"})"))));
    EXPECT_TRUE (a.rig.editor->videos.videoCancelled);
    // The second render is stopped by "cancel" instead; settling then lets both jobs finish before
    // the editors close.
    b.moment (MomentRig::args ("cancel"));
    MomentRig::settle();

    a.rig.closeEditor();
    second.closeEditor();
    MomentRig::settle();
    // Each editor removes its own file when it closes.
    EXPECT_FALSE (fileA.exists());
    EXPECT_FALSE (fileB.exists());
    MomentRig::pump (400); // the cancel's own timers run out
}

TEST (LodestarEditorMomentSending, ADialogAnsweredAfterItsEditorClosedDoesNothing)
{
    Sending s;
    std::optional<juce::var> answer;
    s.rig.sink->call ("moment", MomentRig::args ("send", json (R"({"kind": "audio", "format": "wav"})")),
                      [&answer] (const juce::var& v) { answer = v; });
    ASSERT_EQ (s.rig.launches.size(), 1u);
    // A copy of the dialog's callback, called below after the editor is gone, as a system dialog
    // that closes late would do.
    auto closed = s.rig.launches[0].closed;
    s.rig.closeEditor();
    closed ({ juce::URL (s.file ("late.wav")) });
    MomentRig::settle();
    EXPECT_FALSE (s.file ("late.wav").exists());
    // The page may hear nothing, or void for a completion that was dropped; a real answer would be
    // wrong.
    EXPECT_TRUE (! answer.has_value() || answer->isVoid());
}
