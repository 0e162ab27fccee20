/*
 * Plays the page's side of PresetFileFlows: call sends a request as an array whose first item is
 * the action, and the replies collect in a vector. Actions that need a file stop at FakeChooser,
 * which keeps the callback until the test closes the dialog, so the answer arrives only then. An
 * import that meets conflicts leaves its texts pending across calls until resolve, cancelImport or
 * a new choice. Tests write user files before makeFlows, since that call builds the manager the
 * flows work on.
 */
#include "presets/PresetFileFlows.h"

#include "presets/PresetManagerFixture.h"
#include "presets/ReadText.h"
#include "presets/UserPresetFiles.h"

#include <vector>

using orvo::test::userPresetText;
using orvo::test::writeUserFile;

namespace
{
// Remembers what the flows asked for and closes the dialog when the test says.
class FakeChooser : public PresetFileChooser
{
public:
    // Returns at once, as an asynchronous dialog would. A second launch before close replaces the
    // callback of the first.
    void launch (const Request& request, Results done) override
    {
        requests.push_back (request);
        pending = std::move (done);
    }

    // An empty array stands for a cancelled dialog. The callback is moved out and pending cleared
    // before it runs, so a callback that opens another dialog keeps its new one.
    void close (const juce::Array<juce::URL>& chosen)
    {
        ASSERT_TRUE (pending != nullptr) << "no dialog is open";
        auto done = std::move (pending);
        pending = nullptr;
        done (chosen);
    }

    void closeWith (std::initializer_list<juce::File> files)
    {
        juce::Array<juce::URL> urls;
        for (auto& f : files)
            urls.add (juce::URL (f));
        close (urls);
    }

    std::vector<Request> requests;
    Results pending;
};

// The name is quoted and escaped here, but values and moreKeys are pasted in as raw JSON. moreKeys
// has to begin with a comma, as deepCard does.
juce::String presetText (const juce::String& name, const juce::String& values, const juce::String& moreKeys = {})
{
    return "{\"name\": " + juce::JSON::toString (name) + ", \"category\": \"PAD\", \"values\": " + values
         + ", \"macroNames\": [\"\", \"\", \"\", \"\"]" + moreKeys + "}";
}

// The extra key is there to be dropped when the card is cleaned.
const juce::String deepCard = ", \"card\": {\"title\": \"Deep\", \"from\": \"Ann\", \"extra\": 1}";

// Joins the keys in their stored order, so a test pins both which keys a reply has and how they
// are ordered; anything but an object gives an empty string.
juce::String keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (auto& p : o->getProperties())
            keys.add (p.name.toString());
    return keys.joinIntoString (",");
}

juce::var args (std::initializer_list<juce::var> items)
{
    juce::Array<juce::var> a;
    for (auto& item : items)
        a.add (item);
    return a;
}

juce::var names (std::initializer_list<const char*> items)
{
    juce::Array<juce::var> a;
    for (auto* item : items)
        a.add (item);
    return a;
}

class PresetFileFlowsTest : public orvo::test::PresetManagerTest
{
protected:
    // make builds presets, which the flows need, so it goes first.
    void makeFlows()
    {
        make();
        flows = std::make_unique<PresetFileFlows> (*presets, chooser);
    }

    // Runs a "presetFile" call; the reply arrives in `replies`.
    void call (const juce::var& arguments)
    {
        flows->presetFile (arguments, [this] (const juce::var& reply) { replies.push_back (reply); });
    }

    juce::String lastReply() const { return replies.empty() ? juce::String() : juce::JSON::toString (replies.back(), true); }

