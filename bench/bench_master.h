#pragma once

// A temporary project folder with one side master, for the benchmarks that read or draw one.

#include "capture/media/caf_file.h"
#include "capture/model/capture_document.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace quorvel::bench {

struct BenchMaster {
    QTemporaryDir dir; // removed with the object
    CaptureDocument document;
    CaptureMaster master;
    std::int64_t bytes = 0; // of its audio

    // The project with one side "A" recorded into the master.
    CaptureDocument withSide() const
    {
        CaptureDocument project = document;
        CaptureSide side;
        side.id = QUuid::createUuid();
        side.label = QStringLiteral("A");
        side.master = master;
        project.project.sides = {side};
        return project;
    }
};

// A 24-bit stereo master at `rate` of QUORVEL_BENCH_MINUTES minutes (`defaultMinutes` without it):
// noise under a slow sweep, so that its peaks vary. Ends the program when it cannot be written.
inline std::unique_ptr<BenchMaster> writeBenchMaster(double defaultMinutes, double rate = 96000)
{
    auto bench = std::make_unique<BenchMaster>();
    const char* minutesText = std::getenv("QUORVEL_BENCH_MINUTES");
    const double minutes = minutesText ? std::atof(minutesText) : defaultMinutes;
    const auto frames = static_cast<std::int64_t>(minutes * 60.0 * rate);

    QDir(bench->dir.path()).mkpath(QStringLiteral("Masters"));
    QDir(bench->dir.path()).mkpath(QStringLiteral("Waveforms"));
    bench->document.directory = bench->dir.path();
    bench->master.path = QStringLiteral("Masters/Record 1 - Side A.caf");
    bench->master.sampleRate = rate;
    bench->master.bitDepth = 24;
    bench->master.frameCount = frames;
    bench->master.isComplete = true;

    CafWriter writer;
    writer.open(QFile::encodeName(bench->document.resolve(bench->master.path)).toStdString(), rate, 24);
    std::vector<std::int32_t> block(2 * CafWriter::kMaxFramesPerWrite);
    std::minstd_rand noise(7);
    for (std::int64_t done = 0; done < frames;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(frames - done, CafWriter::kMaxFramesPerWrite));
        for (std::size_t i = 0; i < n; ++i) {
            const auto sweep = static_cast<std::int32_t>(((done + std::int64_t(i)) / 4800) % 1000);
            const auto value = static_cast<std::int32_t>((noise() % 2001) - 1000) * sweep * 2000;
            block[2 * i] = value;
            block[2 * i + 1] = -value / 2;
        }
        if (writer.appendInterleaved(block.data(), n) != 0) {
            std::fprintf(stderr, "writing the bench master failed\n");
            std::exit(1);
        }
        done += std::int64_t(n);
    }
    writer.close();
    bench->bytes = frames * 6;
    return bench;
}

} // namespace quorvel::bench
