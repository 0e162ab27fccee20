// The session package: one zip with the take's MIDI files, its sounds as
// presets and a README that walks the user through rebuilding the take in a
// DAW around the plug-in.

#include "recording/SessionRecorder.h"

#include "presets/PresetManager.h"

namespace
{
// Packs a take into one zip held in memory: MIDI files, presets and a README that refers to them
// by name. The take is rendered once, and entry names are then claimed one by one so that no two
// of them clash. The README text and the zip entries both use those claimed names, so the names
// have to be settled before either is made. Optional parts, such as the split sound and the played
// notes, appear only when the rendered take has them.
constexpr int zipLevel = 6;

const juce::String readmeName { "README.txt" };

// Unpacking a zip keeps one file per name (one per spelling on most
// desktops), so a name given twice gets " 2", " 3"... before its extension.
class EntryNames
{
public:
    // After "Take.mid", a claim for "take" with ".mid" returns "take 2.mid". Call it once per
    // entry, since each call reserves a new name.
    juce::String claim (const juce::String& stem, const juce::String& extension)
    {
        auto name = stem + extension;
        for (int n = 2; isTaken (name); ++n)
            name = stem + " " + juce::String (n) + extension;
        taken.add (name);
        return name;
    }

private:
    bool isTaken (const juce::String& name) const
    {
        for (const auto& t : taken)
            if (t.equalsIgnoreCase (name))
                return true;
        return false;
    }

    juce::StringArray taken;
};

// Note 60 gives "C4 (MIDI note 60)" and note 0 gives C-1. The clamp keeps the table index in range
// for a bad note.
juce::String keyName (int note)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    const int n = juce::jlimit (0, 127, note);
    return juce::String (names[n % 12]) + juce::String (n / 12 - 1) + " (MIDI note " + juce::String (n) + ")";
}

// players runs parallel to SessionFiles::players, index by index. split and played stay empty when
// the take has no such file.
struct PackageNames
{
    juce::String stem, midi, preset, split, played;
    std::vector<juce::String> players;
};

// Needs one entry in names.players for each of files.players, as the loop below indexes both with
// i.
juce::String readmeText (const juce::String& takeName, double bpm, int splitKey, const SessionRecorder::SessionFiles& files,
                         const PackageNames& names)
{
    const bool hasPlayed = ! files.playedFile.isEmpty();
    juce::String t;

    t << "Orvo session: " << takeName
      << "\n\n1. Add Orvo (VST3) to an instrument track in your DAW.\n2. In Orvo, open the preset list, choose IMPORT "
         "under MY PRESETS and pick "
      << names.preset << ".\n3. Load that preset. It connects the knob moves in the MIDI file to the knobs.\n4. Drag "
      << names.midi << " onto the track, at the start of the song. Use " << juce::String (bpm, 1)
      << " BPM.\n\nKnob moves are ordinary CC lanes, so you can edit them in your DAW.\nThe arpeggiator and sequencer "
         "run in Orvo and follow the tempo of the DAW, so their timing can differ slightly.\n";

    if (hasPlayed)
        t << "\n" << names.played
          << " holds the notes Orvo itself played: the sequencer, the arpeggiator, CHORD and HOLD.\nUse it with any "
             "other synth or drum machine. Not on the track with the Orvo plugin: there Orvo plays them itself.\n";

    if (files.splitJson.isNotEmpty())
    {
        const auto key = keyName (splitKey);
        t << "\nYou played with SPLIT: from " << key << " up, the keys played a second sound, saved as " << names.split
          << ".\nTo hear it as you played it, import that preset too and load it in a second Orvo on its own track. Put "
          << names.midi << "\non both tracks, then keep the notes below " << key
          << " on the first track and the notes from there up on the second.\n";
        if (hasPlayed)
            t << "In " << names.played << " the left sound is on channel 1 and the right sound on channel 2.\n";
    }

    if (! files.players.empty())
    {
        t << "\nYou played together with LINK, each with their own sound. Every other player's sound is a preset of "
             "its own:\n";
        for (size_t i = 0; i < files.players.size(); ++i)
        {
            const auto& p = files.players[i];
            t << "- " << p.playerName << ": " << names.players[i];
            // player counts from 0 and MIDI channels from 1, so player 1 is listed on channel 2.
            if (hasPlayed)
                t << ", notes on channel " << juce::String (p.player + 1) << " of " << names.played;
            t << "\n";
        }
        t << "Load each one in its own Orvo on its own track, with that player's channel from played.mid, to edit "
             "every part on its own.\n";
    }

    return t;
}

// The stream keeps its own copy of the bytes. The caller hands it to the zip builder, which owns
// and deletes it.
juce::InputStream* bytesEntry (const juce::MemoryBlock& bytes)
{
    return new juce::MemoryInputStream (bytes, true);
}

// The copy matters because the UTF-8 pointer belongs to the string. The byte count leaves out the
// closing zero, so none ends up in the file.
juce::InputStream* textEntry (const juce::String& text)
{
    return new juce::MemoryInputStream (text.toRawUTF8(), text.getNumBytesAsUTF8(), true);
}
} // namespace

juce::String SessionRecorder::takeFileStem (const juce::String& takeName)
{
    const auto stem = juce::File::createLegalFileName (takeName);
    // A name made only of blanks or characters not allowed in file names would leave nothing to
    // call the files, so a fixed stem is used.
    return stem.trim().isEmpty() ? juce::String ("Orvo session") : stem;
}

juce::MemoryBlock SessionRecorder::sessionReadme (const juce::String& takeName) const
{
    const auto files = writePlayedMidi (takeName);
    const auto& presetExtension = PresetManager::presetExtension;

    PackageNames names;
    EntryNames claimed;
    names.stem = takeFileStem (takeName);
    // The order of claims decides who keeps the plain name. The split sound claims "right" before
    // the players do, so a player called "right" gets "right 2".
    names.midi = claimed.claim (names.stem, ".mid");
    names.preset = claimed.claim (names.stem, presetExtension);
    if (files.splitJson.isNotEmpty())
        names.split = claimed.claim (names.stem + " right", presetExtension);
    for (const auto& p : files.players)
        names.players.push_back (claimed.claim (names.stem + " " + juce::File::createLegalFileName (p.playerName),
                                                presetExtension));
    if (! files.playedFile.isEmpty())
        names.played = claimed.claim (names.stem + " played", ".mid");

    const auto readme = readmeText (takeName, takeBpm, splitKeyAtTake, files, names);

    const auto now = juce::Time::getCurrentTime();
    juce::ZipFile::Builder zip;
    zip.addEntry (bytesEntry (files.midiFile), zipLevel, names.midi, now);
    zip.addEntry (textEntry (files.presetJson), zipLevel, names.preset, now);
    if (files.splitJson.isNotEmpty())
        zip.addEntry (textEntry (files.splitJson), zipLevel, names.split, now);
    // Same order as the claims above, so each sound is stored under the name the README gives for
    // that player.
    for (size_t i = 0; i < files.players.size(); ++i)
        zip.addEntry (textEntry (files.players[i].presetJson), zipLevel, names.players[i], now);
    if (! files.playedFile.isEmpty())
        zip.addEntry (bytesEntry (files.playedFile), zipLevel, names.played, now);
    zip.addEntry (textEntry (readme), zipLevel, readmeName, now);

    juce::MemoryBlock archive;
    juce::MemoryOutputStream out (archive, false);
    // An empty block tells the caller that the zip could not be written.
    if (! zip.writeToStream (out, nullptr))
        return {};
    // The block may be larger than the zip until the flush trims it, so this comes before the
    // return.
    out.flush();
    return archive;
}
