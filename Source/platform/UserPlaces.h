#pragma once

#include <juce_core/juce_core.h>

namespace Platform
{
// An XDG base folder: the variable's value when it is an absolute path, else
// the fallback below the home folder ("XDG_DATA_HOME", ".local/share").
juce::File xdgFolder (const char* variable, const char* fallbackBelowHome);

// The per-user folder for settings, logs, languages, pieces and the browser
// profile: $XDG_CONFIG_HOME/LODESTAR21, else ~/.config/LODESTAR21. Only an
// absolute XDG value counts (a relative one is ignored, as XDG asks).
juce::File userConfigFolder();

// The per-user cache folder: $XDG_CACHE_HOME/LODESTAR21, else ~/.cache/LODESTAR21.
juce::File userCacheFolder();

// The folder of our named cross-process locks (inside the cache folder).
juce::File locksFolder();

// The private temporary folder (session audio, exports, moment files), made
// on demand with mode 0700. Empty when it can't be made, or when the path is
// taken by something that is not our own real folder. Files in it should be
// created exclusively.
juce::File privateTempFolder();

// Makes the folder (with missing parents) when it is missing; the folder
// itself gets mode 0700, parents the usual mode. With tighten set, an
// existing folder must be a real folder owned by this user and is set to
// 0700. True when the folder is there (and, with tighten, private).
bool makePrivateFolder (const juce::File& folder, bool tighten);
} // namespace Platform
