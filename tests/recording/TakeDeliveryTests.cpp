/*
 * Records a short take, exports it, and then plays both the user and the export thread:
 * FakeDialogs keeps the save requests and the test answers them. A save runs from the export
 * callback or exportSession through chooseSaveTarget, which forces the extension, to the copy and
 * one JSON answer. Success also leaves a ".saved" marker among the take's files. Pending callbacks
 * depend on a weak pointer to the editor, so once that has gone they neither write nor answer. The
 * last test drives chooseSaveTarget alone.
 */
#include "recording/RecorderFixture.h"

#include "recording/FakeDialogs.h"
#include "recording/TakeDelivery.h"
#include "recording/WavFixture.h"

#include <optional>

// The take status and saving a take where the user picks, with a dialog
// that the test answers: the audio copy, the session package, the forced
// extension that asks again, and callbacks that come late.
namespace
{
using Msg = juce::MidiMessage;

using orvo::test::FakeDialogs;

class TakeDeliveryTest : public orvo::test::RecorderFixture
{
protected:
    void SetUp() override
    {
        RecorderFixture::SetUp();
        delivery = std::make_unique<TakeDelivery> (*processor, dialogs.port(), editorLife);

        recorder->startTake ("Blue: take");
        // With the 20 blocks that follow, the take is 21 blocks long, which the status test counts
        // on.
        block ({ { Msg::noteOn (1, 60, 0.8f), 0 } });
        blocks (20);
        recorder->stopTake();
        ASSERT_TRUE (recorder->hasTakeAudio());
        // Replaces the recorded audio with a known signal of 24000 frames, loud in the middle and
        // silent at both ends. This has to come before exportAudio, which makes the FLAC the tests
        // copy.
        ASSERT_TRUE (orvo::test::writeTestWav (recorder->sessionWav, rate, 2, 24000,
                                               [] (int, int i) { return i > 4800 && i < 19200 ? 0.4f : 0.0f; }));
        exported = recorder->exportAudio ("flac", false, nullptr, nullptr);
        ASSERT_TRUE (exported.existsAsFile());

        folder = juce::File (home.path().string()).getChildFile ("Chosen");
        ASSERT_TRUE (folder.createDirectory());
    }

    // Runs the audio action's export callback as the export thread would.
    void exportDone (const juce::File& file)
    {
        delivery->shareAudioCallback ([this] (const juce::var& a) { answers.push_back (a); }) (file);
    }

    // The marker is looked up through the recorder, so after a new startTake this asks about the
    // new take.
    bool savedMarker() const { return recorder->takeFileFor (".saved").existsAsFile(); }

    // Also checks that exactly one answer came, so a callback that fires twice fails the test.
    // With no answer it returns an empty var, and the caller's checks can still run.
    const juce::var& lastAnswer()
    {
        static const juce::var none;
        EXPECT_EQ (answers.size(), 1u);
        return answers.empty() ? none : answers.back();
    }

    std::shared_ptr<int> editor = std::make_shared<int> (0);
    // The fixture's editor pointer is the sole owner, so editor.reset() stands for closing the
    // editor.
    std::weak_ptr<const void> editorLife = editor;
    // Declared before delivery, which is given its port, and so destroyed after it.
    FakeDialogs dialogs;
    std::unique_ptr<TakeDelivery> delivery;
    juce::File exported, folder;
    std::vector<juce::var> answers;
};
} // namespace

