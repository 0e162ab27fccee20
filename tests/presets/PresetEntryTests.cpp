/*
 * Checks that a copied or assigned PresetEntry has its own name and file but points to the same
 * values object as its source, so a property set through one shows in the other, and that factory
 * is false unless set.
 */
#include <gtest/gtest.h>

#include "presets/PresetEntry.h"

TEST (PresetEntry, CopiesShareObjectsButNotTextsOrFile)
{
    PresetEntry source;
    source.name = "Warm Pad";
    source.file = juce::File ("/presets/Warm Pad.orvopreset");
    source.values = juce::var (new juce::DynamicObject());
    source.values.getDynamicObject()->setProperty ("f1Cutoff", 1200.0);

    PresetEntry copy = source;
    copy.name = "Cold Pad";
    copy.file = juce::File ("/presets/Cold Pad.orvopreset");

    EXPECT_EQ (source.name, "Warm Pad");
    EXPECT_EQ (source.file.getFileName(), "Warm Pad.orvopreset");
    EXPECT_EQ (copy.values.getDynamicObject(), source.values.getDynamicObject());

    PresetEntry assigned;
    assigned = source;
    EXPECT_EQ (assigned.values.getDynamicObject(), source.values.getDynamicObject());
    EXPECT_FALSE (assigned.factory);
}
