#pragma once

#include <juce_core/juce_core.h>

// Where a file dialog opens: the special location when it is an existing
// folder, else the user's home folder, else nothing.
juce::File startFolder (juce::File::SpecialLocationType location);
