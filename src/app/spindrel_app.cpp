#include "app/spindrel_app.h"

#include "app/window_sizing.h"
#include "capture/ui/capture_workspace_view.h"
#include "capture/workflow/capture_view_model.h"
#include "cd/workflow/cd_import_lifecycle.h"
#include "cd/ui/cd_import_window_view.h"
#include "monitoring/monitor_view_model.h"
#include "monitoring/ui/monitor_view.h"
#include "platform/clipboard.h"
#include "platform/desktop_services.h"
#include "platform/file_chooser.h"
#include "platform/linux/keychain_secret_store.h"
#include "platform/modal_prompt.h"
#include "platform/settings_store.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_style.h"

#include <QAction>
#include <QApplication>
#include <QLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QSessionManager>
#include <QSettings>
#include <QWidget>
#include <QWindow>

namespace quorvel {

namespace {

// The sheet that holds `window`'s keyboard: the modal window shown over it, or over such a sheet in
// turn; null while none is shown.
QWidget* sheetInFront(QWidget* window)
{
    QWidget* front = nullptr;
    for (QWidget* under = window; under;) {
        QWidget* over = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top != under && top->isModal() && top->isVisible() && top->parentWidget()
                && top->parentWidget()->window() == under)
                over = top;
        if (over)
            front = over;
        under = over;
    }
    return front;
}

} // namespace

SpindrelAppServices SpindrelAppServices::standard(AudioEnvironment audio)
{
    SpindrelAppServices services;
    services.settings = userSettings(audio);
    services.audio = std::move(audio);
    services.fileChooser = std::make_shared<RememberingFileChooser>(std::make_shared<DialogFileChooser>(), services.settings);
    services.prompt = std::make_shared<MessageBoxPrompt>();
    services.desktop = std::make_shared<SystemDesktopServices>();
    services.secrets = std::make_shared<KeychainSecretStore>();
    return services;
}

SpindrelAppServices SpindrelAppServices::standard(AudioEnvironment audio, CDEnvironment cd)
{
    SpindrelAppServices services = standard(std::move(audio));
    services.cdSettings = virtualCDSettings(cd);
    services.cdOperations = std::move(cd.operations);
    return services;
}

std::shared_ptr<SettingsStore> userSettings(const AudioEnvironment& audio, std::unique_ptr<QSettings> file)
{
    if (!file)
        file = std::make_unique<QSettings>();
    return std::make_shared<QSettingsStore>(std::move(file),
                                            audio.virtualHardware ? kVirtualAudioSettingsGroup : QString());
}

void applyDarkAppearance()
{
    QApplication::setStyle(new FaceplateStyle);
    QApplication::setPalette(FaceplatePalette::darkPalette());
}

