/*
 * Builds the top strip of the capture window and keeps it in step with the capture model. Clicks
 * go straight from the toolbar buttons to the model's slots, and the model's change signals come
 * back as two refreshes, one for the lit step and one for the toolbar. Neither refresh keeps a
 * copy of model state: each reads the model afresh, so the order in which signals arrive does not
 * matter. The stage is worked out by a free function, and the steps merely paint what they are
 * told.
 */
#include "capture/ui/capture_workspace_header.h"

#include "capture/workflow/capture_view_model.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvel {

// The checks run from the outside in, and the first match wins. Export is asked before the master,
// so a selected side that has a master but cannot be exported yet falls through to track
// boundaries, while no selected side at all counts as recording.
CaptureWorkflowStage currentWorkflowStage(const CaptureViewModel& capture)
{
    if (!capture.document())
        return CaptureWorkflowStage::albumDetails;
    // An export keeps its step lit while it runs, though the busy model refuses another.
    if (capture.exporter().canExportSelectedSide() || capture.exporter().isExporting())
        return CaptureWorkflowStage::exportFlac;
    const std::optional<CaptureSide> side = capture.selectedSide();
    if (!side || !side->master)
        return CaptureWorkflowStage::recordSide;
    return CaptureWorkflowStage::trackBoundaries;
}

// ---- one step ----

