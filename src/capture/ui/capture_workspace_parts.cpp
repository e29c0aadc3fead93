/*
 * Supplies the shared pieces of the capture window: its backdrop, sheet buttons, a one-line label
 * that shortens its text to fit, a closable message banner, and the page shown before an album is
 * started. The label holds the full text and elides it again at each paint, so resizing needs no
 * extra work. The banner shows or hides purely by whether it is given a message. The empty page
 * reads the capture model once when built and again on each of three change signals, and its
 * button calls the model directly.
 */
#include "capture/ui/capture_workspace_parts.h"

#include "capture/ui/capture_panel.h"
#include "capture/workflow/capture_view_model.h"
#include "platform/clipboard.h"
#include "ui/faceplate/faceplate_background.h"
#include "ui/faceplate/faceplate_palette.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvel {

FaceplateBackground* fillCaptureBackdrop(QWidget* window)
{
    window->setPalette(FaceplatePalette::darkPalette());
    auto* backdrop = FaceplateBackground::fill(window);
    // Font and text colour are set on the backdrop so that child widgets without their own inherit
    // them.
    backdrop->setFont(faceplateFont(14, QFont::Normal));
    QPalette cream = backdrop->palette();
    cream.setColor(QPalette::WindowText, FaceplatePalette::cream());
    backdrop->setPalette(cream);
    return backdrop;
}

