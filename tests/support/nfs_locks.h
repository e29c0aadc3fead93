#pragma once

// Project locks taken as a Linux NFS client takes them: flock there is a whole-file byte-range
// (fcntl) lock, so an exclusive one needs a descriptor open for writing (EBADF otherwise), F_GETLK
// sees it, and it is its process's own, dropped when that process closes any descriptor of the file.
// For as long as an NfsLocking lives, this process's project locks, and those of children forked
// meanwhile, are taken so; a helper process started meanwhile installs its own.

#include "capture/model/capture_project_writer.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace quorvel::test {

// flock(2)'s arguments and answers, done as NFS does it.
inline int lockAsNfsDoes(int fd, int operation)
{
    struct flock range {};
    range.l_whence = SEEK_SET; // start 0, length 0: the whole file, however long it grows
    switch (operation & ~LOCK_NB) {
    case LOCK_EX:
        range.l_type = F_WRLCK;
        break;
    case LOCK_SH:
        range.l_type = F_RDLCK;
        break;
    case LOCK_UN:
        range.l_type = F_UNLCK;
        break;
    default:
        errno = EINVAL;
        return -1;
    }
    if (::fcntl(fd, (operation & LOCK_NB) ? F_SETLK : F_SETLKW, &range) == 0)
        return 0;
    if (errno == EACCES || errno == EAGAIN)
        errno = EWOULDBLOCK;
    return -1;
}

class NfsLocking {
public:
    NfsLocking() { detail::useProjectLockCall(&lockAsNfsDoes); }
    ~NfsLocking() { detail::useProjectLockCall(nullptr); }
    NfsLocking(const NfsLocking&) = delete;
    NfsLocking& operator=(const NfsLocking&) = delete;
};

} // namespace quorvel::test
