// A separate process for the log tests: a run that waits to be killed, or a
// run that crashes. It inherits the test's isolated home, so its logger and
// locks live where the test looks.
#include "foundation/FileLog.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

int main (int argc, char** argv)
{
    if (argc < 2)
        return 2;

    const char* mode = argv[1];

    if (std::strcmp (mode, "run") == 0)
    {
        FileLog::shared().startRun ("child run");
        // Ends on its own if the test never kills it.
        std::this_thread::sleep_for (std::chrono::seconds (120));
        return 0;
    }

    if (std::strcmp (mode, "segv") == 0 && argc >= 3)
    {
        FileLog::installCrashHandler();
        FileLog::shared().startRun ("child segv");
        FileLog::shared().write ("app", "before the crash");
        // The address comes from the command line so the compiler can't see the fault coming.
        auto* target = reinterpret_cast<volatile int*> (std::strtoull (argv[2], nullptr, 10));
        *target = 1;
        return 0;
    }

    return 2;
}
