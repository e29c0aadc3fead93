/*
 * Draws one channel's level as a row of segments, with an optional scale above and a peak number
 * and clip lamp beside it. Static functions turn dBFS values into segments and zones through one
 * shared table of points, and both the painting and the repaint decisions use them. The child
 * widgets fetch the reading and backdrop from the meter when they paint, so setReading and
 * setBackdrop store the new value before they update the children. Button presses only emit
 * signals; the display changes once the owner passes in a new reading.
 */
#include "ui/faceplate/level_meter_view.h"

#include "platform/audio_device_types.h"
#include "ui/faceplate/faceplate_painting.h"
#include "ui/faceplate/faceplate_palette.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

constexpr double kFloor = MeterReading::floorDBFS;
constexpr double kBarHeight = 24.0;
constexpr double kBarInset = 4.0;
constexpr double kSegmentGap = 2.0;
constexpr double kScaleHeight = 16.0;
constexpr double kScaleGap = 4.0;
constexpr int kRowSpacing = 10;
constexpr QSize kLabelBox(42, 24);
constexpr QSize kPeakButton(64, 24);
constexpr QSizeF kPeakBox(64.0, 22.0);
constexpr QSize kClipBox(42, 22);
constexpr double kClipGlowRadius = 5.0;

const QChar kMinus(0x2212);

// Fills the table in two runs that meet at index 16, where both formulas give −12: −60 + 3 · 16
// and −12 + 0.75 · 0. The last entry, index 32, comes out at exactly 0. The lookups rely on the
// values rising strictly from left to right.
std::array<double, LevelMeterView::segmentCount + 1> buildScale()
{
    std::array<double, LevelMeterView::segmentCount + 1> t{};
    for (int i = 0; i <= 16; ++i)
        t[static_cast<std::size_t>(i)] = -60.0 + 3.0 * i;
    for (int i = 16; i <= 32; ++i)
        t[static_cast<std::size_t>(i)] = -12.0 + 0.75 * (i - 16);
    return t;
}

// Lower edge of segment i, and upper edge of segment i − 1. The index is not checked, so it must
// stay within 0 … segmentCount.
double point(int i) { return LevelMeterView::scalePoints()[static_cast<std::size_t>(i)]; }

// Rounds halves away from zero, so −12.5 reads "-13". Infinities and NaN are answered first,
// because converting them to an integer is undefined.
QString roundedDecibels(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("unknown");
    return QString::number(static_cast<long long>(std::round(value)));
}

// The channel's name as the meter shows it beside the bar.
class MeterLabel : public QWidget {
public:
    MeterLabel(const QString& text, QWidget* parent)
        : QWidget(parent)
        , text_(text.toUpper())
    {
        setFixedSize(kLabelBox);
        setAccessibleName(QString());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(faceplateFont(10, QFont::Bold, FaceplateFontDesign::rounded, 1.1));
        painter.setPen(FaceplatePalette::labelGrey());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text_);
    }

private:
    QString text_;
};

