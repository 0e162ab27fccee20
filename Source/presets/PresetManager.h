#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

#include "presets/PresetEntry.h"
#include "presets/PresetImport.h"
#include "presets/TrashItem.h"

// The presets of one processor and the identity of its current sound.
//
// The list holds the factory presets (from the embedded resource) followed by
// the user's preset files. The current sound is a list preset (currentIndex),
// a named custom sound (customName), a link peer's sound (customName with
// theirs) or an unnamed sound; whether it was edited since its preset was
// applied is the modified flag. That identity is mirrored into properties of
// the parameter state's root tree so the host's saved state carries it.
//
// Everything runs on the owning processor's message thread except
// parameterChanged, which arrives on whichever thread moved a parameter (the
// audio thread under automation) and only touches atomics. No locks.
class PresetManager : public juce::AudioProcessorValueTreeState::Listener
{
public:
    // The bytes of the factory preset resource, tagged or plain. Injectable so
    // a processor can be built on any factory set, a broken one included.
    using FactorySource = std::function<juce::MemoryBlock()>;

    // The shipped "factory_json" resource as stored (not yet unwrapped).
    static juce::MemoryBlock embeddedFactoryPresets();

    // Builds the list (factory presets, then the user folder), listens to every
    // parameter and applies the first preset, which becomes current.
    explicit PresetManager (juce::AudioProcessorValueTreeState& state,
                            const FactorySource& factory = embeddedFactoryPresets);

    // Stops listening to every parameter.
    ~PresetManager() override;

    // Counts the edit and raises modified, unless presets skip the parameter
    // or the change comes from applying a preset. Safe on the audio thread.
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    //==========================================================================
    // Selection.

    // Makes entry index current (or no entry, for -1) with the given flag.
    void setCurrentIndex (int index, bool modified);
    // Applies entry index and makes it current, unmodified; out of range: nothing.
    void selectPreset (int index);
    // The same without telling anyone but the value tree state: no gestures,
    // no host notification. For a host's own program change, which the host
    // must not hear back as edits; the caller tells it of the values later.
    void selectPresetQuietly (int index);
    // A peer's list preset: the first entry of exactly that name, marked
    // modified until refreshModified finds the sound equal to it.
    void selectByName (const juce::String& name);
    // The last entry of exactly that name, preferring factory (kind 1) or user
    // (other non-negative kinds) entries; any entry for a negative kind; -1.
    int indexOfName (const juce::String& name, int kind) const;
    // A named custom sound made from the current preset (kept as its origin).
    void setCustomSound (const juce::String& name);
    // A link peer's named sound.
    void setCustomName (const juce::String& name, bool modified);
    void setModified (bool modified);
    // Writes the modified flag into its state property.
    void publishModified();
    // Clears modified, or turns a custom sound back into its origin preset,
    // when the current sound equals that preset again.
    void refreshModified();
    // Finds the current preset again from the state properties after the
    // processor replaced the parameter state.
    void restoreSelection();
    // Applies a sound given as preset JSON and selects or names it; false, with
    // nothing changed, when the text is not a preset object.
    bool loadPresetJson (const juce::String& text);
    // Multi-line preset JSON of a recorded sound (category "SESSION").
    juce::String sessionPresetJson (const juce::String& name, const juce::var& values,
                                    const juce::String& macroNames, const juce::String& sessionMap) const;

    // The current macro names joined with "|".
    juce::String macroNames() const;
    void setMacroNames (const juce::String& text);

    //==========================================================================
    // Applying and comparing.

    // Sets every parameter that presets do not skip, each in its own change
    // gesture; a parameter the preset does not name returns to its default.
    // Float parameters end up holding the stored plain value exactly where a
    // normalised value can express it. Does not change the selection.
    void applyPreset (const PresetEntry& entry);

    // The normalised value, searched within 256 float steps of the direct one,
    // whose plain value reads back as exactly target (and keeps doing so when
    // set again); the direct value when none does or target is not finite.
    static float exactNormalisedValue (const juce::AudioParameterFloat& parameter, float target);

    // "hold" always; "tempo" while the tempo is locked (unless the demo player
    // borrowed the sound) or while Link synchronises it. Any thread.
    bool skipsParameter (const juce::String& parameterID) const noexcept;

    // The master-chain parameters that saving and mutating leave alone.
    static bool isMixChainParameter (const juce::String& parameterID);

    // Same macro names, and every parameter not skipped within 0.002 of the
    // preset's value (normalised).
    bool matchesPreset (const PresetEntry& entry) const;

    // The first visible factory preset that is the same sound as the preset in
    // the text; -1 for anything else (a bank, an unreadable text, no match).
    int findSamePreset (const juce::String& text) const;

