#pragma once

namespace orvo::test
{
// JUCE installs its forgiving X error handler only in its own applications;
// a test host is not one, and without a window manager JUCE asks X about an
// atom that does not exist (WM_STATE). Xlib's default handler would end the
// program.
void ignoreXErrors();
} // namespace orvo::test