// The scale row (when shown) above the segment bar. The scale and the bar's well never change
// at a given size, so they are drawn once into a picture; each reading paints only the segments.
class MeterBarColumn : public QWidget {
public:
    MeterBarColumn(const LevelMeterView& meter, QWidget* parent)
        : QWidget(parent)
        , meter_(meter)
    {
        // 24 high for the bar alone, 44 with the scale row and its gap; barRect() starts the bar
        // at the matching offset, so the two must change together.
        const double height = kBarHeight + (meter.showsScale() ? kScaleHeight + kScaleGap : 0.0);
        setFixedHeight(static_cast<int>(height));
        // Comes to 136, which leaves (128 − 62) / 32, about 2 per segment once the 31 gaps are
        // taken out.
        setMinimumWidth(segmentCount() * 4 + 2 * static_cast<int>(kBarInset));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override { return {360, minimumHeight()}; }

    // The cached picture contains the backdrop colour, but paintEvent rebuilds it only when it is
    // null or its size differs. Dropping it here is what makes a new colour appear.
    void backdropChanged()
    {
        staticLayer_ = QPixmap();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Takes the densest of plain pixels, the screen's ratio and the painter's own horizontal
        // scaling, so the picture stays sharp when the widget is rendered enlarged.
        const qreal scale = std::max<qreal>({1.0, devicePixelRatioF(), painter.deviceTransform().m11()});
        // The stored size is in device pixels, so this one test notices both a resized widget and
        // a changed scale. Both sides round size() * scale alike, so an unchanged widget keeps its
        // picture even at fractional scales.
        if (staticLayer_.isNull() || staticLayer_.size() != size() * scale) {
            staticLayer_ = QPixmap(size() * scale);
            staticLayer_.setDevicePixelRatio(scale);
            staticLayer_.fill(meter_.backdrop().value_or(Qt::transparent));
            // This painter ends with the block, before the picture is drawn below; a pixmap should
            // not be drawn while a painter is still active on it.
            QPainter layer(&staticLayer_);
            paintStatic(layer);
        }
        painter.drawPixmap(QPointF(0.0, 0.0), staticLayer_);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF inner = barRect().adjusted(kBarInset, kBarInset, -kBarInset, -kBarInset);
        // The gaps lie only between segments, hence one fewer than the segments. At a width of 360
        // the inner width is 352, and (352 − 62) / 32 gives 9.0625 for each segment.
        const double segmentWidth = (inner.width() - kSegmentGap * (segmentCount() - 1)) / segmentCount();
        for (int i = 0; i < segmentCount(); ++i) {
            const MeterSegmentAppearance look = LevelMeterView::segmentAppearance(i, meter_.reading());
            const QRectF segment(inner.left() + i * (segmentWidth + kSegmentGap), inner.top(), segmentWidth,
                                 inner.height());
            const QPainterPath shape = faceplateRoundedRect(segment, 1.5);
            painter.fillPath(shape, look.fill);
            painter.strokePath(shape, QPen(look.outline, look.outlineWidth));
        }
    }

private:
    static int segmentCount() { return LevelMeterView::segmentCount; }

    QRectF barRect() const
    {
        const double barTop = meter_.showsScale() ? kScaleHeight + kScaleGap : 0.0;
        return {0.0, barTop, static_cast<double>(width()), kBarHeight};
    }

    void paintStatic(QPainter& painter) const
    {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        if (meter_.showsScale())
            paintScale(painter, width());
        const QRectF bar = barRect();
        painter.fillPath(faceplateRoundedRect(bar, 4.0), FaceplatePalette::nearBlack());
        // Moved in by half the pen width so that the whole outline falls inside the filled well;
        // the corner radius shrinks by the same 0.5.
        painter.strokePath(faceplateRoundedRect(bar.adjusted(0.5, 0.5, -0.5, -0.5), 3.5),
                           QPen(FaceplatePalette::withOpacity(FaceplatePalette::edge(), 0.72), 1.0));
    }

    void paintScale(QPainter& painter, double width) const
    {
        const QFont font = faceplateFont(8, QFont::Medium, FaceplateFontDesign::monospaced);
        const QFontMetricsF metrics(font);
        const QColor colour = FaceplatePalette::withOpacity(FaceplatePalette::labelGrey(), 0.8);
        // Label height, a gap of 1 and a tick of 3 form one column, which is centred in the scale
        // row.
        const double columnHeight = metrics.height() + 1.0 + 3.0;
        const double top = kScaleHeight / 2.0 - columnHeight / 2.0;
        painter.setFont(font);
        painter.setPen(colour);
        for (const ScaleMark& mark : LevelMeterView::scaleMarks()) {
            const double x = LevelMeterView::scaleMarkPosition(mark, width);
            const double textWidth = metrics.horizontalAdvance(mark.label);
            // drawText takes the baseline rather than the top edge, so the ascent is added; half
            // the text width is subtracted to centre the label on its tick.
            painter.drawText(QPointF(x - textWidth / 2.0, top + metrics.ascent()), mark.label);
            painter.fillRect(QRectF(x - 0.5, top + metrics.height() + 1.0, 1.0, 3.0), colour);
        }
    }

    const LevelMeterView& meter_;
    QPixmap staticLayer_;
};

// A fixed-size key of the meter that draws from the meter's reading.
class MeterButton : public QAbstractButton {
public:
    MeterButton(const LevelMeterView& meter, QSize size, QWidget* parent)
        : QAbstractButton(parent)
        , meter_(meter)
    {
        setFixedSize(size);
        // Tab can reach the key, but a mouse click does not move the focus to it.
        setFocusPolicy(Qt::TabFocus);
    }

