#pragma once

// The content of the "Album and physical release" card: the cover tile, the title, artist and
// release details with "Edit metadata" and "Replace cover", and on the right the counts, the
// source and genres, and where the project is stored.

#include <QImage>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace quorvel {

class CaptureViewModel;
class Clipboard;
class ElidedLabel;
class MiddleElidedLabel;
struct CaptureProject;

// "1 record · 2 sides · 12 tracks" ("sides" and "tracks" stay plural).
QString albumCountsText(const CaptureProject& project);
// "Source: Cassette Tape · Rock · Pop".
QString albumSourceText(const CaptureProject& project);
// The non-empty of date, edition and labels joined by " · ".
QString albumDetailsText(const CaptureProject& project);
// "DISCOGS / 249" or "Local metadata".
QString albumTrailingLabel(const CaptureProject& project);

// 88 × 88: the cover fitted inside, or a disc symbol, on near-black with rounded corners.
class CaptureAlbumCover : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 88;
    explicit CaptureAlbumCover(QWidget* parent = nullptr);
    void setImage(std::optional<QImage> image);
    bool showsImage() const { return image_.has_value(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QImage> image_;
    QImage scaled_; // the image at the tile's size in device pixels
};

class CaptureAlbumContent : public QWidget {
    Q_OBJECT
public:
    // The title copies to `clipboard`.
    CaptureAlbumContent(CaptureViewModel& capture, Clipboard& clipboard, QWidget* parent = nullptr);

    // Rereads the open project, the cover and the busy rule.
    void refresh();
    void replaceCover();

    CaptureAlbumCover* cover() const { return cover_; }
    ElidedLabel* titleLabel() const { return title_; }
    ElidedLabel* artistLabel() const { return artist_; }
    ElidedLabel* detailsLabel() const { return details_; }
    QPushButton* editButton() const { return edit_; }
    QPushButton* coverButton() const { return replaceCover_; }
    ElidedLabel* countsLabel() const { return counts_; }
    ElidedLabel* sourceLabel() const { return source_; }
    QLabel* storageNote() const { return storageNote_; }
    MiddleElidedLabel* pathLabel() const { return path_; }

signals:
    void editMetadataRequested();

private:
    CaptureViewModel& capture_;
    CaptureAlbumCover* cover_ = nullptr;
    ElidedLabel* title_ = nullptr;
    ElidedLabel* artist_ = nullptr;
    ElidedLabel* details_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* replaceCover_ = nullptr;
    ElidedLabel* counts_ = nullptr;
    ElidedLabel* source_ = nullptr;
    QLabel* storageNote_ = nullptr;
    MiddleElidedLabel* path_ = nullptr;
};

} // namespace quorvel
