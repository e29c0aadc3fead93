#pragma once

#include "cd/core/accurate_rip.h"
#include "cd/core/cd_discogs_verification.h"
#include "cd/core/cd_pcm_confirmation.h"
#include "cd/core/cd_secure_rip.h"
#include "cd/core/probe_signature.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// One saved track of a rip.
struct CDExtractedTrack {
    int physicalTrack = 0;
    std::string filename; // the FLAC file's name inside the album folder
    std::int64_t startSector = 0;
    std::int64_t endSector = 0; // exclusive
    std::int64_t sampleFrames = 0;
    std::string pcmSHA256;         // of the ripped 16-bit little-endian PCM
    std::string decodedFLACSHA256; // of the samples decoded back from the FLAC file
    CDSecureTrackVerification secureRip;

    bool operator==(const CDExtractedTrack&) const = default;
    QJsonObject toJson() const;
};

// One track the rip skipped because it could not be verified.
struct CDFailedTrack {
    int physicalTrack = 0;
    std::string title;
    CDTrackVerificationError::Reason reason = CDTrackVerificationError::Reason::inconsistentReads;
    std::string detail;
    std::vector<CDReadAttempt> attempts;

    bool operator==(const CDFailedTrack&) const = default;
    QJsonObject toJson() const;
};

// The record of a finished rip, written as "rip-report.json" into the album folder.
// Encoded only: nothing reads it back.
struct CDExtractionReport {
    // What the rip does not claim, in this order, word for word.
    static const std::array<std::string, 6>& limitationSentences();
    // Added after them when the byte order was not proved.
    static constexpr const char* kStatisticalByteOrderSentence =
        "The byte order of the raw reads was decided statistically, not proven: no AccurateRip record or "
        "reference folder could prove it, so tracks that AccurateRip did not verify may be byte-swapped.";

    int schemaVersion = 3;
    QDateTime date;
    ProbeSignature signature;
    std::string drive;
    std::string tocSHA256;
    CDPCMConfirmation pcmConfirmation;
    std::optional<CDDiscogsVerification> discogsVerification;
    int sampleRate = 44100;
    int bitsPerSample = 16;
    int channels = 2;
    int compressionLevel = 5;
    bool encoderVerification = true;
    bool decodedPCMVerification = true;
    std::int64_t readRetries = 0;
    CDSecureRipOptions secureRipOptions;
    CDAccurateRipLookup accurateRip;
    std::vector<CDExtractedTrack> tracks;
    std::vector<CDFailedTrack> failedTracks;
    std::vector<std::string> limitations;

    // Dates as ISO 8601 in UTC to the second. Medium ids are unsigned 64-bit: write them
    // with jsonData's options, not a plain QJsonDocument.
    QJsonObject toJson() const;
    // Pretty-printed, keys sorted, slashes plain, medium ids exact.
    QByteArray jsonData() const;

    // Something was saved, nothing failed and every saved track matched AccurateRip.
    bool isFullyVerified() const;
};

// A published rip.
struct CDExtractionResult {
    QString directory; // the album folder
    CDExtractionReport report;

    // The paragraph the CD window shows when the rip ends.
    std::string summary() const;
};

// "Track N — Title: detail" lines, joined by line feeds.
std::string failedTrackLines(const std::vector<CDFailedTrack>& failedTracks);

} // namespace quorvel
