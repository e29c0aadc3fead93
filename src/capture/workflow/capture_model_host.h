#pragma once

// What the capture model's parts need of it: the open document and its publication once saved,
// the selection, the busy rule, the player and the waveform editor, the storage's panels, and
// where a failure or a notice goes. The exporter and the review playback use it as it is, the side
// master changes and the artwork through interfaces built on it. The waveform editor (which a test
// drives over a host of its own) and the release lookup need far less and have small interfaces.

#include "capture/media/side_master_files.h"
#include "capture/model/capture_document.h"
#include "platform/published_value.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <utility>

namespace quorvel {

class CaptureReviewPlayer;
class CaptureStorage;
class CaptureWaveformEditor;

class CaptureModelHost {
public:
    virtual const std::optional<CaptureDocument>& document() const = 0;
    virtual const std::optional<QUuid>& selectedSideID() const = 0;
    virtual std::optional<CaptureSide> selectedSide() const = 0;
    // A long operation runs.
    virtual bool isBusy() const = 0;
    // One of a part's busy flags was stored; `wasBusy` is the busy state before.
    virtual void busyPartChanged(bool wasBusy) = 0;
    // Publishes a document whose changes are saved.
    virtual void publishSavedDocument(CaptureDocument document) = 0;
    virtual void setError(std::optional<QString> error) = 0;
    virtual const std::optional<QString>& notice() const = 0;
    virtual void setNotice(std::optional<QString> notice) = 0;
    // Runs a command's step; a thrown failure's sentence goes to the error. True when it ran through.
    virtual bool publishingError(const std::function<void()>& step) = 0;
    // Shows a path in the file manager; where nothing can, `unshown` runs (while the host lives),
    // or without one the error says so.
    virtual void showInFileManager(const QString& path, std::function<void()> unshown = {}) = 0;
    virtual CaptureStorage& storage() = 0;
    virtual CaptureReviewPlayer& player() = 0;
    // The selected side's waveform editor, which publishes the player's state.
    virtual CaptureWaveformEditor& waveformEditor() = 0;
    // How the manifest is saved and master files are moved.
    virtual const SideMasterFileOperations& sideMasterFiles() const = 0;

protected:
    ~CaptureModelHost() = default;
};

// Publishes one of a part's busy flags and tells `host`, which announces the busy state if that
// changed with it.
template <typename Owner, typename T>
void publishBusyPart(CaptureModelHost& host, Owner& owner, T& member, T value, void (Owner::*changed)())
{
    const bool before = host.isBusy();
    if (publishValue(owner, member, std::move(value), changed))
        host.busyPartChanged(before);
}

} // namespace quorvel
