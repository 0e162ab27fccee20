#include "foundation/PrivatePropertiesFile.h"

#include "platform/UserPlaces.h"

#include <sys/stat.h>

PrivatePropertiesFile::PrivatePropertiesFile (const Options& options)
    : juce::PropertiesFile (options)
{
    tightenFile();
}

PrivatePropertiesFile::~PrivatePropertiesFile()
{
    saveIfNeeded();
}

bool PrivatePropertiesFile::save()
{
    makeFolder();
    const bool saved = juce::PropertiesFile::save();
    tightenFile();
    return saved;
}

bool PrivatePropertiesFile::saveIfNeeded()
{
    const juce::ScopedLock sl (getLock());
    return ! needsToBeSaved() || save();
}

void PrivatePropertiesFile::timerCallback()
{
    saveIfNeeded();
}

void PrivatePropertiesFile::makeFolder() const
{
    const auto folder = getFile().getParentDirectory();
    if (! folder.isDirectory())
        Platform::makePrivateFolder (folder, false);
}

void PrivatePropertiesFile::tightenFile() const
{
    const auto path = getFile().getFullPathName();
    struct stat info {};
    if (::lstat (path.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode) && (info.st_mode & 0077) != 0)
        ::chmod (path.toRawUTF8(), S_IRUSR | S_IWUSR);
}
