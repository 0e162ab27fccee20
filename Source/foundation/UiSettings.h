#pragma once

#include "foundation/PrivatePropertiesFile.h"

#include <memory>

// The process-wide "Interface.settings" file. Every processor and editor of
// a process holds the same object through a shared owner, so all of them
// read and change one set of values. Changes reach the disk 500 ms after the
// last change and when the last holder lets go; the next holder after that
// reads the file again. Values are read and written with the PropertySet
// calls of `file` (getValue, getIntValue, getBoolValue, getDoubleValue,
// containsKey, setValue), from any thread; key names are case-sensitive.
struct UiSettings
{
    // Opens the file of options(); an existing file is read at once, a
    // missing or broken one gives an empty set (every reader's default).
    UiSettings();

    // "Interface" + "settings" in the per-user folder (Platform::userConfigFolder),
    // saved as XML 500 ms after a change. The parent of its default file is
    // the per-user folder that the log and the services find their folders in.
    static juce::PropertiesFile::Options options();

    // The one shared object of the process, made (and the file read) when no
    // holder is left.
    static std::shared_ptr<UiSettings> shared();

    // A weak cache guarded by a spin lock, held only for the look-up or the
    // creation, never while values are read.
    struct Cache
    {
        juce::SpinLock lock;
        std::weak_ptr<UiSettings> settings;
    };

    // The cache's live object, or a new one (which reads the file) stored in it.
    static std::shared_ptr<UiSettings> lockOrCreate (Cache& cache);

    PrivatePropertiesFile file;
};