TEST_F (TakeDeliveryTest, TakeStatusHasItsKeysInOrderAndSavedMarksTheTake)
{
    const auto status = TakeDelivery::takeStatusJson (*recorder, false);
    auto* object = status.getDynamicObject();
    ASSERT_NE (object, nullptr);

    juce::StringArray keys;
    for (const auto& p : object->getProperties())
        keys.add (p.name.toString());
    // The joined text checks names, number and order of the keys at once.
    EXPECT_EQ (keys.joinIntoString (","), "recording,take,seconds,notes,moves,played,limit,audio,dropped,recovered,saved,inDaw");

    EXPECT_FALSE ((bool) status["recording"]);
    EXPECT_TRUE ((bool) status["take"]);
    EXPECT_DOUBLE_EQ ((double) status["seconds"], 21.0 * samples / rate);
    EXPECT_EQ ((int) status["notes"], 1);
    EXPECT_EQ ((int) status["played"], 0); // the engine played the incoming note itself
    EXPECT_EQ (status["limit"].toString(), "");
    EXPECT_TRUE ((bool) status["audio"]);
    EXPECT_EQ ((int) status["dropped"], 0);
    EXPECT_FALSE ((bool) status["recovered"]);
    EXPECT_FALSE ((bool) status["saved"]);
    EXPECT_TRUE ((bool) status["inDaw"]); // no standalone application here
    EXPECT_FALSE (savedMarker());

    // saved marks the take, whether or not anything was copied.
    EXPECT_TRUE ((bool) TakeDelivery::takeStatusJson (*recorder, true)["saved"]);
    EXPECT_TRUE (savedMarker());

    // Played notes count once a generator made them differ; a limit shows.
    setParameter ("arpOn", 1.0f);
    recorder->maxSeconds = 1.0;
    recorder->startTake ("arp");
    block ({ { Msg::noteOn (1, 60, 0.8f), 0 }, { Msg::noteOn (1, 64, 0.8f), 0 } });
    // The bound keeps a take that fails to stop at its limit from hanging the test.
    for (int i = 0; i < 250 && recorder->recording.load(); ++i)
    {
        block();
        recorder->timerCallback();
    }
    const auto arp = TakeDelivery::takeStatusJson (*recorder, false);
    EXPECT_FALSE ((bool) arp["recording"]);
    EXPECT_EQ (arp["limit"].toString(), "time");
    EXPECT_EQ ((int) arp["notes"], 2);
    EXPECT_GE ((int) arp["played"], 3);
}

TEST_F (TakeDeliveryTest, ExportedAudioIsOfferedUnderTheTakeNameAndCopiedWithItsExtension)
{
    // The title is asked for by key with a fallback, so the caller can supply a translation.
    delivery->chooserTitle = [] (const juce::String& key, const juce::String& fallback)
    { return key == "saveRecording" ? juce::String ("Aufnahme speichern") : fallback; };
    exportDone (exported);

    ASSERT_EQ (dialogs.requests.size(), 1u);
    const auto& request = dialogs.requests[0];
    EXPECT_EQ (request.title, "Aufnahme speichern");
    // The take is called "Blue: take"; the colon is left out of the offered file name.
    EXPECT_EQ (request.initialFile, startFolder (juce::File::userMusicDirectory).getChildFile ("Blue take.flac"));
    EXPECT_EQ (request.patterns, "*.flac");
    EXPECT_EQ (request.flags, 134);
    // Nothing is answered while the dialog is open.
    EXPECT_TRUE (answers.empty());

    // ".wav" typed for a FLAC export: the copy is "mix.flac".
    dialogs.answer (folder.getChildFile ("mix.wav"));
    const auto copy = folder.getChildFile ("mix.flac");
    ASSERT_TRUE (copy.existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("mix.wav").exists());
    juce::MemoryBlock a, b;
    copy.loadFileAsData (a);
    exported.loadFileAsData (b);
    EXPECT_EQ (a, b);

    EXPECT_TRUE ((bool) lastAnswer()["saved"]);
    EXPECT_FALSE (lastAnswer().hasProperty ("failed"));
    EXPECT_TRUE (savedMarker());
}

