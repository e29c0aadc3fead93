// Drive-offset page parsing at the 4 MiB cap: a page of ordinary rows, and pages built to
// make a backtracking matcher crawl (unclosed rows, cells and tags).
#include "cd/core/cd_drive_offset_table.h"

#include "platform/optical_types.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDateTime>

namespace {

using quorvel::CDDriveOffsetTable;

QByteArray fill(const QByteArray& unit, const QByteArray& tail = {})
{
    QByteArray page;
    page.reserve(CDDriveOffsetTable::kMaxPageBytes);
    while (page.size() + unit.size() + tail.size() <= CDDriveOffsetTable::kMaxPageBytes)
        page += unit;
    return page + tail;
}

const QByteArray kValidRow = "<tr>\n<td class=\"drive\"><a href=\"#x\">PIONEER - BD-RW   BDR-UD04</a></td>\n"
                             "<td>+667</td>\n<td>1234</td>\n<td>100%</td>\n</tr>\n";

QByteArray ordinaryPage()
{
    return fill(kValidRow);
}

// Every "<tr>" but the last is never closed before the one valid row at the end.
QByteArray unclosedRows()
{
    return fill("<tr>", kValidRow);
}

// One huge row whose cells never close, then a valid row.
QByteArray unclosedCells()
{
    return "<tr>" + fill("<td>x", "</tr>" + kValidRow);
}

// A name cell ending in a long run of "<" that no ">" closes.
QByteArray unclosedTags()
{
    const QByteArray head = "<tr><td>x>";
    const QByteArray tail = "</td><td>1</td><td>2</td><td>100%</td></tr>" + kValidRow;
    return head + QByteArray(CDDriveOffsetTable::kMaxPageBytes - head.size() - tail.size(), '<') + tail;
}

void parsePage(benchmark::State& state, QByteArray (*make)())
{
    const QByteArray page = make();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::size_t entries = 0;
    for (auto _ : state) {
        try {
            entries = CDDriveOffsetTable::parse(page, now).entries.size();
        } catch (const quorvel::OpticalProbeError&) {
            entries = 0;
        }
        benchmark::DoNotOptimize(entries);
    }
    state.SetBytesProcessed(state.iterations() * page.size());
    state.counters["entries"] = double(entries);
}

BENCHMARK_CAPTURE(parsePage, ordinary, ordinaryPage)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parsePage, unclosedRows, unclosedRows)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parsePage, unclosedCells, unclosedCells)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parsePage, unclosedTags, unclosedTags)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
