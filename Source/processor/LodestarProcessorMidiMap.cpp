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

void LodestarProcessor::applySessionMap (const juce::String& text)
{
    resetSessionMap();

    juce::StringArray entries;
    entries.addTokens (text, ";", {});

    const auto& all = getParameters();
    for (const auto& entry : entries)
    {
        juce::StringArray fields;
        fields.addTokens (entry, ",", {});
        if (fields.size() != 3)
            continue;

        const int high = fields[0].getIntValue();
        const int low = fields[1].getIntValue();

        int index = -1;
        for (int i = 0; i < all.size() && index < 0; ++i)
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (all[i]))
                if (ranged->getParameterID() == fields[2])
                    index = i;

        if (index < 0 || high < 0 || high >= 120)
            continue;

        if (low >= 0 && low < 120)
        {
            sessionMap[(size_t) high] = index << 16 | low << 8 | sessionMapCoarse;
            sessionMap[(size_t) low] = index << 16 | high << 8 | sessionMapFine;
        }
        else
        {
            sessionMap[(size_t) high] = index << 16;
        }
    }
}
