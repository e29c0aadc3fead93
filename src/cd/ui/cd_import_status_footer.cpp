#include "cd/ui/cd_import_status_footer.h"

#include "cd/ui/cd_import_style.h"
#include "cd/workflow/cd_import_model.h"
#include "cd/ui/cd_import_view_parts.h"
#include "cd/ui/cd_import_window_rules.h"
#include "platform/desktop_services.h"
#include "ui/faceplate/faceplate_keyboard_focus.h"
#include "ui/faceplate/faceplate_painting.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_parts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quorvel {
namespace {

void setBarValue(QProgressBar* bar, double fraction)
{
    const int value = static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * bar->maximum()));
    if (bar->value() != value)
        bar->setValue(value);
}

// The status lamp: a 7-point circle with a glow of its own colour.
class StatusLamp final : public QWidget {
public:
    explicit StatusLamp(const QColor* colour) : colour_(colour) { setFixedSize(15, 15); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath dot;
        dot.addEllipse(QRectF(4, 4, 7, 7));
        paintSoftShadow(painter, dot, FaceplatePalette::withOpacity(*colour_, 0.5), 4);
        painter.fillPath(dot, *colour_);
    }

private:
    const QColor* colour_;
};

QProgressBar* amberBar()
{
    auto* bar = new QProgressBar;
    bar->setRange(0, 1000);
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                      "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                           .arg(FaceplatePalette::edge().name(), FaceplatePalette::amber().name()));
    return bar;
}

} // namespace

CDImportStatusRow::CDImportStatusRow(CDImportModel& model, std::function<QDateTime()> now, QWidget* parent)
    : QWidget(parent), model_(&model), now_(now ? std::move(now) : [] { return QDateTime::currentDateTimeUtc(); })
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    lampView_ = new StatusLamp(&lamp_);
    row->addWidget(lampView_, 0, Qt::AlignTop);

    auto* area = new QWidget;
    auto* column = flatLayout<QVBoxLayout>(area, 6);
    status_ = faceplateLabel({}, faceplateFont(13, QFont::Normal), FaceplatePalette::cream());
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_->setAccessibleName(QStringLiteral("cd-import-status"));
    status_->setObjectName(QStringLiteral("cd-import-status"));
    // Its ring goes round the summary's scroll area, drawn by this row.
    status_->installEventFilter(this);
    scroll_ = new QScrollArea;
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The row's own background shows through; the scroll bar keeps the window's style.
    scroll_->viewport()->setAutoFillBackground(false);
    // The text inside takes the focus when it gives a location; the area is no Tab stop of its own.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->hide();
    // A location added at the end stays in sight however the text wraps.
    connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (scrollsToEnd_)
            scroll_->verticalScrollBar()->setValue(maximum);
    });
    column->addWidget(status_);
    column->addWidget(scroll_);
    bar_ = amberBar();
    column->addWidget(bar_);
    clock_ = faceplateLabel({}, faceplateFont(11, QFont::Normal, FaceplateFontDesign::monospaced),
                            FaceplatePalette::labelGrey());
    column->addWidget(clock_);
    row->addWidget(area, 1);

    percent_ = faceplateLabel({}, faceplateFont(12, QFont::Normal, FaceplateFontDesign::monospaced),
                              FaceplatePalette::cream());
    spinner_ = amberBar();
    spinner_->setRange(0, 0); // indeterminate
    spinner_->setFixedWidth(40);
    row->addWidget(percent_);
    row->addWidget(spinner_);

    clockTimer_ = new QTimer(this);
    clockTimer_->setInterval(1000);
    connect(clockTimer_, &QTimer::timeout, this, &CDImportStatusRow::tick);
    refreshOnImportReadiness(model, this, &CDImportStatusRow::refresh);
    refreshOn(model, this, &CDImportStatusRow::refresh, &CDImportModel::statusChanged, &CDImportModel::errorChanged,
        &CDImportModel::resultChanged, &CDImportModel::progressChanged, &CDImportModel::isCalibratingChanged,
        &CDImportModel::calibrationFractionChanged, &CDImportModel::calibrationStartedAtChanged,
        &CDImportModel::isCancellingChanged, &CDImportModel::isEjectingChanged);
    refresh();
}

