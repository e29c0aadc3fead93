#pragma once

// Takes that never reached their final manifest entry (the program ended during the take, or the
// take was interrupted) are measured again from their master files when a project opens.

#include "capture/model/capture_document.h"

namespace quorvel {

inline constexpr const char* kUnfinishedTakeMessage
    = "This take wasn't finalized. Audition it before accepting it for export.";

// For every side whose master is present and not complete: the master's frameCount becomes the
// number of whole frames its file holds, and a master without an interruption text gets
// kUnfinishedTakeMessage. isComplete stays false. A master whose file cannot be resolved, opened or
// decoded is left as it is. Only `document` in memory changes.
void remeasureUnfinishedTakes(CaptureDocument& document);

} // namespace quorvel
