#pragma once

// The content of the "Tracks and export" card: the side's track and region counts with its
// boundary status, one row per expected track with the region's start, end and length (buttons
// that move review playback there), and the two export buttons. While a waveform handle is dragged
// it shows the preview of the side; rows are reused so such a drag only rewrites texts.

#include <QUuid>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quorvel {

class CaptureViewModel;
struct CaptureSide;

class CaptureTrackListRow : public QWidget {
    Q_OBJECT
public:
    explicit CaptureTrackListRow(QWidget* parent = nullptr);

    QLabel* positionLabel() const { return position_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* artistLabel() const { return artist_; }
    QWidget* timesColumn() const { return times_; }
    QPushButton* startButton() const { return start_; }
    QPushButton* endButton() const { return end_; }
    QLabel* lengthLabel() const { return length_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend class CaptureTracksContent;
    QLabel* position_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* artist_ = nullptr;
    QWidget* times_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* end_ = nullptr;
    QLabel* length_ = nullptr;
    std::int64_t startFrame_ = 0;
    std::int64_t endFrame_ = 0;
};

class CaptureTracksContent : public QWidget {
    Q_OBJECT
public:
    explicit CaptureTracksContent(CaptureViewModel& capture, QWidget* parent = nullptr);

    // The side to list: the stored selected side or its live preview.
    void setSide(const std::optional<CaptureSide>& side);

    QLabel* countsLabel() const { return counts_; }
    QLabel* statusLabel() const { return status_; }
    QScrollArea* trackList() const { return list_; }
    const std::vector<CaptureTrackListRow*>& rows() const { return rows_; }
    QPushButton* exportSideButton() const { return exportSide_; }
    QPushButton* exportAlbumButton() const { return exportAlbum_; }
    // Under the export buttons while Export Album waits for a side: which one and why.
    QLabel* exportAlbumNote() const { return exportAlbumNote_; }
    QLabel* footnote() const { return footnote_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshEnabled();
    void seek(bool toEnd, const CaptureTrackListRow& row);
    // The list always has room for its first row whole at the width it has, whatever the font.
    void fitListToFirstRow();

    CaptureViewModel& capture_;
    QLabel* counts_ = nullptr;
    QLabel* status_ = nullptr;
    QScrollArea* list_ = nullptr;
    QWidget* rowsHolder_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    std::vector<CaptureTrackListRow*> rows_;
    std::vector<QUuid> rowIDs_;
    std::optional<QUuid> sideID_;
    QPushButton* exportSide_ = nullptr;
    QPushButton* exportAlbum_ = nullptr;
    QLabel* exportAlbumNote_ = nullptr;
    QLabel* footnote_ = nullptr;
};

} // namespace quorvel