    // Keeps the opaque painting the meter asked for: the widget style clears it on buttons.
    void followBackdrop() { setAttribute(Qt::WA_OpaquePaintEvent, meter_.backdrop().has_value()); }

protected:
    virtual void paintFace(QPainter& painter) = 0;

    bool event(QEvent* event) override
    {
        // The base class goes first: the attribute has to be set again after the style has done
        // its work, or the style's change would win.
        const bool handled = QAbstractButton::event(event);
        if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange)
            followBackdrop();
        return handled;
    }

    // Subclasses supply only paintFace(). The backdrop has to be filled before it, since with
    // opaque painting on, Qt does not clear the area and old pixels would show around the rounded
    // face. The focus ring comes last so that the face cannot cover it.
    void paintEvent(QPaintEvent*) final
    {
        QPainter painter(this);
        if (const std::optional<QColor>& backdrop = meter_.backdrop())
            painter.fillRect(rect(), *backdrop);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        paintFace(painter);
        if (hasFocus())
            paintFocusRing(painter, QRectF(rect()), 3.0);
    }

    const LevelMeterView& meter_;
};

// The peak memory: the highest level since it was last released; pressing it releases it.
class PeakMemoryButton : public MeterButton {
public:
    PeakMemoryButton(const LevelMeterView& meter, QWidget* parent)
        : MeterButton(meter, kPeakButton, parent)
    {
    }

protected:
    void paintFace(QPainter& painter) override
    {
        // The box is 22 high in a key of 24, so it starts 1 below the top.
        const QRectF box(QPointF(0.0, (height() - kPeakBox.height()) / 2.0), kPeakBox);
        painter.fillPath(faceplateRoundedRect(box, 3.0),
                         FaceplatePalette::withOpacity(FaceplatePalette::nearBlack(), 0.52));
        painter.strokePath(faceplateRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 2.5),
                           QPen(FaceplatePalette::withOpacity(FaceplatePalette::edge(), 0.45), 1.0));

        const QFont valueFont = faceplateFont(12, QFont::DemiBold, FaceplateFontDesign::monospaced);
        const QFont unitFont = faceplateFont(7, QFont::Medium, FaceplateFontDesign::monospaced);
        const QFontMetricsF valueMetrics(valueFont);
        const QFontMetricsF unitMetrics(unitFont);
        const QString value = LevelMeterView::peakMemoryText(meter_.reading().sessionPeakDBFS);
        const QString unit = QStringLiteral("dBFS");
        const double unitWidth = unitMetrics.horizontalAdvance(unit);
        const double valueWidth = valueMetrics.horizontalAdvance(value);
        // The text is laid out from the right: the unit ends 4 before the box edge and the number
        // ends 2 before the unit. The unit therefore stays put while the number changes length.
        const double right = box.right() - 4.0;
        // Centres the number's ascent and descent on the box. With a centre of 12, an ascent of 12
        // and a descent of 4 the baseline is 16, and the text spans 4 to 20. The smaller unit
        // shares this baseline.
        const double baseline = box.center().y() + (valueMetrics.ascent() - valueMetrics.descent()) / 2.0;
        painter.setFont(valueFont);
        painter.setPen(FaceplatePalette::cream());
        painter.drawText(QPointF(right - unitWidth - 2.0 - valueWidth, baseline), value);
        painter.setFont(unitFont);
        painter.setPen(FaceplatePalette::labelGrey());
        painter.drawText(QPointF(right - unitWidth, baseline), unit);
    }
};

