/*
 * Draws the cards shown while an export or the processing of a recorded side runs. A shared base
 * card lays out the spinner, heading, elapsed time and note, and leaves a middle column that the
 * export and recording views fill in their constructors. Each view's setActivity takes a full
 * snapshot, passes the heading and start time to the base and overwrites its own labels and bars,
 * so calls carry no history beyond the reused widgets. The elapsed time runs on its own timer
 * between snapshots, and both that timer and the spinner's run only while their widget is shown.
 */
#include "capture/ui/capture_progress_card.h"

#include "capture/ui/capture_panel.h"
#include "capture/ui/capture_progress_texts.h"
#include "ui/faceplate/faceplate_palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// The radius and offset feed both the painted shadow and the margins reserved for it; they must
// stay shared, or the shadow is cut off or the card sits in too much empty space.
constexpr double kCardShadowRadius = 24.0;
const QPointF kCardShadowOffset(0.0, 8.0);

QMargins cardShadowMargins()
{
    const QMarginsF m = softShadowReach(kCardShadowRadius, kCardShadowOffset);
    // Rounded up, since a fraction of a pixel lost here would clip the shadow's edge.
    return {int(std::ceil(m.left())), int(std::ceil(m.top())), int(std::ceil(m.right())), int(std::ceil(m.bottom()))};
}

FaceplatePanel::Look progressCardLook()
{
    FaceplatePanel::Look look;
    look.radius = CaptureProgressCard::cornerRadius;
    look.fill = FaceplatePalette::graphite();
    look.stroke = FaceplatePalette::withOpacity(FaceplatePalette::amber(), 0.65);
    look.shadow = QColor::fromRgbF(0, 0, 0, 0.4f);
    look.shadowRadius = kCardShadowRadius;
    look.shadowOffset = kCardShadowOffset;
    return look;
}

QLabel* wrappingLabel(const QFont& font, const QColor& colour, QWidget* parent)
{
    QLabel* label = faceplateLabel(QString(), font, colour, parent);
    label->setWordWrap(true);
    return label;
}

// At most `lines` lines of the label's font.
void limitLines(QLabel* label, int lines)
{
    // The height is worked out once from the font the label has now, so call this after the font
    // is set. Shorter text still takes less room; wrapped text past the limit is cut off.
    label->setMaximumHeight(label->fontMetrics().lineSpacing() * lines);
}

} // namespace

QProgressBar* makeCaptureProgressBar(const QString& accessibleName, QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    bar->setTextVisible(false);
    // A thousand steps let the bar move by tenths of a percent.
    bar->setRange(0, 1000);
    bar->setFixedHeight(6);
    bar->setAccessibleName(accessibleName);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Highlight, FaceplatePalette::amber());
    palette.setColor(QPalette::Base, FaceplatePalette::nearBlack());
    palette.setColor(QPalette::Window, FaceplatePalette::nearBlack());
    bar->setPalette(palette);
    return bar;
}

void setCaptureProgress(QProgressBar* bar, double fraction)
{
    // A maximum of 0 is the busy state the recording view sets for steps without a fraction. The
    // range has to come back before the value is set, as a 0 to 0 range has no room for it.
    if (bar->maximum() == 0)
        bar->setRange(0, 1000);
    // A progress bar paints a new value at once, the labels beside it only at the next paint: on a
    // busy main thread the bar ran ahead of its own percentage. It waits for the same paint.
    bar->setUpdatesEnabled(false);
    // Out-of-range fractions are pinned to the ends: 0.4567 becomes 457, 1.2 becomes 1000.
    bar->setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * 1000.0)));
    // Turning updates back on schedules a repaint, so the new value needs no explicit update().
    bar->setUpdatesEnabled(true);
}

// ---- activity indicator ----

CaptureActivityIndicator::CaptureActivityIndicator(const QString& accessibleName, QWidget* parent)
    : QWidget(parent), timer_(new QTimer(this))
{
    setFixedSize(side, side);
    setAccessibleName(accessibleName);
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        // Twelve steps of 80 ms make one turn in 960 ms.
        phase_ = (phase_ + 1) % 12;
        update();
    });
}

