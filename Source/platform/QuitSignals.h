#pragma once

#include <chrono>
#include <functional>

// The system asking the standalone program to end. Where Windows sends a
// quit message (logout, shutdown), Linux sends SIGTERM (logout, shutdown,
// systemd, most process managers) or SIGHUP (a closed terminal); Ctrl-C
// sends SIGINT. Each becomes a quit request on the message thread, the path
// of a normal quit, so the state is saved and the run flag goes.
namespace Platform
{
// Takes SIGTERM, SIGHUP and SIGINT for this process: the handler only wakes
// the message thread (a pipe it watches), which then calls onQuit once. A
// second of these signals, or a quit still running after the deadline, ends
// the process at once by that signal, as a hang is ended: the run flag stays.
// Message thread, once per process; later calls change nothing and return
// false, as does a failure to set up.
bool installQuitSignals (std::function<void()> onQuit,
                         std::chrono::milliseconds deadline = std::chrono::seconds (10));
} // namespace Platform
