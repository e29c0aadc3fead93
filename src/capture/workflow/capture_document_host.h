#pragma once

// What every part the capture model owns needs of it: the open document and its publication once
// saved, the busy rule, the storage's panels and where a failure goes. The model implements the
// parts' host interfaces, each built on this one.

#include "capture/media/side_master_files.h"
#include "capture/model/capture_document.h"

#include <QString>

#include <optional>

namespace quorvel {

class CaptureStorage;

class CaptureDocumentHost {
public:
    virtual const std::optional<CaptureDocument>& document() const = 0;
    // A long operation runs.
    virtual bool isBusy() const = 0;
    // Publishes a document whose changes are saved.
    virtual void publishSavedDocument(CaptureDocument document) = 0;
    virtual void setError(std::optional<QString> error) = 0;
    virtual CaptureStorage& storage() = 0;
    // How the manifest is saved and master files are moved.
    virtual const SideMasterFileOperations& sideMasterFiles() const = 0;

protected:
    ~CaptureDocumentHost() = default;
};

} // namespace quorvel
