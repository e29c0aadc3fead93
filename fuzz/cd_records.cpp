// Every stored CD record: the first byte picks the record, the rest is its JSON. A record the reader
// accepts is written the way the program writes it and read back unchanged.

#include "cd/core/accurate_rip.h"
#include "cd/core/cd_discogs_verification.h"
#include "cd/core/cd_drive_offset.h"
#include "cd/core/cd_drive_offset_table.h"
#include "cd/core/cd_offset_calibration.h"
#include "cd/core/cd_pcm_confirmation.h"
#include "cd/core/cd_secure_rip.h"
#include "cd/core/probe_signature.h"
#include "fuzz_support.h"
#include "platform/json_writer.h"

#include <concepts>
#include <functional>

using namespace quorvel;

namespace {

// Takes a record through object, text and object again. Only a refusal by the first read ends
// quietly; once that read accepts, a failed parse or second read is a broken property.
template <typename Record>
void roundTrip(const QJsonObject& object, const std::function<std::optional<Record>(const QJsonObject&)>& read,
               const std::function<QJsonObject(const Record&)>& write)
{
    const std::optional<Record> first = read(object);
    if (!first)
        return;
    // Both writes share these options, because the last check compares their bytes.
    JsonWriteOptions options;
    options.pretty = false;
    options.unsignedIntegerKeys = {QStringLiteral("mediaID")};
    const QByteArray written = writeJson(write(*first), options);
    const std::optional<QJsonObject> parsed = fuzz::jsonObject(written);
    FUZZ_CHECK(parsed);
    const std::optional<Record> second = read(*parsed);
    FUZZ_CHECK(second);
    // A record type without operator== skips this check and still compiles; the byte comparison
    // below then stands alone.
    if constexpr (std::equality_comparable<Record>)
        FUZZ_CHECK(*second == *first);
    FUZZ_CHECK(writeJson(write(*second), options) == written);
}

template <typename Record>
void plain(const QJsonObject& object)
{
    // Record is named explicitly because it can't be deduced from lambdas through the
    // std::function parameters.
    roundTrip<Record>(object, [](const QJsonObject& o) { return Record::fromJson(o); },
                      [](const Record& r) { return r.toJson(); });
}

// One date form goes to both the reader and the writer, so what is written in a form is read back
// in that form.
void lookup(const QJsonObject& object, CDJsonDates dates)
{
    roundTrip<CDAccurateRipLookup>(object, [dates](const QJsonObject& o) { return CDAccurateRipLookup::fromJson(o, dates); },
                                   [dates](const CDAccurateRipLookup& r) { return r.toJson(dates); });
}

void verification(const QJsonObject& object, CDDiscogsVerification::DateStyle style)
{
    roundTrip<CDDiscogsVerification>(
        object, [style](const QJsonObject& o) { return CDDiscogsVerification::fromJson(o, style); },
        [style](const CDDiscogsVerification& r) { return r.toJson(style); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Without this, data[0] would be read from nothing and size - 1 would wrap round to a huge
    // length.
    if (size == 0)
        return 0;
    const QByteArray text = fuzz::bytesOf(data + 1, size - 1);
    const std::optional<QJsonObject> object = fuzz::jsonObject(text);
    if (!object)
        return 0;
    // Byte 23 gives 7, an ISO 8601 lookup; a remainder of 15 falls to the default. Changing the
    // divisor sends existing corpus inputs to other records: with 17, byte 23 would give 6.
    switch (data[0] % 16) {
    case 0: plain<CDSecureRipOptions>(*object); break;
    case 1: plain<CDReadAttempt>(*object); break;
    case 2: plain<CDSecureTrackVerification>(*object); break;
    case 3: plain<CDPCMConfirmation>(*object); break;
    case 4: plain<CDAccurateRipDiscID>(*object); break;
    case 5: plain<CDAccurateRipChecksums>(*object); break;
    case 6: plain<CDAccurateRipRecord>(*object); break;
    case 7: lookup(*object, CDJsonDates::iso8601); break;
    case 8: lookup(*object, CDJsonDates::referenceSeconds); break;
    case 9: {
        // This record has a text form of its own as well, so the raw bytes go through that reader
        // too. It may refuse them, but what it accepts must survive toJsonText.
        plain<CDDriveOffset>(*object);
        if (const auto offset = CDDriveOffset::fromJsonText(text)) {
            const auto again = CDDriveOffset::fromJsonText(offset->toJsonText());
            FUZZ_CHECK(again && *again == *offset);
        }
        break;
    }
    case 10: plain<CDDriveOffsetTable>(*object); break;
    case 11: verification(*object, CDDiscogsVerification::DateStyle::iso8601); break;
    case 12: verification(*object, CDDiscogsVerification::DateStyle::referenceSeconds); break;
    case 13: plain<ProbeSignature>(*object); break;
    case 14: plain<CDOffsetCalibrationEvidence>(*object); break;
    default: plain<CDOffsetCalibration>(*object); break;
    }
    return 0;
}
