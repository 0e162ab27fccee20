/*
 * Drives the page's preset functions on an editor in a temporary home folder and checks the
 * answers against the preset manager, the files on disk and the events sent to the page. Many of
 * the calls answer with the whole preset list, so stateText, read straight from the manager, is
 * the measure for them. Loading a sound must send its parameters in one event before the answer
 * arrives. File dialogs are recorded by the rig and answered by the test, so none has to open.
 */
#include <gtest/gtest.h>

#include "editor/EditorRig.h"
#include "foundation/JsonGuard.h"
#include "support/IsolatedHome.h"

#include <algorithm>

using orvo::test::EditorRig;
using orvo::test::text;

namespace
{
juce::File documents()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}

// A small preset with one value. The name goes through the JSON writer, which quotes and escapes
// it.
juce::String presetFileText (const juce::String& name)
{
    return "{\"name\": " + juce::JSON::toString (name)
         + ", \"category\": \"PAD\", \"values\": {\"mix3\": 0.375}, \"macroNames\": [\"\", \"\", \"\", \"\"]}";
}

// A fresh home with nothing in its presets folder, and an editor on it.
class PresetFunctions : public ::testing::Test
{
protected:
    size_t paramsEvents() const { return rig.events ("params").size(); }

    // Calls the function and notes how many "params" events the page had
    // when the answer came, and whether a batch was still open then.
    juce::var callNoting (const juce::String& name, const juce::Array<juce::var>& args)
    {
        juce::var answer;
        answered = false;
        // The counts are taken inside the callback, because what had happened by the time of the
        // answer can't be told once the call has returned. If no answer comes at once, the result
        // is void and answered stays false.
        rig.sink->call (name, args, [&] (const juce::var& value) {
            answer = value;
            answered = true;
            paramsAtAnswer = paramsEvents();
            batchOpenAtAnswer = rig.editor->pageControls.batchDepth != 0;
        });
        return answer;
    }

    juce::String stateText() const { return text (rig.processor.presets.listJson()); }

    juce::RangedAudioParameter& param (const juce::String& id) { return *rig.processor.parameters.getParameter (id); }

    // Commits after each change, so that every edit becomes an undo step of its own.
    void edit (const juce::String& id, float normalised)
    {
        param (id).setValueNotifyingHost (normalised);
        rig.processor.history.commit();
    }

    // Declared before the rig, so the temporary home is in place when the editor is built and
    // outlives it.
    orvo::test::IsolatedHome home;
    EditorRig rig;
    bool answered = false;
    size_t paramsAtAnswer = 0;
    bool batchOpenAtAnswer = false;
};
} // namespace

TEST_F (PresetFunctions, ALoadOutsideTheListChangesNothingAndALoadInsideSendsOneParamsEventFirst)
{
    auto& presets = rig.processor.presets;
    const int size = (int) presets.entries.size();
    ASSERT_GT (size, 2);
    rig.call ("presetLoad", { 2 });
    // An unsaved edit on preset 2. Loading an index that doesn't exist must keep both the edit and
    // the preset.
    param ("f1Cutoff").setValueNotifyingHost (0.123f);
    const auto edited = param ("f1Cutoff").getValue();

    // Just below the list, just past its end and far beyond it.
    for (int index : { -1, size, 1 << 30 })
    {
        const auto before = paramsEvents();
        const auto answer = callNoting ("presetLoad", { index });
        EXPECT_TRUE (answered);
        EXPECT_EQ (paramsEvents(), before) << index;
        EXPECT_EQ (text (answer), stateText()) << index;
        EXPECT_EQ (param ("f1Cutoff").getValue(), edited) << index;
        EXPECT_EQ (presets.currentIndex, 2);
    }

    const auto before = paramsEvents();
    const auto answer = callNoting ("presetLoad", { 1 });
    // The first check shows that the event came before the answer, the second that no other
    // followed it.
    EXPECT_EQ (paramsAtAnswer, before + 1);
    EXPECT_EQ (paramsEvents(), before + 1);
    EXPECT_FALSE (batchOpenAtAnswer);
    EXPECT_EQ (presets.currentIndex, 1);
    EXPECT_FALSE (presets.modified.load());
    EXPECT_EQ (text (answer), stateText());
    EXPECT_EQ (text (rig.call ("presetState").value()), stateText());
}