// The latched clip lamp; it can be pressed only while lit. Its glow is drawn by the meter.
class ClipLampButton : public MeterButton {
public:
    ClipLampButton(const LevelMeterView& meter, QWidget* parent)
        : MeterButton(meter, kClipBox, parent)
    {
    }

protected:
    void paintFace(QPainter& painter) override
    {
        // Read from the reading, not from the enabled state, so the painted lamp follows the same
        // value as the glow around it.
        const bool lit = meter_.reading().isClipping;
        const QRectF box = rect();
        const QColor& red = FaceplatePalette::red();
        painter.fillPath(faceplateRoundedRect(box, 3.0), lit ? red : FaceplatePalette::withOpacity(red, 0.09));
        painter.strokePath(faceplateRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 2.5),
                           QPen(lit ? red : FaceplatePalette::withOpacity(FaceplatePalette::edge(), 0.7), 1.0));
        painter.setFont(faceplateFont(9, QFont::Black, FaceplateFontDesign::rounded, 0.8));
        painter.setPen(lit ? QColor(Qt::white) : FaceplatePalette::withOpacity(FaceplatePalette::labelGrey(), 0.6));
        painter.drawText(box, Qt::AlignCenter, QStringLiteral("CLIP"));
    }
};

} // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const std::array<double, LevelMeterView::segmentCount + 1>& LevelMeterView::scalePoints()
{
    static const auto table = buildScale();
    return table;
}

// The negated comparisons send NaN to 0, along with everything at or below the floor; 0 dBFS and
// above give 1. In between, the first point not below the level closes its segment. For −6, above
// the floor, that is point 24: (23 + 0.75 / 0.75) / 32 = 0.75. The low end is thus compressed and
// the top 12 dB fill half the bar.
double LevelMeterView::fraction(double dbfs)
{
    if (!(dbfs > kFloor))
        return 0.0;
    if (!(dbfs < 0.0))
        return 1.0;
    for (int k = 1; k <= segmentCount; ++k) {
        if (dbfs <= point(k))
            return ((k - 1) + (dbfs - point(k - 1)) / (point(k) - point(k - 1))) / segmentCount;
    }
    return 1.0;
}

// The inverse of fraction() between the scale points: 0.75 gives x = 24 and so −6. NaN counts as 0
// and values outside 0 … 1 are clamped.
double LevelMeterView::decibels(double fraction)
{
    const double f = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    const double x = f * segmentCount;
    // A fraction of 1 gives x = 32, which would read past the table. Capped at segment 31, the
    // remainder becomes 1 and the result is exactly 0 dBFS.
    const int i = std::min(static_cast<int>(x), segmentCount - 1);
    return point(i) + (point(i + 1) - point(i)) * (x - i);
}

// A segment lights once the level is strictly above its lower edge, so a partly covered segment
// counts as lit. Above the floor, −12 lights 16 segments and −11.9 lights 17. NaN lights none.
int LevelMeterView::litSegmentCount(double levelDBFS)
{
    if (!(levelDBFS > kFloor))
        return 0;
    if (!(levelDBFS < 0.0))
        return segmentCount;
    int lit = 0;
    for (int i = 0; i < segmentCount; ++i)
        if (point(i) < levelDBFS)
            ++lit;
    return lit;
}

// Each segment includes its upper edge but not its lower one, which matches litSegmentCount(): a
// peak of −12 is held in segment 15, the last of the 16 that a level of −12 lights. Peaks of 0 and
// above stay in the last segment, while NaN or a peak at the floor holds none.
std::optional<int> LevelMeterView::heldPeakSegment(double peakDBFS)
{
    if (!(peakDBFS > kFloor))
        return std::nullopt;
    if (!(peakDBFS < 0.0))
        return segmentCount - 1;
    for (int i = 0; i < segmentCount; ++i)
        if (point(i) < peakDBFS && peakDBFS <= point(i + 1))
            return i;
    return std::nullopt;
}

MeterZone LevelMeterView::segmentZone(int segment)
{
    const double centre = decibels((segment + 0.5) / segmentCount);
    if (centre > -3.0)
        return MeterZone::red;
    if (centre > -12.0)
        return MeterZone::amber;
    return MeterZone::green;
}

QColor LevelMeterView::zoneColour(MeterZone zone)
{
    // Without a default case the compiler can warn about a zone added later; green leaves the
    // switch so that the final return covers every path.
    switch (zone) {
    case MeterZone::red:
        return FaceplatePalette::red();
    case MeterZone::amber:
        return FaceplatePalette::amber();
    case MeterZone::green:
        break;
    }
    return FaceplatePalette::green();
}

