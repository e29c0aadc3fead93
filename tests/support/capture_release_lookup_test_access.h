#pragma once

// Tests put the capture model's release lookup into states only its own work reaches (a request
// under way, a fetched release with its warning) through these.

#include "capture/workflow/capture_release_lookup.h"

#include <optional>
#include <utility>

namespace quorvel {

struct CaptureReleaseLookupTestAccess {
    static void setFetching(CaptureReleaseLookup& l, bool on) { l.setFetching(on); }
    static void setHasFetchedRelease(CaptureReleaseLookup& l, bool on) { l.setHasFetchedRelease(on); }
    static void setDraftWarning(CaptureReleaseLookup& l, std::optional<QString> warning)
    {
        l.setDraftWarning(std::move(warning));
    }
};

} // namespace quorvel