    // One normalised value per ranged parameter, in layout order: the value the
    // object gives (snapped), else the parameter's default.
    std::vector<float> normalisedValues (const juce::var& values) const;

    // Same macro names and every parameter but "hold" within 1e-4 (normalised).
    bool sameSound (const PresetEntry& a, const PresetEntry& b) const;

    // {parameter ID: plain value} for every ranged parameter, in layout order.
    juce::var currentValues() const;

    //==========================================================================
    // Preset objects, through this processor's layout.

    juce::var presetToVar (const PresetEntry& entry, bool withLabels) const;
    std::optional<PresetEntry> presetFromVar (const juce::var& preset) const;

    //==========================================================================
    // Factory presets.

    // Appends the factory set read from the source's bytes; sets
    // firstUserIndex and visibleFactoryCount. A broken source gives none.
    void loadFactoryPresets (const FactorySource& factory);

    // The factory entries of a resource (tagged or plain); none when it is
    // unreadable or has no "presets" array.
    static std::vector<PresetEntry> readFactoryPresets (const void* data, std::size_t size);

    //==========================================================================
    // User folder and trash.

    // Documents / "LODESTAR21" / "Presets".
    static juce::File defaultFolder();
    // The folder every operation on preset files uses.
    juce::File presetsFolder() const;
    // Gives legacy files the current extension, then rebuilds the user part of
    // the list from the folder, sorted by name. Leaves the selection alone.
    void scanUserFolder();
    juce::File trashFolder() const;
    // A preset file of the folder or the trash read as an entry; nothing for
    // one that does not read, and (with a log line) for one above 256 KiB,
    // which is left where it is.
    std::optional<PresetEntry> readPresetFile (const juce::File& file) const;
    // Rebuilds the trash list, purging old files first when asked.
    void scanTrash (bool purge);
    // Whole days a trashed file has left before the purge: 30 minus its age
    // in whole days (rounded down), held to 1..30.
    static int trashDaysLeft (double ageInDays);
    // Moves a user preset's file into the trash, with the trash age counting
    // from now. Deleting the current preset leaves its sound as an unnamed,
    // modified one. False, with nothing changed, for a factory preset's index,
    // one out of range, or a file that can be neither moved nor deleted.
    bool deletePreset (int index);
    // Brings a trashed file (named as the trash list names it) back into the
    // presets folder; under the import's rules when a user preset has taken
    // its name. The selection stays on the same preset, and an unnamed sound
    // equal to the restored preset becomes that preset. False, with the file
    // left in the trash, when it is missing, unreadable or cannot be stored.
    bool restoreFromTrash (const juce::String& fileName);

    //==========================================================================
    // Category list ("categories.json" in the presets folder).

    juce::File categoriesFile() const;
    // The file's names (normalised, without repeats), or the default eight
    // when it gives none; then every user preset's category not yet listed.
    // Reads the file on every call.
    juce::StringArray categories() const;
    // Writes the names as they are, in this order, making the folder when
    // needed. False when the file could not be written; the old file then stays.
    bool writeCategories (const juce::StringArray& names) const;

    //==========================================================================
    // The current sound described for display, history, Link and reports.

    // The list preset's name, else the custom name, else "Custom Sound".
    juce::String currentPresetName() const;
    // {"name", "custom", "modified", "macros"}.
    juce::var soundInfo() const;
    // Takes over another sound info: its macro names, and its identity as a
    // named custom sound or as the list preset of that name.
    void applySoundInfo (const juce::var& info);
    // The current sound as preset JSON: compact (one line, no labels) or
    // multi-line with labels; withFlags marks a named custom sound with
    // "random" and "edited" so loadPresetJson names it again.
    juce::String currentPresetJson (bool withFlags, bool compact) const;
    // What differs from the current list preset, a line per macro-name change
    // and per parameter off by more than the modified tolerance; empty when
    // no list preset is current.
    juce::StringArray editSummary() const;

    //==========================================================================
    // The page's preset list: every entry, the categories, the trash and the
    // current sound. Built afresh on every call; changes nothing.
    juce::var listJson() const;

    //==========================================================================
    // Saving the current sound and editing categories.

    // Writes the current sound as a user preset and selects it. Saving under
    // a preset's own name replaces that preset's file (keeping its card);
    // a name whose file name is taken by another file gets a numbered file.
    // Without the mix chain, its parameters are left out of the file. False,
    // with nothing changed, for an empty name or a failed write.
    bool saveCurrent (const juce::String& name, const juce::String& category, bool includeMixChain,
                      const juce::var& kinds, const juce::var& tags);
    // Adds a category to "categories.json"; false for a name that normalises
    // to nothing or when the file could not be written.
    bool addCategory (const juce::String& category);
    // Removes a category that no user preset uses; false when one does or
    // when the file could not be written.
    bool removeCategory (const juce::String& category);
    // Moves every user preset of the old category to the new one and renames
    // it in "categories.json" in place. All or nothing: when a preset file
    // cannot be rewritten, the files already rewritten get their old text
    // back, "categories.json" is left alone and the result is false.
    bool renameCategory (const juce::String& oldCategory, const juce::String& newCategory);

