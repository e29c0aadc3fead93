// The CAF reader over any bytes: open, then read every frame in each sample form, with a seek.

#include "capture/media/caf_file.h"
#include "fuzz_support.h"

#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

using namespace quorvel;

namespace {

// The reader opens a path: the input lives in an anonymous memory file named through /proc.
class MemoryFile {
public:
    MemoryFile(const std::uint8_t* data, std::size_t size) : fd_(::memfd_create("caf", MFD_CLOEXEC))
    {
        FUZZ_CHECK(fd_ >= 0);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            FUZZ_CHECK(n > 0);
            done += std::size_t(n);
        }
    }
    ~MemoryFile() { ::close(fd_); }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

template <typename Sample, typename Read>
std::int64_t readAll(CafReader& reader, Read read)
{
    std::vector<Sample> buffer(std::size_t(256) * reader.format().channelsPerFrame);
    std::int64_t total = 0;
    for (;;) {
        const std::size_t n = read(buffer.data(), 256);
        if (n == 0)
            return total;
        total += std::int64_t(n);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const MemoryFile file(data, size);
    try {
        CafReader reader = CafReader::open(file.path());
        const std::int64_t frames = reader.frameCount();
        FUZZ_CHECK(frames >= 0);
        if (!reader.canReadFrames())
            return 0;
        // Frames the header promises but the file lacks are a read error, never more frames.
        try {
            FUZZ_CHECK(readAll<std::int32_t>(reader, [&](std::int32_t* out, std::size_t n) {
                return reader.readLeftJustified(out, n);
            }) == frames);
        } catch (const CafFileError&) {
        }
        reader.seek(frames / 2);
        try {
            readAll<std::int32_t>(reader, [&](std::int32_t* out, std::size_t n) { return reader.readNative(out, n); });
            reader.seek(0);
            readAll<float>(reader, [&](float* out, std::size_t n) { return reader.readFloat(out, n); });
        } catch (const CafFileError&) {
        }
    } catch (const CafFileError&) {
    }
    return 0;
}