MeterSegmentAppearance LevelMeterView::segmentAppearance(int segment, const MeterReading& reading)
{
    const QColor zone = zoneColour(segmentZone(segment));
    const bool lit = segment < litSegmentCount(reading.levelDBFS);
    // An empty optional never equals a segment number, so without a held peak no segment matches.
    const bool held = heldPeakSegment(reading.peakDBFS) == segment;
    MeterSegmentAppearance look;
    // A held segment glows fully even when the level has fallen below it, and its cream outline
    // replaces the zone-coloured one whether or not it is lit.
    look.fill = FaceplatePalette::withOpacity(zone, lit || held ? 1.0 : 0.12);
    if (held) {
        look.outline = FaceplatePalette::withOpacity(FaceplatePalette::cream(), 0.95);
        look.outlineWidth = 1.0;
    } else {
        look.outline = FaceplatePalette::withOpacity(zone, lit ? 0.58 : 0.1);
        look.outlineWidth = 0.5;
    }
    return look;
}

const std::array<ScaleMark, 6>& LevelMeterView::scaleMarks()
{
    static const std::array<ScaleMark, 6> marks = {{
        {-60, kMinus + QStringLiteral("60")},
        {-30, kMinus + QStringLiteral("30")},
        {-12, kMinus + QStringLiteral("12")},
        {-6, kMinus + QStringLiteral("6")},
        {-3, kMinus + QStringLiteral("3")},
        {0, QStringLiteral("0")},
    }};
    return marks;
}

double LevelMeterView::scaleMarkPosition(const ScaleMark& mark, double width)
{
    // The end labels would otherwise hang half outside the row.
    const double reserve = mark.db == -60 ? 10.0 : 5.0;
    const double x = fraction(mark.db) * width;
    // At a width of 360 the −60 label moves from 0 to 10 and the 0 label from 360 to 355. In a row
    // too narrow for both limits the left one wins, because max is applied last.
    return std::max(reserve, std::min(x, width - reserve));
}

QString LevelMeterView::accessibilityValueText(const MeterReading& reading)
{
    return roundedDecibels(reading.levelDBFS) + QStringLiteral(" decibels full scale, held peak ")
         + roundedDecibels(reading.peakDBFS) + QStringLiteral(" decibels full scale, ")
         + (reading.isClipping ? QStringLiteral("clipping indicator latched") : QStringLiteral("no clipping"));
}

QString LevelMeterView::peakMemoryText(double sessionPeakDBFS)
{
    return QString::fromStdString(formatFixed(1, sessionPeakDBFS));
}

// The members are initialised before any child is created, since the children receive *this and
// the bar asks showsScale() in its constructor to fix its height.
LevelMeterView::LevelMeterView(QString label, MeterReading reading, bool showsScale, QWidget* parent)
    : QWidget(parent)
    , label_(std::move(label))
    , reading_(reading)
    , showsScale_(showsScale)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kRowSpacing);
    // Everything is aligned to the bottom, so the label and keys stay level with the bar when the
    // scale row makes its column taller. Only the bar has a stretch factor and takes up spare
    // width.
    row->addWidget(new MeterLabel(label_, this), 0, Qt::AlignBottom);
    bar_ = new MeterBarColumn(*this, this);
    row->addWidget(bar_, 1, Qt::AlignBottom);
    peakButton_ = new PeakMemoryButton(*this, this);
    row->addWidget(peakButton_, 0, Qt::AlignBottom);
    clipLamp_ = new ClipLampButton(*this, this);
    row->addWidget(clipLamp_, 0, Qt::AlignBottom);

    // Neither press changes the stored reading. The number and the lamp stay as they are until
    // setReading() brings new values.
    connect(peakButton_, &QAbstractButton::clicked, this, &LevelMeterView::releasePeak);
    connect(clipLamp_, &QAbstractButton::clicked, this, [this] {
        if (reading_.isClipping)
            emit clearClip();
    });

    const QString lower = label_.toLower();
    bar_->setAccessibleName(label_ + QStringLiteral(" input level"));
    peakButton_->setToolTip(QStringLiteral("Reset ") + lower
                            + QStringLiteral(" peak memory · the next peak starts a new maximum"));
    peakButton_->setAccessibleName(QStringLiteral("Reset ") + lower + QStringLiteral(" peak memory"));
    peakButton_->setWhatsThis(QStringLiteral("The next measured peak starts a new maximum"));
    refreshTexts();
}

