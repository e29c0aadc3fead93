#pragma once

// The covers of the capture model, which owns this for its whole life: the open project's cover,
// decoded once per file on a worker of this object, the choice of a new one, and the new-project
// draft's cover. What it needs of the model (the document and its save, the busy rule, the draft
// and its sheet, where a failure goes) it reaches through its host. Main thread only.

#include "capture/workflow/capture_model_host.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quorvel {

class BackgroundTasks;
struct CaptureViewModelTestAccess;

// What the covers need of the capture model beyond what every part does.
class CaptureArtworkHost : public virtual CaptureModelHost {
public:
    virtual const CaptureProject& draft() const = 0;
    virtual bool showsNewProject() const = 0;
    virtual void setDraftArtwork(std::optional<QByteArray> artwork) = 0;

protected:
    ~CaptureArtworkHost() = default;
};

class CaptureArtwork final : public QObject {
    Q_OBJECT
public:
    // `decodeHook` runs on the worker after the stored cover is read and before it is decoded
    // (tests only).
    CaptureArtwork(CaptureArtworkHost& host, std::function<void()> decodeHook, QObject* parent = nullptr);
    ~CaptureArtwork() override;

    // The decoded cover of the open project: empty until its decode has come back, and
    // artworkImageChanged announces a cover that came.
    std::optional<QImage> artworkImage() const;
    // Starts decoding the open project's cover on a worker, unless it is decoded or being decoded
    // already; the capture model calls it whenever it shows a document.
    void decodeCover();
    // Drops the decoded cover and any decode under way (another project was opened).
    void forget();

    // Asks for a cover image and makes it the project's cover; the storage's or save's failure goes
    // to the error.
    void chooseArtwork();
    // Asks for a cover image for the new-project draft; kept only while the sheet still shows the
    // draft it was chosen for. A failure to read it goes to the error.
    void chooseDraftArtwork();

signals:
    void artworkImageChanged();

private:
    friend struct CaptureViewModelTestAccess;

    // The open project's cover file, resolved inside its folder; empty when it has none.
    std::optional<QString> artworkFile() const;

    CaptureArtworkHost& host_;
    std::function<void()> decodeHook_;
    std::optional<std::pair<QString, std::optional<QImage>>> cache_;
    // The cover file being decoded, and the number of the newest request: an older result is dropped.
    std::optional<QString> pending_;
    quint64 request_ = 0;
    std::unique_ptr<BackgroundTasks> decodes_;
};

} // namespace quorvel
