// The saved state: getStateInformation, restoreState and setStateInformation.

#include "processor/LodestarProcessor.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "foundation/NumberText.h"
#include "foundation/XmlGuard.h"
#include "processor/HostCallLock.h"

namespace
{
const juce::Identifier stateType ("LODESTAR21");
const juce::Identifier choiceIdsProperty ("choiceIds");
const juce::Identifier floatBitsProperty ("floatBits");
const juce::Identifier splitOnProperty ("splitOn");
const juce::Identifier splitKeyProperty ("splitKey");
const juce::Identifier splitSoundProperty ("splitSound");
const juce::Identifier hostProgramProperty ("hostProgram");
const juce::Identifier chordProperty ("chord");
const juce::Identifier scalaProperty ("scala");

const juce::Identifier paramType ("PARAM");
const juce::Identifier paramIdProperty ("id");
const juce::Identifier paramValueProperty ("value");

// The first four bytes of a block from copyXmlToBinary ("VC2!").
constexpr juce::uint32 stateMagic = 0x21324356;
constexpr int headerSize = 8;
constexpr int exactSearchSteps = 256;
constexpr int defaultSplitKey = 60;

// Raises the counter on entry and again on every way out, so it is odd
// exactly while a restore runs.
struct RestoreScope
{
    explicit RestoreScope (std::atomic<int>& c) : counter (c) { counter.fetch_add (1); }
    ~RestoreScope() { counter.fetch_add (1); }
    RestoreScope (const RestoreScope&) = delete;
    RestoreScope& operator= (const RestoreScope&) = delete;

    std::atomic<int>& counter;
};

// Lower-case hexadecimal of the float's bits, without leading zeros.
juce::String bitsText (float value)
{
    return juce::String::toHexString ((juce::int64) std::bit_cast<uint32_t> (value));
}

// "id=value" pieces of a ";" list: the ID before the first "=" (the whole
// piece without one) and the text after it.
juce::StringArray pieces (const juce::String& text, const char* separator)
{
    juce::StringArray result;
    result.addTokens (text, separator, {});
    return result;
}

// The state's document when the block is whole: the magic, a text length
// that the block holds in full, and text that isSafeXml accepts, which
// includes a document element that closes. A block cut short anywhere fails.
std::unique_ptr<juce::XmlElement> wholeStateXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= headerSize)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);

    if (juce::ByteOrder::littleEndianInt (bytes) != stateMagic || length == 0
        || (juce::uint64) length + headerSize > (juce::uint64) sizeInBytes)
        return {};

    // JUCE's reader stops at a NUL, so a length that counts the text's
    // terminator (as some writers do) still names a whole document.
    auto textLength = (size_t) length;
    while (textLength > 0 && bytes[headerSize + textLength - 1] == '\0')
        --textLength;

    return parseXmlSafely (bytes + headerSize, textLength);
}

// Every "PARAM" value read as the number it says; one that is not a finite
// float (NaN, infinity, beyond a float's range) becomes the parameter's
// current value, so installing the tree leaves that parameter as it is.
void keepCurrentWhereNotFinite (juce::ValueTree& restored, juce::AudioProcessorValueTreeState& state)
{
    for (auto child : restored)
    {
        if (! child.hasType (paramType) || ! child.hasProperty (paramValueProperty))
            continue;

        auto* current = state.getRawParameterValue (child.getProperty (paramIdProperty).toString());
        if (current == nullptr)
            continue;

        const auto value = readDouble (child.getProperty (paramValueProperty).toString());
        child.setProperty (paramValueProperty, std::isfinite ((float) value) ? value : (double) current->load(),
                           nullptr);
    }
}

// The plain value the value tree state ends up holding after the parameter
// is set to a normalised value: set, read back and denormalised again.
float heldValueAfter (const juce::RangedAudioParameter& p, float normalised)
{
    return p.convertFrom0to1 (p.convertTo0to1 (p.convertFrom0to1 (normalised)));
}

