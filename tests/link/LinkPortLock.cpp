// The link tests listen on the fixed link ports of 127.0.0.1, which every
// worktree and build on this machine shares: ctest's resource lock keeps one
// run's tests apart, this lock keeps runs of different builds apart. It is
// held for the whole process and waited for with a deadline, after which the
// tests run anyway.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace
{
class LinkPortLock : public ::testing::Environment
{
public:
    void SetUp() override
    {
        fd = ::open ("/tmp/orvo-link-ports.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            return;
        ::fchmod (fd, 0666);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (90);
        while (::flock (fd, LOCK_EX | LOCK_NB) != 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }

    void TearDown() override
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    }

private:
    int fd = -1;
};

[[maybe_unused]] auto* const portLock = ::testing::AddGlobalTestEnvironment (new LinkPortLock());
} // namespace