SpindrelApp::SpindrelApp(SpindrelAppServices services, QObject* parent)
    : QObject(parent), services_(std::move(services))
{
    if (!services_.settings)
        services_.settings = std::make_shared<MemorySettingsStore>();
    if (!services_.fileChooser)
        services_.fileChooser
            = std::make_shared<RememberingFileChooser>(std::make_shared<DialogFileChooser>(), services_.settings);
    if (!services_.desktop)
        services_.desktop = std::make_shared<SystemDesktopServices>();
    if (!services_.prompt)
        services_.prompt = std::make_shared<MessageBoxPrompt>();

    // 1. The delegate; 2. the monitor model at once (it starts listening and polling).
    delegate_ = new AppDelegate(services_.quitAlert, services_.quitApplication, this);
    monitor_ = std::make_unique<MonitorViewModel>(services_.audio, services_.settings, services_.monitorTime);
    // 3. The capture model is built on first use (capture()).
    // 4.–6. The CD import preferences and model, registered for the quit guard.
    CDImportOperations cdOperations = services_.cdOperations;
    if (!cdOperations.fileChooser)
        cdOperations.fileChooser = services_.fileChooser.get();
    if (!cdOperations.desktop)
        cdOperations.desktop = services_.desktop.get();
    if (!cdOperations.clipboard)
        cdOperations.clipboard = &systemClipboard();
    // Without a keyring (tests) the Discogs sheet stays closed.
    if (!cdOperations.secrets)
        cdOperations.secrets = services_.secrets.get();
    if (services_.discogsAPI)
        cdOperations.discogsAPI = *services_.discogsAPI;
    cdImport_ = std::make_unique<CDImportModel>(
        CDImportPreferences::standard(services_.cdSettings ? *services_.cdSettings : *services_.settings),
        std::move(cdOperations));
    registerQuitGuardModel(cdImport_.get());

    newCapture_ = new QAction(kNewCaptureTitle, this);
    newCapture_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    openProject_ = new QAction(kOpenProjectTitle, this);
    openProject_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    importCD_ = new QAction(CDImportCommands::kTitle, this);
    importCD_->setShortcut(CDImportCommands::shortcut());
    quit_ = new QAction(QStringLiteral("Quit"), this);
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit_->setMenuRole(QAction::QuitRole);
    for (QAction* action : {newCapture_, openProject_, importCD_, quit_})
        action->setShortcutContext(Qt::ApplicationShortcut);
    connect(newCapture_, &QAction::triggered, this, &SpindrelApp::newCapture);
    connect(openProject_, &QAction::triggered, this, &SpindrelApp::openProject);
    connect(importCD_, &QAction::triggered, this, [this] { openWindow(kCDImportWindow); });
    connect(quit_, &QAction::triggered, delegate_, [this] { delegate_->requestQuit(); });
    // The Window menu brings each window forward, opening it first when it never was.
    showMonitor_ = new QAction(AppDelegate::kMonitorTitle, this);
    showCapture_ = new QAction(AppDelegate::kCaptureTitle, this);
    showCDImport_ = new QAction(kCDImportTitle, this);
    connect(showMonitor_, &QAction::triggered, this, [this] { openWindow(kMonitorWindow); });
    connect(showCapture_, &QAction::triggered, this, [this] { openWindow(kCaptureWindow); });
    connect(showCDImport_, &QAction::triggered, this, [this] { openWindow(kCDImportWindow); });

    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Closing the last window is a quit request that the delegate decides, not Qt.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        connect(app, &QGuiApplication::commitDataRequest, delegate_, &AppDelegate::commitData);
    }

    // At once, so that a quit before the first window is shown still finalises an open take.
    installTerminationHandler();
}

SpindrelApp::~SpindrelApp()
{
    // The windows show the models: they go first.
    if (monitorWindow_)
        monitorWindow_->removeEventFilter(this);
    delete monitorWindow_.data();
    delete captureWindow_.data();
    delete cdWindow_.data();
    capture_.reset();
    cdImport_.reset();
    monitor_.reset();
}

void SpindrelApp::launch()
{
    openWindow(kMonitorWindow);
}

CaptureViewModel& SpindrelApp::capture()
{
    if (!capture_) {
        CaptureViewModelServices captureServices;
        captureServices.time = services_.monitorTime;
        captureServices.prompt = services_.prompt;
        captureServices.desktop = services_.desktop;
        captureServices.secrets = services_.secrets;
        capture_ = std::make_unique<CaptureViewModel>(
            monitor_.get(), *services_.settings, *services_.fileChooser, std::move(captureServices));
        connect(capture_.get(), &CaptureViewModel::canBeginProjectChanged, this, &SpindrelApp::updateCaptureCommands);
        connect(capture_.get(), &CaptureViewModel::beginProjectBlockerChanged, this,
            &SpindrelApp::updateCaptureCommands);
        updateCaptureCommands();
    }
    return *capture_;
}

void SpindrelApp::updateCaptureCommands()
{
    // The capture model decides, as for the capture window's own buttons, and says why they wait.
    const bool can = !capture_ || capture_->canBeginProject();
    const QString why = capture_ ? capture_->beginProjectBlocker().value_or(QString()) : QString();
    for (QAction* action : {newCapture_, openProject_}) {
        action->setEnabled(can);
        action->setToolTip(why);
        action->setStatusTip(why);
    }
}

QSizeF SpindrelApp::defaultWindowSize() const
{
    const std::optional<QRect> area = screenArea();
    return quorvel::defaultWindowSize(area ? std::optional(QSizeF(area->size())) : std::nullopt);
}

