#pragma once

#include <juce_data_structures/juce_data_structures.h>

// A properties file that only its owner may read: every save through this
// type leaves the file with mode 0600, and a missing folder is made with
// mode 0700 before the first save. Saves go through the timer, destruction,
// save() or saveIfNeeded() of this type (calls through a base reference
// would skip the tightening and the check below).
//
// JUCE parses the file as XML when it opens it, and parses every value that
// looks like XML when it saves. A file that isSafeXml refuses is moved aside
// to "<name>.damaged" (and logged) before JUCE opens it, and a value that
// starts like XML but fails isSafeXml is dropped (and logged) when the file
// is opened and before every save.
class PrivatePropertiesFile : public juce::PropertiesFile
{
public:
    explicit PrivatePropertiesFile (const Options& options);
    ~PrivatePropertiesFile() override;

    bool save();
    bool saveIfNeeded();

private:
    void timerCallback() override;
    void dropUnsafeValues();
    void makeFolder() const;
    void tightenFile() const;

    JUCE_DECLARE_NON_COPYABLE (PrivatePropertiesFile)
};
