// The page's "split" function: the keyboard split's second sound.

#include "editor/LodestarEditor.h"

#include "Parameters.h"
#include "editor/PageValues.h"
#include "processor/LodestarProcessor.h"

namespace
{
constexpr int macrosShown = 4;

int choiceIndex (juce::AudioProcessorValueTreeState& tree, const juce::String& id)
{
    const auto* value = tree.getRawParameterValue (id);
    return value != nullptr ? juce::roundToInt (value->load()) : 0;
}

// Per macro 1..4: whether a slot of the matrix is driven by it, as its source,
// or as the via of a slot that has a source.
juce::var macroUse (juce::AudioProcessorValueTreeState& tree)
{
    juce::Array<juce::var> used;

    for (int k = 1; k <= macrosShown; ++k)
    {
        const auto name = "Macro " + juce::String (k);
        const int asSource = Params::modSourceNames.indexOf (name);
        const int asVia = Params::viaSourceNames.indexOf (name);
        bool found = false;

        for (int n = 1; n <= Params::numModSlots && ! found; ++n)
        {
            const int source = choiceIndex (tree, Params::numberedId ("mod", n, "Src"));
            const int via = choiceIndex (tree, Params::numberedId ("mod", n, "Via"));
            found = source == asSource || (source > 0 && via == asVia);
        }

        used.add (found);
    }

    return used;
}
} // namespace

void LodestarEditor::splitFunction (const juce::Array<juce::var>& args, Completion completion)
{
    const auto action = args[0].toString();
    const bool hadSound = processor.getSplitChild() != nullptr;
    // The split child names a random or edited sound as it is named here.
    const auto currentSound = [this] { return processor.presets.currentPresetJson (true, false); };

    if (action == "take")
    {
        processor.setSplitSoundUndoable (currentSound());
    }
    else if (action == "set")
    {
        const bool on = (bool) args[1];
        if (on && ! hadSound)
            processor.setSplitSound (currentSound());
        processor.setSplit (on, pageInt (args[2]));
    }
    else if (action == "pause")
    {
        processor.splitPaused = (bool) args[1];
    }

    auto state = processor.splitState();

    if (auto* child = processor.getSplitChild())
    {
        if (auto* object = state.getDynamicObject())
        {
            object->setProperty ("macros", macroUse (child->parameters));
            object->setProperty ("macroNames", child->presets.macroNames());
        }
    }

    completion (state);
}
