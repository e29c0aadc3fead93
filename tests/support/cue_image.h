#pragma once

// A virtual disc image written as BIN with a CUE sheet, for libcdio's image driver.
// Header-only: only the CD test programs use it.

#include "platform/optical_types.h"
#include "platform/virtual/virtual_cd_drive.h"

#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>

namespace quorvel::test {

inline std::string cueMSF(std::int64_t sector)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", int(sector / 4500), int(sector / 75 % 60), int(sector % 75));
    return text;
}

// Writes the image as BIN with a CUE sheet, its samples in the given order (a drive of that
// order delivers these bytes); returns the CUE path.
inline std::string writeCue(const QTemporaryDir& folder, const VirtualDiscImage& image,
                            VirtualByteOrder order = VirtualByteOrder::littleEndian)
{
    const std::string bin = folder.filePath("disc.bin").toStdString();
    std::ofstream data(bin, std::ios::binary | std::ios::trunc);
    for (const std::int16_t sample : image.samples) {
        const auto word = std::uint16_t(sample);
        char bytes[2] = {char(word & 0xFF), char(word >> 8)};
        if (order == VirtualByteOrder::bigEndian)
            std::swap(bytes[0], bytes[1]);
        data.write(bytes, 2);
    }
    const std::string cue = folder.filePath("disc.cue").toStdString();
    std::ofstream sheet(cue);
    sheet << "FILE \"disc.bin\" BINARY\n";
    for (const OpticalTrack& track : OpticalDisc::parse(image.fullTOC).tracks) {
        char number[8];
        std::snprintf(number, sizeof number, "%02d", track.number);
        sheet << "  TRACK " << number << " AUDIO\n    INDEX 01 " << cueMSF(track.startSector) << "\n";
    }
    return cue;
}

} // namespace quorvel::test
