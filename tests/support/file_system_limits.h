#pragma once

// Conditions of real disks and accounts that a test makes on the machine it runs on: a file or folder
// marked immutable (refused even to root), an account file permissions apply to, and a process whose
// renames and links are answered as exFAT through FUSE answers them.

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quorvel::test {

// Marks a file or folder immutable for its own lifetime: nobody, root included, may change, remove or
// rename it, or (for a folder) create or remove a name in it. `applied()` is false where the file
// system or the process can't set the flag.
class ImmutableFlag {
public:
    explicit ImmutableFlag(const char* path)
        : fd_(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK))
    {
        if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags_) != 0)
            return;
        int immutable = flags_ | FS_IMMUTABLE_FL;
        applied_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &immutable) == 0;
    }
    ~ImmutableFlag()
    {
        if (applied_)
            ::ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
        if (fd_ >= 0)
            ::close(fd_);
    }
    ImmutableFlag(const ImmutableFlag&) = delete;
    ImmutableFlag& operator=(const ImmutableFlag&) = delete;

    bool applied() const { return applied_; }

private:
    int fd_ = -1;
    int flags_ = 0;
    bool applied_ = false;
};

// In a forked child: makes the process one that file permissions apply to. Root (which passes every
// permission check) becomes the unprivileged account "nobody"; any other account already is one.
// False where root can't switch.
inline bool actAsUnprivilegedAccount()
{
    if (::geteuid() != 0)
        return true;
    constexpr uid_t kNobody = 65534;
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 && ::geteuid() == kNobody;
}

// In a forked child: from now on renameat2 with RENAME_NOREPLACE fails with EINVAL and link and linkat
// with `linkError` (EPERM, as on exFAT through FUSE; ENOSYS, as exfat-fuse answers on older kernels);
// every other call is left alone. False where no seccomp filter can be installed.
inline bool answerRenamesAndLinksAsExfat(int linkError = EPERM)
{
#if defined(__x86_64__)
    constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
#ifdef __NR_link
    constexpr unsigned kLink = __NR_link;
#else
    constexpr unsigned kLink = __NR_linkat;
#endif
    // The flags are renameat2's fifth argument; their low word comes first on a little-endian machine.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 2),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 4 * sizeof(__u64)),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 1u /* RENAME_NOREPLACE */, 3, 2),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kLink, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 2, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (unsigned(linkError) & SECCOMP_RET_DATA)),
    };
    const sock_fprog filter {static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

} // namespace quorvel::test
