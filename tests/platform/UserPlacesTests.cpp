/*
 * Checks where per-user folders lie and that the private temporary folder is really private. The
 * first test moves the XDG variables through set, empty, relative and unset values and compares
 * the resulting paths. The other two look at the temporary folder on disk: its permissions, and
 * what happens if a link has taken its place. Each test creates its isolated home before asking
 * for a path.
 */
#include <gtest/gtest.h>

#include "platform/UserPlaces.h"
#include "support/IsolatedHome.h"

#include <sys/stat.h>

namespace
{
// Uses lstat, so a link is reported as itself and not as its target. The mask keeps the nine
// permission bits; 0 also stands for a file that cannot be examined.
mode_t modeOf (const juce::File& f)
{
    struct stat info {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

juce::File fromPath (const std::filesystem::path& p)
{
    return juce::File (juce::String (p.string()));
}
} // namespace

TEST (UserPlaces, FoldersFollowXdgAndFallBackBelowHome)
{
    orvo::test::IsolatedHome home;
    const auto root = fromPath (home.path());

    EXPECT_EQ (Platform::userConfigFolder(), root.getChildFile (".config/LODESTAR21"));
    EXPECT_EQ (Platform::userCacheFolder(), root.getChildFile (".cache/LODESTAR21"));
    EXPECT_EQ (Platform::locksFolder(), root.getChildFile (".cache/LODESTAR21/locks"));

    // The folder need not exist: the path is worked out from the variable at each call, so changes
    // show at once.
    setenv ("XDG_CONFIG_HOME", root.getChildFile ("elsewhere").getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ (Platform::userConfigFolder(), root.getChildFile ("elsewhere/LODESTAR21"));

    // Unset, empty or relative values fall back to the home folder.
    for (const char* value : { "", "relative/config" })
    {
        setenv ("XDG_CONFIG_HOME", value, 1);
        setenv ("XDG_CACHE_HOME", value, 1);
        EXPECT_EQ (Platform::userConfigFolder(), root.getChildFile (".config/LODESTAR21")) << value;
        EXPECT_EQ (Platform::userCacheFolder(), root.getChildFile (".cache/LODESTAR21")) << value;
    }
    unsetenv ("XDG_CONFIG_HOME");
    EXPECT_EQ (Platform::userConfigFolder(), root.getChildFile (".config/LODESTAR21"));
}

TEST (UserPlaces, PrivateTempFolderIsMadeAndKeptPrivate)
{
    orvo::test::IsolatedHome home;
    const auto expected = fromPath (home.path()).getChildFile (".cache/LODESTAR21/tmp");

    const auto tmp = Platform::privateTempFolder();
    ASSERT_EQ (tmp, expected);
    EXPECT_TRUE (tmp.isDirectory());
    EXPECT_EQ (modeOf (tmp), 0700u);

    // Loosened by someone: set back.
    ::chmod (tmp.getFullPathName().toRawUTF8(), 0755);
    // A second call on an existing folder has to tighten 0755 back to 0700, not merely return the
    // path.
    EXPECT_EQ (Platform::privateTempFolder(), expected);
    EXPECT_EQ (modeOf (tmp), 0700u);
}

TEST (UserPlaces, PrivateTempFolderRefusesALinkInItsPlace)
{
    orvo::test::IsolatedHome home;
    const auto elsewhere = fromPath (home.path()).getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());
    const auto cache = fromPath (home.path()).getChildFile (".cache/LODESTAR21");
    ASSERT_TRUE (cache.createDirectory());
    // The link leads to a real directory, so a check that follows links would find nothing wrong
    // with it.
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), cache.getChildFile ("tmp").getFullPathName().toRawUTF8()), 0);

    // An empty File is the sign of refusal, which callers must tell apart from a usable folder.
    EXPECT_EQ (Platform::privateTempFolder(), juce::File());
}
