#pragma once

// The application object: owns the monitor, album capture and CD import models for the life of
// the process, declares the three single-instance windows and the menu commands, and wires the
// quit path (the delegate's quit guard, then the models' shutdown).
//
//   window "monitor"          "Marlowick Quorvel"  MonitorView             min 780 × 700, opens at launch
//   window "capture-project"  "Album Capture"      CaptureWorkspaceView    min 1000 × 620, default-size formula
//   window "cd-import"        "CD Import"          CDImportWindowView      min 1000 × 660, default-size formula
//
// Menu bar (the same one on every window, with the same actions and enabling; the shortcuts act in
// every window of the application):
//   File: "New Capture…" Ctrl+N, "Open Quorvel Project…" Ctrl+O (both disabled while the capture
//   model is busy; while a sheet of the capture window is up they bring that sheet forward and begin
//   nothing), "Import Audio CD…" Ctrl+Shift+I, "Quit" Ctrl+Q.
//   Window: "Marlowick Quorvel", "Album Capture", "CD Import": brings that window forward, and a
//   sheet shown over it in front of it, with the keyboard.

#include "app/app_delegate.h"
#include "app/cd_backend.h"
#include "cd/workflow/cd_import_model.h"
#include "platform/audio_environment.h"
#include "platform/https_client.h"

#include <QList>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QSettings;
class QMainWindow;
class QMenuBar;

namespace quorvel {

class CaptureViewModel;
class DesktopServices;
class FileChooser;
class ModalPrompt;
class MonitorTimeSource;
class MonitorView;
class MonitorViewModel;
class SecretStore;
class SettingsStore;

struct SpindrelAppServices {
    AudioEnvironment audio;
    std::shared_ptr<SettingsStore> settings;
    // Where the CD import keeps its settings; empty: `settings`.
    std::shared_ptr<SettingsStore> cdSettings;
    std::shared_ptr<FileChooser> fileChooser;
    // Confirms destructive capture steps; empty: the message box.
    std::shared_ptr<ModalPrompt> prompt;
    std::shared_ptr<DesktopServices> desktop;
    // The keyring of the Discogs tokens; empty: none, tokens last for this run only.
    std::shared_ptr<SecretStore> secrets;
    // The CD side's Discogs API; empty: Discogs itself.
    std::optional<HttpsOrigin> discogsAPI;
    CDImportOperations cdOperations = CDImportOperations::standard();
    // Empty: the message box.
    CDImportQuitGuard::Alert quitAlert;
    // Empty: QCoreApplication::exit(0).
    AppDelegate::QuitApplication quitApplication;
    // Empty: the system clock and Qt timers.
    std::shared_ptr<MonitorTimeSource> monitorTime;
    // The available screen area for the default window size; empty: the primary screen's.
    std::function<std::optional<QSizeF>()> screenArea;

    // The program's own services over the user's settings, for the given audio world.
    static SpindrelAppServices standard(AudioEnvironment audio);
    // The same on the given CD drives; a virtual drive keeps its CD settings apart.
    static SpindrelAppServices standard(AudioEnvironment audio, CDEnvironment cd);
};

// The settings group a session on the virtual audio devices keeps all its settings in.
inline const QString kVirtualAudioSettingsGroup = QStringLiteral("VirtualAudio");

// The user's settings as seen by a session on `audio` (the user's settings file unless given
// one): the real devices use the top-level keys; the virtual devices their own group, so a
// virtual session never replaces the real device choice.
std::shared_ptr<SettingsStore> userSettings(const AudioEnvironment& audio, std::unique_ptr<QSettings> file = {});

class SpindrelApp final : public QObject {
    Q_OBJECT
public:
    static inline const QString kMonitorWindow = QStringLiteral("monitor");
    static inline const QString kCaptureWindow = QStringLiteral("capture-project");
    static inline const QString kCDImportWindow = QStringLiteral("cd-import");

    static inline const QString kCDImportTitle = QStringLiteral("CD Import");

