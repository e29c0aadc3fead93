#pragma once

#include <QUuid>

#include <cstddef>
#include <vector>

namespace quorvel {

// `count` random version-4 UUIDs from one read of the kernel's generator. For batches such as a
// large draft's track ids: QUuid::createUuid() takes one hardware random instruction per word,
// which costs more than everything else a track needs.
std::vector<QUuid> randomUuids(std::size_t count);

} // namespace quorvel
