/*
 * Keeps track of which preset, custom sound or unnamed sound is current and whether it was edited.
 * Selection changes go through setCurrentIndex, which resets the custom-sound fields and rewrites
 * the mirrored properties of the state tree; callers that need a custom name or a different flag
 * set it afterwards. Parameter changes raise the modified flag from any thread, and
 * refreshModified clears it again when the sound matches its preset. After the host or a peer
 * replaces the state, restoreSelection rebuilds the identity from those properties. Each visible
 * change raises listVersion.
 */
#include "presets/PresetManager.h"

#include "foundation/JsonGuard.h"
#include "presets/PresetFormat.h"

// These texts are the keys under which the selection is kept in the state tree. Changing one makes
// restoreSelection miss what earlier saved states hold.
const juce::Identifier PresetManager::presetNameProperty { "presetName" };
const juce::Identifier PresetManager::presetModifiedProperty { "presetModified" };
const juce::Identifier PresetManager::presetCustomProperty { "presetCustom" };
const juce::Identifier PresetManager::presetFactoryProperty { "presetFactory" };
const juce::Identifier PresetManager::macroNamesProperty { "macroNames" };
const juce::Identifier PresetManager::sessionMapProperty { "sessionMap" };
const juce::String PresetManager::presetExtension { ".orvopreset" };
const juce::String PresetManager::bankExtension { ".orvobank" };
const juce::String PresetManager::legacyPresetExtension { ".ls21preset" };

PresetManager::PresetManager (juce::AudioProcessorValueTreeState& stateToUse, const FactorySource& factory)
    : state (stateToUse)
{
    // Factory presets go in first because the user part of the list follows them. The slots must
    // be filled before the first preset is applied, since applying and comparing work from them.
    loadFactoryPresets (factory);
    scanUserFolder();
    scanTrash (true);
    listenToParameters();

    if (! entries.empty())
    {
        applyPreset (entries.front());
        setCurrentIndex (0, false);
    }
}

PresetManager::~PresetManager()
{
    // Slots hold exactly the parameters that were given a listener, so walking them undoes
    // listenToParameters.
    for (auto& slot : slots)
        state.removeParameterListener (slot.parameter->paramID, this);
}

void PresetManager::listenToParameters()
{
    for (auto* p : state.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;

        Slot slot;
        slot.parameter = ranged;
        slot.asFloat = dynamic_cast<juce::AudioParameterFloat*> (ranged);
        slot.raw = state.getRawParameterValue (ranged->paramID);
        slot.id = ranged->paramID;
        slots.push_back (slot);

        state.addParameterListener (ranged->paramID, this);
    }
}

//==============================================================================
void PresetManager::parameterChanged (const juce::String& parameterID, float)
{
    // May run on the audio thread: atomics only, no allocation.
    if (skipsParameter (parameterID))
        return;

    // Counted even while a preset is being applied; only the modified flag ignores those changes.
    editCount.fetch_add (1);

    if (applying.load())
        return;

    if (modified.load())
        return;

    // Two threads can both get past the load above; exchange lets only one of them see false, so
    // listVersion rises once per transition. The state property is not written here, as that is
    // not an atomic operation; publishModified does it later.
    if (! modified.exchange (true))
        listVersion.fetch_add (1);
}

//==============================================================================
void PresetManager::setCurrentIndex (int index, bool m)
{
    const bool valid = index >= 0 && index < static_cast<int> (entries.size());

    currentIndex = valid ? index : -1;
    modified.store (m);
    customName = {};
    theirs = false;

    auto tree = root();
    tree.setProperty (presetCustomProperty, false, nullptr);

    // With no valid index the origin is kept, because setCustomSound records it just before
    // calling here with -1.
    if (valid)
        originIndex = -1;

    tree.setProperty (presetNameProperty, valid ? entries[(size_t) index].name : juce::String(), nullptr);
    tree.setProperty (presetFactoryProperty, valid && entries[(size_t) index].factory, nullptr);
    tree.setProperty (presetModifiedProperty, m, nullptr);
    listVersion.fetch_add (1);
}

