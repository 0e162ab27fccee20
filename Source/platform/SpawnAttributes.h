#pragma once

#include <spawn.h>

namespace Platform
{
// What every program we start gets: the host may block or ignore signals,
// so the child starts with none blocked and each at its default; with
// ownSession it also gets a session of its own (the host's terminal does
// not reach it).
class SpawnAttributes
{
public:
    explicit SpawnAttributes (bool ownSession = false);
    ~SpawnAttributes();

    const posix_spawnattr_t* get() const noexcept { return &attributes; }

    SpawnAttributes (const SpawnAttributes&) = delete;
    SpawnAttributes& operator= (const SpawnAttributes&) = delete;

private:
    posix_spawnattr_t attributes;
};
} // namespace Platform
