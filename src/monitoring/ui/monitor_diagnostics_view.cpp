/*
 * Shows the monitoring engine's diagnostics as a two-column grid of label and value text. rows()
 * turns one EngineDiagnostics and an optional error into text rows, and setValues() compares them
 * with shown_, the rows now on screen, before it touches a widget. Label pairs in labels_ are
 * created on demand, reused by index and hidden when spare, so shown_[i] describes labels_[i].
 */
#include "monitoring/ui/monitor_diagnostics_view.h"

#include "platform/audio_device_types.h"
#include "ui/faceplate/faceplate_painting.h"
#include "ui/faceplate/faceplate_palette.h"

#include <QGridLayout>
#include <QLabel>

#include <cmath>

namespace quorvel {

namespace {

// The label has no parent yet; adding it to the view's grid gives it one, which then owns it.
// Plain text keeps an error message with angle brackets from being read as markup.
QLabel* gridLabel(const QFont& font, const QColor& colour)
{
    auto* label = new QLabel;
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

} // namespace

QString DiagnosticsView::rateText(double sampleRate)
{
    if (!std::isfinite(sampleRate) || !(sampleRate > 0))
        return QStringLiteral("—");
    return QString::fromStdString(formatFixed(0, sampleRate)) + QStringLiteral(" Hz");
}

QString DiagnosticsView::rateCorrectionText(double ppm)
{
    return QString::fromStdString(formatFixed(0, ppm)) + QStringLiteral(" ppm");
}

std::vector<DiagnosticsRow> DiagnosticsView::rows(const EngineDiagnostics& d, const std::optional<QString>& error)
{
    // With 480 frames buffered and a target of 512, the drift row reads "480 / 512 frames".
    std::vector<DiagnosticsRow> rows = {
        {QStringLiteral("INPUT RATE"), rateText(d.inputSampleRate)},
        {QStringLiteral("OUTPUT RATE"), rateText(d.outputSampleRate)},
        {QStringLiteral("DRIFT BUFFER"), QStringLiteral("%1 / %2 frames").arg(d.bufferedFrames).arg(d.targetBufferedFrames)},
        {QStringLiteral("RATE CORRECTION"), rateCorrectionText(d.rateCorrectionPPM)},
        {QStringLiteral("UNDERRUNS"), QString::number(d.underruns)},
        {QStringLiteral("OVERRUNS"), QString::number(d.overruns)},
    };
    if (error)
        rows.push_back({QStringLiteral("LAST ERROR"), *error, true});
    return rows;
}

DiagnosticsView::DiagnosticsView(QWidget* parent) : QWidget(parent)
{
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(18);
    grid_->setVerticalSpacing(5);
    grid_->setColumnStretch(1, 1);
    setValues({}, std::nullopt);
}

void DiagnosticsView::setValues(const EngineDiagnostics& diagnostics, const std::optional<QString>& error)
{
    std::vector<DiagnosticsRow> next = rows(diagnostics, error);
    // The rows are compared as text, so 11.8 ppm after 12.2 ppm, both "12 ppm", changes no label
    // by itself.
    if (next == shown_)
        return;
    const QFont labelFont = faceplateFont(9, QFont::Normal, FaceplateFontDesign::monospaced, 0.5);
    const QFont valueFont = faceplateFont(9, QFont::Normal, FaceplateFontDesign::monospaced);
    // The first call makes six pairs; a seventh is added when an error first appears and is kept
    // for later ones.
    while (labels_.size() < next.size()) {
        const int row = static_cast<int>(labels_.size());
        QLabel* label = gridLabel(labelFont, FaceplatePalette::withOpacity(FaceplatePalette::labelGrey(), 0.82));
        QLabel* value = gridLabel(valueFont, FaceplatePalette::amber());
        grid_->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignTop);
        grid_->addWidget(value, row, 1, Qt::AlignLeft | Qt::AlignTop);
        labels_.emplace_back(label, value);
    }
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        auto [label, value] = labels_[i];
        const bool shown = i < next.size();
        label->setVisible(shown);
        value->setVisible(shown);
        if (!shown)
            continue;
        label->setText(next[i].label);
        value->setText(next[i].value);
        // Pairs are reused by position, so wrapping and colour are set again on each update: error
        // text may wrap and is red, a figure stays on one line in amber.
        value->setWordWrap(next[i].isError);
        QPalette palette = value->palette();
        palette.setColor(QPalette::WindowText, next[i].isError ? FaceplatePalette::red() : FaceplatePalette::amber());
        value->setPalette(palette);
    }
    shown_ = std::move(next);
}

QLabel* DiagnosticsView::valueLabel(const QString& rowLabel) const
{
    for (std::size_t i = 0; i < shown_.size() && i < labels_.size(); ++i)
        if (shown_[i].label == rowLabel)
            return labels_[i].second;
    return nullptr;
}

} // namespace quorvel