TEST_F (PresetFunctions, SavingKeepsTheMixChainUnlessToldNotToAndRenamesTheHistory)
{
    auto& presets = rig.processor.presets;
    // Reads the saved file itself, so the checks don't depend on what the manager holds in memory.
    const auto savedValues = [&] (const juce::String& name) {
        const auto file = presets.presetsFolder().getChildFile (name + PresetManager::presetExtension);
        return parseJsonSafely (file.loadFileAsString())["values"];
    };

    rig.call ("presetLoad", { 0 });
    edit ("f1Cutoff", 0.31f);
    edit ("f1Res", 0.42f);

    const auto answer = rig.call ("presetSave", { "Mine", "LEAD" });
    ASSERT_TRUE (answer.has_value());
    EXPECT_EQ (text (*answer), stateText());
    EXPECT_EQ (presets.currentPresetName(), "Mine");
    EXPECT_TRUE (savedValues ("Mine").hasProperty ("mixChain"));
    EXPECT_TRUE (savedValues ("Mine").hasProperty ("stereoWidth"));

    // The third argument false leaves the mix chain and the stereo width out, while the sound's
    // own values stay in.
    rig.call ("presetSave", { "Dry", "LEAD", false });
    EXPECT_TRUE (savedValues ("Dry").hasProperty ("f1Cutoff"));
    EXPECT_FALSE (savedValues ("Dry").hasProperty ("mixChain"));
    EXPECT_FALSE (savedValues ("Dry").hasProperty ("stereoWidth"));

    // The edits made before the first save now belong to "Mine" (edited),
    // the factory preset as it was applied keeps its name.
    rig.call ("presetLoad", { presets.indexOfName ("Mine", -1) });
    // Makes the freshly loaded sound a step of its own, which the second undo below returns to.
    rig.processor.history.commit();
    edit ("f1Cutoff", 0.2f);
    edit ("f1Res", 0.3f);
    rig.call ("presetSave", { "Renamed", "PAD" });
    // Takes back the f1Res edit only. The f1Cutoff edit is still in, so this step counts as a
    // modified "Renamed".
    rig.call ("history", { "undo" });
    EXPECT_EQ (presets.currentPresetName(), "Renamed");
    EXPECT_TRUE (presets.modified.load());
    // Takes back the f1Cutoff edit too and reaches "Mine" as it was loaded, which keeps its name.
    rig.call ("history", { "undo" });
    EXPECT_EQ (presets.currentPresetName(), "Mine");

    // No name: nothing written, an empty answer.
    const auto failed = rig.call ("presetSave", { "", "LEAD" });
    ASSERT_TRUE (failed.has_value());
    EXPECT_TRUE (failed->isVoid());
}

TEST_F (PresetFunctions, CategoriesAreAddedNormalisedAndHiddenIsRefused)
{
    auto& presets = rig.processor.presets;
    const auto file = presets.categoriesFile();

    // Names are trimmed and compared without regard to case, so each of these is either the
    // reserved word or nothing at all.
    for (auto* hidden : { "hidden", " HiDdEn ", "HIDDEN", "   " })
    {
        const int version = presets.listVersion.load();
        const auto before = stateText();
        EXPECT_EQ (text (rig.call ("presetCategory", { "add", hidden }).value()), before);
        // A refused name must not even create the file or raise the list version.
        EXPECT_FALSE (file.exists()) << hidden;
        EXPECT_EQ (presets.listVersion.load(), version) << hidden;
    }

    // Names are stored trimmed, in capitals and cut to 16 characters, so "a very long category
    // name" ends after CATE.
    const struct
    {
        const char* given;
        const char* stored;
    } cases[] = { { " lead ", "LEAD" }, { "synth pads", "SYNTH PADS" }, { "a very long category name", "A VERY LONG CATE" } };

    for (auto& c : cases)
    {
        const int version = presets.listVersion.load();
        rig.call ("presetCategory", { "add", c.given });
        const auto stored = presets.categories();
        EXPECT_EQ (std::count (stored.begin(), stored.end(), juce::String (c.stored)), 1) << c.given;
        EXPECT_TRUE (file.loadFileAsString().contains ("\"" + juce::String (c.stored) + "\"")) << c.given;
        EXPECT_GT (presets.listVersion.load(), version) << c.given;
    }

    // Adding one that is there rewrites the same list.
    const auto before = file.loadFileAsString();
    // "Lead" becomes LEAD, which is already there, so no second entry appears.
    rig.call ("presetCategory", { "add", "Lead" });
    EXPECT_EQ (file.loadFileAsString(), before);

    // The name to look for is normalised as well: "synth pads" finds SYNTH PADS.
    rig.call ("presetCategory", { "rename", "synth pads", "Drones" });
    EXPECT_TRUE (presets.categories().contains ("DRONES"));
    rig.call ("presetCategory", { "remove", "drones" });
    EXPECT_FALSE (presets.categories().contains ("DRONES"));
    const auto unchanged = stateText();
    // An unknown action changes nothing and still answers the list.
    EXPECT_EQ (text (rig.call ("presetCategory", { "explode", "LEAD" }).value()), unchanged);
    EXPECT_TRUE (presets.categories().contains ("LEAD"));
}