// Changes the drawing as well as the widget: paintEvent scales spoke length and pen width from
// diameter_, with a pen of 3 at the default side.
void CaptureActivityIndicator::setDiameter(int diameter)
{
    diameter_ = diameter;
    setFixedSize(diameter, diameter);
}

void CaptureActivityIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    // Twelve spokes, the newest brightest, as the platform's spinner draws them.
    for (int i = 0; i < 12; ++i) {
        // Steps since this spoke was the newest. Adding 12 keeps the remainder from going
        // negative: at phase 2, spoke 2 has age 0 and full opacity, while spoke 3 has age 11 and
        // opacity 0.23.
        const int age = (phase_ - i + 12) % 12;
        painter.save();
        painter.rotate(i * 30.0);
        painter.setPen(QPen(FaceplatePalette::withOpacity(FaceplatePalette::amber(), 1.0 - age * 0.07),
            diameter_ * 3.0 / side, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -diameter_ * 0.22), QPointF(0, -diameter_ * 0.42));
        painter.restore();
    }
}

void CaptureActivityIndicator::showEvent(QShowEvent*)
{
    timer_->start();
}

void CaptureActivityIndicator::hideEvent(QHideEvent*)
{
    timer_->stop();
}

// ---- card ----

CaptureProgressCard::CaptureProgressCard(int maximumCardWidth, const QString& indicatorName, const QString& note,
    Clock clock, QWidget* parent)
    : FaceplatePanel(progressCardLook(), parent),
      clock_(clock ? std::move(clock) : Clock(&QDateTime::currentDateTime)),
      clockTimer_(new QTimer(this))
{
    // The widget is larger than the visible card, because the shadow is painted inside the
    // widget's own bounds. The maximum width therefore adds the shadow on both sides, and the
    // layout's margins below add it to the card's inner margin.
    const QMargins shadow = cardShadowMargins();
    // As wide as the window allows, up to the card's maximum.
    setMaximumWidth(maximumCardWidth + shadow.left() + shadow.right());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(indicatorName);
    setAutoFillBackground(false);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(shadow + QMargins(margin, margin, margin, margin));
    stack->setSpacing(20);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(16);
    heading->addWidget(new CaptureActivityIndicator(indicatorName, this), 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(6);
    title_ = faceplateLabel(QString(), faceplateFont(22, QFont::DemiBold, FaceplateFontDesign::rounded),
        FaceplatePalette::cream(), this);
    subtitle_ = wrappingLabel(faceplateFont(13, QFont::Normal), FaceplatePalette::amber(), this);
    titles->addWidget(title_);
    titles->addWidget(subtitle_);
    heading->addLayout(titles, 1);
    stack->addLayout(heading);

    // Left empty here for the derived views to fill; its place in the stack keeps their content
    // between the heading and the elapsed time.
    middle_ = new QVBoxLayout;
    middle_->setSpacing(10);
    stack->addLayout(middle_);

    elapsed_ = faceplateLabel(QString(), faceplateFont(13, QFont::Normal, FaceplateFontDesign::monospaced),
        FaceplatePalette::cream(), this);
    stack->addWidget(elapsed_);
    note_ = wrappingLabel(faceplateFont(12, QFont::Normal), FaceplatePalette::labelGrey(), this);
    note_->setText(note);
    stack->addWidget(note_);

    // Single shot, because each wait is computed afresh in schedule(); a fixed one-second interval
    // would drift away from the second boundaries.
    clockTimer_->setSingleShot(true);
    connect(clockTimer_, &QTimer::timeout, this, [this] {
        tick();
        schedule();
    });
}

void CaptureProgressCard::setHeading(const QString& title, const QString& subtitle, const QDateTime& startedAt)
{
    title_->setText(title);
    subtitle_->setText(subtitle);
    // Snapshots arrive repeatedly with the same start time, and restarting the clock for each
    // would keep pushing the next tick around for nothing. A hidden card only refreshes its text
    // here; showEvent starts the timer.
    if (startedAt != startedAt_) {
        startedAt_ = startedAt;
        tick();
        if (isVisible())
            schedule();
    }
}

void CaptureProgressCard::tick()
{
    elapsed_->setText(elapsedText(startedAt_, clock_()));
}

// The next redraw falls on the next whole second counted from the start.
void CaptureProgressCard::schedule()
{
    const qint64 since = startedAt_.msecsTo(clock_());
    // 2350 ms after the start the wait is 650 ms; exactly on a second it is 1000, never 0, so the
    // timer cannot spin. A start still in the future just polls once a second, since the remainder
    // of a negative number would be negative and stretch the wait.
    const qint64 wait = since < 0 ? 1000 : 1000 - since % 1000;
    clockTimer_->start(static_cast<int>(wait));
}

void CaptureProgressCard::showEvent(QShowEvent*)
{
    // The text may be stale after a spell hidden with the timer stopped, so it is refreshed before
    // the next tick is planned.
    tick();
    schedule();
}

void CaptureProgressCard::hideEvent(QHideEvent*)
{
    clockTimer_->stop();
}

// ---- export ----

CaptureExportTrackRow::CaptureExportTrackRow(QWidget* parent)
    : FaceplatePanel(plainPanelLook(6.0, FaceplatePalette::nearBlack(), FaceplatePalette::nearBlack()), parent)
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(7);
    heading_ = faceplateLabel(QString(), faceplateFont(12, QFont::Normal), FaceplatePalette::amber(), this);
    title_ = wrappingLabel(faceplateFont(14, QFont::Normal), FaceplatePalette::cream(), this);
    limitLines(title_, 2);
    stack->addWidget(heading_);
    stack->addWidget(title_);
    auto* progress = new QHBoxLayout;
    progress->setSpacing(12);
    bar_ = makeCaptureProgressBar(QString(), this);
    state_ = faceplateLabel(QString(), faceplateFont(12, QFont::Normal), FaceplatePalette::labelGrey(), this);
    // A fixed width keeps the bars of all rows equally long, whatever their state text says.
    state_->setFixedWidth(68);
    state_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    progress->addWidget(bar_, 1, Qt::AlignVCenter);
    progress->addWidget(state_, 0, Qt::AlignVCenter);
    stack->addLayout(progress);
}

