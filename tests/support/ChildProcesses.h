#pragma once

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace orvo::test
{
struct ChildProcess
{
    int pid = 0;
    std::string name;
    char state = 0;
};

// The children of this process as /proc shows them now. Read with plain
// read(): a process may end while we look, and a stream reader throws when
// its stat file goes away under it.
inline std::vector<ChildProcess> childProcesses()
{
    std::vector<ChildProcess> found;
    DIR* proc = ::opendir ("/proc");
    if (proc == nullptr)
        return found;

    while (const dirent* entry = ::readdir (proc))
    {
        const int pid = std::atoi (entry->d_name);
        if (pid <= 0)
            continue;

        const int fd = ::open (("/proc/" + std::to_string (pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char buffer[1024];
        const auto got = ::read (fd, buffer, sizeof (buffer) - 1);
        ::close (fd);
        if (got <= 0)
            continue;

        const std::string text (buffer, (size_t) got);
        const auto open = text.find ('('), close = text.rfind (')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;

        ChildProcess child;
        int parent = 0;
        if (std::sscanf (text.c_str() + close + 1, " %c %d", &child.state, &parent) != 2 || parent != ::getpid())
            continue;
        child.pid = pid;
        child.name = text.substr (open + 1, close - open - 1);
        found.push_back (child);
    }
    ::closedir (proc);
    return found;
}
} // namespace orvo::test
