#pragma once

// The metadata sheet's text rules: how its fields read and write the draft, the badge and menu
// titles, and the sheet's height for the screen it opens on.

#include "capture/model/capture_project.h"
#include "capture/workflow/capture_clock_text.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel {

inline constexpr int kMetadataSheetWidth = 880;

// min(max(visible height − 48, 560), 820); 820 without a screen.
int metadataSheetHeight(std::optional<double> visibleScreenHeight);

// "MANUAL RELEASE" or "RELEASE " and the id.
QString releaseBadgeText(const std::optional<std::int64_t>& releaseID);

// The genres joined with "; ".
QString genresText(const std::vector<QString>& genres);
// Split at every ";", spaces and tabs trimmed from each piece, empty pieces kept.
std::vector<QString> genresFromText(const QString& text);

QString releaseIDText(const std::optional<std::int64_t>& releaseID);
// A whole signed decimal number within 64 bits, nothing else around it; anything else is none.
std::optional<std::int64_t> releaseIDFromText(const QString& text);

// "1 track", "0 tracks".
QString trackCountText(std::size_t count);

// The label the sheet's source menu shows for each source.
QString captureSourceLabel(CaptureSource source);

} // namespace quorvel