// Overwrites everything the row shows, including the accessible name, because a reused row may
// have held another track in the previous snapshot.
void CaptureExportTrackRow::present(const CaptureExportTrackProgress& track, int totalTracks)
{
    heading_->setText(exportTrackHeading(track, totalTracks));
    title_->setText(track.trackTitle);
    bar_->setAccessibleName(QStringLiteral("Export progress for ") + track.trackTitle);
    setCaptureProgress(bar_, exportTrackFraction(track));
    state_->setText(exportTrackStateText(track));
}

CaptureExportProgressView::CaptureExportProgressView(Clock clock, QWidget* parent)
    : CaptureProgressCard(560, QStringLiteral("Exporting FLAC files"),
          QStringLiteral("Native resolution · tags and cover embedded"), std::move(clock), parent)
{
    stage_ = faceplateLabel(QString(), faceplateFont(14, QFont::Medium), FaceplatePalette::cream(), this);
    overall_ = makeCaptureProgressBar(QStringLiteral("Overall export progress"), this);
    auto* counterRow = new QHBoxLayout;
    counter_ = faceplateLabel(QString(), faceplateFont(12, QFont::Normal), FaceplatePalette::labelGrey(), this);
    percent_ = faceplateLabel(QString(), faceplateFont(12, QFont::Normal), FaceplatePalette::labelGrey(), this);
    counterRow->addWidget(counter_);
    counterRow->addStretch(1);
    counterRow->addWidget(percent_);
    middle()->addWidget(stage_);
    middle()->addWidget(overall_);
    middle()->addLayout(counterRow);

    // The rows sit in the card's own column, 20 below the overall block.
    limitLines(subtitleLabel(), 2);
    tracks_ = new QWidget(this);
    flatLayout<QVBoxLayout>(tracks_, 12);
    auto* stack = static_cast<QVBoxLayout*>(layout());
    // Inserted in front of the elapsed label, wherever that stands, as a separate item of the
    // card's stack. The cast relies on the base constructor having installed a QVBoxLayout.
    stack->insertWidget(stack->indexOf(elapsedLabel()), tracks_);
    tracks_->hide();
}