void PresetManager::selectPreset (int index)
{
    if (index < 0 || index >= static_cast<int> (entries.size()))
        return;

    // Applied before selecting, so the flag and the properties end up describing the finished
    // sound.
    applyPreset (entries[(size_t) index]);
    setCurrentIndex (index, false);
}

void PresetManager::selectPresetQuietly (int index)
{
    if (index < 0 || index >= static_cast<int> (entries.size()))
        return;

    applyValues (entries[(size_t) index], false);
    setCurrentIndex (index, false);
}

void PresetManager::selectByName (const juce::String& name)
{
    for (size_t i = 0; i < entries.size(); ++i)
    {
        if (entries[i].name == name)
        {
            // Only the macro names are taken from the entry, not its parameter values. They must
            // be set before refreshModified, whose comparison includes them, and the flag starts
            // true because refreshModified only tests a list preset that is marked modified.
            setMacroNames (entries[i].macroNames);
            setCurrentIndex (static_cast<int> (i), true);
            refreshModified();
            return;
        }
    }

    // No entry has the name: a custom sound loses its name and becomes unnamed and modified, while
    // a current list preset stays selected.
    if (currentIndex == -1 && customName.isNotEmpty())
        setCurrentIndex (-1, true);
}

int PresetManager::indexOfName (const juce::String& name, int kind) const
{
    int otherKind = -1;

    for (int i = static_cast<int> (entries.size()); --i >= 0;)
    {
        const auto& entry = entries[(size_t) i];
        if (entry.name != name)
            continue;

        // For example, with a factory preset at 3 and a user preset of the same name at 40, kind 1
        // remembers 40 as a fallback and returns 3, while kind 0 or -1 returns 40 at once.
        if (kind < 0 || entry.factory == (kind == 1))
            return i;

        if (otherKind < 0)
            otherKind = i;
    }

    return otherKind;
}

void PresetManager::setCustomSound (const juce::String& name)
{
    // Must come before setCurrentIndex clears currentIndex. When a custom sound is already
    // current, the earlier origin stays, so a chain of custom sounds still leads back to the list
    // preset it began with.
    if (currentIndex >= 0 && currentIndex < static_cast<int> (entries.size()))
        originIndex = currentIndex;

    setCurrentIndex (-1, false);
    customName = name;
    theirs = false;

    auto tree = root();
    tree.setProperty (presetNameProperty, name, nullptr);
    tree.setProperty (presetCustomProperty, true, nullptr);
    listVersion.fetch_add (1);
}

void PresetManager::setCustomName (const juce::String& name, bool m)
{
    setCustomSound (name);
    // Drops the origin setCustomSound may just have recorded, so refreshModified cannot turn a
    // peer's sound into a local preset.
    originIndex = -1;
    theirs = true;
    setModified (m);
    listVersion.fetch_add (1);
}

void PresetManager::setModified (bool m)
{
    // An unchanged flag writes nothing, so one raised by parameterChanged reaches the property
    // through publishModified or the next selection change.
    if (modified.load() == m)
        return;

    modified.store (m);
    root().setProperty (presetModifiedProperty, m, nullptr);
    listVersion.fetch_add (1);
}

void PresetManager::publishModified()
{
    root().setProperty (presetModifiedProperty, modified.load(), nullptr);
}

void PresetManager::refreshModified()
{
    const auto count = static_cast<int> (entries.size());

    // This case does not depend on the modified flag: a sound without a list preset returns to its
    // origin as soon as the two match.
    if (currentIndex == -1 && originIndex >= 0 && originIndex < count
        && matchesPreset (entries[(size_t) originIndex]))
    {
        setCurrentIndex (originIndex, false);
        return;
    }

    if (modified.load() && currentIndex >= 0 && currentIndex < count
        && matchesPreset (entries[(size_t) currentIndex]))
    {
        modified.store (false);
        root().setProperty (presetModifiedProperty, false, nullptr);
        listVersion.fetch_add (1);
    }
}

