#include "foundation/UiSettings.h"

#include "platform/UserPlaces.h"

UiSettings::UiSettings()
    : file (options())
{
}

juce::PropertiesFile::Options UiSettings::options()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "Interface";
    o.filenameSuffix = "settings";
    // JUCE puts the folder below the home folder; an absolute name replaces
    // that, which is how the file lands in the XDG configuration folder.
    o.folderName = Platform::userConfigFolder().getFullPathName();
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = 500;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.processLock = nullptr;
    return o;
}

std::shared_ptr<UiSettings> UiSettings::shared()
{
    static Cache cache;
    return lockOrCreate (cache);
}

std::shared_ptr<UiSettings> UiSettings::lockOrCreate (Cache& cache)
{
    const juce::SpinLock::ScopedLockType sl (cache.lock);

    if (auto live = cache.settings.lock())
        return live;

    auto created = std::make_shared<UiSettings>();
    cache.settings = created;
    return created;
}