void CaptureExportProgressView::setActivity(const CaptureExportActivity& activity)
{
    setHeading(activity.title, activity.albumTitle, activity.startedAt);
    const CaptureExportProgress& progress = activity.progress;
    stage_->setText(exportStageText(progress.stage));
    const double overall = exportOverallFraction(progress);
    setCaptureProgress(overall_, overall);
    counter_->setText(exportCounterText(progress));
    percent_->setText(exportPercentText(overall));

    // Rows are reused in order; only their count changes the layout.
    auto* rows = static_cast<QVBoxLayout*>(tracks_->layout());
    // Rows match tracks by position, not identity. With rows for A, B and C and a snapshot of B
    // and C, the last row is deleted and the first two are refilled with B and C.
    while (rows_.size() < progress.activeTracks.size()) {
        rows_.push_back(new CaptureExportTrackRow(tracks_));
        rows->addWidget(rows_.back());
    }
    while (rows_.size() > progress.activeTracks.size()) {
        // Deleting the widget also takes it out of the layout; the pointer must then leave rows_
        // before anything uses it.
        delete rows_.back();
        rows_.pop_back();
    }
    for (std::size_t i = 0; i < rows_.size(); ++i)
        rows_[i]->present(progress.activeTracks[i], progress.totalTracks);
    // Hidden when empty, so that the card does not keep a gap for a container without rows.
    tracks_->setVisible(!rows_.empty());
}

std::vector<CaptureExportTrackRow*> CaptureExportProgressView::trackRows() const
{
    return rows_;
}

// ---- side master ----

CaptureRecordingProgressView::CaptureRecordingProgressView(Clock clock, QWidget* parent)
    : CaptureProgressCard(520, QStringLiteral("Processing side audio"),
          QStringLiteral("Long sides can take a while. Your original CAF is kept unchanged."), std::move(clock), parent)
{
    step_ = wrappingLabel(faceplateFont(14, QFont::Medium), FaceplatePalette::labelGrey(), this);
    bar_ = makeCaptureProgressBar(QString(), this);
    auto* counterRow = new QHBoxLayout;
    counter_ = faceplateLabel(QString(), faceplateFont(12, QFont::Normal), FaceplatePalette::labelGrey(), this);
    percent_ = faceplateLabel(QString(), faceplateFont(12, QFont::Normal), FaceplatePalette::labelGrey(), this);
    counterRow->addWidget(counter_, 0, Qt::AlignVCenter);
    counterRow->addStretch(1);
    counterRow->addWidget(percent_, 0, Qt::AlignVCenter);
    middle()->addWidget(step_);
    middle()->addWidget(bar_);
    middle()->addLayout(counterRow);
}

// The waveform stage is the one shown with a measured fraction. Every other stage gets a busy bar
// and no percentage, and the view can move between the two in either direction.
void CaptureRecordingProgressView::setActivity(const CaptureRecordingActivity& activity)
{
    setHeading(activity.title, activity.sideTitle, activity.startedAt);
    const CaptureRecordingProgress& progress = activity.progress;
    step_->setText(recordingStepText(progress));
    counter_->setText(recordingCounterText(progress, activity.isRestoringRecording));
    const bool waveform = progress.stage == CaptureRecordingProgress::Stage::waveform;
    if (waveform) {
        bar_->setAccessibleName(QStringLiteral("Waveform progress"));
        // Also ends the busy state left by an earlier stage, by restoring the bar's range.
        setCaptureProgress(bar_, progress.fraction);
        percent_->setText(recordingPercentText(progress.fraction));
    } else {
        bar_->setAccessibleName(QString());
        // An equal minimum and maximum of 0 makes Qt show a busy indicator instead of a share
        // done.
        bar_->setRange(0, 0);
    }
    percent_->setVisible(waveform);
}

} // namespace quorvel