TEST_F (PresetFunctions, DeletingRestoringAndRenamingAnswerTheList)
{
    auto& presets = rig.processor.presets;
    rig.call ("presetSave", { "Doomed", "PAD" });
    const int index = presets.indexOfName ("Doomed", -1);
    // The user's presets come after the factory ones, from firstUserIndex on.
    ASSERT_GE (index, presets.firstUserIndex);

    const auto renamed = rig.call ("presetRename", { index, "Saved" }).value();
    EXPECT_EQ (text (renamed["ok"]), "true");
    EXPECT_EQ (text (renamed["state"]), stateText());
    // Index 0 is a factory preset, which can't be renamed.
    EXPECT_EQ (text (rig.call ("presetRename", { 0, "Factory" }).value()["ok"]), "false");

    // Looks the index up again, since a new name may move the preset within the list.
    const auto afterDelete = rig.call ("presetDelete", { presets.indexOfName ("Saved", -1) }).value();
    EXPECT_EQ (text (afterDelete), stateText());
    EXPECT_LT (presets.indexOfName ("Saved", -1), 0);
    ASSERT_EQ (presets.trash.size(), 1u);

    // A deleted preset waits in the trash and is asked for by its file there, not by its name or
    // index.
    rig.call ("presetRestore", { presets.trash[0].file });
    EXPECT_GE (presets.indexOfName ("Saved", -1), presets.firstUserIndex);
    EXPECT_TRUE (presets.trash.empty());
    const auto restored = stateText();
    // A file that isn't in the trash restores nothing and answers the unchanged list.
    EXPECT_EQ (text (rig.call ("presetRestore", { "../nothing" }).value()), restored);
}

TEST_F (PresetFunctions, TheSoundIsGivenAsTextAndLoadedFromText)
{
    auto& presets = rig.processor.presets;
    rig.call ("presetLoad", { 3 });
    const auto sound = rig.call ("sound", { "get" }).value();
    ASSERT_TRUE (sound.isString());
    EXPECT_EQ (sound.toString(), presets.currentPresetJson (true, true));
    EXPECT_EQ (parseJsonSafely (sound.toString())["name"].toString(), presets.entries[3].name);

    // Moves away to preset 0, so that index 3 below can only come from the text.
    rig.call ("presetLoad", { 0 });
    const auto before = paramsEvents();
    const auto loaded = callNoting ("sound", { juce::var ("load"), sound });
    EXPECT_EQ (paramsAtAnswer, before + 1);
    EXPECT_FALSE (batchOpenAtAnswer);
    EXPECT_EQ (text (loaded), stateText());
    EXPECT_EQ (presets.currentIndex, 3);

    // Text that holds no preset answers void, sends no event and leaves the current preset alone.
    // The batch must be closed on this path too, or later changes would be held back with it.
    for (auto* unreadable : { "not json", "[1, 2]", "" })
    {
        const auto events = paramsEvents();
        const auto answer = callNoting ("sound", { "paste", unreadable });
        EXPECT_TRUE (answered);
        EXPECT_TRUE (answer.isVoid()) << unreadable;
        EXPECT_FALSE (batchOpenAtAnswer);
        EXPECT_EQ (paramsEvents(), events);
        EXPECT_EQ (presets.currentIndex, 3);
    }
}

