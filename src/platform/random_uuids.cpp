#include "platform/random_uuids.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace quorvel {

namespace {

void fillFromKernel(unsigned char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = getrandom(bytes, size, 0);
        if (got < 0 && errno == EINTR)
            continue; // a signal during a long read: go on where it stopped
        if (got <= 0) {
            // No getrandom (an old kernel, a sandbox refusing it): Qt's own system source.
            std::vector<quint32> words((size + 3) / 4);
            QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
            std::memcpy(bytes, words.data(), size);
            return;
        }
        bytes += got;
        size -= std::size_t(got);
    }
}

} // namespace

std::vector<QUuid> randomUuids(std::size_t count)
{
    std::vector<unsigned char> bytes(count * 16);
    fillFromKernel(bytes.data(), bytes.size());
    std::vector<QUuid> ids;
    ids.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char* id = bytes.data() + 16 * i;
        id[6] = (id[6] & 0x0F) | 0x40; // version 4
        id[8] = (id[8] & 0x3F) | 0x80; // the RFC 4122 variant
        ids.push_back(QUuid::fromRfc4122(QByteArrayView(id, 16)));
    }
    return ids;
}

} // namespace quorvel
