#pragma once

// Descriptor-level file helpers without Qt, for code that works on raw file
// descriptors (masters, scratch PCM, device files).
//
//   UniqueFd                 move-only owner of a file descriptor
//   readFully / preadFully   read until the count or the end of the file
//   writeFully / pwriteFully write every byte
//   openRegularFile          opens for reading without blocking; regular files only
//   readRegularFile          a whole regular file of at most a given size
//   retryOnInterrupt(call)   repeats a call that failed with EINTR
//   systemErrorText(code)    the system's text for an errno value, safe on any thread
//
// The loops retry interrupted calls and continue after short transfers; they
// report the bytes moved and leave the errno of a failure in `error` (0 when
// none). A write that stores nothing counts as ENOSPC.

#include <cerrno>
#include <cstddef>
#include <string>
#include <sys/types.h>
#include <utility>

namespace quorvel {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    bool isValid() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the current descriptor, if any, dropping its error (errno is kept).
    void reset(int fd = -1) noexcept;
    // Closes now; 0, or the errno of close(2) (where a late write error shows up).
    int close() noexcept;

private:
    int fd_ = -1;
};

std::size_t readFully(int fd, void* buffer, std::size_t size, int& error) noexcept;
std::size_t preadFully(int fd, void* buffer, std::size_t size, off_t offset, int& error) noexcept;
std::size_t writeFully(int fd, const void* data, std::size_t size, int& error) noexcept;
std::size_t pwriteFully(int fd, const void* data, std::size_t size, off_t offset, int& error) noexcept;

// Every file read goes through these two. The open never blocks (O_NONBLOCK, so a FIFO or a device
// put where a file belongs can't hang the caller) and anything but a regular file is refused with
// EISDIR for a folder and kNotRegularFileError (EINVAL) otherwise. `noFollow` refuses a link as the last component (ELOOP).
inline constexpr int kNotRegularFileError = EINVAL;
UniqueFd openRegularFile(const char* path, int& error, bool noFollow = false) noexcept;
// Reads all of a regular file into `out`. A file larger than `limit` is refused with EFBIG, by its
// size before anything is read and again if it grows while being read.
bool readRegularFile(const char* path, std::size_t limit, std::string& out, int& error, bool noFollow = false);

template <typename Call>
auto retryOnInterrupt(Call call)
{
    for (;;) {
        const auto result = call();
        if (!(result < 0 && errno == EINTR))
            return result;
    }
}

// strerror_r's text; strerror itself may share one buffer between threads.
std::string systemErrorText(int code);

} // namespace quorvel
