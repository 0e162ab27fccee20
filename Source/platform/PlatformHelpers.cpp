/*
 * Answers small questions about the account and the system by reading them anew on each call. The
 * account and os-release readers fetch the raw text and leave its parsing to displayNameFromGecos
 * and osDescriptionFrom, which touch nothing outside their argument.
 */
#include "platform/PlatformHelpers.h"

#include <cerrno>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace Platform
{
juce::String displayNameFromGecos (const char* gecos)
{
    if (gecos == nullptr)
        return {};

    const auto text = juce::String (juce::CharPointer_UTF8 (gecos));
    // "Studio User,Room 4" gives "Studio User"; a text without a comma is kept whole.
    return text.upToFirstOccurrenceOf (",", false, false).trim();
}

juce::String userDisplayName()
{
    // sysconf gives -1 when the system names no size. It is only a first guess: from 16384, the
    // six attempts double the buffer up to 524288 bytes.
    long suggested = ::sysconf (_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer ((size_t) (suggested > 0 ? suggested : 16384));

    for (int attempt = 0; attempt < 6; ++attempt)
    {
        passwd entry {};
        passwd* found = nullptr;
        const int error = ::getpwuid_r (::getuid(), &entry, buffer.data(), buffer.size(), &found);

        if (error == ERANGE)
        {
            buffer.resize (buffer.size() * 2);
            continue;
        }

        // An account without an entry is no error: the call returns 0 and leaves found null.
        if (error != 0 || found == nullptr)
            return {};

        // pw_gecos points into buffer, so the text is copied into a String before buffer goes.
        return displayNameFromGecos (found->pw_gecos);
    }

    return {};
}

juce::String osDescriptionFrom (const juce::String& osReleaseText)
{
    juce::String description = "Linux 64-bit";

    for (auto line : juce::StringArray::fromLines (osReleaseText))
    {
        line = line.trim();
        if (! line.startsWith ("PRETTY_NAME="))
            continue;

        auto value = line.fromFirstOccurrenceOf ("=", false, false).trim();
        // The length test keeps a lone quote from being taken as both ends of a pair.
        if (value.length() >= 2 && (value[0] == '"' || value[0] == '\'') && value.getLastCharacter() == value[0])
            value = value.substring (1, value.length() - 1);

        // os-release escapes \" \\ \$ and \` inside double quotes.
        juce::String unescaped;
        for (int i = 0; i < value.length(); ++i)
        {
            if (value[i] == '\\' && i + 1 < value.length())
                ++i;
            unescaped << juce::String::charToString (value[i]);
        }

        unescaped = unescaped.trim();
        if (unescaped.isNotEmpty())
            description << ", " << unescaped;
        break;
    }

    return description;
}

juce::String osDescription()
{
    // The first file that exists decides, even when it has no PRETTY_NAME.
    for (const char* path : { "/etc/os-release", "/usr/lib/os-release" })
    {
        const juce::File file (path);
        if (file.existsAsFile())
            return osDescriptionFrom (file.loadFileAsString());
    }

    return osDescriptionFrom ({});
}

juce::var quietModes()
{
    juce::Array<juce::var> modes { false, false, false };
    return modes;
}

juce::String wildcardFor (const juce::String& extension)
{
    auto bare = extension;
    while (bare.startsWithChar ('.'))
        bare = bare.substring (1);

    return "*." + bare;
}
} // namespace Platform
