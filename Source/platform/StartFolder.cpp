/*
 * Checks each candidate on disk before giving it out, since JUCE's special locations may name
 * folders that don't exist.
 */
#include "platform/StartFolder.h"

juce::File startFolder (juce::File::SpecialLocationType location)
{
    const auto folder = juce::File::getSpecialLocation (location);
    if (folder.isDirectory())
        return folder;

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    if (home.isDirectory())
        return home;

    return {};
}