void CDImportStatusRow::refresh()
{
    const QColor tint = cdStatusTint(*model_);
    if (tint != lamp_) {
        lamp_ = tint;
        lampView_->update();
    }

    // A summary naming skipped tracks can run long: it scrolls within a bounded height. So does one
    // that gives the export's location to copy (no file manager could show it), within three lines
    // of its text, scrolled to that last line; its text is then a Tab stop the keyboard selects and
    // copies.
    const std::optional<CDExtractionResult>& result = model_->result();
    const int failed = result ? static_cast<int>(result->report.failedTracks.size()) : 0;
    const bool givesLocation = result && model_->status().contains(revealFailedText(result->directory));
    const bool scrolls = failed > 0 || givesLocation;
    if (scrolls && scroll_->widget() != status_) {
        scroll_->setWidget(status_);
        // setWidget fills the text's background; the row's shows through instead.
        status_->setAutoFillBackground(false);
        scroll_->show();
    } else if (!scrolls && scroll_->widget() == status_) {
        QWidget* text = scroll_->takeWidget();
        static_cast<QVBoxLayout*>(scroll_->parentWidget()->layout())->insertWidget(0, text);
        text->show();
        scroll_->hide();
    }
    if (scrolls) {
        // Whole lines, scrolled a line at a time: no line shows cut in half at either edge.
        const int pitch = summaryLinePitch();
        const int lines = failed > 0 ? std::max(1, cdFailedSummaryHeight(failed) / pitch) : 3;
        scroll_->setFixedHeight(lines * pitch);
        scroll_->verticalScrollBar()->setSingleStep(pitch);
    }
    scrollsToEnd_ = givesLocation;
    setTextIfChanged(status_, model_->status());
    const Qt::TextInteractionFlags selectable =
        givesLocation ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard : Qt::TextSelectableByMouse;
    if (status_->textInteractionFlags() != selectable) {
        status_->setTextInteractionFlags(selectable);
        status_->setFocusPolicy(givesLocation ? Qt::StrongFocus : Qt::NoFocus);
        // The label moves its caret with the keys but never scrolls to it: its text control asks
        // to be scrolled there, and nobody listens. The row does. (The control is made anew
        // whenever the keyboard may select again.)
        if (givesLocation)
            for (QObject* child : status_->children())
                if (child->inherits("QWidgetTextControl"))
                    connect(child, SIGNAL(visibilityRequest(QRectF)), this, SLOT(followCaret(QRectF)),
                        Qt::UniqueConnection);
    }

    const std::optional<CDExtractionProgress>& progress = model_->progress();
    const bool calibrating = !progress && model_->isCalibrating();
    bar_->setVisible(progress || calibrating);
    if (progress)
        setBarValue(bar_, cdExtractionFraction(*progress));
    else if (calibrating)
        setBarValue(bar_, model_->calibrationFraction());
    const bool showsClock = calibrating && model_->calibrationStartedAt();
    clock_->setVisible(showsClock);
    if (showsClock != clockTimer_->isActive()) {
        if (showsClock)
            clockTimer_->start();
        else
            clockTimer_->stop();
    }
    if (showsClock)
        tick();

    const bool busy = model_->busy();
    percent_->setVisible(busy && progress);
    spinner_->setVisible(busy && !progress);
    if (busy && progress)
        setTextIfChanged(percent_, QStringLiteral("%1%").arg(cdExtractionPercent(*progress)));
}

int CDImportStatusRow::summaryLinePitch() const
{
    // The text lays its lines out on whole points, which the font's line spacing can fall short of
    // by a rounding: the pitch is measured as the label lays it out.
    QLabel probe;
    probe.setFont(status_->font());
    probe.setWordWrap(true);
    probe.setTextInteractionFlags(status_->textInteractionFlags());
    probe.setText(QStringLiteral("X"));
    const int one = probe.heightForWidth(1000);
    probe.setText(QStringLiteral("X\nX"));
    return std::max(1, probe.heightForWidth(1000) - one);
}

void CDImportStatusRow::followCaret(const QRectF& caret)
{
    if (scroll_->widget() != status_)
        return;
    const int pitch = summaryLinePitch();
    const int top = status_->contentsRect().top() + static_cast<int>(caret.center().y()) / pitch * pitch;
    QScrollBar* bar = scroll_->verticalScrollBar();
    const int shown = scroll_->viewport()->height();
    if (top < bar->value())
        bar->setValue(top);
    else if (top + pitch > bar->value() + shown)
        bar->setValue(top + pitch - shown);
}

bool CDImportStatusRow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == status_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void CDImportStatusRow::tick()
{
    const std::optional<QDateTime>& started = model_->calibrationStartedAt();
    if (!started || clock_->isHidden())
        return;
    const double seconds = static_cast<double>(started->msecsTo(now_())) / 1000.0;
    setTextIfChanged(clock_, QStringLiteral("Drive setup · %1 elapsed").arg(cdDurationText(seconds)));
}

void CDImportStatusRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = faceplateRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6);
    painter.fillPath(shape, FaceplatePalette::nearBlack());
    painter.strokePath(shape, QPen(FaceplatePalette::withOpacity(FaceplatePalette::edge(), 0.5), 1));
    // The summary the keyboard reached shows the faceplate's ring round what shows of it, its
    // scroll bar included, just outside (clear of the text's first letters at the sides): the text
    // itself scrolls under its edges.
    if (status_->hasFocus() && scroll_->isVisible() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        const QRect shown(scroll_->mapTo(this, QPoint()), scroll_->size());
        paintFocusRing(painter, QRectF(shown).adjusted(-5, -3, 5, 3), 4.0);
    }
}

CDImportActionBar::CDImportActionBar(CDImportModel& model, QWidget* parent) : QWidget(parent), model_(&model)
{
    auto* row = flatLayout<QHBoxLayout>(this, 10);
    copy_ = new CDImportButton(QStringLiteral("Copy Report"));
    reveal_ = new CDImportButton(QStringLiteral("Show Export"));
    reveal_->setIcon(QIcon::fromTheme(QStringLiteral("folder"),
                                      faceplateSymbolIcon(FaceplateSymbol::folder, FaceplatePalette::cream())));
    note_ = faceplateLabel({}, faceplateFont(11, QFont::Normal), FaceplatePalette::labelGrey());
    cancel_ = new CDImportButton(QStringLiteral("Cancel"));
    import_ = new CDImportButton(QStringLiteral("Import 0 Tracks…"), true);
    row->addWidget(copy_);
    row->addWidget(reveal_);
    row->addStretch(1);
    row->addWidget(note_);
    row->addWidget(cancel_);
    row->addWidget(import_);

    connect(copy_, &QPushButton::clicked, &model, &CDImportModel::copyDiagnostics);
    connect(reveal_, &QPushButton::clicked, &model, &CDImportModel::revealResult);
    connect(cancel_, &QPushButton::clicked, &model, &CDImportModel::cancelOperation);
    connect(import_, &QPushButton::clicked, &model, &CDImportModel::chooseDestinationAndExtract);
    refreshOnImportReadiness(model, this, &CDImportActionBar::refresh);
    refreshOn(model, this, &CDImportActionBar::refresh, &CDImportModel::statusChanged, &CDImportModel::errorChanged,
        &CDImportModel::resultChanged, &CDImportModel::progressChanged, &CDImportModel::isCalibratingChanged,
        &CDImportModel::calibrationFractionChanged, &CDImportModel::calibrationStartedAtChanged,
        &CDImportModel::isCancellingChanged, &CDImportModel::isEjectingChanged);
    refresh();
}

void CDImportActionBar::refresh()
{
    const bool busy = model_->busy();
    // The keyboard's place: on the key that started the work or stops it, or kept by the bar while
    // neither works. The key about to hide or stop working would let Qt pass the focus on to the
    // top of the window; the bar keeps it for what the work shows next. Focus that is elsewhere
    // stays where the user put it, the window's own even while a chooser it opened is in front.
    QWidget* place = window()->focusWidget();
    const bool cancels = busy && !model_->isCancelling() && !model_->isEjecting();
    const bool keepsPlace = place == this || (place == import_ && busy) || (place == cancel_ && !cancels);
    if (keepsPlace)
        setFocus(Qt::OtherFocusReason);

    copy_->setEnabled(!busy);
    reveal_->setEnabled(!busy && model_->result());
    cancel_->setVisible(busy);
    cancel_->setEnabled(!model_->isCancelling() && !model_->isEjecting());
    import_->setVisible(!busy);
    import_->setEnabled(model_->canExtract());
    // Running, the focus goes to Cancel; ended, to what the import made, else to starting one
    // again, else to the report.
    if (keepsPlace) {
        CDImportButton* next = busy ? cancel_
            : reveal_->isEnabled()  ? reveal_
            : import_->isEnabled()  ? import_
                                    : copy_;
        if (next->isVisible() && next->isEnabled())
            focusVisibly(*next);
    }
    const std::size_t count = model_->selectedTracks().size();
    const QString title = count == 1 ? QStringLiteral("Import 1 Track…") : QStringLiteral("Import %1 Tracks…").arg(count);
    if (import_->text() != title) {
        import_->setText(title);
        import_->updateGeometry();
    }
    const QString note = busy                       ? kContinuesNote
        : model_->allowUnverified() ? QStringLiteral("Unverified fallback enabled")
                                    : QStringLiteral("AccurateRip verification required");
    setTextIfChanged(note_, note);
}

} // namespace quorvel
