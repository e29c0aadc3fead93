// Peak memory of a Discogs download against a server that streams 1 GB without announcing a
// length: the client must stop at its cap with at most cap + 16 MB resident above the process's
// RSS before its first download (the server runs in the same process). Counters: the cap, that
// peak, and whether it met the bound.
#include "bench_support.h"
#include "capture/workflow/capture_discogs_client.h"
#include "support/https_test_server.h"

#include <QFile>

#include <memory>

namespace {

using quorvel::CancellationToken;
using quorvel::DiscogsClient;
using quorvel::DiscogsEndpoints;
using quorvel::test::HttpsTestResponse;
using quorvel::test::HttpsTestServer;

constexpr qint64 kStreamBytes = qint64(1) << 30;
constexpr double kMiB = 1024.0 * 1024.0;

std::unique_ptr<HttpsTestServer> server;
qint64 startKilobytes = 0;

// A kB figure from /proc/self/status ("VmRSS", "VmHWM").
qint64 statusKilobytes(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key) + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Resets the kernel's peak-RSS mark to the current RSS.
bool resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

void streamedBody(benchmark::State& state, const QString& path, qint64 cap,
                  const std::function<void(DiscogsClient&)>& fetch)
{
    HttpsTestResponse endless;
    endless.chunked = true;
    endless.generatedBodyBytes = kStreamBytes;
    endless.sliceBytes = 256 * 1024;
    server->respond(path, endless);
    DiscogsClient client(DiscogsEndpoints{server->origin(), QUrl()});

    double worstMiB = 0;
    for (auto _ : state) {
        if (!resetPeak()) {
            state.SkipWithError("cannot reset the peak RSS (/proc/self/clear_refs)");
            return;
        }
        try {
            fetch(client);
            state.SkipWithError("the endless body was accepted");
            return;
        } catch (const std::exception&) {
        }
        worstMiB = std::max(worstMiB, double(statusKilobytes("VmHWM:") - startKilobytes) * 1024.0 / kMiB);
    }
    state.counters["cap_MiB"] = double(cap) / kMiB;
    state.counters["peak_above_start_MiB"] = worstMiB;
    state.counters["within_cap_plus_16MiB"] = worstMiB <= double(cap) / kMiB + 16.0 ? 1 : 0;
}

void coverStreamingWithoutEnd(benchmark::State& state)
{
    streamedBody(state, QStringLiteral("/cover.jpg"), DiscogsClient::kMaxCoverBytes, [](DiscogsClient& client) {
        client.downloadImage(server->url(QStringLiteral("/cover.jpg")), CancellationToken());
    });
}
BENCHMARK(coverStreamingWithoutEnd)->Unit(benchmark::kMillisecond)->Iterations(3);

void releaseStreamingWithoutEnd(benchmark::State& state)
{
    streamedBody(state, QStringLiteral("/releases/1"), DiscogsClient::kMaxAnswerBytes, [](DiscogsClient& client) {
        client.release(1, QStringLiteral("token"), CancellationToken());
    });
}
BENCHMARK(releaseStreamingWithoutEnd)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return quorvel::bench::runWithQtApplication(
        argc, argv,
        [] {
            server = std::make_unique<HttpsTestServer>();
            startKilobytes = statusKilobytes("VmRSS:");
        },
        [] { server.reset(); });
}
