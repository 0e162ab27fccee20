/*
 * Fills a posix_spawn attribute object that lives as long as its owner, so the pointer from get()
 * must not outlive it.
 */
#include "platform/SpawnAttributes.h"

#include <csignal>

namespace Platform
{
SpawnAttributes::SpawnAttributes (bool ownSession)
{
    posix_spawnattr_init (&attributes);
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    // The action of these two can't be changed, so they are left out of the reset.
    sigdelset (&all, SIGKILL);
    sigdelset (&all, SIGSTOP);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &all);
    posix_spawnattr_setflags (&attributes, (short) (POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF
                                                    | (ownSession ? POSIX_SPAWN_SETSID : 0)));
}

SpawnAttributes::~SpawnAttributes()
{
    posix_spawnattr_destroy (&attributes);
}
} // namespace Platform
