#pragma once

// The whole content of the "Album Capture" window, drawn from the capture model: the backdrop, a
// column with the header, then the empty state or the open project (album panel, side tabs, the
// selected side's card and work area), the error and notice banners, a darkened layer with a
// progress card while a side master is replaced or restored or an export runs, and the three
// sheets. It keeps review playback on the monitor's output device and owns the two pieces of view
// state its children share: the side tab highlighted as a drop target and the live preview of the
// side while a waveform handle is dragged.
//
// Each part subscribes to the model's change signals for what it shows, so a take's 33 ms poll
// repaints nothing here.

#include "capture/model/capture_project.h"

#include <QDateTime>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QDialog;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QSpacerItem;
class QVBoxLayout;

namespace quorvel {

class CaptureWaveformPanel;

class CaptureAlbumContent;
class CaptureBanner;
class CaptureEmptyState;
class CaptureExportProgressView;
class CapturePanel;
class CaptureRecordingProgressView;
class CaptureSideRecordingHeader;
class CaptureTracksContent;
class CaptureSideTabsRow;
class CaptureViewModel;
class CaptureWorkspaceHeader;
class Clipboard;
class FaceplatePanel;
class MonitorOutputWatch;
class MonitorViewModel;
class OpeningFocus;

// The darkened layer over the whole window with its card in the middle; it takes the clicks meant
// for the controls beneath it.
class CaptureDimmingOverlay : public QWidget {
    Q_OBJECT
public:
    CaptureDimmingOverlay(QWidget* card, QWidget* parent);
    QWidget* card() const { return card_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* card_;
};

// The waveform column beside the tracks panel; the tracks panel is 31 % of the width, 300 … 420.
class CaptureSideWorkArea : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumHeight = 180;
    static int tracksPanelWidth(int areaWidth);

    explicit CaptureSideWorkArea(CaptureViewModel& capture, QWidget* parent = nullptr);
    // Builds the waveform column afresh for another side, dropping everything the old one held.
    void setSide(const std::optional<CaptureSide>& side);
    // The waveform editor of the current side; null before the first side.
    CaptureWaveformPanel* waveformPanel() const { return waveform_; }
    // Shows the side's tracks (the stored side or a preview of it).
    void setListedSide(const std::optional<CaptureSide>& side);

    QScrollArea* waveformColumn() const { return waveformColumn_; }
    // At least 180 high, and as high as the tracks panel and the top of the waveform column need.
    QSize minimumSizeHint() const override;
    CapturePanel* tracksPanel() const { return tracksPanel_; }
    CaptureTracksContent* tracks() const { return tracks_; }

signals:
    // The waveform editor's drag preview started, changed or ended.
    void waveformPreviewChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitWaveformPanel();
    void keepWaveformInView();

    CaptureViewModel& capture_;
    CaptureWaveformPanel* waveform_ = nullptr;
    QScrollArea* waveformColumn_ = nullptr;
    CapturePanel* tracksPanel_ = nullptr;
    CaptureTracksContent* tracks_ = nullptr;
    std::optional<QUuid> sideID_;
};

class CaptureWorkspaceView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 1000;
    static constexpr int minimumHeight = 620;

    enum class Sheet { newProject, metadataEditor, recordingVersions };

    // Copied texts go to `clipboard`; the progress cards count by `wallClock` (empty: the system's).
    CaptureWorkspaceView(CaptureViewModel& capture, MonitorViewModel& monitor, Clipboard& clipboard,
        std::function<QDateTime()> wallClock = {}, QWidget* parent = nullptr);
    // Stops watching the application's focus before the widgets go: hiding them moves the focus.
    ~CaptureWorkspaceView() override;

    // 1000 × 620 whatever the state: the column scrolls inside it rather than the window growing
    // with each banner, so the window fits a small screen.
    QSize minimumSizeHint() const override;
    // What the column needs in its current state; below it, the column scrolls.
    QSize contentMinimumSize() const;
    QScrollArea* scrollArea() const { return scroll_; }

    CaptureViewModel& capture() const { return *capture_; }
    MonitorViewModel& monitor() const { return *monitor_; }

    // "Edit metadata": the open project becomes the draft of the metadata editor; nothing while busy.
    void editMetadata();