void LevelMeterView::setReading(const MeterReading& reading)
{
    if (reading_ == reading)
        return;
    // The old reading is kept so that each part can be compared in the form it is shown. Going
    // from −20.4 to −20.1, both above the floor, lights 14 segments either way and reads as −20
    // either way, so neither the bar nor its description changes.
    const MeterReading before = reading_;
    reading_ = reading;
    // Only what is drawn differently repaints: a steady level moves its numbers by fractions of a
    // decibel at every one of the thirty updates a second, but lights the same segments.
    if (litSegmentCount(before.levelDBFS) != litSegmentCount(reading.levelDBFS)
        || heldPeakSegment(before.peakDBFS) != heldPeakSegment(reading.peakDBFS))
        bar_->update();
    if (const QString value = accessibilityValueText(reading_); value != accessibilityValueText(before))
        bar_->setAccessibleDescription(value);
    // Compared as text, so a change too small to alter the displayed number causes no repaint.
    const bool peakShown = peakMemoryText(before.sessionPeakDBFS) != peakMemoryText(reading.sessionPeakDBFS);
    if (peakShown || before.isClipping != reading.isClipping)
        refreshTexts();
    if (peakShown)
        peakButton_->update();
    if (before.isClipping != reading.isClipping) {
        clipLamp_->update();
        update(); // the lamp's glow is drawn around it by this widget
    }
}

// Normalises the colour before comparing it: an invalid one means no backdrop, and a translucent
// one is made opaque because the children promise Qt to cover their whole area. Two colours that
// differ only in alpha therefore count as the same.
void LevelMeterView::setBackdrop(std::optional<QColor> colour)
{
    if (colour && !colour->isValid())
        colour.reset();
    if (colour && colour->alpha() != 255)
        colour->setAlpha(255);
    if (backdrop_ == colour)
        return;
    // Stored before the calls below, which read it back through the meter.
    backdrop_ = colour;
    bar_->setAttribute(Qt::WA_OpaquePaintEvent, backdrop_.has_value());
    // The casts hold because the constructor alone assigns these pointers, and always to the
    // widget classes defined above.
    static_cast<MeterButton*>(peakButton_)->followBackdrop();
    static_cast<MeterButton*>(clipLamp_)->followBackdrop();
    static_cast<MeterBarColumn*>(bar_)->backdropChanged();
    peakButton_->update();
    clipLamp_->update();
}

// Brings the spoken texts, the tooltip and the lamp's enabled state in line with reading_, so the
// reading must be stored first. It uses all three child pointers and can run in the constructor
// only after they are set.
void LevelMeterView::refreshTexts()
{
    bar_->setAccessibleDescription(accessibilityValueText(reading_));
    peakButton_->setAccessibleDescription(peakMemoryText(reading_.sessionPeakDBFS)
                                          + QStringLiteral(" decibels full scale"));
    const bool lit = reading_.isClipping;
    // Disabling the unlit lamp keeps it from being clicked and from taking the Tab focus.
    clipLamp_->setEnabled(lit);
    clipLamp_->setToolTip(lit ? QStringLiteral("Click to clear the latched clip indicator")
                              : QStringLiteral("No clipping detected"));
    clipLamp_->setAccessibleName(lit ? QStringLiteral("Clear ") + label_.toLower() + QStringLiteral(" clipping indicator")
                                     : label_ + QStringLiteral(" clipping indicator"));
    clipLamp_->setAccessibleDescription(lit ? QStringLiteral("Clipping detected") : QStringLiteral("No clipping"));
    clipLamp_->setWhatsThis(lit ? QStringLiteral("Press to clear the latched indicator")
                                : QStringLiteral("The lamp latches when clipping is detected"));
}

// The glow spreads beyond the lamp's own rectangle, where the lamp cannot paint, so the meter
// draws it. Children are painted after their parent, which puts the lamp on top. geometry() is
// already in this widget's coordinates.
void LevelMeterView::paintEvent(QPaintEvent*)
{
    if (!reading_.isClipping)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Redrawn under the lamp at every meter update, so the blurred glow is kept.
    clipGlow_.paint(painter, faceplateRoundedRect(QRectF(clipLamp_->geometry()), 3.0),
                    FaceplatePalette::withOpacity(FaceplatePalette::red(), 0.72), kClipGlowRadius);
}

} // namespace quorvel
