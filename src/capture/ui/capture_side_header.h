#pragma once

// The two rows that head the selected side's card: the side's identity and input, the format of
// the take or of the master, the status badge with the take clock, the record (or replace) key and
// the side's options menu; and, when earlier masters are kept, the row that goes back to the very
// first recording or opens the versions sheet. Only the clock follows the take's 33 ms poll.

#include <QMetaObject>
#include <QWidget>

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

namespace quorvel {

class CaptureViewModel;
class HardwareButton;
class MonitorInputWatch;
class MonitorViewModel;
class PilotLight;

class CaptureSideRecordingHeader : public QWidget {
    Q_OBJECT
public:
    CaptureSideRecordingHeader(CaptureViewModel& capture, MonitorViewModel& monitor, QWidget* parent = nullptr);
    ~CaptureSideRecordingHeader() override;

    // "Record Side" / "Stop Recording": stops a running take, or starts one on the monitor's input.
    void toggleRecording();
    // Makes the side's very first recording current again.
    void restoreOriginalCAF();
    // Opens the versions sheet unless busy or another project sheet is up.
    void showRecordingVersions();

    QLabel* titleLabel() const { return title_; }
    QLabel* inputLabel() const { return input_; }
    QWidget* formatColumn() const { return formatColumn_; }
    QLabel* captureFormatLabel() const { return captureFormat_; }
    QLabel* masterFormatLabel() const { return masterFormat_; }
    QLabel* masterSummaryLabel() const { return masterSummary_; }
    PilotLight* lamp() const { return lamp_; }
    QLabel* stateWord() const { return stateWord_; }
    QLabel* clockLabel() const { return clock_; }
    HardwareButton* recordButton() const { return record_; }
    HardwareButton* replaceButton() const { return replace_; }
    QToolButton* optionsButton() const { return options_; }
    QMenu* optionsMenu() const { return menu_; }
    QWidget* backupRow() const { return backupRow_; }
    QLabel* backupLabel() const { return backupLabel_; }
    QPushButton* restoreButton() const { return restore_; }
    QPushButton* versionsButton() const { return versions_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    // Once a take that the record key stopped (or started) is over, the key in its place takes
    // the focus back from wherever Qt put it, unless the user has moved it since.
    void returnTakeFocus();
    // Until then: whether a focus move is the user's own, not one the window's changes made.
    void followTakeFocus(QWidget* before, QWidget* now);
    void refreshClock();
    void rebuildMenu(bool hasMaster, bool hasBackups);

    CaptureViewModel& capture_;
    MonitorViewModel& monitor_;
    MonitorInputWatch* inputWatch_;
    QLabel* title_ = nullptr;
    QLabel* input_ = nullptr;
    QWidget* formatColumn_ = nullptr;
    QLabel* captureFormat_ = nullptr;
    QWidget* masterColumn_ = nullptr;
    QLabel* masterFormat_ = nullptr;
    QLabel* masterSummary_ = nullptr;
    PilotLight* lamp_ = nullptr;
    QLabel* stateWord_ = nullptr;
    QLabel* clock_ = nullptr;
    HardwareButton* record_ = nullptr;
    HardwareButton* replace_ = nullptr;
    QToolButton* options_ = nullptr;
    QMenu* menu_ = nullptr;
    QWidget* backupRow_ = nullptr;
    QLabel* backupLabel_ = nullptr;
    QPushButton* restore_ = nullptr;
    QPushButton* versions_ = nullptr;
    // The record key had the focus when the take's start or stop disabled it, and whether the user
    // has moved the focus since; the application's focus changes are followed only meanwhile.
    bool takeKeyHadFocus_ = false;
    bool userMovedFocus_ = false;
    QMetaObject::Connection takeFocusWatch_;
};

} // namespace quorvel