// Sets a float parameter to exactly the plain value target when a normalised
// value within 256 float steps of the direct one gets there; otherwise the
// parameter keeps what it has.
void restoreExactly (juce::AudioParameterFloat& p, float target)
{
    const auto& range = p.getNormalisableRange();
    float up = juce::jlimit (0.0f, 1.0f, range.convertTo0to1 (juce::jlimit (range.start, range.end, target)));
    float down = up;
    float found = -1.0f;

    for (int step = 0; step < exactSearchSteps && found < 0.0f; ++step)
    {
        if (heldValueAfter (p, up) == target)
            found = up;
        else if (heldValueAfter (p, down) == target)
            found = down;

        up = std::nextafter (up, 2.0f);
        down = std::nextafter (down, -1.0f);
    }

    if (found < 0.0f || found > 1.0f)
        return;

    // Moving away first makes the final set reach the value tree state even
    // when the parameter's own normalised value is already the one found.
    p.setValueNotifyingHost (found < 0.5f ? 1.0f : 0.0f);
    p.setValueNotifyingHost (found);
}

bool isStepped (const juce::AudioProcessorParameter* p)
{
    return dynamic_cast<const juce::AudioParameterBool*> (p) != nullptr
        || dynamic_cast<const juce::AudioParameterChoice*> (p) != nullptr
        || dynamic_cast<const juce::AudioParameterInt*> (p) != nullptr;
}
} // namespace

//==============================================================================
void LodestarProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The extras go into the copy only: hosts save from any thread, and the
    // live tree belongs to the message thread.
    auto tree = parameters.copyState();

    tree.setProperty (PresetManager::presetModifiedProperty, presets.modified.load(), nullptr);
    tree.setProperty (choiceIdsProperty, choiceIdsText(), nullptr);
    tree.setProperty (floatBitsProperty, floatBitsText(), nullptr);
    tree.setProperty (splitOnProperty, splitOn.load(), nullptr);
    tree.setProperty (splitKeyProperty, splitKey.load(), nullptr);

    if (splitChild != nullptr)
        tree.setProperty (splitSoundProperty, splitChild->presets.currentPresetJson (false, false), nullptr);
    else
        tree.removeProperty (splitSoundProperty, nullptr);

    tree.setProperty (hostProgramProperty,
                      juce::String (lastHostProgram.load()) + "," + juce::String (programAfterRestore.load()),
                      nullptr);

    destData.reset();
    if (auto xml = tree.createXml())
        copyXmlToBinary (*xml, destData);
}

juce::String LodestarProcessor::choiceIdsText() const
{
    juce::StringArray entries;
    for (auto* p : getParameters())
    {
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p);
        if (choice == nullptr)
            continue;

        const auto* slugs = Params::choiceSlugs (choice->getParameterID());
        const int index = choice->getIndex();
        if (slugs != nullptr && index >= 0 && index < slugs->size() && (*slugs)[index].isNotEmpty())
            entries.add (choice->getParameterID() + "=" + (*slugs)[index]);
    }
    return entries.joinIntoString (";");
}

juce::String LodestarProcessor::floatBitsText() const
{
    juce::StringArray entries;
    for (auto* p : getParameters())
    {
        auto* asFloat = dynamic_cast<juce::AudioParameterFloat*> (p);
        if (asFloat == nullptr)
            continue;

        const auto& id = asFloat->getParameterID();
        if (auto* raw = parameters.getRawParameterValue (id))
            entries.add (id + "=" + bitsText (raw->load()));
    }
    return entries.joinIntoString (";");
}

//==============================================================================
bool LodestarProcessor::restoreState (const void* data, int sizeInBytes)
{
    const RestoreScope scope (restoreCounter);

    auto xml = wholeStateXml (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType.toString()))
        return false;

    // The tag may differ in case; the tree keeps its own type.
    juce::ValueTree restored (stateType);
    restored.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (*xml), nullptr);
    xml.reset();
    keepCurrentWhereNotFinite (restored, parameters);
    parameters.replaceState (restored);

    const auto tree = parameters.state;
    snapRestoredParameters();
    applyChoiceIds (tree.getProperty (choiceIdsProperty).toString());
    applyFloatBits (tree.getProperty (floatBitsProperty).toString());

    presets.restoreSelection();
    history.requestReset();

    restoreChord (tree);
    if (! isChild.load() && ! applyingRemoteSound.load())
        restoreSplitKeyboard (tree);
    restoreScala (tree);
    ++statesRestored;
    return true;
}

int LodestarProcessor::soundGeneration() const noexcept
{
    // Unsigned sums, so long sessions wrap instead of overflowing.
    return (int) ((uint32_t) presets.applyCount.load() + (uint32_t) history.restoreCount()
                  + (uint32_t) statesRestored.load());
}

