// Renders every factory preset's test note and prints what it measures, as
// tab-separated lines: index, name, category, loudest RMS dB, peak dB,
// centroid Hz. Used while voicing the set; not shipped.
#include <cstdio>

#include "presets/FactoryRender.h"

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    LodestarProcessor probe;
    const auto count = (int) probe.presets.entries.size();
    for (int i = 0; i < count; ++i)
    {
        const auto& e = probe.presets.entries[(size_t) i];
        const auto note = orvo::test::renderFactoryNote (i);
        std::printf ("%d\t%s\t%s\t%.2f\t%.2f\t%.0f%s\n", i, e.name.toRawUTF8(), e.category.toRawUTF8(),
                     note.loudestDb, note.peakDb, note.centroidHz, note.finite ? "" : "\tNaN");
        std::fflush (stdout);
    }
    return 0;
}