// Tells three outcomes apart: a cancel is unsaved without a "failed" property, a copy that cannot
// be written is unsaved with it, and choosing the exported file itself counts as saved and must
// leave that file in place.
TEST_F (TakeDeliveryTest, CancelAndFailuresAnswerUnsaved)
{
    struct Case
    {
        const char* what;
        std::function<std::optional<juce::File>()> choose;
        bool saved, failed;
    };
    // An ordinary file used as if it were a folder, so nothing can be created below it.
    const juce::File blocker = folder.getChildFile ("plain file");
    ASSERT_TRUE (blocker.replaceWithText ("x"));

    const Case cases[] = {
        { "cancel", [] { return std::optional<juce::File>(); }, false, false },
        { "the source itself", [this] { return std::optional<juce::File> (exported); }, true, false },
        { "a folder that is a file", [&] { return std::optional<juce::File> (blocker.getChildFile ("x.flac")); }, false,
          true },
    };

    for (const auto& c : cases)
    {
        // Removed before each case, or the marker from "the source itself" would still be there
        // for the case after it.
        recorder->takeFileFor (".saved").deleteFile();
        answers.clear();
        exportDone (exported);
        dialogs.answer (c.choose());

        ASSERT_EQ (answers.size(), 1u) << c.what;
        EXPECT_EQ ((bool) answers[0]["saved"], c.saved) << c.what;
        EXPECT_EQ (answers[0].hasProperty ("failed"), c.failed) << c.what;
        EXPECT_EQ (savedMarker(), c.saved) << c.what;
        EXPECT_TRUE (exported.existsAsFile()) << c.what;
    }

    // A failed export answers at once and opens nothing.
    const auto dialogsBefore = dialogs.requests.size();
    answers.clear();
    // An empty File is how a failed export reports itself.
    exportDone (juce::File());
    EXPECT_EQ (dialogs.requests.size(), dialogsBefore);
    EXPECT_FALSE ((bool) lastAnswer()["saved"]);
    EXPECT_FALSE (lastAnswer().hasProperty ("failed"));
}

TEST_F (TakeDeliveryTest, AFailedCopyKeepsTheFileThatWasThere)
{
    const auto target = folder.getChildFile ("keep.flac");
    ASSERT_TRUE (target.replaceWithText ("mine"));

    exportDone (exported);
    ASSERT_TRUE (exported.deleteFile()); // the source went away meanwhile
    dialogs.answer (target);

    EXPECT_TRUE ((bool) lastAnswer()["failed"]);
    EXPECT_EQ (target.loadFileAsString(), "mine");
    // One entry means that the failed copy left no partial or temporary file beside the target.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no).size(),
               1);
}

TEST_F (TakeDeliveryTest, AForcedNameThatExistsAsksAgainAndReplacesNothing)
{
    const auto existing = folder.getChildFile ("mix.flac");
    ASSERT_TRUE (existing.replaceWithText ("older take"));

    exportDone (exported);
    // Typing "mix" leads to "mix.flac", which exists although the user was never asked about that
    // name. A second dialog therefore opens on "mix.flac", with no answer and no change to the
    // file until it is settled.
    dialogs.answer (folder.getChildFile ("mix")); // the warning, if any, was about "mix"

    ASSERT_EQ (dialogs.requests.size(), 2u);
    EXPECT_EQ (dialogs.requests[1].initialFile, existing);
    EXPECT_EQ (dialogs.requests[1].title, dialogs.requests[0].title);
    EXPECT_EQ (dialogs.requests[1].flags, 134);
    EXPECT_TRUE (answers.empty());
    EXPECT_EQ (existing.loadFileAsString(), "older take");

    // Chosen again by its own name (the dialog warned about it): replaced.
    dialogs.answer (existing);
    // The chosen name already has its extension, so no third dialog is needed.
    EXPECT_TRUE ((bool) lastAnswer()["saved"]);
    EXPECT_EQ (existing.getSize(), exported.getSize());
}

TEST_F (TakeDeliveryTest, NothingAnswersOnceTheEditorHasGone)
{
    // The export finishes after the editor closed.
    auto late = delivery->shareAudioCallback ([this] (const juce::var& a) { answers.push_back (a); });
    exportDone (exported); // a dialog open when it closes
    editor.reset();
    late (exported);
    EXPECT_EQ (dialogs.requests.size(), 1u);

    // The open dialog is answered too late: there is no copy, no marker and no answer.
    dialogs.answer (folder.getChildFile ("late.flac"));
    EXPECT_TRUE (answers.empty());
    EXPECT_FALSE (folder.getChildFile ("late.flac").exists());
    EXPECT_FALSE (savedMarker());
}

