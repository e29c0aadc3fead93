#pragma once

#include "cd/core/cd_drive_offset.h"
#include "platform/cancellation.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// The AccurateRip server's public page of drive models and their read offsets.
struct CDDriveOffsetTable {
    struct Entry {
        std::string driveName;                          // the page's name cell, cleaned up
        std::optional<std::int64_t> correctionFrames;   // absent for a purged row
        std::int64_t submissions = 0;
        std::int64_t agreement = 0;                     // percent, 0…100

        bool operator==(const Entry&) const = default;
    };

    QDateTime fetchedAt; // when the page was received
    std::vector<Entry> entries; // in page order

    bool operator==(const CDDriveOffsetTable&) const = default;

    static constexpr qint64 kMaxPageBytes = 4194304;

    // https://<AccurateRip server>/driveoffsets.htm
    static QUrl pageURL();

    // Downloads and parses the page on the calling thread. Throws CancellationError,
    // HttpsError for a transport failure, or OpticalProbeError.
    static CDDriveOffsetTable fetch(const CancellationToken& cancellation);

    // Throws OpticalProbeError; malformed rows are skipped silently.
    static CDDriveOffsetTable parse(const QByteArray& page, const QDateTime& fetchedAt);

    // The profile for a drive named as discovery names it: only when every row of the model
    // agrees at 100 % on one offset within ±2939 and one row has two or more submissions.
    std::optional<CDDriveOffset> offset(const std::string& driveName) const;

    // The matching key: white space collapsed, upper case, the first " - " dropped,
    // vendor aliases replaced by the vendor's name.
    static QString normalizedDriveName(const QString& name);

    // The table shipped as the application resource "CDDriveOffsets.json", read once at
    // first use; absent when it is missing, unreadable or holds no entry.
    static const std::optional<CDDriveOffsetTable>& resourceTable();
    // How the resource is decoded (absent on any failure, or without entries).
    static std::optional<CDDriveOffsetTable> decodeResource(const QByteArray& json);

    // Keys "fetchedAt" (ISO 8601) and "entries"; an absent correction is left out.
    QJsonObject toJson() const;
    static std::optional<CDDriveOffsetTable> fromJson(const QJsonObject& json);
};

} // namespace quorvel