void LodestarProcessor::snapRestoredParameters()
{
    for (auto* p : getParameters())
    {
        if (! isStepped (p))
            continue;

        auto* ranged = static_cast<juce::RangedAudioParameter*> (p);
        const auto& range = ranged->getNormalisableRange();
        const float current = ranged->getValue();
        const float plain = range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, current));
        const float snapped = range.convertTo0to1 (range.snapToLegalValue (range.snapToLegalValue (plain)));

        if (snapped != current || std::isnan (snapped) || std::isnan (current))
            ranged->setValueNotifyingHost (snapped);
    }
}

void LodestarProcessor::applyChoiceIds (const juce::String& text)
{
    for (const auto& entry : pieces (text, ";"))
    {
        const auto id = entry.upToFirstOccurrenceOf ("=", false, false);
        const auto slug = entry.fromFirstOccurrenceOf ("=", false, false);

        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameters.getParameter (id));
        const auto* slugs = choice != nullptr ? Params::choiceSlugs (id) : nullptr;
        if (slugs == nullptr)
            continue;

        const int index = slugs->indexOf (slug);
        if (index >= 0 && index != choice->getIndex())
        {
            const auto& range = choice->getNormalisableRange();
            choice->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue ((float) index)));
        }
    }
}

void LodestarProcessor::applyFloatBits (const juce::String& text)
{
    for (const auto& entry : pieces (text, ";"))
    {
        const auto id = entry.upToFirstOccurrenceOf ("=", false, false);
        auto* asFloat = dynamic_cast<juce::AudioParameterFloat*> (parameters.getParameter (id));
        auto* raw = asFloat != nullptr ? parameters.getRawParameterValue (id) : nullptr;
        if (raw == nullptr)
            continue;

        const auto bits = (uint32_t) entry.fromFirstOccurrenceOf ("=", false, false).getHexValue32();
        const float target = std::bit_cast<float> (bits);
        if (! std::isfinite (target) || target == raw->load())
            continue;

        restoreExactly (*asFloat, target);
    }
}

void LodestarProcessor::restoreChord (const juce::ValueTree& tree)
{
    juce::Array<int> notes;
    for (const auto& piece : pieces (tree.getProperty (chordProperty).toString(), ","))
        notes.add (juce::jlimit (0, 127, readInteger (piece)));

    if (! notes.isEmpty())
        setChordNotes (notes);
}

void LodestarProcessor::restoreSplitKeyboard (const juce::ValueTree& tree)
{
    const auto text = tree.getProperty (splitSoundProperty).toString();
    const bool loaded = text.isNotEmpty() && setSplitSound (text);

    const int key = tree.hasProperty (splitKeyProperty) ? readInteger (tree.getProperty (splitKeyProperty).toString())
                                                        : defaultSplitKey;
    const bool on = loaded && (bool) tree.getProperty (splitOnProperty, false);

    const bool wasOn = splitOn.load();
    const int oldKey = splitKey.load();
    splitKey = juce::jlimit (1, 127, key);
    splitOn = on && splitChild != nullptr;

    if (splitChild != nullptr && wasOn && (! splitOn.load() || splitKey.load() != oldKey))
        splitChild->allNotesOffRequest = true;
}

void LodestarProcessor::restoreScala (const juce::ValueTree& tree)
{
    const auto text = tree.getProperty (scalaProperty).toString();
    if (text.isEmpty())
        return;

    // Loading the scale switches "tuning" to its custom entry; the restored
    // sound keeps the entry it was saved with.
    auto* tuning = parameters.getParameter ("tuning");
    const float savedTuning = tuning != nullptr ? tuning->getValue() : 0.0f;

    loadScala (text);

    if (tuning != nullptr && tuning->getValue() != savedTuning)
        tuning->setValueNotifyingHost (savedTuning);
}

//==============================================================================
void LodestarProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const HostCallLock treeLock;
    if (! restoreState (data, sizeInBytes))
        return;

    const auto numbers = pieces (parameters.state.getProperty (hostProgramProperty).toString(), ",");
    if (numbers.size() == 2)
    {
        lastHostProgram = readInteger (numbers[0]);
        programAfterRestore = readInteger (numbers[1]);
    }

    repeatGuard[0] = lastHostProgram.load();
    repeatGuard[1] = programAfterRestore.load();
    programAfterRestore = getCurrentProgram();

    // Copies of older values that the host still holds give way to these.
    announceValuesRequest = true;
}
