#pragma once

// The content of the "monitor" window: one scrolling faceplate with the header strip, the signal
// path (input, channel pair, system output), the level meters, the transport keys and the status
// section with its recovery action and service panel. It reads the monitor view model and calls
// its actions; its only state of its own is whether the service panel is open.

#include "monitoring/monitor_status.h"
#include "monitoring/monitor_view_model.h"
#include "ui/faceplate/faceplate_symbols.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QScrollArea;

namespace quorvel {

class DesktopServices;
class DiagnosticsView;
class DisclosureHeader;
class FaceplatePanel;
class FormatBadge;
class HardwareButton;
class LevelMeterView;
class PickerButton;
class PilotLight;
class RecoveryButton;
class StatusConsole;

// The route key's look for a state of the model.
struct RouteKeyFace {
    QString firstLine;  // in capitals
    QString secondLine;
    bool engaged = false; // red lit lamp and "stop", else green unlit and "play"
    bool enabled = false;

    bool operator==(const RouteKeyFace&) const = default;
};

enum class RecoveryKind { microphoneSettings, audioSetup, retry };

struct RecoveryAction {
    RecoveryKind kind;
    QString title;
    FaceplateSymbol symbol;

    bool operator==(const RecoveryAction&) const = default;
};

class MonitorView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 780;
    static constexpr int minimumHeight = 700;

    // Opens a window of the application by its identifier, or brings it to the front.
    using OpenWindow = std::function<void(const QString& identifier)>;

    MonitorView(MonitorViewModel& model, DesktopServices& desktop, OpenWindow openWindow, QWidget* parent = nullptr);
    ~MonitorView() override;

    // The whole faceplate, at least 780 × 700, within the screen room: the window takes exactly
    // this size, and the faceplate scrolls when the room is smaller.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The most the view may take on its screen (the available area less the window's frame and
    // menu bar); none: no limit.
    void setScreenRoom(std::optional<QSize> room);

    // The album capture model's recording flag (the capture key follows it).
    void setCaptureRecording(bool recording);
    bool isCaptureRecording() const { return captureRecording_; }

    bool showsDiagnostics() const { return showsDiagnostics_; }
    void setShowsDiagnostics(bool shows);

    // The application's active state: each return to active refreshes the model once.
    void applicationStateChanged(Qt::ApplicationState state);

    // Actions of the keys and buttons.
    void openScene(const QString& identifier);
    void openAudioMIDISetup();
    void openMicrophoneSettings();

    // Derived texts.
    static bool isTransitionPhase(const MonitoringPhase& phase);
    static QColor severityColour(StatusSeverity severity);
    static QString lampLabel(const MonitoringPhase& phase, bool isMonitoring, bool isMuted, StatusSeverity severity);
    static QString inputTitle(const std::optional<AudioInputDevice>& selected, const std::optional<std::string>& uid);
    static QString pairTitle(const AudioChannelPair& pair);
    static QString channelTitle(const std::optional<AudioChannelPair>& selected, const std::optional<std::string>& pairID);
    static QString routeKeyTitle(const MonitoringPhase& phase, bool monitorIntent, bool isMonitoring);
    static RouteKeyFace routeKeyFace(const MonitoringPhase& phase, bool monitorIntent, bool isMonitoring,
                                     bool canStart, const QString& primaryActionTitle);
    // The first rule that holds; a target the desktop cannot open gives no button.
    static std::optional<RecoveryAction> recoveryAction(MicrophonePermission permission,
                                                        const RouteReadiness& readiness, const MonitoringPhase& phase,
                                                        const DesktopServices& desktop);

    // The parts, for tests.
    PickerButton* inputPicker() const { return inputPicker_; }
    PickerButton* channelPicker() const { return channelPicker_; }
    QMenu* inputMenu() const { return inputMenu_; }
    QMenu* channelMenu() const { return channelMenu_; }
    FormatBadge* inputBadge() const { return inputBadge_; }
    FormatBadge* outputBadge() const { return outputBadge_; }
    QLabel* outputName() const { return outputName_; }
    FaceplatePanel* outputWell() const { return outputWell_; }
    QLabel* lampText() const { return lampText_; }
    PilotLight* statusLamp() const { return statusLamp_; }
    LevelMeterView* leftMeter() const { return leftMeter_; }
    LevelMeterView* rightMeter() const { return rightMeter_; }
    HardwareButton* muteKey() const { return muteKey_; }
    HardwareButton* routeKey() const { return routeKey_; }
    HardwareButton* cdKey() const { return cdKey_; }
    HardwareButton* captureKey() const { return captureKey_; }
    StatusConsole* statusConsole() const { return statusConsole_; }
    RecoveryButton* recoveryButton() const { return recoveryButton_; }
    std::optional<RecoveryAction> shownRecoveryAction() const { return recovery_; }
    DisclosureHeader* serviceHeader() const { return serviceHeader_; }
    DiagnosticsView* diagnosticsView() const { return diagnosticsView_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildSignalPath();
    QWidget* buildMeters();
    QWidget* buildTransport();
    QWidget* buildStatus();

    void refresh();
    void refreshSignalPath();
    void rebuildInputMenu();
    void rebuildChannelMenu();
    void refreshTransport();
    void refreshStatus();
    void refreshMeters();
    void refreshDiagnostics();

    MonitorViewModel* model_;
    DesktopServices* desktop_;
    OpenWindow openWindow_;
    bool captureRecording_ = false;
    bool showsDiagnostics_ = false;
    Qt::ApplicationState applicationState_;
    std::optional<RecoveryAction> recovery_;
    std::optional<QSize> room_;

    QScrollArea* scroll_ = nullptr;
    QWidget* body_ = nullptr;
    PilotLight* statusLamp_ = nullptr;
    QLabel* lampText_ = nullptr;
    PickerButton* inputPicker_ = nullptr;
    PickerButton* channelPicker_ = nullptr;
    QMenu* inputMenu_ = nullptr;
    QMenu* channelMenu_ = nullptr;
    FormatBadge* inputBadge_ = nullptr;
    FormatBadge* outputBadge_ = nullptr;
    QLabel* outputName_ = nullptr;
    FaceplatePanel* outputWell_ = nullptr;
    QWidget* inputRow_ = nullptr;
    LevelMeterView* leftMeter_ = nullptr;
    LevelMeterView* rightMeter_ = nullptr;
    HardwareButton* muteKey_ = nullptr;
    HardwareButton* routeKey_ = nullptr;
    HardwareButton* cdKey_ = nullptr;
    HardwareButton* captureKey_ = nullptr;
    StatusConsole* statusConsole_ = nullptr;
    RecoveryButton* recoveryButton_ = nullptr;
    DisclosureHeader* serviceHeader_ = nullptr;
    DiagnosticsView* diagnosticsView_ = nullptr;
    QWidget* diagnosticsHolder_ = nullptr;
};

} // namespace quorvel
