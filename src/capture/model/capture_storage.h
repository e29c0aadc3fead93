#pragma once

// The album-capture gateway to the user's files: the project storage folder
// (remembered under "captureLibraryBookmark"), the five open panels, project
// folder creation and cover normalisation.
//
// On Linux there is no sandbox: the stored "bookmark" is the folder's
// absolute path, and starting access to a folder is always granted and does
// nothing; access() still records every folder for which it was started.

#include "capture/model/capture_document.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace quorvel {

class FileChooser;
class SettingsStore;

class CaptureStorage {
public:
    static constexpr const char* kLibraryBookmarkKey = "captureLibraryBookmark";
    static constexpr qsizetype kMaxCoverInputBytes = 12'000'000;
    static constexpr int kMaxCoverPixels = 8192;
    static constexpr qsizetype kMaxCoverPngBytes = 15'999'999;
    static constexpr const char* kNoLibrary = "Choose a project storage folder before creating a capture.";

    // Restores the storage folder from the settings; never fails.
    CaptureStorage(SettingsStore& defaults, FileChooser& chooser);

    const std::optional<QString>& library() const { return library_; }
    const std::vector<QString>& access() const { return access_; }

    std::optional<QString> chooseLibrary();
    // The chosen folder opened for editing (CaptureDocument::open): refused while another Quorvel
    // process has it open.
    std::optional<CaptureDocument> openProject();
    // The new folder is claimed for this process before anything is written into it. Where the spelling
    // the drive stores for the storage folder, or for the new folder in it, can't be told (storedSpelling)
    // nothing is made: CaptureError, "No project was created in …" and why.
    CaptureDocument createProject(CaptureProject project, const std::optional<QByteArray>& artwork);
    std::optional<QString> chooseReplacementCAF(const CaptureSide& side);
    std::optional<QString> chooseExportDestination();
    std::optional<QByteArray> chooseArtwork();
    void stopAccessing();
    void saveLibraryBookmark(const QString& folder);

    // PNG bytes of an image of at most 8192 × 8192 pixels, turned upright. Decodes on the calling
    // thread: safe on a worker. Throws CaptureError.
    static QByteArray normalizedCoverData(const QByteArray& bytes);
    // Whether an encoded PNG of this size may be embedded as a FLAC picture.
    static bool coverPngFits(qsizetype pngBytes) { return pngBytes <= kMaxCoverPngBytes; }
    // Writes the normalised cover under "Artwork/" and returns its path.
    static QString importArtwork(const QByteArray& bytes, const CaptureDocument& document);

    // The folder name of a new project: artist, title and the first eight
    // characters of the id, joined by " - ", with ".mwquorvel".
    static QString projectFolderName(const CaptureProject& project);

private:
    bool startAccessing(const QString& path);
    void stopAccessing(const QString& path);
    std::optional<QString> resolveBookmark(const QVariant& bookmark) const;

    SettingsStore& defaults_;
    FileChooser& chooser_;
    std::optional<QString> library_;
    std::vector<QString> access_;
};

} // namespace quorvel