CaptureWorkflowStep::CaptureWorkflowStep(int number, QString title, QWidget* parent)
    : QWidget(parent), number_(number), title_(std::move(title))
{
    setAccessibleName(QString::number(number_) + QLatin1Char(' ') + title_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QFont CaptureWorkflowStep::titleFont() const
{
    return faceplateFont(13, current_ ? QFont::DemiBold : QFont::Normal);
}

void CaptureWorkflowStep::setCurrent(bool current)
{
    if (current_ == current)
        return;
    // A repaint is enough here, with no new layout, because the size hint does not depend on this
    // flag.
    current_ = current;
    update();
}

QSize CaptureWorkflowStep::sizeHint() const
{
    // Sized for the semibold title, so lighting a step never moves the others.
    const QFontMetrics metrics(faceplateFont(13, QFont::DemiBold));
    // With a title 90 pixels wide the hint is 22 + 8 + 90 = 120 wide, and at least 22 high so the
    // disc is never cut.
    return {discSide + spacing + metrics.horizontalAdvance(title_), std::max(discSide, metrics.height())};
}

void CaptureWorkflowStep::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor& colour = current_ ? FaceplatePalette::amber() : FaceplatePalette::labelGrey();
    // Centres the disc vertically: in a step 30 high it starts at (30 - 22) / 2 = 4. The division
    // is in floating point so odd differences keep their half pixel.
    const QRectF disc(0, (height() - discSide) / 2.0, discSide, discSide);
    painter.setPen(Qt::NoPen);
    painter.setBrush(current_ ? FaceplatePalette::withOpacity(FaceplatePalette::amber(), 0.18)
                              : FaceplatePalette::graphite());
    painter.drawEllipse(disc);
    painter.setPen(colour);
    painter.setFont(faceplateFont(13, QFont::Bold, FaceplateFontDesign::monospaced));
    painter.drawText(disc, Qt::AlignCenter, QString::number(number_));
    painter.setFont(titleFont());
    painter.drawText(QRectF(discSide + spacing, 0, width() - discSide - spacing, height()),
        Qt::AlignLeft | Qt::AlignVCenter, title_);
}

// ---- header ----

namespace {

QPushButton* toolbarButton(const QString& text, FaceplateSymbol symbol, QWidget* parent)
{
    QIcon icon = faceplateSymbolIcon(symbol, FaceplatePalette::cream(), 14);
    const QIcon dimmed = faceplateSymbolIcon(symbol, FaceplatePalette::dimGrey(), 14);
    // Without its own disabled pixmaps the icon would get a greyed version made by the style. Both
    // scales are added so the dimmed symbol stays sharp on high-density screens.
    for (qreal scale : {1.0, 2.0})
        icon.addPixmap(dimmed.pixmap(QSize(14, 14), scale), QIcon::Disabled);
    auto* button = new QPushButton(icon, text, parent);
    button->setFont(faceplateFont(13, QFont::Normal));
    // Reachable with Tab, but a click leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

} // namespace

CaptureWorkspaceHeader::CaptureWorkspaceHeader(CaptureViewModel& capture, QWidget* parent)
    : QWidget(parent), capture_(capture)
{
    auto* stack = flatLayout<QVBoxLayout>(this, 10);

    auto* titleRow = new QHBoxLayout;
    title_ = faceplateLabel(QStringLiteral("Album Capture"),
        faceplateFont(26, QFont::DemiBold, FaceplateFontDesign::rounded), FaceplatePalette::cream(), this);
    titleRow->addWidget(title_, 0, Qt::AlignBottom);
    titleRow->addStretch(1);
    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(8);
    newCapture_ = toolbarButton(QStringLiteral("New Capture"), FaceplateSymbol::plus, this);
    openProject_ = toolbarButton(QStringLiteral("Open Project"), FaceplateSymbol::folder, this);
    storage_ = toolbarButton(QStringLiteral("Project storage…"), FaceplateSymbol::externalDrive, this);
    for (QPushButton* button : {newCapture_, openProject_, storage_})
        toolbar->addWidget(button, 0, Qt::AlignVCenter);
    titleRow->addLayout(toolbar);
    stack->addLayout(titleRow);

    auto* stepsRow = new QHBoxLayout;
    stepsRow->setSpacing(12);
    // The order must match CaptureWorkflowStage, whose values run from 1 to 4; step() and
    // refreshSteps() both turn a stage into an index by that offset of one.
    const char* titles[] = {"Album details", "Record a side", "Track boundaries", "Export FLAC"};
    for (int i = 0; i < 4; ++i) {
        steps_[i] = new CaptureWorkflowStep(i + 1, QString::fromUtf8(titles[i]), this);
        stepsRow->addWidget(steps_[i], 1, Qt::AlignVCenter);
    }
    stack->addLayout(stepsRow);

    connect(newCapture_, &QPushButton::clicked, &capture_, &CaptureViewModel::beginNewProject);
    connect(openProject_, &QPushButton::clicked, &capture_, &CaptureViewModel::openProject);
    connect(storage_, &QPushButton::clicked, &capture_, &CaptureViewModel::chooseLibrary);

    // Both signals must have the same member pointer type to share this list.
    for (auto signal : {&CaptureViewModel::documentChanged, &CaptureViewModel::selectedSideIDChanged})
        connect(&capture_, signal, this, &CaptureWorkspaceHeader::refreshSteps);
    connect(&capture_, &CaptureViewModel::isBusyChanged, this, [this] {
        refreshSteps();
        refreshToolbar();
    });
    connect(&capture_, &CaptureViewModel::canBeginProjectChanged, this, &CaptureWorkspaceHeader::refreshToolbar);
    connect(&capture_, &CaptureViewModel::beginProjectBlockerChanged, this, &CaptureWorkspaceHeader::refreshToolbar);
    connect(&capture_, &CaptureViewModel::libraryPathChanged, this, &CaptureWorkspaceHeader::refreshToolbar);
    // Signals report only later changes, so the starting state has to be read here.
    refreshSteps();
    refreshToolbar();
}

void CaptureWorkspaceHeader::refreshSteps()
{
    const CaptureWorkflowStage current = currentWorkflowStage(capture_);
    // Stage 3, for example, lights index 2 and turns the other three off, so exactly one step is
    // lit after each pass.
    for (int i = 0; i < 4; ++i)
        steps_[i]->setCurrent(int(current) == i + 1);
}

void CaptureWorkspaceHeader::refreshToolbar()
{
    // The model decides; the whole toolbar waits with the two commands.
    const bool enabled = capture_.canBeginProject();
    // With no blocker this is an empty string, which removes the tooltip.
    const QString why = capture_.beginProjectBlocker().value_or(QString());
    for (QPushButton* button : {newCapture_, openProject_, storage_})
        button->setEnabled(enabled);
    newCapture_->setToolTip(why);
    openProject_->setToolTip(why);
    // This button's tooltip carries the folder in use, even while it is disabled, rather than the
    // reason for the block.
    storage_->setToolTip(capture_.libraryPath());
}

} // namespace quorvel