TEST_F (TakeDeliveryTest, SharedPackageMarksOnlyTheTakeItWasMadeFrom)
{
    auto shared = delivery->takeSavedWhenShared();
    ASSERT_TRUE (shared != nullptr);
    shared();
    EXPECT_TRUE (savedMarker());

    // A new take of the same name: the earlier share marks nothing.
    auto earlier = delivery->takeSavedWhenShared();
    recorder->startTake ("Blue: take");
    blocks (10);
    recorder->stopTake();
    // The marker belonged to the first take and must not carry over to the new one.
    ASSERT_FALSE (savedMarker());
    earlier();
    EXPECT_FALSE (savedMarker());

    // Nor once the editor has gone.
    auto afterClose = delivery->takeSavedWhenShared();
    editor.reset();
    afterClose();
    EXPECT_FALSE (savedMarker());

    // Without a recorder there is nothing to mark.
    auto other = makeProcessor (juce::AudioProcessor::wrapperType_Undefined);
    auto life = std::make_shared<int> (0);
    TakeDelivery fresh (*other, dialogs.port(), life);
    // An empty function, not one that does nothing, so a caller has to test it before calling.
    EXPECT_TRUE (fresh.takeSavedWhenShared() == nullptr);
}

TEST_F (TakeDeliveryTest, SessionPackageIsWrittenAsZipUnderTheChosenName)
{
    delivery->exportSession ([this] (const juce::var& a) { answers.push_back (a); });
    ASSERT_EQ (dialogs.requests.size(), 1u);
    const auto& request = dialogs.requests[0];
    // No chooserTitle is set in this test, so this is the fallback title.
    EXPECT_EQ (request.title, "Export session");
    EXPECT_EQ (request.initialFile,
               juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Blue take.zip"));
    EXPECT_EQ (request.patterns, "*.zip");
    EXPECT_EQ (request.flags, 134);

    // The typed extension is replaced, not extended: "notes.txt" becomes "notes.zip".
    dialogs.answer (folder.getChildFile ("notes.txt"));
    const auto zipFile = folder.getChildFile ("notes.zip");
    ASSERT_TRUE (zipFile.existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("notes.txt").exists());

    juce::ZipFile zip (zipFile);
    ASSERT_EQ (zip.getNumEntries(), 3);
    EXPECT_EQ (zip.getEntry (0)->filename, "Blue take.mid");
    EXPECT_EQ (zip.getEntry (2)->filename, "README.txt");

    EXPECT_TRUE ((bool) lastAnswer()["saved"]);
    // The session answer also says that there was a take to export.
    EXPECT_TRUE ((bool) lastAnswer()["take"]);
    EXPECT_FALSE (lastAnswer().hasProperty ("failed"));
    EXPECT_TRUE (savedMarker());
}

TEST_F (TakeDeliveryTest, SessionExportThatCannotBeWrittenAnswersFailed)
{
    struct Case
    {
        const char* what;
        // Runs while the dialog is open, between the request and its answer.
        std::function<void()> meanwhile;
        std::optional<juce::URL> chosen;
        bool failed;
    };
    const Case cases[] = {
        { "cancel", [] {}, juce::URL(), false },
        { "not a local file", [] {}, juce::URL ("https://127.0.0.1:9/session.zip"), true },
        { "a folder that is a file", [this] { folder.getChildFile ("f").replaceWithText ("x"); },
          juce::URL (folder.getChildFile ("f").getChildFile ("s.zip")), true },
        { "a new take began meanwhile", [this] { recorder->startTake ("next"); }, juce::URL (folder.getChildFile ("n.zip")),
          true },
    };

    for (const auto& c : cases)
    {
        answers.clear();
        delivery->exportSession ([this] (const juce::var& a) { answers.push_back (a); });
        c.meanwhile();
        // The pending callback is called directly, since these cases need URLs that are not local
        // files. It is moved out first, so that a further dialog could store its own callback
        // while this one runs.
        auto done = std::move (dialogs.pending);
        done (*c.chosen);

        ASSERT_EQ (answers.size(), 1u) << c.what;
        EXPECT_FALSE ((bool) answers[0]["saved"]) << c.what;
        EXPECT_EQ (answers[0].hasProperty ("failed"), c.failed) << c.what;
        EXPECT_FALSE (savedMarker()) << c.what;
    }
    EXPECT_FALSE (folder.getChildFile ("n.zip").exists());
}

TEST (SaveTargetChooser, TheExtensionIsForcedAndAnExistingForcedNameAsksAgain)
{
    orvo::test::IsolatedHome home;
    const juce::File folder (home.path().string());
    const auto there = folder.getChildFile ("there.zip");
    ASSERT_TRUE (there.replaceWithText ("x"));

    struct Case
    {
        const char* what;
        juce::URL chosen;
        juce::String extension;
        int dialogs;
        juce::URL expected;
    };
    // Only a local file gets the extension forced. An empty extension leaves "x.txt" as it is, and
    // a remote URL or the empty URL of a cancel is passed on unchanged. "there" is the one case
    // with two dialogs, because "there.zip" exists and was not the name chosen.
    const Case cases[] = {
        { "new name", juce::URL (folder.getChildFile ("new")), ".zip", 1, juce::URL (folder.getChildFile ("new.zip")) },
        { "other extension", juce::URL (folder.getChildFile ("new.txt")), ".zip", 1,
          juce::URL (folder.getChildFile ("new.zip")) },
        { "existing name as chosen", juce::URL (there), ".zip", 1, juce::URL (there) },
        { "existing forced name", juce::URL (folder.getChildFile ("there")), ".zip", 2, juce::URL (there) },
        { "no forced extension", juce::URL (folder.getChildFile ("x.txt")), "", 1, juce::URL (folder.getChildFile ("x.txt")) },
        { "not a local file", juce::URL ("https://127.0.0.1:9/a"), ".zip", 1, juce::URL ("https://127.0.0.1:9/a") },
        { "cancel", juce::URL(), ".zip", 1, juce::URL() },
    };

    for (const auto& c : cases)
    {
        FakeDialogs fake;
        auto owner = std::make_shared<int> (0);
        std::vector<juce::URL> results;
        // This step just picks a name and writes nothing, so "there.zip" stays as it is through
        // all the cases.
        chooseSaveTarget (fake.port(), { "t", folder.getChildFile ("start.zip"), "*.zip", saveDialogFlags }, c.extension,
                          owner, [&] (const juce::URL& u) { results.push_back (u); });

        // The user answers the first dialog as the case says and takes the
        // second one at the name it offers.
        auto done = std::move (fake.pending);
        done (c.chosen);
        if (fake.requests.size() == 2)
            fake.answer (fake.requests[1].initialFile);

        EXPECT_EQ ((int) fake.requests.size(), c.dialogs) << c.what;
        ASSERT_EQ (results.size(), 1u) << c.what;
        EXPECT_EQ (results[0].toString (false), c.expected.toString (false)) << c.what;
    }

    // Once the owner has gone, the answer goes nowhere and nothing asks again.
    FakeDialogs fake;
    auto owner = std::make_shared<int> (0);
    int calls = 0;
    chooseSaveTarget (fake.port(), { "t", {}, "*.zip", saveDialogFlags }, ".zip", owner, [&] (const juce::URL&) { ++calls; });
    owner.reset();
    // With a living owner this answer would open a second dialog, as "there.zip" exists; here the
    // count must stay at one.
    fake.answer (folder.getChildFile ("there"));
    EXPECT_EQ (calls, 0);
    EXPECT_EQ (fake.requests.size(), 1u);
}