    static inline const QString kNewCaptureTitle = QStringLiteral("New Capture…");
    static inline const QString kOpenProjectTitle = QStringLiteral("Open Quorvel Project…");

    // Builds the delegate, the monitor model, the CD import preferences and model (registered for
    // the quit guard) and installs the termination handler. Opens no window.
    explicit SpindrelApp(SpindrelAppServices services, QObject* parent = nullptr);
    ~SpindrelApp() override;

    // Opens the first window, "monitor".
    void launch();

    AppDelegate& appDelegate() { return *delegate_; }
    MonitorViewModel& monitor() { return *monitor_; }
    // Built on first use with the monitor model.
    CaptureViewModel& capture();
    bool hasCapture() const { return capture_ != nullptr; }
    CDImportModel& cdImport() { return *cdImport_; }
    const CDImportPreferences& cdImportPreferences() const { return cdImport_->preferences(); }

    // Opens the window with this identifier, or brings the open one to the front; a sheet shown over
    // it comes forward in front of it and gets the keyboard instead of the window.
    QMainWindow* openWindow(const QString& identifier);
    // The window if it was ever opened.
    QMainWindow* window(const QString& identifier) const;
    MonitorView* monitorView() const;
    // The monitor window's menu bar, if that window was ever opened.
    QMenuBar* menuBar() const;
    // Fills a window's menu bar with the application's menus.
    void buildMenuBar(QMenuBar* bar) const;

    // The default-size formula for the current screen.
    QSizeF defaultWindowSize() const;

    QAction* newCaptureAction() const { return newCapture_; }
    QAction* openProjectAction() const { return openProject_; }
    QAction* importCDAction() const { return importCD_; }
    QAction* quitAction() const { return quit_; }
    // The Window menu's items, in order: monitor, album capture, CD import.
    QList<QAction*> windowActions() const { return {showMonitor_, showCapture_, showCDImport_}; }

    // The menu commands.
    void newCapture();
    void openProject();

    // Shuts the capture model down, then the monitor model, each only if it still exists.
    void terminateModels();

private:
    void installTerminationHandler();
    QMainWindow* makeWindow(const QString& identifier);
    // Sizes the window to `opening` (its content and menu bar) inside the screen's available area.
    void placeOnScreen(QMainWindow* window, QSize opening) const;
    // The screen's available area (the services' stand-in first), if there is a screen.
    std::optional<QRect> screenArea() const;
    // The monitor window's window-manager frame, none before that window is framed.
    QMargins monitorFrame() const;
    // Keeps the monitor window's faceplate within the screen; it scrolls where it is taller.
    void fitMonitorToScreen();
    // Places `window` again by its own frame once the window manager has framed it, if that frame
    // reaches past the screen: it was placed by the monitor window's frame, and a window manager
    // may frame a resizable window more (openbox adds a bottom handle).
    void fitFrameOnceFramed(QMainWindow* window);
    void watchFraming(QMainWindow* window);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void updateCaptureCommands();

    SpindrelAppServices services_;
    AppDelegate* delegate_ = nullptr;
    std::unique_ptr<MonitorViewModel> monitor_;
    std::unique_ptr<CaptureViewModel> capture_;
    std::unique_ptr<CDImportModel> cdImport_;
    QAction* newCapture_ = nullptr;
    QAction* openProject_ = nullptr;
    QAction* importCD_ = nullptr;
    QAction* quit_ = nullptr;
    QAction* showMonitor_ = nullptr;
    QAction* showCapture_ = nullptr;
    QAction* showCDImport_ = nullptr;
    QPointer<QMainWindow> monitorWindow_;
    QPointer<QMainWindow> captureWindow_;
    QPointer<QMainWindow> cdWindow_;
    QPointer<MonitorView> monitorView_;
    // Placed before the window manager framed them; watched until it has.
    QList<QPointer<QMainWindow>> unframed_;
};

// Fusion with the faceplate's dark palette, for every window of the application.
void applyDarkAppearance();

} // namespace quorvel
