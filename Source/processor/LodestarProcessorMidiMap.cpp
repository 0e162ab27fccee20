#include "processor/LodestarProcessor.h"

int LodestarProcessor::midiTargetIndex (const juce::String& targetId)
{
    const auto& sliders = Params::sliderIds();
    const int slider = sliders.indexOf (targetId);
    if (slider >= 0)
        return slider;

    const int control = Params::controlTargetIds.indexOf (targetId);
    return control >= 0 ? sliders.size() + control : -1;
}

void LodestarProcessor::loadMidiMapSetting()
{
    for (auto& entry : midiMap)
        entry = -1;

    // "target=controller;target=controller": an entry without "=" maps
    // controller 0, unknown targets and controllers outside 0..127 are skipped.
    juce::StringArray entries;
    entries.addTokens (settings->file.getValue ("midiMap", {}), ";", {});

    for (const auto& entry : entries)
    {
        if (entry.isEmpty())
            continue;

        const auto target = entry.upToFirstOccurrenceOf ("=", false, false);
        const auto number = entry.fromFirstOccurrenceOf ("=", false, false).trim();
        if (number.isNotEmpty() && ! number.containsOnly ("-0123456789"))
            continue;

        const int controller = number.getIntValue();
        const int index = midiTargetIndex (target);
        if (index >= 0 && controller >= 0 && controller <= 127)
            midiMap[(size_t) controller] = index;
    }
}