    juce::File documents() const { return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory); }

    juce::File incoming (const juce::String& fileName, const juce::String& text) const
    {
        const auto file = documents().getChildFile (fileName);
        EXPECT_TRUE (file.replaceWithText (text));
        return file;
    }

    // User presets follow the factory ones in entries, from firstUserIndex to the end.
    int userCount() const { return static_cast<int> (presets->entries.size()) - presets->firstUserIndex; }

    // Compares the name with its case. The pointer leads into entries, so it is good only until an
    // import changes that vector.
    const PresetEntry* user (const juce::String& name) const
    {
        for (auto i = static_cast<size_t> (presets->firstUserIndex); i < presets->entries.size(); ++i)
            if (presets->entries[i].name == name)
                return &presets->entries[i];
        return nullptr;
    }

    // Gives -1 when there is no such preset, a value no test stores.
    float userMix3 (const juce::String& name) const
    {
        const auto* entry = user (name);
        return entry != nullptr ? static_cast<float> (entry->values["mix3"]) : -1.0f;
    }

    // Declared before flows, which work with this very object, so that it is destroyed after them.
    FakeChooser chooser;
    std::unique_ptr<PresetFileFlows> flows;
    std::vector<juce::var> replies;
};
} // namespace

//==============================================================================
TEST_F (PresetFileFlowsTest, ExportingAllForcesTheBankExtensionAndCountsTheUserPresets)
{
    for (auto* name : { "One", "Two", "Three" })
        writeUserFile (juce::String (name) + ".orvopreset", userPresetText (name, "PAD"));
    makeFlows();
    flows->chooserTitle = [] (const juce::String& key, const juce::String&) { return "Title of " + key; };

    call (args ({ "exportAll" }));

    ASSERT_EQ (chooser.requests.size(), 1u);
    const auto& request = chooser.requests.front();
    EXPECT_TRUE (request.save);
    EXPECT_EQ (request.title, "Title of exportAll");
    EXPECT_EQ (request.initialLocation, documents().getChildFile ("My Orvo presets.orvobank"));
    EXPECT_EQ (request.patterns, "*.orvobank");
    EXPECT_TRUE (replies.empty()) << "the answer waits for the dialog";

    // The chosen name ends in .txt; the export swaps the extension, so backup.txt becomes
    // backup.orvobank and no .txt file is left.
    chooser.closeWith ({ documents().getChildFile ("backup.txt") });

    EXPECT_EQ (lastReply(), R"({"action": "exportAll", "count": 3, "skipped": 0, "failed": 0})");
    EXPECT_FALSE (documents().getChildFile ("backup.txt").exists());

    const auto text = documents().getChildFile ("backup.orvobank").loadFileAsString();
    EXPECT_EQ (juce::JSON::parse (text)["presets"].size(), 3);
    EXPECT_TRUE (text.contains ("\r\n"));
    // Once the CR LF pairs are gone, a remaining LF would be a bare one.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')) << "every line ends in CR LF";
}

TEST_F (PresetFileFlowsTest, ExportingTheSoundSuggestsTheCurrentPresetsNameAndWritesOnePreset)
{
    makeFlows();
    // The edit goes into the exported values, while the name stays that of the loaded preset.
    setPlain ("mix3", 0.4f);

    call (args ({ "exportSound" }));
    ASSERT_EQ (chooser.requests.size(), 1u);
    EXPECT_EQ (chooser.requests[0].title, "Export this sound");
    EXPECT_EQ (chooser.requests[0].initialLocation, documents().getChildFile ("Alpha.orvopreset"));
    EXPECT_EQ (chooser.requests[0].patterns, "*.orvopreset");

    // A name without an extension gets one.
    chooser.closeWith ({ documents().getChildFile ("mine") });

    EXPECT_EQ (lastReply(), R"({"action": "exportSound", "count": 1, "skipped": 0, "failed": 0})");
    const auto preset = juce::JSON::parse (documents().getChildFile ("mine.orvopreset").loadFileAsString());
    EXPECT_EQ (preset["name"].toString(), "Alpha");
    EXPECT_FLOAT_EQ (static_cast<float> (preset["values"]["mix3"]), 0.4f);
    EXPECT_FALSE (preset.hasProperty ("edited")) << "written without the flags";

    // The page's title for the key, and a custom sound's name for the file.
    flows->chooserTitle = [] (const juce::String& key, const juce::String& fallback)
    { return key == "exportSound" ? juce::String ("Exporter") : fallback; };
    // The colon and question mark are dropped from the file name. The unknown action in the next
    // call opens the sound export, as the title for exportSound shows.
    presets->setCustomSound ("Odd: Name?");
    call (args ({ "somethingElse" }));
    EXPECT_EQ (chooser.requests[1].title, "Exporter");
    EXPECT_EQ (chooser.requests[1].initialLocation, documents().getChildFile ("Odd Name.orvopreset"));
}

