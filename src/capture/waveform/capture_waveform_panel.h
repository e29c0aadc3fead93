#pragma once

// The capture window's panel for the selected side: while the side records, finalises or has no
// master, its recording status (the level meters while recording); otherwise the waveform editor
// with the controls around it. Every control binds one property or operation of the capture model
// or of its waveform editor; the panel keeps only the drag preview the waveform hands it, which
// every caption shows while it lasts.

#include "capture/waveform/capture_waveform_view.h"

#include <QWidget>

#include <optional>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace quorvel {

class LevelMeterView;

class CaptureWaveformPanel final : public QWidget {
    Q_OBJECT
public:
    explicit CaptureWaveformPanel(CaptureViewModel& capture, QWidget* parent = nullptr);
    ~CaptureWaveformPanel() override;

    // The height the window gives the panel; the waveform takes what the controls leave.
    void setAvailableHeight(double height);
    double availableHeight() const { return available_; }
    double waveformHeight() const;
    bool isTall() const { return available_ >= kTallPanelHeight; }
    // How far down the panel reaches to show the waveform whole at its least height (the status
    // view: its least height); the column that scrolls the panel keeps at least this in view.
    int waveformBottomAtFloor() const { return waveformBottom_; }

    // The side as a running drag shows it, when it is the selected side.
    const std::optional<CaptureSide>& waveformPreview() const { return preview_; }
    void setWaveformPreview(const std::optional<CaptureSide>& side);
    // The shown side: the preview while it lasts, else the saved selected side.
    std::optional<CaptureSide> shownSide() const;

    bool showsEditor() const;
    QString title() const;
    QString trailingLabel() const;

    // The actions behind the controls.
    void zoomToSelection();
    void zoomBy(double factor);
    void runPlaybackAction();

    // Parts, for the window's layout and for tests.
    CaptureWaveformView* waveformView() const { return view_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* trailingLabelView() const { return trailing_; }
    QLabel* bannerLabel() const { return banner_; }
    QPushButton* acceptButton() const { return accept_; }
    QCheckBox* addOnClickSwitch() const { return addOnClick_; }
    QSlider* positionSlider() const { return slider_; }
    QLabel* rangeStartLabel() const { return rangeStart_; }
    QLabel* loadingLabel() const { return loading_; }
    QLabel* rangeEndLabel() const { return rangeEnd_; }
    QPushButton* zoomSelectionButton() const { return zoomSelection_; }
    QPushButton* zoomResetButton() const { return zoomReset_; }
    QToolButton* zoomInButton() const { return zoomIn_; }
    QToolButton* zoomOutButton() const { return zoomOut_; }
    QToolButton* previousButton() const { return previous_; }
    QPushButton* playButton() const { return play_; }
    QToolButton* nextButton() const { return next_; }
    QLabel* playheadLabel() const { return playhead_; }
    QLabel* trimStartLabel() const { return trimStart_; }
    QLabel* trimEndLabel() const { return trimEnd_; }
    // "Trim to cursor" beside each trim.
    QPushButton* trimStartButton() const { return trimStartHere_; }
    QPushButton* trimEndButton() const { return trimEndHere_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* deleteButton() const { return delete_; }
    QPushButton* listenBeforeButton() const { return listenBefore_; }
    QPushButton* listenAfterButton() const { return listenAfter_; }
    QLabel* helpLabel() const { return help_; }
    QWidget* boundarySection() const { return boundarySection_; }
    QLabel* boundaryEndLabel() const { return boundaryEnd_; }
    QLabel* boundaryStartLabel() const { return boundaryStart_; }
    QPushButton* setEndButton() const { return setEnd_; }
    QPushButton* setStartButton() const { return setStart_; }
    QLabel* cutLabel() const { return cut_; }
    QPushButton* restoreGapButton() const { return restoreGap_; }
    QLabel* statusLabel() const { return statusText_; }
    LevelMeterView* leftMeter() const { return leftMeter_; }
    LevelMeterView* rightMeter() const { return rightMeter_; }
    // The waveform's menu: "Reset side trim".
    QMenu* makeWaveformMenu(QWidget* parent);

signals:
    // The preview started, changed or ended.
    void waveformPreviewChanged();
    // waveformBottomAtFloor() changed: a row above the waveform came or went.
    void waveformTopChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildEditor(QWidget* editor);
    void buildStatus(QWidget* status);
    void refresh();
    void refreshEditor(const CaptureSide& saved, const CaptureSide& shown);
    void refreshStatus();
    void measureWaveformBottom();
    QString clock(std::int64_t frame, bool milliseconds) const;

    CaptureViewModel* capture_;
    CaptureWaveformEditor* waveformEditor_;
    double available_ = 420;
    int waveformBottom_ = 0;
    std::optional<CaptureSide> preview_;
    double sampleRate_ = 1;

    QLabel* title_ = nullptr;
    QLabel* trailing_ = nullptr;
    QStackedLayout* pages_ = nullptr;
    QWidget* editor_ = nullptr;
    QWidget* status_ = nullptr;

    QWidget* bannerBox_ = nullptr;
    QLabel* banner_ = nullptr;
    QPushButton* accept_ = nullptr;
    QCheckBox* addOnClick_ = nullptr;
    CaptureWaveformView* view_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* rangeStart_ = nullptr;
    QLabel* loading_ = nullptr;
    QLabel* rangeEnd_ = nullptr;
    QPushButton* zoomSelection_ = nullptr;
    QPushButton* zoomReset_ = nullptr;
    QToolButton* zoomIn_ = nullptr;
    QToolButton* zoomOut_ = nullptr;
    QToolButton* previous_ = nullptr;
    QPushButton* play_ = nullptr;
    QToolButton* next_ = nullptr;
    QLabel* playhead_ = nullptr;
    QLabel* trimStart_ = nullptr;
    QLabel* trimEnd_ = nullptr;
    QPushButton* trimStartHere_ = nullptr;
    QPushButton* trimEndHere_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* listenBefore_ = nullptr;
    QPushButton* listenAfter_ = nullptr;
    QLabel* help_ = nullptr;
    QWidget* boundarySection_ = nullptr;
    QLabel* boundaryEnd_ = nullptr;
    QLabel* boundaryStart_ = nullptr;
    QPushButton* setEnd_ = nullptr;
    QPushButton* setStart_ = nullptr;
    QLabel* cut_ = nullptr;
    QPushButton* restoreGap_ = nullptr;

    QWidget* meters_ = nullptr;
    LevelMeterView* leftMeter_ = nullptr;
    LevelMeterView* rightMeter_ = nullptr;
    QWidget* idleStatus_ = nullptr;
    QLabel* statusText_ = nullptr;
    bool sliderDragging_ = false;
    bool refreshing_ = false;
};

} // namespace quorvel
