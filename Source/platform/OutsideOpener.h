#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Links, documents and folders go to the desktop through here and nowhere
// else: JUCE's own openers on Linux paste their text into a shell command.
namespace Platform
{
// Hands the target to the desktop's opener, xdg-open, as its one argument,
// started without a shell; the opener's process is reaped in the background.
// True when it was started. Refused (false): an empty target, one that
// starts with "-" (it would read as an option), one with control characters
// or longer than 8192 bytes. Any thread.
bool openOutside (const juce::String& target);

// Whether the desktop has a program for the target's link scheme, as the XDG
// MIME lists name one (x-scheme-handler/<scheme> in mimeapps.list or
// mimeinfo.cache, naming a desktop file that exists). http, https, mailto
// and file always count: xdg-open falls back to a browser for them.
bool canOpenOutside (const juce::String& target);

// What openOutside starts the opener with: true when it was started.
using OutsideLauncher = std::function<bool (const juce::String& target)>;

// Puts a launcher in place of xdg-open for as long as it lives (tests, so
// that nothing opens on the desktop). They nest; the innermost one holds.
class ScopedOutsideLauncher
{
public:
    explicit ScopedOutsideLauncher (OutsideLauncher launcher);
    ~ScopedOutsideLauncher();

    ScopedOutsideLauncher (const ScopedOutsideLauncher&) = delete;
    ScopedOutsideLauncher& operator= (const ScopedOutsideLauncher&) = delete;

private:
    OutsideLauncher previous;
};
} // namespace Platform