    // ---- shared view state ----
    const std::optional<QUuid>& dropTargetSideID() const { return dropTargetSideID_; }
    void setDropTargetSideID(std::optional<QUuid> id);
    const std::optional<CaptureSide>& waveformPreview() const { return waveformPreview_; }
    void setWaveformPreview(std::optional<CaptureSide> side);
    // The side the tracks panel lists: the preview when it belongs to the selected side.
    std::optional<CaptureSide> listedSide() const;

    // ---- parts ----
    CaptureWorkspaceHeader* header() const { return header_; }
    CaptureEmptyState* emptyState() const { return emptyState_; }
    QWidget* projectArea() const { return projectArea_; }
    CapturePanel* albumPanel() const { return albumPanel_; }
    CaptureAlbumContent* albumContent() const { return albumContent_; }
    CaptureSideTabsRow* sideTabs() const { return sideTabs_; }
    FaceplatePanel* sideCard() const { return sideCard_; }
    CaptureSideRecordingHeader* sideHeader() const { return sideHeader_; }
    CaptureSideWorkArea* workArea() const { return workArea_; }
    CaptureBanner* errorBanner() const { return errorBanner_; }
    CaptureBanner* noticeBanner() const { return noticeBanner_; }
    CaptureDimmingOverlay* recordingOverlay() const { return recordingOverlay_; }
    CaptureDimmingOverlay* exportOverlay() const { return exportOverlay_; }
    CaptureRecordingProgressView* recordingCard() const { return recordingCard_; }
    CaptureExportProgressView* exportCard() const { return exportCard_; }
    QDialog* sheet(Sheet which) const { return sheets_[int(which)]; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Tab follows reading order, however the parts were built.
    bool focusNextPrevChild(bool next) override;

private:
    void refreshProject();
    void refreshSelection();
    void refreshOverlays();
    void refreshSheets();
    void refreshListedSide();
    void placeTail();
    // Scrolls a banner that has just appeared into sight.
    void revealLater(QWidget* banner);
    // Shows or hides a banner. One closed while it holds the focus hands it, seen, to the control
    // that had it before the banner took it, else to the nearest control after the banner in
    // reading order (before it, when none follows), and the window stays where it is.
    void showBanner(CaptureBanner* banner, const std::optional<QString>& message);
    QWidget* focusAfterBanner(const CaptureBanner* banner) const;
    QDialog* makeSheet(Sheet which);
    // The focus goes back to the control that opened the sheet, or to Record Side of a project
    // created in it.
    void returnFocusFromSheet(Sheet which);

    CaptureViewModel* capture_;
    MonitorViewModel* monitor_;
    std::optional<QUuid> dropTargetSideID_;
    std::optional<CaptureSide> waveformPreview_;
    std::optional<QUuid> projectID_;
    MonitorOutputWatch* outputWatch_ = nullptr;

    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    CaptureWorkspaceHeader* header_ = nullptr;
    CaptureEmptyState* emptyState_ = nullptr;
    QWidget* projectArea_ = nullptr;
    CapturePanel* albumPanel_ = nullptr;
    CaptureAlbumContent* albumContent_ = nullptr;
    CaptureSideTabsRow* sideTabs_ = nullptr;
    FaceplatePanel* sideCard_ = nullptr;
    CaptureSideRecordingHeader* sideHeader_ = nullptr;
    CaptureSideWorkArea* workArea_ = nullptr;
    CaptureBanner* errorBanner_ = nullptr;
    CaptureBanner* noticeBanner_ = nullptr;
    QSpacerItem* tail_ = nullptr;
    CaptureRecordingProgressView* recordingCard_ = nullptr;
    CaptureExportProgressView* exportCard_ = nullptr;
    CaptureDimmingOverlay* recordingOverlay_ = nullptr;
    CaptureDimmingOverlay* exportOverlay_ = nullptr;
    std::array<QDialog*, 3> sheets_ {};
    OpeningFocus* openingFocus_ = nullptr;
    // What had the focus when the showing sheet opened, and the project open then.
    QPointer<QWidget> sheetOpener_;
    std::optional<QUuid> projectAtSheetOpen_;
    // For each banner (error, notice), the control that had the focus before the banner took it.
    std::array<QPointer<QWidget>, 2> beforeBanner_;
    // The focus is being moved out of a closing banner: no banner takes it from the user.
    bool leavingBanner_ = false;
    bool sheetShown_ = false;
};

} // namespace quorvel
