#pragma once

// Track files for reference-folder tests, written by sox (an outside judge of the AIFF
// format) or, for the little-endian AIFF-C variant sox cannot write, by hand.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <cstdint>
#include <vector>

namespace quorvel::test {

// Raw 16-bit little-endian PCM of interleaved samples.
inline QByteArray littleEndianPCM(const std::vector<std::int16_t>& samples)
{
    QByteArray bytes;
    bytes.reserve(qsizetype(samples.size() * 2));
    for (const std::int16_t sample : samples) {
        const auto word = std::uint16_t(sample);
        bytes.append(char(word & 0xFF));
        bytes.append(char(word >> 8));
    }
    return bytes;
}

// Has sox turn 16-bit little-endian PCM into `path` (its extension picks AIFF or AIFF-C);
// `outputOptions` go before the output file ("-r 48000", "-b 24", …). True on success.
inline bool soxWrite(const QByteArray& pcm, const QString& path, int rate = 44100, int channels = 2,
                     const QStringList& outputOptions = {})
{
    QTemporaryFile raw;
    if (!raw.open() || raw.write(pcm) != pcm.size() || !raw.flush())
        return false;
    QStringList arguments{"-t", "raw", "-r", QString::number(rate), "-e", "signed", "-b", "16",
                          "-c", QString::number(channels), "-L", raw.fileName()};
    arguments += outputOptions;
    arguments << path;
    return QProcess::execute("sox", arguments) == 0;
}

// An AIFF-C file with "sowt" (little-endian) 16-bit stereo samples at 44.1 kHz.
inline bool writeSowtAifc(const QByteArray& pcm, const QString& path)
{
    const auto be32 = [](QByteArray& out, std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((value >> shift) & 0xFF));
    };
    const auto frames = std::uint32_t(pcm.size() / 4);
    QByteArray common;
    common.append("\x00\x02", 2); // channels
    be32(common, frames);
    common.append("\x00\x10", 2);                                 // bits
    common.append("\x40\x0E\xAC\x44\x00\x00\x00\x00\x00\x00", 10); // 44100 as 80-bit extended
    common.append("sowt");
    common.append("\x00\x00", 2); // empty name, padded
    QByteArray body("AIFC");
    body.append("COMM");
    be32(body, std::uint32_t(common.size()));
    body.append(common);
    body.append("SSND");
    be32(body, std::uint32_t(pcm.size() + 8));
    be32(body, 0);
    be32(body, 0);
    body.append(pcm);
    QByteArray file("FORM");
    be32(file, std::uint32_t(body.size()));
    file.append(body);
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(file) == file.size();
}

} // namespace quorvel::test