QPushButton* captureSheetButton(const QString& title)
{
    // The button is created without a parent, so the caller must place it in a layout or parent
    // it. Push buttons inside a QDialog are auto-default unless told otherwise, hence the explicit
    // setting.
    auto* button = new QPushButton(title);
    // Return in a field must not press anything.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// ---- elided line ----

ElidedLabel::ElidedLabel(
    const QFont& font, const QColor& colour, Qt::TextElideMode mode, Qt::Alignment alignment, QWidget* parent)
    : QWidget(parent), colour_(colour), mode_(mode), alignment_(alignment)
{
    setFont(font);
    // The ignored width policy keeps a long text from widening the window: the label takes
    // whatever width the layout has and elides to it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text)
{
    if (text_ == text)
        return;
    text_ = text;
    // Screen readers and the tooltip get the whole text, since the painted line may be cut.
    setAccessibleName(text_);
    setToolTip(text_);
    // The size hint depends on the text, so the layout has to be told.
    updateGeometry();
    update();
}

// May be called again: the earlier action is dropped first, and null switches copying off. The
// clipboard is kept as a bare pointer inside the action's handler, so it must stay alive for as
// long as that action can fire.
void ElidedLabel::setCopyable(Clipboard* clipboard)
{
    delete copy_;
    copy_ = nullptr;
    if (!clipboard) {
        setFocusPolicy(Qt::NoFocus);
        return;
    }
    copy_ = new QAction(QStringLiteral("Copy"), this);
    copy_->setShortcut(QKeySequence::Copy);
    copy_->setShortcutContext(Qt::WidgetShortcut);
    // Reads the text when triggered, so it copies the current, full text and not the elided one.
    connect(copy_, &QAction::triggered, this, [this, clipboard] { clipboard->setText(text_); });
    addAction(copy_);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    // The shortcut works only while this label itself has focus, so a click must be able to give
    // it focus.
    setFocusPolicy(Qt::ClickFocus);
}

QString ElidedLabel::displayedText() const
{
    return fontMetrics().elidedText(text_, mode_, width());
}

QSize ElidedLabel::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Zero width lets a layout shrink the line as far as it needs; the height still holds one line
    // of text.
    return {0, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(colour_);
    painter.drawText(rect(), int(alignment_ | Qt::AlignVCenter), displayedText());
}

// ---- banner ----

namespace {

QLabel* secondaryText(const QString& text, QWidget* parent)
{
    QLabel* label = faceplateLabel(text, faceplateFont(14, QFont::Normal), FaceplatePalette::labelGrey(), parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

CaptureBanner::CaptureBanner(const QColor& colour, QWidget* parent)
    : FaceplatePanel(plainPanelLook(4.0, FaceplatePalette::nearBlack(), FaceplatePalette::nearBlack()), parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    message_ = faceplateLabel(QString(), faceplateFont(14, QFont::Normal), colour, this);
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    row->addWidget(message_, 1, Qt::AlignTop);
    close_ = new QToolButton(this);
    close_->setAutoRaise(true);
    close_->setIcon(faceplateSymbolIcon(FaceplateSymbol::xmark, colour, 14));
    close_->setAccessibleName(QStringLiteral("Close"));
    close_->setFocusPolicy(Qt::TabFocus);
    row->addWidget(close_, 0, Qt::AlignTop);
    // A click only emits the signal. The banner stays visible until its owner calls setMessage()
    // with no value.
    connect(close_, &QToolButton::clicked, this, &CaptureBanner::closeRequested);
    // Hidden explicitly, so showing the parent does not bring up an empty banner.
    hide();
}

// Presence decides, not content: an empty string still shows the banner, while no value clears the
// text and hides it.
void CaptureBanner::setMessage(const std::optional<QString>& message)
{
    message_->setText(message.value_or(QString()));
    setVisible(message.has_value());
}

// ---- empty state ----

CaptureEmptyState::CaptureEmptyState(CaptureViewModel& capture, QWidget* parent) : QWidget(parent), capture_(capture)
{
    auto* stack = flatLayout<QVBoxLayout>(this, 12);

    auto* invitation = new QWidget;
    auto* row = new QHBoxLayout(invitation);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(20);
    row->addWidget(new SymbolView(FaceplateSymbol::opticalDisc, 44, FaceplatePalette::amber(), 44), 0,
        Qt::AlignVCenter);
    // This layout has no widget yet; its labels get their parent when it is added to the row
    // below.
    auto* words = new QVBoxLayout;
    words->setSpacing(8);
    words->addWidget(faceplateLabel(QStringLiteral("Identify your release before recording."),
        faceplateFont(21, QFont::Medium, FaceplateFontDesign::rounded), FaceplatePalette::cream()));
    words->addWidget(secondaryText(QStringLiteral("Choose New Capture to enter a Discogs Release ID or your own album "
                                                  "details. Check the records, sides, and track list against your "
                                                  "copy."),
        invitation));
    row->addLayout(words, 1);
    invitation->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    start_ = new CapturePanel(QStringLiteral("Start with your album"), QStringLiteral("Step 1 of 4"), true, invitation);
    stack->addWidget(start_);

    auto* workspace = new QWidget;
    workspace->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* centred = flatLayout<QVBoxLayout>(workspace, 16);
    // This stretch and its twin after the button share the spare height equally, which keeps the
    // group centred vertically.
    centred->addStretch(1);
    centred->addWidget(new SymbolView(FaceplateSymbol::waveform, 54, FaceplatePalette::dimGrey(), 54), 0,
        Qt::AlignHCenter);
    auto* heading = faceplateLabel(QStringLiteral("A workspace for every side of your record."),
        faceplateFont(20, QFont::Medium, FaceplateFontDesign::rounded), FaceplatePalette::cream());
    centred->addWidget(heading, 0, Qt::AlignHCenter);
    QLabel* explanation = secondaryText(
        QStringLiteral("Switch between side tabs to record audio, place track boundaries, and export tagged FLAC "
                       "files."),
        workspace);
    // The full width, its lines centred: a wrapping label centred at its own width cuts lines off.
    explanation->setAlignment(Qt::AlignHCenter);
    centred->addWidget(explanation);
    newCapture_ = new QPushButton(faceplateSymbolIcon(FaceplateSymbol::plus, FaceplatePalette::nearBlack(), 14),
        QStringLiteral("New Capture"), workspace);
    newCapture_->setFont(faceplateFont(14, QFont::Medium));
    newCapture_->setFocusPolicy(Qt::TabFocus);
    // The prominent style: an amber face with dark text.
    QPalette prominent = newCapture_->palette();
    prominent.setColor(QPalette::Button, FaceplatePalette::amber());
    prominent.setColor(QPalette::ButtonText, FaceplatePalette::nearBlack());
    // The disabled colours must come after the calls without a group, because those set the role
    // for every group and would overwrite them.
    prominent.setColor(
        QPalette::Disabled, QPalette::Button, FaceplatePalette::withOpacity(FaceplatePalette::amber(), 0.35));
    prominent.setColor(QPalette::Disabled, QPalette::ButtonText, FaceplatePalette::graphite());
    newCapture_->setPalette(prominent);
    centred->addWidget(newCapture_, 0, Qt::AlignHCenter);
    centred->addStretch(1);
    workspace_ = new CapturePanel(
        QStringLiteral("Your side workspace"), QStringLiteral("Record · review · export"), true, workspace);
    // The stretch factor gives this panel the height left over by the invitation and the storage
    // line.
    stack->addWidget(workspace_, 1);

    storage_ = new MiddleElidedLabel(faceplateFont(12, QFont::Normal, FaceplateFontDesign::monospaced),
        FaceplatePalette::labelGrey(), this);
    stack->addWidget(storage_);

    connect(newCapture_, &QPushButton::clicked, &capture_, &CaptureViewModel::beginNewProject);
    connect(&capture_, &CaptureViewModel::canBeginProjectChanged, this, &CaptureEmptyState::refresh);
    connect(&capture_, &CaptureViewModel::beginProjectBlockerChanged, this, &CaptureEmptyState::refresh);
    connect(&capture_, &CaptureViewModel::libraryPathChanged, this, &CaptureEmptyState::refresh);
    // Fills in the button state and the storage path before any signal has arrived.
    refresh();
}

void CaptureEmptyState::refresh()
{
    newCapture_->setEnabled(capture_.canBeginProject());
    newCapture_->setToolTip(capture_.beginProjectBlocker().value_or(QString()));
    storage_->setText(capture_.libraryPath());
}

} // namespace quorvel
