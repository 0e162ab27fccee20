#pragma once

#include <juce_core/juce_core.h>

// One deleted user preset waiting in the trash folder.
struct TrashItem
{
    // The preset's name as read from the trashed file.
    juce::String name;
    // The file's name inside the trash folder, without any folder part.
    juce::String file;
    // Whole days left before the file is purged, 1 to 30.
    int days = 30;
};