std::optional<QRect> SpindrelApp::screenArea() const
{
    if (services_.screenArea) {
        const std::optional<QSizeF> size = services_.screenArea();
        return size ? std::optional(QRect(QPoint(), size->toSize())) : std::nullopt;
    }
    return primaryScreenArea();
}

QMargins SpindrelApp::monitorFrame() const
{
    return monitorWindow_ && monitorWindow_->windowHandle() ? monitorWindow_->windowHandle()->frameMargins() : QMargins();
}

void SpindrelApp::fitMonitorToScreen()
{
    if (!monitorWindow_ || !monitorView_)
        return;
    const std::optional<QRect> area = screenArea();
    if (!area) {
        monitorView_->setScreenRoom(std::nullopt);
        return;
    }
    // The frame is known once the window manager has framed the window: its show and moves.
    monitorView_->setScreenRoom(contentRoom(*area, monitorFrame(), monitorWindow_->menuBar()->sizeHint().height()));
}

bool SpindrelApp::eventFilter(QObject* watched, QEvent* event)
{
    // The type first: the window being destroyed still sends events, and is no QMainWindow then.
    if ((event->type() == QEvent::Show || event->type() == QEvent::Move) && watched == monitorWindow_)
        fitMonitorToScreen();
    // A window is framed before it is mapped: its first exposure knows the whole frame.
    if (event->type() == QEvent::Expose || event->type() == QEvent::Move) {
        for (const QPointer<QMainWindow>& window : std::as_const(unframed_)) {
            if (window && window->windowHandle() == watched) {
                fitFrameOnceFramed(window);
                break;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

void SpindrelApp::watchFraming(QMainWindow* window)
{
    // The native window now, so that its exposure can be watched from the first show.
    window->winId();
    window->windowHandle()->installEventFilter(this);
    unframed_.append(window);
}

void SpindrelApp::fitFrameOnceFramed(QMainWindow* window)
{
    QWindow* handle = window->windowHandle();
    const QMargins frame = handle->frameMargins();
    if (frame.isNull() || !handle->isExposed())
        return;
    unframed_.removeAll(window);
    handle->removeEventFilter(this);
    const std::optional<QRect> area = screenArea();
    const QRect inner = handle->geometry();
    if (!area || area->contains(inner.marginsAdded(frame)))
        return;
    const QSize minimum = minimumWithin(window->minimumSizeHint(), *area, frame);
    if (minimum != window->minimumSize())
        window->setMinimumSize(minimum);
    const QRect placed = openingGeometry(inner.size(), minimum, *area, frame);
    window->resize(placed.size());
    window->move(placed.topLeft() - QPoint(frame.left(), frame.top()));
}

void SpindrelApp::placeOnScreen(QMainWindow* window, QSize opening) const
{
    const std::optional<QRect> area = screenArea();
    if (!area) {
        window->resize(opening);
        return;
    }
    // The monitor window opened first: its frame is the one the window manager gives ours.
    const QMargins frame = monitorFrame();
    const QSize minimum = minimumWithin(window->minimumSizeHint(), *area, frame);
    if (minimum != window->minimumSizeHint())
        window->setMinimumSize(minimum);
    // Placed by its frame's corner: a position given with the window's inner geometry reached the
    // window manager as the frame's corner, and the window opened a title bar's height too low.
    const QRect inner = openingGeometry(opening, minimum, *area, frame);
    window->resize(inner.size());
    window->move(inner.topLeft() - QPoint(frame.left(), frame.top()));
}

QMainWindow* SpindrelApp::window(const QString& identifier) const
{
    if (identifier == kMonitorWindow)
        return monitorWindow_;
    if (identifier == kCaptureWindow)
        return captureWindow_;
    if (identifier == kCDImportWindow)
        return cdWindow_;
    return nullptr;
}

MonitorView* SpindrelApp::monitorView() const
{
    return monitorView_.data();
}

QMenuBar* SpindrelApp::menuBar() const
{
    return monitorWindow_ ? monitorWindow_->menuBar() : nullptr;
}

QMainWindow* SpindrelApp::openWindow(const QString& identifier)
{
    QMainWindow* window = this->window(identifier);
    if (!window)
        window = makeWindow(identifier);
    if (!window)
        return nullptr;
    if (window->isMinimized())
        window->showNormal();
    window->show();
    window->raise();
    // A window behind its sheet takes no keys: the sheet comes forward over it and gets the keyboard,
    // as desktops present a window with a modal dialog.
    QWidget* sheet = sheetInFront(window);
    if (sheet)
        sheet->raise();
    (sheet ? sheet : window)->activateWindow();
    return window;
}

QMainWindow* SpindrelApp::makeWindow(const QString& identifier)
{
    auto* window = new QMainWindow;
    window->setObjectName(identifier);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    // Every window carries the same menu bar; the commands' shortcuts reach every window.
    buildMenuBar(window->menuBar());
    window->addActions({newCapture_, openProject_, importCD_, quit_});
    // The formula sizes the content; the menu bar comes on top of it.
    const QSizeF formula = defaultWindowSize();
    const QSize opening(qRound(formula.width()), qRound(formula.height()) + window->menuBar()->sizeHint().height());

    if (identifier == kMonitorWindow) {
        window->setWindowTitle(AppDelegate::kMonitorTitle);
        // Building the monitor's content builds the capture model, which its capture key follows.
        CaptureViewModel& capture = this->capture();
        QPointer<SpindrelApp> self(this);
        auto* view = new MonitorView(*monitor_, *services_.desktop, [self](const QString& id) {
            if (self)
                self->openWindow(id);
        });
        view->setCaptureRecording(capture.isRecording());
        connect(&capture, &CaptureViewModel::isRecordingChanged, view, &MonitorView::setCaptureRecording);
        window->setCentralWidget(view);
        monitorView_ = view;

        // Sized to the faceplate and kept there: no stretching, no maximising; on a screen lower
        // than the faceplate, the screen's height and a scrolling faceplate.
        window->layout()->setSizeConstraint(QLayout::SetFixedSize);
        monitorWindow_ = window;
        fitMonitorToScreen();
        window->installEventFilter(this);
    } else if (identifier == kCaptureWindow) {
        window->setWindowTitle(AppDelegate::kCaptureTitle);
        window->setCentralWidget(new CaptureWorkspaceView(capture(), *monitor_, systemClipboard()));
        placeOnScreen(window, opening);
        watchFraming(window);
        captureWindow_ = window;
    } else if (identifier == kCDImportWindow) {
        window->setWindowTitle(kCDImportTitle);
        window->setCentralWidget(new CDImportWindowView(*cdImport_));
        placeOnScreen(window, opening);
        watchFraming(window);
        cdWindow_ = window;
    } else {
        delete window;
        return nullptr;
    }
    delegate_->watchWindow(window);
    return window;
}

void SpindrelApp::buildMenuBar(QMenuBar* bar) const
{
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    // A command that waits says why on hover.
    file->setToolTipsVisible(true);
    file->addAction(newCapture_);
    file->addAction(openProject_);
    file->addSeparator();
    file->addAction(importCD_);
    file->addSeparator();
    file->addAction(quit_);
    QMenu* windows = bar->addMenu(QStringLiteral("&Window"));
    windows->addAction(showMonitor_);
    windows->addAction(showCapture_);
    windows->addAction(showCDImport_);
}

void SpindrelApp::newCapture()
{
    // A sheet in front of the capture window comes forward instead, keeping what it holds: a new
    // draft would replace the New Capture sheet's and clear its message, and no project begins
    // under the other sheets.
    if (sheetInFront(openWindow(kCaptureWindow)))
        return;
    capture().beginNewProject();
}

void SpindrelApp::openProject()
{
    // As New Capture: no project opens under a sheet.
    if (sheetInFront(openWindow(kCaptureWindow)))
        return;
    capture().openProject();
}

void SpindrelApp::installTerminationHandler()
{
    QPointer<SpindrelApp> self(this);
    delegate_->onTerminate = [self] {
        if (self)
            self->terminateModels();
    };
}

void SpindrelApp::terminateModels()
{
    if (capture_)
        capture_->shutdown();
    if (monitor_)
        monitor_->shutdown();
}

} // namespace quorvel
