#pragma once

#include <juce_data_structures/juce_data_structures.h>

// A properties file that only its owner may read: every save through this
// type leaves the file with mode 0600, and a missing folder is made with
// mode 0700 before the first save. Saves go through the timer, destruction,
// save() or saveIfNeeded() of this type (calls through a base reference
// would skip the tightening).
class PrivatePropertiesFile : public juce::PropertiesFile
{
public:
    explicit PrivatePropertiesFile (const Options& options);
    ~PrivatePropertiesFile() override;

    bool save();
    bool saveIfNeeded();

private:
    void timerCallback() override;
    void makeFolder() const;
    void tightenFile() const;

    JUCE_DECLARE_NON_COPYABLE (PrivatePropertiesFile)
};