    // Writes an entry as a preset file (the object with labels, multi-line);
    // unsynced, the caller forces the file to disk later (writeTextFileUnsynced).
    bool writePresetFile (const PresetEntry& entry, const juce::File& target, bool synced = true) const;

    //==========================================================================
    // Bank text and share recipe.

    // Every user preset, in list order, as one bank object's multi-line text.
    juce::String bankJson() const;
    // One line of JSON: the parameters away from their defaults in their
    // shortest exact form, then the current sound's preset object without
    // values and labels, with the card last when it is an object.
    juce::String shareRecipe (const juce::var& card) const;

    //==========================================================================
    // Importing preset and bank texts, and renaming user presets.

    // The user presets that presets of the text would collide with (same
    // name ignoring case, different sound), with what differs.
    std::vector<PresetImportConflict> importConflicts (const juce::String& text) const;
    // Stores one incoming preset: skipped when the same sound already exists
    // under its name or its name is to be skipped, replacing a user preset
    // of its name that is to be replaced (keeping that preset's name and
    // file), otherwise new under a free name. True when written.
    bool storeImported (PresetEntry entry, PresetImportResult& result, const juce::StringArray& namesToReplace,
                        const juce::StringArray& namesToSkip);
    // Stores every preset of a preset or bank text, rescans the folder and
    // keeps the selection on the same preset. The sound does not change.
    PresetImportResult importPresets (const juce::String& text, const juce::StringArray& namesToReplace,
                                      const juce::StringArray& namesToSkip);
    // Gives a user preset a new name (and file) no other user preset has,
    // case ignored; the selection stays on the same preset. False, with
    // nothing changed, when it cannot.
    bool renamePreset (int index, const juce::String& newName);

    //==========================================================================
    // Process-wide names.
    static const juce::Identifier presetNameProperty;
    static const juce::Identifier presetModifiedProperty;
    static const juce::Identifier presetCustomProperty;
    static const juce::Identifier presetFactoryProperty;
    static const juce::Identifier macroNamesProperty;
    static const juce::Identifier sessionMapProperty;
    static const juce::String presetExtension;
    static const juce::String bankExtension;
    static const juce::String legacyPresetExtension;

    //==========================================================================
    // Installed by the owning processor; called with a preset's session map
    // whenever one is applied or a selection restored. Empty while constructing.
    std::function<void (const juce::String&)> onSessionMap;
    // Set by Link only while it applies a peer's whole saved state.
    bool restoringFromPeer = false;
    juce::AudioProcessorValueTreeState& state;
    // Factory presets first, then user presets sorted by name.
    std::vector<PresetEntry> entries;
    // Newest first.
    std::vector<TrashItem> trash;
    int firstUserIndex = 0;
    // Factory presets not in "HIDDEN": the host programs.
    int visibleFactoryCount = 0;
    int currentIndex = -1;
    // The preset a custom sound was made from; -1 when none.
    int originIndex = -1;
    juce::String customName;
    // The current custom sound came from a link peer.
    bool theirs = false;
    // Set while applyPreset runs. Atomic because parameterChanged may read it
    // on the audio thread while the message thread applies a preset.
    std::atomic<bool> applying { false };
    std::atomic<bool> modified { false };
    std::atomic<bool> tempoLock { false };
    std::atomic<bool> soundBorrowed { false };
    std::atomic<bool> linkTempo { false };
    // Raised on every change of what the page's preset list shows.
    std::atomic<int> listVersion { 0 };
    // Odd while a preset is being applied.
    std::atomic<int> applyCount { 0 };
    // Every parameter change that presets do not skip.
    std::atomic<int> editCount { 0 };

private:
    struct ImportContext;
    bool storeImported (PresetEntry entry, PresetImportResult& result, ImportContext& context);

    // A ranged parameter of the layout with what applying and comparing need.
    struct Slot
    {
        juce::RangedAudioParameter* parameter = nullptr;
        juce::AudioParameterFloat* asFloat = nullptr;
        std::atomic<float>* raw = nullptr;
        juce::Identifier id;
    };

    void listenToParameters();
    // applyPreset's work; without asEdits as selectPresetQuietly needs it.
    void applyValues (const PresetEntry& entry, bool asEdits);
    void setQuietly (const Slot& slot, float normalised);
    float normalisedTarget (const Slot& slot, const juce::var& values) const;
    juce::ValueTree root() const { return state.state; }

    // Ranged parameters in layout order.
    std::vector<Slot> slots;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetManager)
};