TEST_F (PresetFileFlowsTest, TheSuggestedExportFileAlwaysSitsInDocuments)
{
    makeFlows();

    // A name JUCE would take as a path from the home folder, or as a
    // hidden file, suggests a plain file in Documents.
    struct Case
    {
        const char* name;
        const char* file;
    };
    // Dots at the front, slashes and tildes are removed, so ../../up becomes up; a name with
    // nothing left, such as a lone ~, falls back to Preset.
    const Case cases[] = {
        { "~Lead", "Lead.orvopreset" },
        { "~", "Preset.orvopreset" },
        { "~root/x", "rootx.orvopreset" },
        { "../../up", "up.orvopreset" },
        { ".hidden", "hidden.orvopreset" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        presets->setCustomSound (c.name);
        call (args ({ "exportSound" }));
        const auto suggested = chooser.requests.back().initialLocation;
        EXPECT_EQ (suggested.getParentDirectory(), documents());
        EXPECT_EQ (suggested.getFileName(), c.file);
        // Closes this dialog as cancelled before the next case opens one.
        chooser.close ({});
    }
}

TEST_F (PresetFileFlowsTest, AnExportThatIsCancelledOrCannotBeWrittenSaysSo)
{
    writeUserFile ("One.orvopreset", userPresetText ("One", "PAD"));
    makeFlows();

    call (args ({ "exportSound" }));
    // No choice at all is a cancel, which is not reported as a failure.
    chooser.close ({});
    EXPECT_EQ (lastReply(), R"({"cancelled": true})");

    call (args ({ "exportAll" }));
    chooser.close ({ juce::URL ("https://example.invalid/bank.orvobank") });
    EXPECT_EQ (lastReply(), R"({"action": "exportAll", "count": 0, "skipped": 0, "failed": 1})")
        << "only local files are written";

    call (args ({ "exportAll" }));
    // The parent folder does not exist and is not created for the export, so the write fails.
    chooser.closeWith ({ documents().getChildFile ("missing folder/bank.orvobank") });
    EXPECT_EQ (lastReply(), R"({"action": "exportAll", "count": 0, "skipped": 0, "failed": 1})");

    // The search goes through subfolders, so it finds One.orvopreset in the user folder and would
    // find a bank written anywhere below Documents.
    EXPECT_EQ (documents().findChildFiles (juce::File::findFiles, true, "*.orvo*").size(), 1) << "only the user preset";
}

//==============================================================================
TEST_F (PresetFileFlowsTest, ImportingANewPresetWithACardStoresItAndHandsTheCardBack)
{
    makeFlows();
    // The preset takes its name from the JSON, not from lead.orvopreset.
    const auto file = incoming ("lead.orvopreset", presetText ("Glass Lead", "{\"mix3\": 0.6}", deepCard));

    call (args ({ "import" }));
    ASSERT_EQ (chooser.requests.size(), 1u);
    const auto& request = chooser.requests.front();
    EXPECT_FALSE (request.save);
    EXPECT_EQ (request.title, "Import Orvo presets");
    EXPECT_EQ (request.initialLocation, documents());
    EXPECT_EQ (request.patterns, "*.orvopreset;*.orvobank;*.ls21preset;*.ls21bank");

    chooser.closeWith ({ file });

    ASSERT_EQ (replies.size(), 1u);
    const auto reply = replies.back();
    // The order of keys matters in this comparison. A single file with a card adds card, name and
    // factory to the counts, so the page learns which preset the card belongs to.
    EXPECT_EQ (keysOf (reply), "action,count,skipped,failed,card,name,factory");
    EXPECT_EQ (reply["action"].toString(), "import");
    EXPECT_EQ (static_cast<int> (reply["count"]), 1);
    EXPECT_EQ (reply["card"]["title"].toString(), "Deep");
    EXPECT_FALSE (reply["card"].hasProperty ("extra")) << "the card is cleaned";
    EXPECT_EQ (reply["name"].toString(), "Glass Lead");
    EXPECT_FALSE (static_cast<bool> (reply["factory"]));

    EXPECT_FLOAT_EQ (userMix3 ("Glass Lead"), 0.6f);
    EXPECT_TRUE (flows->pendingImportTexts.isEmpty());
    EXPECT_TRUE (flows->pendingCard.isVoid()) << "the reply took the card";

    // The next reply carries no card.
    call (args ({ "share" }));
    // share answers at once, without a dialog.
    EXPECT_EQ (lastReply(), R"({"action": "share", "count": 1, "skipped": 0, "failed": 0})");
}

TEST_F (PresetFileFlowsTest, ACardedPresetThatSoundsLikeAFactoryPresetIsReportedAsThatPreset)
{
    makeFlows();
    // The values sound like the factory preset Beta although the name differs.
    const auto beta = presetText ("My Beta", R"({"attack": 1.5, "release": 3.25, "tempo": 90, "unison": 4})", deepCard);

    call (args ({ "import" }));
    chooser.closeWith ({ incoming ("beta.orvopreset", beta) });

    const auto reply = replies.back();
    EXPECT_EQ (keysOf (reply), "action,count,skipped,failed,card,name,factory,same");
    // Nothing new is stored, so the file counts as skipped and the name in the reply is the
    // factory preset's.
    EXPECT_EQ (static_cast<int> (reply["count"]), 0);
    EXPECT_EQ (static_cast<int> (reply["skipped"]), 1);
    EXPECT_EQ (static_cast<int> (reply["failed"]), 0);
    EXPECT_EQ (reply["card"]["from"].toString(), "Ann");
    EXPECT_EQ (reply["name"].toString(), "Beta");
    EXPECT_TRUE (static_cast<bool> (reply["factory"]));
    EXPECT_EQ (reply["same"].toString(), "Beta");
    EXPECT_EQ (userCount(), 0);
    EXPECT_FALSE (PresetManager::defaultFolder().exists()) << "nothing is written";

    // Without a card the same sound is an ordinary new preset.
    call (args ({ "import" }));
    chooser.closeWith ({ incoming ("plain.orvopreset",
                                   presetText ("My Beta", R"({"attack": 1.5, "release": 3.25, "tempo": 90, "unison": 4})")) });
    EXPECT_EQ (lastReply(), R"({"action": "import", "count": 1, "skipped": 0, "failed": 0})");
    EXPECT_NE (user ("My Beta"), nullptr);
}

TEST_F (PresetFileFlowsTest, APresetEqualToTheUserPresetOfItsNameIsSkippedAsTheSame)
{
    writeUserFile ("Bass.orvopreset", presetText ("Bass", "{\"mix3\": 0.3}"));
    makeFlows();

    call (args ({ "import" }));
    // The names differ only in case and the values are equal, so the stored Bass stays as it is.
    // The reply leaves the card out although the file has one.
    chooser.closeWith ({ incoming ("bass.orvopreset", presetText ("bass", "{\"mix3\": 0.3}", deepCard)) });

    EXPECT_EQ (lastReply(), R"({"action": "import", "count": 0, "skipped": 1, "failed": 0, "same": "Bass"})");
    EXPECT_EQ (userCount(), 1);
}

TEST_F (PresetFileFlowsTest, AFileThatCannotBeReadCountsOneFailure)
{
    makeFlows();
    const auto good = incoming ("good.orvopreset", presetText ("Good", "{\"mix3\": 0.2}", deepCard));

    call (args ({ "import" }));
    // The readable file is still stored; the missing one only adds to failed.
    chooser.closeWith ({ good, documents().getChildFile ("gone.orvopreset") });

    EXPECT_EQ (lastReply(), R"({"action": "import", "count": 1, "skipped": 0, "failed": 1})")
        << "two files: no card goes with the reply";
    EXPECT_NE (user ("Good"), nullptr);

    // Alone, an unreadable file is one failure too, and a card-less reply.
    call (args ({ "import" }));
    // A folder has no text to read.
    chooser.closeWith ({ documents() });
    EXPECT_EQ (lastReply(), R"({"action": "import", "count": 0, "skipped": 0, "failed": 1})");
}

TEST_F (PresetFileFlowsTest, ConflictsWaitForThePagesDecisionThenResolve)
{
    writeUserFile ("Bass.orvopreset", presetText ("Bass", "{\"mix3\": 0.3}"));
    writeUserFile ("Pad.orvopreset", presetText ("Pad", "{\"mix3\": 0.8}"));
    makeFlows();

    // Two names clash with stored presets that have other values, one of them in different case,
    // and Fresh is new.
    const auto bank = "{\"presets\": [" + presetText ("bass", "{\"mix3\": 0.5}") + ", "
                    + presetText ("Pad", "{\"mix3\": 0.1}") + ", " + presetText ("Fresh", "{\"mix3\": 0.9}") + "]}";
    const auto file = incoming ("mine.orvobank", bank);

    call (args ({ "import" }));
    chooser.closeWith ({ file });

    ASSERT_EQ (keysOf (replies.back()), "conflicts");
    const auto conflicts = replies.back()["conflicts"];
    ASSERT_EQ (conflicts.size(), 2);
    EXPECT_EQ (keysOf (conflicts[0]), "name,count,changes");
    // The conflict carries the stored spelling, Bass, and not bass from the file.
    EXPECT_EQ (conflicts[0]["name"].toString(), "Bass");
    EXPECT_EQ (static_cast<int> (conflicts[0]["count"]), 1);
    ASSERT_EQ (conflicts[0]["changes"].size(), 1);
    EXPECT_TRUE (conflicts[0]["changes"][0].toString().contains (" > "));
    EXPECT_EQ (conflicts[1]["name"].toString(), "Pad");

    // One text for the one file, although it holds three presets.
    EXPECT_EQ (flows->pendingImportTexts.size(), 1);
    EXPECT_EQ (userCount(), 2) << "nothing is stored before the decision";

    // The first list names presets to replace, the second those to leave alone. Bass is replaced
    // and Fresh stored, which makes count 2, and Pad is the one skipped.
    call (args ({ "resolve", names ({ "Bass" }), names ({ "Pad" }) }));
    EXPECT_EQ (lastReply(), R"({"action": "import", "count": 2, "skipped": 1, "failed": 0})");
    EXPECT_FLOAT_EQ (userMix3 ("Bass"), 0.5f);
    EXPECT_FLOAT_EQ (userMix3 ("Pad"), 0.8f);
    EXPECT_FLOAT_EQ (userMix3 ("Fresh"), 0.9f);
    EXPECT_TRUE (flows->pendingImportTexts.isEmpty());

    // Nothing is pending any more.
    call (args ({ "resolve", names ({ "Bass" }), names ({}) }));
    EXPECT_EQ (lastReply(), R"({"action": "import", "count": 0, "skipped": 0, "failed": 0})");
}

TEST_F (PresetFileFlowsTest, ResolvingWithoutNamesKeepsBothUnderAFreeName)
{
    writeUserFile ("Bass.orvopreset", presetText ("Bass", "{\"mix3\": 0.3}"));
    makeFlows();

    call (args ({ "import" }));
    chooser.closeWith ({ incoming ("bass.orvopreset", presetText ("Bass", "{\"mix3\": 0.5}", deepCard)) });
    ASSERT_EQ (keysOf (replies.back()), "conflicts");

    // Missing or malformed name lists read as empty ones.
    call (args ({ "resolve", "Bass" }));
    // A single string is not a list, so Bass ends up in neither list and is stored beside the old
    // one. The card read during the import waited through the decision and comes with this reply.
    const auto reply = replies.back();
    EXPECT_EQ (keysOf (reply), "action,count,skipped,failed,card,name,factory");
    EXPECT_EQ (reply["name"].toString(), "Bass 2");
    EXPECT_FLOAT_EQ (userMix3 ("Bass"), 0.3f);
    EXPECT_FLOAT_EQ (userMix3 ("Bass 2"), 0.5f);
}

TEST_F (PresetFileFlowsTest, CancellingAChooserOrTheDecisionStoresNothing)
{
    writeUserFile ("Bass.orvopreset", presetText ("Bass", "{\"mix3\": 0.3}"));
    makeFlows();
    // The same name with another value, so importing it leads to a conflict.
    const auto other = incoming ("bass.orvopreset", presetText ("Bass", "{\"mix3\": 0.5}"));

    call (args ({ "import" }));
    chooser.closeWith ({ other });
    ASSERT_EQ (keysOf (replies.back()), "conflicts");

    // A cancelled chooser leaves the pending import as it was.
    call (args ({ "import" }));
    chooser.close ({});
    EXPECT_EQ (lastReply(), R"({"cancelled": true})");
    EXPECT_EQ (flows->pendingImportTexts.size(), 1);

    // A new choice replaces it.
    call (args ({ "import" }));
    // The same file chosen twice gives two pending texts and two conflicts, as equal choices are
    // not merged.
    chooser.closeWith ({ other, other });
    ASSERT_EQ (keysOf (replies.back()), "conflicts");
    EXPECT_EQ (replies.back()["conflicts"].size(), 2);
    EXPECT_EQ (flows->pendingImportTexts.size(), 2);

    // Drops both texts, and the stored Bass keeps its 0.3.
    call (args ({ "cancelImport" }));
    EXPECT_EQ (lastReply(), R"({"cancelled": true})");
    EXPECT_TRUE (flows->pendingImportTexts.isEmpty());
    EXPECT_EQ (userCount(), 1);
    EXPECT_FLOAT_EQ (userMix3 ("Bass"), 0.3f);
}

TEST_F (PresetFileFlowsTest, ShareRepliesAndADialogThatOutlivesItsFlows)
{
    makeFlows();

    call (args ({ "shareAll" }));
    EXPECT_EQ (lastReply(), R"({"action": "shareAll", "count": 1, "skipped": 0, "failed": 0})");

    call (args ({ "import" }));
    // The dialog is still open and holds a callback made by the destroyed flows. Closing it must
    // do nothing: no import, no reply, no access to the dead object.
    flows.reset();
    chooser.closeWith ({ incoming ("late.orvopreset", presetText ("Late", "{}")) });
    // The one reply is from shareAll above.
    EXPECT_EQ (replies.size(), 1u) << "no one is left to answer";
}

//==============================================================================
TEST (ReadText, GivesALocalFilesTextAndNothingForWhatCannotBeRead)
{
    orvo::test::IsolatedHome home;
    const auto file = juce::File (home.path().string()).getChildFile ("some.orvopreset");
    // Contains a two-byte character, so the text only matches if it is read as UTF-8.
    const auto text = juce::String::fromUTF8 ("{\"name\": \"\xc3\xa9\"}");
    ASSERT_TRUE (file.replaceWithText (text));

    EXPECT_EQ (readText (juce::URL (file)), text);
    EXPECT_EQ (readText (juce::URL (file.getSiblingFile ("missing"))), "");
    EXPECT_EQ (readText (juce::URL (file.getParentDirectory())), "") << "a folder";
    // A closed port on this machine: no stream opens.
    EXPECT_EQ (readText (juce::URL ("http://127.0.0.1:1/preset")), "");
}
