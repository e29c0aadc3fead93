// The drive-offset page and its text decoders. A table parsed from any page is stored and read back
// unchanged (one absurd row must not make the stored table unreadable), and every offset it gives is
// within the correctable range.

#include "cd/core/cd_drive_offset_table.h"
#include "cd/core/windows1252.h"
#include "fuzz_support.h"
#include "platform/json_writer.h"
#include "platform/optical_types.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray page = fuzz::bytesOf(data, size);
    if (const std::optional<QString> text = decodeUtf8Strict(page)) {
        // Valid UTF-8 survives a trip through Qt's own encoder.
        FUZZ_CHECK(text->toUtf8() == page);
    }
    if (const std::optional<QString> text = decodeWindows1252(page))
        FUZZ_CHECK(text->size() == page.size());

    CDDriveOffsetTable table;
    try {
        table = CDDriveOffsetTable::parse(page, QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
    } catch (const OpticalProbeError&) {
        return 0;
    }
    FUZZ_CHECK(!table.entries.empty());
    for (const auto& entry : table.entries) {
        if (const auto offset = table.offset(entry.driveName)) {
            FUZZ_CHECK(offset->correctionFrames >= -CDDriveOffset::kMaxCorrectionFrames);
            FUZZ_CHECK(offset->correctionFrames <= CDDriveOffset::kMaxCorrectionFrames);
        }
    }
    const QByteArray stored = writeJson(table.toJson());
    const std::optional<CDDriveOffsetTable> reread = CDDriveOffsetTable::decodeResource(stored);
    FUZZ_CHECK(reread);
    FUZZ_CHECK(*reread == table);
    return 0;
}
