/*
 * Checks the zip that sessionReadme returns, which is the whole package and not just the README.
 * SetUp makes a one-second take whose played notes equal the incoming ones, so the plain package
 * has no played file; withPlayedFile, withSplit and withPlayers each add one more part to it. Each
 * test unpacks the zip and compares entry names in order, contents, and README sentences. Presets
 * and MIDI entries are checked against the recorder's own fields and a separate call to
 * writePlayedMidi, so two calls with the same take and title must give the same bytes.
 */
#include "recording/RecorderFixture.h"

// The session package read back with JUCE's zip reader: its entries, their
// names and contents, and the README's sentences for split, link and the
// played file.
namespace
{
using Msg = juce::MidiMessage;

struct Unpacked
{
    std::vector<juce::String> names;
    std::vector<juce::MemoryBlock> contents;

    // Compares names exactly, including case, and returns the first match. A missing entry fails
    // the test and gives an empty text, so the checks after it still run.
    juce::String text (const juce::String& name) const
    {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                return contents[i].toString();
        ADD_FAILURE() << "no entry " << name;
        return {};
    }
};

Unpacked unpack (const juce::MemoryBlock& zipBytes)
{
    Unpacked out;
    // The stream works on its own copy of the bytes, and the ZipFile deletes the stream when it
    // goes.
    juce::ZipFile zip (new juce::MemoryInputStream (zipBytes, true), true);
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        out.names.push_back (zip.getEntry (i)->filename);
        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (i));
        juce::MemoryBlock bytes;
        if (in != nullptr)
            in->readIntoMemoryBlock (bytes);
        // Added even when the entry couldn't be opened, so that names and contents keep the same
        // index.
        out.contents.push_back (bytes);
    }
    return out;
}

class SessionRecorderPackageTest : public orvo::test::RecorderFixture
{
protected:
    void SetUp() override
    {
        RecorderFixture::SetUp();
        recorder->takeRate = 48000.0;
        recorder->takeBpm = 120.0;
        recorder->sampleClock = 48000;
        recorder->firstValues.assign ((size_t) processor->getParameters().size(), 0.5f);
        recorder->incomingEvents = { sessionEvent (0, Msg::noteOn (1, 60, (uint8_t) 100)) };
        // Equal lists keep the played file out of the package until a test calls withPlayedFile.
        recorder->playedEvents = recorder->incomingEvents;
        recorder->ended = true;
    }

    // Makes the played notes differ from the incoming ones.
    void withPlayedFile() { recorder->playedEvents.push_back (sessionEvent (2400, Msg::noteOn (1, 64, (uint8_t) 90))); }

    // The JSON only has to be recognisable, as the tests compare it as text with the package
    // entry. `key` is the lowest note of the right-hand sound.
    void withSplit (int key)
    {
        recorder->splitSoundJson = R"({"name": "split"})";
        recorder->splitKeyAtTake = key;
    }

    void withPlayers (std::initializer_list<const char*> names)
    {
        // Numbers 0 and 1 are left to the left and right sound of a split. A player's channel is
        // the number plus one, so the first name here is on channel 3 and the second on channel 4.
        int player = 2;
        for (const auto* name : names)
        {
            // The player number in the JSON makes each preset different, so two swapped entries
            // would be noticed.
            recorder->layerSounds.push_back ({ name, juce::String (R"({"player": )") + juce::String (player) + "}", player });
            ++player;
        }
    }
};
} // namespace

TEST_F (SessionRecorderPackageTest, PlainTakeHoldsItsMidiItsSoundAndTheSteps)
{
    const auto package = unpack (recorder->sessionReadme ("Night Drive"));
    EXPECT_EQ (package.names, (std::vector<juce::String> { "Night Drive.mid", "Night Drive.orvopreset", "README.txt" }));

    const auto files = recorder->writePlayedMidi ("Night Drive");
    EXPECT_EQ (package.contents[0], files.midiFile);
    EXPECT_EQ (package.contents[1].toString(), files.presetJson);

    // The whole text is compared here, so any change of wording or line breaks in the plain README
    // has to be made here as well. The tempo is written with one decimal even when it is whole.
    EXPECT_EQ (package.text ("README.txt"),
               "Orvo session: Night Drive\n\n"
               "1. Add Orvo (VST3) to an instrument track in your DAW.\n"
               "2. In Orvo, open the preset list, choose IMPORT under MY PRESETS and pick Night Drive.orvopreset.\n"
               "3. Load that preset. It connects the knob moves in the MIDI file to the knobs.\n"
               "4. Drag Night Drive.mid onto the track, at the start of the song. Use 120.0 BPM.\n\n"
               "Knob moves are ordinary CC lanes, so you can edit them in your DAW.\n"
               "The arpeggiator and sequencer run in Orvo and follow the tempo of the DAW, so their timing can differ "
               "slightly.\n");

    // Deflated: the first local header names method 8.
    const auto bytes = recorder->sessionReadme ("Night Drive");
    ASSERT_GT (bytes.getSize(), 10u);
    // The method follows a 4-byte signature, 2 bytes of version and 2 of flags, so its low byte is
    // at offset 4 + 2 + 2 = 8.
    EXPECT_EQ ((int) (uint8_t) bytes[8], 8);
}

