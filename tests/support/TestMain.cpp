#include "support/JuceTestMain.h"

#include "platform/OutsideOpener.h"

int main (int argc, char** argv)
{
    // Nothing a test runs opens a browser or a folder on the desktop; tests
    // of what would be opened put their own launcher in place.
    Platform::ScopedOutsideLauncher nothingOpens ([] (const juce::String&) { return false; });
    return orvo::test::runAllTests (argc, argv);
}
