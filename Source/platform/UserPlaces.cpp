/*
 * Works out the per-user folders from the environment on each call and makes private ones. The
 * path getters only build names and create nothing; privateTempFolder alone also runs
 * makePrivateFolder.
 */
#include "platform/UserPlaces.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform
{
namespace
{
constexpr const char* vendorFolderName = "LODESTAR21";
} // namespace

juce::File xdgFolder (const char* variable, const char* fallbackBelowHome)
{
    if (const char* value = std::getenv (variable); value != nullptr && value[0] == '/')
        return juce::File (juce::CharPointer_UTF8 (value));

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (fallbackBelowHome);
}

juce::File userConfigFolder()
{
    return xdgFolder ("XDG_CONFIG_HOME", ".config").getChildFile (vendorFolderName);
}

juce::File userCacheFolder()
{
    return xdgFolder ("XDG_CACHE_HOME", ".cache").getChildFile (vendorFolderName);
}

juce::File locksFolder()
{
    return userCacheFolder().getChildFile ("locks");
}

juce::File privateTempFolder()
{
    auto folder = userCacheFolder().getChildFile ("tmp");
    return makePrivateFolder (folder, true) ? folder : juce::File();
}

bool makePrivateFolder (const juce::File& folder, bool tighten)
{
    if (folder == juce::File())
        return false;

    const auto path = folder.getFullPathName();

    if (! folder.exists())
    {
        auto parent = folder.getParentDirectory();
        if (! parent.isDirectory() && ! parent.createDirectory())
            return false;

        // Made with 0700 from the start, so it is never open to others in between. EEXIST is
        // accepted because another process may have been quicker; the check below judges what is
        // there.
        if (::mkdir (path.toRawUTF8(), 0700) != 0 && errno != EEXIST)
            return false;
    }

    // lstat doesn't follow links, so a link to a folder is refused even without tighten.
    struct stat info {};
    if (::lstat (path.toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode))
        return false;

    if (! tighten)
        return true;

    // Checked before chmod, so a foreign folder is refused unchanged, even for root.
    if (info.st_uid != ::getuid())
        return false;

    if ((info.st_mode & 0777) != 0700 && ::chmod (path.toRawUTF8(), 0700) != 0)
        return false;

    return true;
}
} // namespace Platform
