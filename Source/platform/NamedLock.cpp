/*
 * Provides a lock between processes, identified by name, by holding an flock on a file derived
 * from that name. tryEnter() never waits: it returns true with the descriptor kept in fd, or false
 * with the cause in reason. exit(), also run by the destructor, removes the file and releases the
 * lock.
 */
#include "platform/NamedLock.h"

#include "platform/UserPlaces.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

NamedLock::NamedLock (const juce::String& name, const juce::File& folder)
    : lockFile ((folder == juce::File() ? Platform::locksFolder() : folder).getChildFile (fileNameFor (name)))
{
}

NamedLock::~NamedLock()
{
    exit();
}

// Bytes outside the plain set become % and two hex digits, so "a/b" gives "a%2Fb" and a leading
// dot "%2E". As % itself is escaped, different names never share a file, and a lone % is free for
// the empty name.
juce::String NamedLock::fileNameFor (const juce::String& name)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    juce::String out;
    const char* bytes = name.toRawUTF8();

    for (size_t i = 0; bytes[i] != 0; ++i)
    {
        const auto c = (unsigned char) bytes[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                           || c == '-' || c == '_' || (c == '.' && i > 0);
        if (plain)
        {
            out << (char) c;
        }
        else
        {
            out << '%' << hex[c >> 4] << hex[c & 15];
        }
    }

    return out.isEmpty() ? juce::String ("%") : out;
}

bool NamedLock::tryEnter()
{
    // Entering again isn't counted; a single exit() releases the lock.
    if (fd >= 0)
        return true;

    const auto folder = lockFile.getParentDirectory();
    if (! folder.isDirectory())
    {
        Platform::makePrivateFolder (folder.getParentDirectory(), false);
        Platform::makePrivateFolder (folder, false);
    }

    const auto* path = lockFile.getFullPathName().toRawUTF8();

    // A released lock's file is unlinked by its holder, so an opened file may
    // be stale by the time the flock is granted: then start again on the new one.
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const int candidate = ::open (path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (candidate < 0)
        {
            reason = std::strerror (errno);
            return false;
        }

        if (::flock (candidate, LOCK_EX | LOCK_NB) != 0)
        {
            // Saved first, as close may overwrite errno.
            const int error = errno;
            ::close (candidate);
            reason = error == EWOULDBLOCK ? juce::String ("held") : juce::String (std::strerror (error));
            return false;
        }

        struct stat opened {}, named {};
        // The lock counts only if the path still leads to the same device and inode as the locked
        // descriptor.
        if (::fstat (candidate, &opened) == 0 && ::stat (path, &named) == 0
            && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
        {
            fd = candidate;
            reason.clear();
            return true;
        }

        ::close (candidate);
    }

    reason = "lock file keeps changing";
    return false;
}

void NamedLock::exit()
{
    if (fd < 0)
        return;

    // Unlink while still holding, so no one can take the old file afterwards.
    ::unlink (lockFile.getFullPathName().toRawUTF8());
    ::close (fd);
    fd = -1;
}