void PresetManager::restoreSelection()
{
    // Everything is read up front because setCurrentIndex overwrites these same properties.
    auto tree = root();
    const auto name = tree.getProperty (presetNameProperty).toString();
    const bool m = tree.getProperty (presetModifiedProperty, false);
    const bool custom = tree.getProperty (presetCustomProperty, false);
    // A state without the factory property gives -1, which accepts either sort of entry.
    const int kind = tree.hasProperty (presetFactoryProperty)
                         ? (static_cast<bool> (tree.getProperty (presetFactoryProperty)) ? 1 : 0)
                         : -1;

    const auto found = indexOfName (name, kind);

    if (! m && found >= 0)
    {
        setCurrentIndex (found, false);
    }
    else
    {
        setCurrentIndex (found, true);

        // setCurrentIndex has just blanked the name and marked the sound modified, so the saved
        // name and flag are put back. Without the custom or peer condition, a missing list preset
        // stays an unnamed, modified sound.
        if (found == -1 && name.isNotEmpty() && (custom || restoringFromPeer))
        {
            customName = name;

            // A peer's list preset that this list lacks.
            if (! custom)
            {
                originIndex = -1;
                theirs = true;
            }

            tree.setProperty (presetNameProperty, name, nullptr);
            tree.setProperty (presetCustomProperty, true, nullptr);
            modified.store (m);
            tree.setProperty (presetModifiedProperty, m, nullptr);
        }
    }

    // Runs for every outcome above; a state without a session map passes an empty text.
    if (onSessionMap)
        onSessionMap (tree.getProperty (sessionMapProperty).toString());
}

bool PresetManager::loadPresetJson (const juce::String& text)
{
    const auto parsed = parseJsonSafely (text);
    auto entry = presetFromVar (parsed);

    if (! entry.has_value())
        return false;

    // Parsing has succeeded by now, so a rejected text leaves the sound and the selection
    // untouched.
    applyPreset (*entry);

    if (static_cast<bool> (parsed["random"]) && entry->name.isNotEmpty())
    {
        setCustomSound (entry->name);

        if (static_cast<bool> (parsed["edited"]))
        {
            modified.store (true);
            root().setProperty (presetModifiedProperty, true, nullptr);
        }

        return true;
    }

    int sameName = -1;
    for (size_t i = 0; i < entries.size() && sameName < 0; ++i)
        if (entries[i].name == entry->name)
            sameName = static_cast<int> (i);

    // Marked modified first, then cleared by refreshModified if the applied sound equals the entry
    // of that name. Without such an entry the sound is unnamed, unless it matches an origin still
    // remembered.
    setCurrentIndex (sameName, true);
    refreshModified();
    return true;
}

juce::String PresetManager::sessionPresetJson (const juce::String& name, const juce::var& values,
                                               const juce::String& names, const juce::String& sessionMap) const
{
    PresetEntry entry;
    entry.name = name;
    entry.category = "SESSION";
    entry.values = values;
    entry.macroNames = names;
    entry.sessionMap = sessionMap;
    return juce::JSON::toString (presetToVar (entry, true));
}

juce::String PresetManager::macroNames() const
{
    return root().getProperty (macroNamesProperty).toString();
}

void PresetManager::setMacroNames (const juce::String& text)
{
    // The tree property is the only store of the current names, so they travel with the saved
    // state.
    root().setProperty (macroNamesProperty, text, nullptr);
    listVersion.fetch_add (1);
}

//==============================================================================
juce::var PresetManager::presetToVar (const PresetEntry& entry, bool withLabels) const
{
    // The leading :: is needed: the member of the same name would otherwise hide the free
    // function.
    return ::presetToVar (entry, withLabels, state);
}

std::optional<PresetEntry> PresetManager::presetFromVar (const juce::var& preset) const
{
    return ::presetFromVar (preset, state);
}
