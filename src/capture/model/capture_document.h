#pragma once

// An open album-capture project: the manifest in memory and its folder, with
// the file operations that reach into the folder. Every file a manifest names
// is reached through resolve(), which keeps it inside the folder.

#include "capture/model/capture_project.h"

#include <QString>

#include <cstdint>

namespace quorvel {

struct CaptureDocument {
    CaptureProject project;
    QString directory; // the project folder, as given

    bool operator==(const CaptureDocument&) const = default;

    // Reads, decodes and validates "project.json" and checks every stored
    // path. Throws FileError, CaptureDecodingError or CaptureError.
    static CaptureDocument load(const QString& directory);

    // Validates, then writes "project.json" atomically. A failure leaves the
    // previous file as it was.
    void save() const;

    // The absolute path of a project-relative path after symbolic links are
    // followed (a missing tail is kept as written). Throws CaptureError when
    // the path is absolute, has a ".." component, or leads outside the folder.
    QString resolve(const QString& relativePath) const;

    // A master directly in "Masters" with a .caf extension (any case).
    QString masterURL(const CaptureMaster& master) const;
    // A cache directly in "Waveforms" with a .json extension (any case).
    QString waveformURL(const CaptureMaster& master) const;

    // File-name form of free text: "/", "\", ":", LF, CR and NUL become "-",
    // white space trimmed, "Untitled" for nothing left, at most 120
    // user-perceived characters.
    static QString sanitizedFileName(const QString& text);

    // Byte count of a regular file; 0 when nothing exists there.
    static std::int64_t fileSize(const QString& path);
};

// Name of the manifest inside a project folder.
inline const char* const kCaptureManifestName = "project.json";

} // namespace quorvel
