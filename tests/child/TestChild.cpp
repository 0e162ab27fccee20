// A separate process for the log and link tests: a run that waits to be
// killed, a run that crashes, or a holder of a named lock. It inherits the
// test's isolated home, so its logger and locks live where the test looks.
#include "foundation/FileLog.h"
#include "platform/NamedLock.h"

#include <cstdio>
#include <chrono>
#include <cstring>
#include <sys/mman.h>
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

    if (std::strcmp (mode, "segv") == 0)
    {
        // A page that may not be touched: a real fault, but no undefined
        // behaviour for the compiler or a sanitizer to step in first.
        void* page = mmap (nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED)
            return 3;

        FileLog::installCrashHandler();
        FileLog::shared().startRun ("child segv");
        FileLog::shared().write ("app", "before the crash at 0x" + juce::String::toHexString ((juce::pointer_sized_int) page));
        *static_cast<volatile int*> (page) = 1;
        return 0;
    }

    if (std::strcmp (mode, "lock") == 0 && argc >= 3)
    {
        NamedLock lock (argv[2]);
        std::puts (lock.tryEnter() ? "held" : "failed");
        std::fflush (stdout);
        std::this_thread::sleep_for (std::chrono::seconds (120));
        return 0;
    }

    return 2;
}
