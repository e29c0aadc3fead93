// Decoding the largest Discogs release reply the CD client accepts (8,000,000 bytes): a long
// tracklist of nested tracks with credits, as compact JSON. Target: under 150 ms. For scale,
// the same file through `jq . file > /dev/null` (skipped when jq is not installed), and Qt's
// JSON parse alone.
#include "bench_support.h"

#include "cd/identification/cd_discogs_client.h"
#include "cd/identification/cd_discogs_records.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

namespace {

using quorvel::CDDiscogsClient;
using quorvel::CDDiscogsRelease;
using quorvel::decodeCDDiscogsRelease;

std::unique_ptr<QTemporaryDir> folder;
QString replyPath;
QByteArray reply;

// Returns one tracklist entry as JSON text. The index varies the values while keeping the seconds
// at two digits, 10 to 59: index 57 gives the duration 4:17 and the name Featured Artist (4).
QByteArray track(int index, bool withSubTracks)
{
    const QByteArray n = QByteArray::number(index);
    QByteArray text = "{\"position\":\"" + n + "\",\"type_\":\"track\",\"title\":\"Track title number " + n
        + " (Extended Mix)\",\"duration\":\"4:" + QByteArray::number(10 + index % 50)
        + "\",\"artists\":[{\"name\":\"Featured Artist (" + QByteArray::number(index % 9 + 1)
        + ")\",\"join\":\"&\",\"anv\":\"\",\"role\":\"\",\"resource_url\":\"https://api.discogs.com/artists/"
        + n + "\",\"id\":" + n + "},{\"name\":\"Second Artist\",\"join\":\"\",\"id\":1}],"
        + "\"extraartists\":[{\"name\":\"Producer\",\"role\":\"Producer\",\"id\":7}]";
    if (withSubTracks) {
        text += ",\"sub_tracks\":[";
        // Sub-tracks take the parent's number plus a letter, so track 11 gets 11a, 11b and 11c;
        // the comma goes before each one except the first.
        for (int sub = 0; sub < 3; ++sub)
            text += (sub ? "," : "") + QByteArray("{\"position\":\"") + n + char('a' + sub)
                + "\",\"type_\":\"track\",\"title\":\"Movement " + QByteArray::number(sub + 1)
                + "\",\"duration\":\"1:00\"}";
        text += "]";
    }
    return text + "}";
}

QByteArray releaseOfEightMillionBytes()
{
    const QByteArray head =
        R"j({"id":249504,"title":"Largest Release","year":1999,"released":"1999-03-00","country":"UK",)j"
        R"j("artists":[{"name":"Artist (2)","join":"&"},{"name":"Other"}],"genres":["Electronic","Rock"],)j"
        R"j("formats":[{"name":"CD","qty":"2","descriptions":["Album","Reissue"]}],)j"
        R"j("labels":[{"name":"Label","catno":"CAT 1"}],"images":[{"type":"primary","uri":"https://i.discogs.com/a.jpg"}],)j"
        R"j("identifiers":[{"type":"Barcode","value":"5012345678900"}],"tracklist":[)j";
    QByteArray body = head;
    // Reserves the final size up front, so appending thousands of tracks does not keep
    // reallocating the buffer.
    body.reserve(CDDiscogsClient::kMaxResponseBytes);
    const QByteArray tail = R"j(],"notes":")j";
    for (int i = 0;; ++i) {
        // Every tenth track, starting with the first, carries sub-tracks: numbers 1, 11, 21 and so
        // on.
        const QByteArray next = (i ? "," : "") + track(i + 1, i % 10 == 0);
        // Stops at the first track that would not leave room for the tail and the two closing
        // characters. This also guarantees that the padding length below cannot be negative.
        if (body.size() + next.size() + tail.size() + 2 > CDDiscogsClient::kMaxResponseBytes)
            break;
        body += next;
    }
    body += tail;
    // Fills the notes string so that the reply is exactly kMaxResponseBytes long; the 2 is for the
    // closing quote and brace. With 7 bytes left, five letters are added.
    body += QByteArray(CDDiscogsClient::kMaxResponseBytes - body.size() - 2, 'n');
    body += "\"}";
    return body;
}

// Keeps the reply in memory for the two in-process benchmarks and writes the same bytes to a file
// for jq, which reads from a path.
void prepare()
{
    reply = releaseOfEightMillionBytes();
    folder = std::make_unique<QTemporaryDir>();
    replyPath = folder->filePath("release.json");
    QFile file(replyPath);
    if (file.open(QIODevice::WriteOnly))
        file.write(reply);
}

void decodeRelease(benchmark::State& state)
{
    // Declared outside the loop so that the last decode's track count can be reported, which shows
    // that the tracklist was really read.
    qsizetype tracks = 0;
    for (auto _ : state) {
        const CDDiscogsRelease release = decodeCDDiscogsRelease(reply);
        tracks = release.tracklist.size();
        benchmark::DoNotOptimize(tracks);
    }
    state.SetBytesProcessed(state.iterations() * reply.size());
    state.counters["bytes"] = double(reply.size());
    state.counters["tracks"] = double(tracks);
}

void jqPrettyPrint(benchmark::State& state)
{
    // Looked up outside the loop, so the search through PATH is not timed.
    const QString jq = QStandardPaths::findExecutable("jq");
    if (jq.isEmpty()) {
        state.SkipWithError("jq not installed");
        return;
    }
    for (auto _ : state) {
        QProcess process;
        // Discards the output in the child itself; otherwise this process would have to collect
        // the formatted text through a pipe, and that would be timed too.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(jq, {".", replyPath});
        // -1 waits without a time limit, so a slow run is measured in full. The time includes
        // starting the process.
        process.waitForFinished(-1);
        benchmark::DoNotOptimize(process.exitCode());
    }
}

// The JSON parse alone, without reading the records: the floor of decodeRelease.
void parseDocumentOnly(benchmark::State& state)
{
    for (auto _ : state) {
        const QJsonDocument document = QJsonDocument::fromJson(reply);
        benchmark::DoNotOptimize(document.isObject());
    }
}

BENCHMARK(decodeRelease)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(parseDocumentOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
// Real time is essential here: jq works in another process, and this thread's CPU time would
// hardly count it.
BENCHMARK(jqPrettyPrint)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The reply is built before the benchmarks run, and resetting the folder afterwards deletes
    // release.json with its directory.
    return quorvel::bench::runWithQtApplication(argc, argv, prepare, [] { folder.reset(); });
}
