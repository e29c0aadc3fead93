#pragma once

// What the benchmark programs share: a main with a Qt application, a wall-clock stopwatch,
// the flac tool they compare against, a music-like test signal, the process's peak memory, and
// a peer command timed once.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QString>
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <cmath>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <algorithm>
#include <cstring>
#include <random>

namespace quorvel::bench {

// Wall time since construction, in seconds.
class Stopwatch {
public:
    Stopwatch() { timer_.start(); }
    double seconds() const { return double(timer_.nsecsElapsed()) / 1e9; }

private:
    QElapsedTimer timer_;
};

// The flac command-line tool; empty (and the benchmark marked skipped) when it is not installed.
inline QString flacToolOrSkip(benchmark::State& state)
{
    const QString flac = QStandardPaths::findExecutable("flac");
    if (flac.isEmpty())
        state.SkipWithError("flac tool not installed");
    return flac;
}

// Totals over all iterations of our time and the tool's: the per-iteration means and their
// ratio as counters. Returns our mean time in seconds.
inline double reportVersusFlacTool(benchmark::State& state, double ours, double tool)
{
    const double n = double(state.iterations());
    state.counters["ours_s"] = ours / n;
    state.counters["flac_tool_s"] = tool / n;
    state.counters["time_ratio"] = ours / tool;
    return ours / n;
}

// A few tones with slow amplitude change and some noise, at `seconds` into the signal:
// toneScale × envelope × tones + noiseScale × noise, rounded. `noise` advances once per sample.
inline std::int32_t musicLikeSample(double seconds, int channel, std::uint32_t& noise, double toneScale,
    double noiseScale)
{
    const double envelope = 0.5 + 0.4 * std::sin(seconds * 0.7);
    noise = noise * 1664525u + 1013904223u;
    const double tone = std::sin(seconds * 2 * M_PI * (220.0 + 110.0 * channel))
        + 0.5 * std::sin(seconds * 2 * M_PI * 331.0) + 0.25 * std::sin(seconds * 2 * M_PI * 1243.0);
    const double hiss = double(std::int32_t(noise >> 20) - 2048) / 2048.0;
    return std::int32_t(std::lround(toneScale * envelope * tone + noiseScale * hiss));
}

// Resident memory of this process in MB, now ("VmRSS") or at its peak ("VmHWM").
inline double residentMB(const char* field = "VmRSS")
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0.0;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0.0;
}

// Starts a new peak: from here on VmHWM is the highest resident memory reached.
inline void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Wall time of one run of a peer command (output discarded); throws when it fails.
inline double timeCommand(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error((program + QStringLiteral(" failed")).toStdString());
    return double(timer.nsecsElapsed()) / 1e9;
}

// main() of a benchmark program whose code needs a Qt application (a QApplication for widgets);
// `prepare` builds its fixtures once before the runs and `finish` removes them after.
template <typename Application = QCoreApplication>
int runWithQtApplication(int argc, char** argv, const std::function<void()>& prepare = {},
                         const std::function<void()>& finish = {})
{
    Application app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (prepare)
        prepare();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (finish)
        finish();
    return 0;
}


// A 2000×2000 PNG of noise: the largest cover the CD side keeps, and one that does not compress.
inline QByteArray noisyCoverPNG()
{
    QImage image(2000, 2000, QImage::Format_RGB888);
    std::mt19937 random(7);
    for (int y = 0; y < image.height(); ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < image.width() * 3; x += 4) {
            const std::uint32_t bits = random();
            std::memcpy(line + x, &bits, std::min(4, image.width() * 3 - x));
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        throw std::runtime_error("PNG encoding failed");
    return png;
}

} // namespace quorvel::bench
