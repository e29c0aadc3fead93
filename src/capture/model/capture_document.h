#pragma once

// An open album-capture project: the manifest in memory and its folder, with
// the file operations that reach into the folder. Every file a manifest names
// is reached through resolve(), which keeps it inside the folder.

#include "capture/model/capture_project.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace quorvel {

class CaptureProjectWriter;

struct CaptureDocument {
    CaptureProject project;
    QString directory; // the project folder; opened for editing, as its drive stores the names
    // Shared by every copy of a document read from or created on disk: the manifest as this process
    // last read or wrote it, and the folder's lock when the project was opened for editing. Without
    // one (a document made in memory) a save writes unchecked.
    std::shared_ptr<CaptureProjectWriter> writer;

    CaptureDocument() = default;
    CaptureDocument(CaptureProject project, QString directory, std::shared_ptr<CaptureProjectWriter> writer = {})
        : project(std::move(project)), directory(std::move(directory)), writer(std::move(writer))
    {
    }

    // The same project in the same folder, whoever writes it.
    bool operator==(const CaptureDocument& other) const
    {
        return project == other.project && directory == other.directory;
    }

    // Reads, decodes and validates "project.json" and checks every stored
    // path: a path holding a control character (NUL included) is refused
    // with a sentence naming its key. Throws FileError, CaptureDecodingError
    // or CaptureError.
    static CaptureDocument load(const QString& directory);

    // load() for editing: claims the folder first (CaptureProjectWriter::claim), so a project another
    // Quorvel process has open is refused before anything is read or written, and reads it, and
    // every later change writes it, through the spelling its drive stores (`directory`).
    static CaptureDocument open(const QString& directory);

    // Validates, then writes "project.json" atomically. A failure leaves the
    // previous file as it was. With a writer, a manifest another program
    // changed on disk since it was read or written here is not overwritten:
    // CaptureError kManifestChangedMessage.
    void save() const;

    // Throws CaptureError with the refusal when the project is open read-only (a read-only disk, a
    // folder this account may not create files in, a lock file it can neither lock nor replace);
    // every change checks it before touching a file.
    void checkWritable() const;
    bool isReadOnly() const;

    // The absolute path of a project-relative path after symbolic links are
    // followed (a missing tail is kept as written). Throws CaptureError when
    // the path is absolute, has a ".." component or a control character, or
    // leads outside the folder.
    QString resolve(const QString& relativePath) const;

    // A master directly in "Masters" with a .caf extension (any case).
    QString masterURL(const CaptureMaster& master) const;
    // A cache directly in "Waveforms" with a .json extension (any case),
    // whose own name is not a symbolic link: the one check for every read,
    // write and deletion of a cache, so none of them reaches another file.
    QString waveformURL(const CaptureMaster& master) const;

    // File-name form of free text: white space trimmed, then "/" and what
    // FAT, exFAT and NTFS refuse (platform/portable_file_name.h) become "-";
    // at most 120 user-perceived characters and at most `maxBytes` UTF-8
    // bytes, cut between two user-perceived characters; trailing dots and
    // spaces dropped; "Untitled" for nothing left.
    static QString sanitizedFileName(const QString& text, int maxBytes = kMaxFileNameBytes);

    // "<artist> - <title><suffix>" as one file name within the byte limit:
    // the artist keeps at most half of what the suffix leaves, the title the rest.
    static QString albumFileName(const QString& artist, const QString& title, const QString& suffix);

    // "Record <record> - Side <label> - <tag>.caf", the label cut so that
    // the name and its waveform cache's name (".json") both fit.
    static QString sideMasterFileName(std::int64_t record, const QString& label, const QString& tag);

    // Linux's limit for one file-name component, in bytes.
    static constexpr int kMaxFileNameBytes = 255;

    // Byte count of a regular file; 0 when nothing exists there.
    static std::int64_t fileSize(const QString& path);

private:
    static CaptureDocument loadFor(const QString& directory, std::shared_ptr<CaptureProjectWriter> writer);
};

// Name of the manifest inside a project folder.
inline const char* const kCaptureManifestName = "project.json";
// The largest manifest read; any real project is a small fraction of it.
inline constexpr std::size_t kCaptureManifestMaxBytes = 64u << 20;

} // namespace quorvel
