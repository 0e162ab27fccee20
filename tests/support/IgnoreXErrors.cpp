/*
 * Replaces Xlib's error handler with one that drops every error it gets.
 */
#include "support/IgnoreXErrors.h"

#include <X11/Xlib.h>

namespace
{
int ignoreError (Display*, XErrorEvent*) { return 0; }
} // namespace

namespace orvo::test
{
void ignoreXErrors()
{
    XSetErrorHandler (ignoreError);
}
} // namespace orvo::test