TEST_F (PresetFunctions, ShareWritesNothingAndOpensNoDialog)
{
    // Both actions report one preset, yet record no dialog and leave the documents folder empty.
    for (auto* action : { "share", "shareAll" })
    {
        const auto answer = rig.call ("presetFile", { action });
        ASSERT_TRUE (answer.has_value());
        EXPECT_EQ (text (*answer), "{\"action\":\"" + juce::String (action) + "\",\"count\":1,\"skipped\":0,\"failed\":0}");
    }

    EXPECT_TRUE (rig.launches.empty());
    EXPECT_EQ (documents().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (PresetFunctions, ImportAndExportOpenTheEditorsOwnChooser)
{
    auto& e = *rig.editor;
    e.chooserTitles.set ("importPresets", "Presets holen");
    // The title set by the page wins over the fallback "x".
    EXPECT_EQ (e.presetFiles.chooserTitle ("importPresets", "x"), "Presets holen");

    std::vector<juce::var> answers;
    const auto keep = [&] (const juce::var& v) { answers.push_back (v); };
    // Calls the sink directly with a callback, because the answer comes only once the chooser has
    // closed.
    rig.sink->call ("presetFile", { "import" }, keep);
    ASSERT_EQ (rig.launches.size(), 1u);
    // JUCE's chooser flags added up: 1 to open, 4 for files and 16 for several at once.
    EXPECT_EQ (rig.launches[0].flags, 21);
    EXPECT_EQ (rig.launches[0].chooser, e.fileChooser.get());
    EXPECT_EQ (e.msSinceOwnChooser(), 0);
    EXPECT_TRUE (answers.empty());

    // A second import answers the first as cancelled.
    rig.sink->call ("presetFile", { "import" }, keep);
    ASSERT_EQ (answers.size(), 1u);
    EXPECT_EQ (text (answers[0]), "{\"cancelled\":true}");

    const auto incoming = documents().getChildFile ("Glass.orvopreset");
    ASSERT_TRUE (incoming.replaceWithText (presetFileText ("Glass")));
    // Answers launch 1, the second import, since the first has already been answered as cancelled.
    rig.answerChooser (1, { incoming });
    ASSERT_EQ (answers.size(), 2u);
    EXPECT_EQ (text (answers[1]), "{\"action\":\"import\",\"count\":1,\"skipped\":0,\"failed\":0}");
    EXPECT_GE (rig.processor.presets.indexOfName ("Glass", -1), rig.processor.presets.firstUserIndex);
    EXPECT_GT (e.msSinceOwnChooser(), -1);

    rig.sink->call ("presetFile", { "exportSound" }, keep);
    ASSERT_EQ (rig.launches.size(), 3u);
    // 2 to save, 4 for files and 128 to warn before overwriting.
    EXPECT_EQ (rig.launches[2].flags, 134);
    rig.answerChooser (2, { documents().getChildFile ("out.txt") });
    ASSERT_EQ (answers.size(), 3u);
    EXPECT_EQ (text (answers[2]), "{\"action\":\"exportSound\",\"count\":1,\"skipped\":0,\"failed\":0}");
    // The chosen out.txt is written with the preset extension in place of its own.
    EXPECT_TRUE (documents().getChildFile ("out.orvopreset").existsAsFile());

    rig.sink->call ("presetFile", { "exportAll" }, keep);
    // A chooser closed without a file counts as cancelled.
    rig.answerChooser (3);
    ASSERT_EQ (answers.size(), 4u);
    EXPECT_EQ (text (answers[3]), "{\"cancelled\":true}");
}

TEST_F (PresetFunctions, AnOpenedFileIsSentAndHandedOverOnce)
{
    EXPECT_TRUE (rig.call ("openedFile").value().isVoid());

    // The result goes out as an event and is also kept for a page that asks for it later. The
    // first openedFile call takes it, so the next one finds nothing.
    rig.editor->handleOpenedFile (presetFileText ("Opened"));
    const auto sent = rig.events ("openedFile");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (text (sent[0]), "{\"action\":\"import\",\"count\":1,\"skipped\":0,\"failed\":0}");
    EXPECT_GE (rig.processor.presets.indexOfName ("Opened", -1), rig.processor.presets.firstUserIndex);

    EXPECT_EQ (text (rig.call ("openedFile").value()), text (sent[0]));
    EXPECT_TRUE (rig.call ("openedFile").value().isVoid());

    // The same file again is the same sound: skipped, named.
    rig.editor->handleOpenedFile (presetFileText ("Opened"));
    EXPECT_EQ (text (rig.call ("openedFile").value()),
               "{\"action\":\"import\",\"count\":0,\"skipped\":1,\"failed\":0,\"same\":\"Opened\"}");
}
