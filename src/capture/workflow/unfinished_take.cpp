#include "capture/workflow/unfinished_take.h"

#include "capture/media/caf_file.h"

#include <exception>
#include <filesystem>

namespace quorvel {

void remeasureUnfinishedTakes(CaptureDocument& document)
{
    for (CaptureSide& side : document.project.sides) {
        if (!side.master || side.master->isComplete)
            continue;
        CaptureMaster& master = *side.master;
        std::int64_t frames = 0;
        try {
            const QString file = document.resolve(master.path);
            // The reader counts whole frames up to the end of the file for an open-ended data
            // chunk, and no more than the file holds for a stale size.
            const CafReader reader = CafReader::open(std::filesystem::path(file.toStdString()));
            if (!reader.canReadFrames())
                continue;
            frames = reader.frameCount();
        } catch (const std::exception&) {
            continue;
        }
        master.frameCount = frames;
        if (!master.interruption)
            master.interruption = QString::fromUtf8(kUnfinishedTakeMessage);
    }
}

} // namespace quorvel
