#pragma once

#include <optional>
#include <string_view>

namespace quorvel {

// How raw CD-DA samples arrive from a drive: as 16-bit little-endian words, or with the
// two bytes of every sample swapped.
enum class CDByteOrder { littleEndian, bigEndian };

constexpr std::string_view cdByteOrderText(CDByteOrder order)
{
    return order == CDByteOrder::bigEndian ? "bigEndian" : "littleEndian";
}

constexpr std::optional<CDByteOrder> cdByteOrderFromText(std::string_view text)
{
    if (text == "littleEndian")
        return CDByteOrder::littleEndian;
    if (text == "bigEndian")
        return CDByteOrder::bigEndian;
    return std::nullopt;
}

// The swap flag that CDPCMFormat::samples needs for this order.
constexpr bool cdByteOrderSwaps(CDByteOrder order) { return order == CDByteOrder::bigEndian; }

} // namespace quorvel