TEST_F (SessionRecorderPackageTest, SplitLinkAndPlayedNotesAddTheirFilesAndSentences)
{
    withPlayedFile();
    withSplit (60);
    withPlayers ({ "Ann", "Bob" });
    recorder->takeBpm = 95.5;

    // Characters a file name can't hold leave the entry names, not the title.
    const auto package = unpack (recorder->sessionReadme ("Live: a/b"));
    EXPECT_EQ (package.names, (std::vector<juce::String> { "Live ab.mid", "Live ab.orvopreset", "Live ab right.orvopreset",
                                                           "Live ab Ann.orvopreset", "Live ab Bob.orvopreset",
                                                           "Live ab played.mid", "README.txt" }));
    EXPECT_EQ (package.text ("Live ab right.orvopreset"), recorder->splitSoundJson);
    EXPECT_EQ (package.text ("Live ab Bob.orvopreset"), recorder->layerSounds[1].presetJson);
    // Takes the title as typed, not the shortened file name, because the title is also written
    // inside the MIDI file as its track name.
    EXPECT_EQ (package.contents[5], recorder->writePlayedMidi ("Live: a/b").playedFile);

    const auto readme = package.text ("README.txt");
    EXPECT_TRUE (readme.startsWith ("Orvo session: Live: a/b\n\n")) << readme;
    // A leading line break in a sentence ties it to the start of a line. Channels run on from the
    // split: left 1, right 2, Ann 3, Bob 4.
    for (const char* sentence :
         { "pick Live ab.orvopreset.\n", "4. Drag Live ab.mid onto the track", "Use 95.5 BPM.\n",
           "\nLive ab played.mid holds the notes Orvo itself played: the sequencer, the arpeggiator, CHORD and HOLD.\n"
           "Use it with any other synth or drum machine. Not on the track with the Orvo plugin: there Orvo plays them "
           "itself.\n",
           "\nYou played with SPLIT: from C4 (MIDI note 60) up, the keys played a second sound, saved as Live ab "
           "right.orvopreset.\n",
           "Put Live ab.mid\non both tracks, then keep the notes below C4 (MIDI note 60) on the first track and the "
           "notes from there up on the second.\n",
           "In Live ab played.mid the left sound is on channel 1 and the right sound on channel 2.\n",
           "\nYou played together with LINK, each with their own sound. Every other player's sound is a preset of its "
           "own:\n- Ann: Live ab Ann.orvopreset, notes on channel 3 of Live ab played.mid\n"
           "- Bob: Live ab Bob.orvopreset, notes on channel 4 of Live ab played.mid\n"
           "Load each one in its own Orvo on its own track, with that player's channel from played.mid, to edit every "
           "part on its own.\n" })
        EXPECT_TRUE (readme.contains (sentence)) << sentence << "\n---\n" << readme;

    // The blocks come in order: played notes, split, link.
    EXPECT_LT (readme.indexOf ("holds the notes"), readme.indexOf ("SPLIT"));
    // indexOf gives -1 for a missing text, which would pass as "earlier"; the loop above has
    // already made sure that the sentences are there.
    EXPECT_LT (readme.indexOf ("SPLIT"), readme.indexOf ("LINK"));
    EXPECT_TRUE (readme.endsWith ("part on its own.\n"));
}

TEST_F (SessionRecorderPackageTest, WithoutPlayedNotesThereIsNoPlayedFileNorItsSentences)
{
    // Key 61 also covers a note name with a sharp: C4 is 60, so 61 is C#4.
    withSplit (61);
    withPlayers ({ "Ann" });
    const auto package = unpack (recorder->sessionReadme ("Solo"));
    EXPECT_EQ (package.names,
               (std::vector<juce::String> { "Solo.mid", "Solo.orvopreset", "Solo right.orvopreset", "Solo Ann.orvopreset",
                                            "README.txt" }));

    const auto readme = package.text ("README.txt");
    EXPECT_TRUE (readme.contains ("from C#4 (MIDI note 61) up")) << readme;
    // The line break right after the file name shows that no channel is given, since channels
    // exist only in the played file.
    EXPECT_TRUE (readme.contains ("- Ann: Solo Ann.orvopreset\n")) << readme;
    // These are pieces of sentences that the test above expects to find. If the README's wording
    // changes, change them too, or they will be absent for the wrong reason and this check will no
    // longer test anything.
    for (const char* absent : { "played.mid holds", "left sound is on channel", "notes on channel" })
        EXPECT_FALSE (readme.contains (absent)) << absent;
}

TEST_F (SessionRecorderPackageTest, RepeatedEntryNamesAreNumberedAndTheReadmeNamesThem)
{
    withPlayedFile();
    withSplit (48);
    // "Ann" and "ann" count as the same name, because unpacking both on a file system that ignores
    // case would overwrite one of them. "right" clashes with the split preset, which comes earlier
    // and keeps its name. The later entry gets a 2 before its extension.
    withPlayers ({ "Ann", "ann", "right" });
    const auto package = unpack (recorder->sessionReadme ("Jam"));
    EXPECT_EQ (package.names, (std::vector<juce::String> { "Jam.mid", "Jam.orvopreset", "Jam right.orvopreset",
                                                           "Jam Ann.orvopreset", "Jam ann 2.orvopreset",
                                                           "Jam right 2.orvopreset", "Jam played.mid", "README.txt" }));
    EXPECT_EQ (package.text ("Jam ann 2.orvopreset"), recorder->layerSounds[1].presetJson);

    const auto readme = package.text ("README.txt");
    EXPECT_TRUE (readme.contains ("saved as Jam right.orvopreset.\n")) << readme;
    // The label keeps the player's name as given, while the file name is the numbered one. Player
    // number 3 gives channel 4.
    EXPECT_TRUE (readme.contains ("- ann: Jam ann 2.orvopreset, notes on channel 4 of Jam played.mid\n")) << readme;
    EXPECT_TRUE (readme.contains ("- right: Jam right 2.orvopreset, notes on channel 5 of Jam played.mid\n")) << readme;

    // A name with nothing a file name can hold still gives named files.
    EXPECT_EQ (unpack (recorder->sessionReadme ("?/:")).names[0], "Orvo session.mid");
}
