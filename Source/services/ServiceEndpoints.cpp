/*
 * Reads the service addresses from the user settings, falling back to each setting's built-in
 * value. Host roots lose their trailing slashes, so callers can append a path that starts with
 * one. The central root must also pass isSecureOrLoopback(); otherwise it reads as empty, and so
 * does the base built from it.
 */
#include "services/ServiceEndpoints.h"

#include "foundation/UiSettings.h"

namespace
{
juce::String withoutTrailingSlashes (juce::String root)
{
    while (root.endsWithChar ('/'))
        root = root.dropLastCharacters (1);
    return root;
}
} // namespace

juce::String ServiceEndpoints::read (const Setting& setting)
{
    return UiSettings::shared()->file.getValue (setting.key, setting.builtIn).trim();
}

bool ServiceEndpoints::isSecureOrLoopback (const juce::String& root)
{
    // The prefix is 8 characters long, so at least one more must follow it.
    if (root.startsWithIgnoreCase ("https://"))
        return root.length() > 8;
    if (! root.startsWithIgnoreCase ("http://"))
        return false;

    const auto rest = root.substring (7);
    const auto end = rest.indexOfAnyOf ("/?#");
    // For "localhost:8080/x" after the scheme, the authority is "localhost:8080", the host
    // "localhost" and the port "8080". "localhost:" leaves an empty port and is refused.
    const auto authority = end < 0 ? rest : rest.substring (0, end);
    const auto colon = authority.lastIndexOfChar (':');
    const auto host = colon < 0 ? authority : authority.substring (0, colon);
    const auto port = colon < 0 ? juce::String ("80") : authority.substring (colon + 1);
    return (host == "127.0.0.1" || host.equalsIgnoreCase ("localhost")) && port.isNotEmpty()
           && port.containsOnly ("0123456789");
}

juce::String ServiceEndpoints::centralRoot()
{
    const auto root = withoutTrailingSlashes (read (centralRootSetting));
    return isSecureOrLoopback (root) ? root : juce::String();
}

juce::String ServiceEndpoints::centralBase()
{
    const auto root = centralRoot();
    return root.isEmpty() ? juce::String() : root + "/central";
}

juce::String ServiceEndpoints::staticHost()
{
    return withoutTrailingSlashes (read (staticHostSetting));
}

juce::String ServiceEndpoints::webHost()
{
    return withoutTrailingSlashes (read (webHostSetting));
}

juce::String ServiceEndpoints::stunServer()
{
    return read (stunServerSetting);
}

juce::String ServiceEndpoints::feedbackMail()
{
    return read (feedbackMailSetting);
}
