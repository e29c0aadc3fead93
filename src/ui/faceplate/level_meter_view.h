#pragma once

// The horizontal 32-segment peak meter of one channel, with its peak memory and clip lamp.

#include "platform/meter_reading.h"
#include "ui/faceplate/faceplate_painting.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <array>
#include <optional>

class QAbstractButton;

namespace quorvel {

struct ScaleMark {
    int db = 0;
    QString label;
};

enum class MeterZone { green, amber, red };

struct MeterSegmentAppearance {
    QColor fill;
    QColor outline;
    double outlineWidth = 0.5;
};

class LevelMeterView : public QWidget {
    Q_OBJECT
public:
    static constexpr int segmentCount = 32;

    // The 33 dBFS points of the bar: 3 dB steps from −60 to −12, then 0.75 dB steps to 0.
    static const std::array<double, segmentCount + 1>& scalePoints();
    // dBFS to the fraction 0 … 1 of the bar, linear between the scale points.
    static double fraction(double dbfs);
    // The fraction 0 … 1 of the bar to dBFS.
    static double decibels(double fraction);
    // How many segments, from the left, the level lights.
    static int litSegmentCount(double levelDBFS);
    // The segment that shows the held peak, if any.
    static std::optional<int> heldPeakSegment(double peakDBFS);
    static MeterZone segmentZone(int segment);
    static QColor zoneColour(MeterZone zone);
    static MeterSegmentAppearance segmentAppearance(int segment, const MeterReading& reading);
    // The six marks of the scale row, with true minus signs.
    static const std::array<ScaleMark, 6>& scaleMarks();
    // The centre of a mark's column in a scale row of `width`, kept clear of the row's ends.
    static double scaleMarkPosition(const ScaleMark& mark, double width);
    static QString accessibilityValueText(const MeterReading& reading);
    // The peak-memory readout's number: one decimal, always a point.
    static QString peakMemoryText(double sessionPeakDBFS);

    LevelMeterView(QString label, MeterReading reading = {}, bool showsScale = false, QWidget* parent = nullptr);

    const QString& label() const { return label_; }
    const MeterReading& reading() const { return reading_; }
    bool showsScale() const { return showsScale_; }

    void setReading(const MeterReading& reading);

    // The opaque colour the meter sits on, when its container has one: the bar, the peak memory
    // and the clip lamp then fill their own rectangles with it and repaint without their
    // container. Without one (the default) they draw over whatever lies behind them.
    const std::optional<QColor>& backdrop() const { return backdrop_; }
    void setBackdrop(std::optional<QColor> colour);

    // The parts, for layouts and tests.
    QWidget* bar() const { return bar_; }
    QAbstractButton* peakMemoryButton() const { return peakButton_; }
    QAbstractButton* clipLamp() const { return clipLamp_; }

signals:
    // The peak-memory readout was pressed.
    void releasePeak();
    // The lit clip lamp was pressed.
    void clearClip();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshTexts();

    QString label_;
    MeterReading reading_;
    bool showsScale_ = false;
    QWidget* bar_ = nullptr;
    QAbstractButton* peakButton_ = nullptr;
    QAbstractButton* clipLamp_ = nullptr;
    SoftShadowCache clipGlow_;
    std::optional<QColor> backdrop_;
};

} // namespace quorvel
