/*
 * Checks a level meter in two layers: the rules that turn decibels into segments, colours, marks
 * and texts, and the live widget that is clicked, rendered and repainted. The rules share one
 * scale of 33 points from -60 to 0, which bound 32 segments. The widget tests work on a fixture
 * view that is built anew for each test, pass it readings through setReading and then inspect its
 * bar, peak button and clip lamp. Presses come back as signals, and the owner answers them with a
 * new reading.
 */
#include "support/paint_counter.h"
#include "support/widget_screenshot.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/level_meter_view.h"

#include <QAbstractButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvel {
namespace {

// Comparisons such as < and > with NaN are false, so a plain range check can let it through; the
// tables below pin its result separately.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct LitCase {
    double level;
    int lit;
};

// A segment lights once the level is strictly above its lower point. At -40 the lower points -60
// to -42 are passed, which makes 7; at exactly -12 segment 16 is still dark, and -11.9 lights it
// as the 17th.
TEST(LevelMeterRules, LitSegmentsFollowTheLowerPointOfEachSegment)
{
    const LitCase cases[] = {
        {-60.0, 0}, {-75.0, 0},  {kNaN, 0},   {-59.9, 1},  {-40.0, 7},  {-12.0, 16},
        {-11.9, 17}, {-0.75, 31}, {-0.5, 32}, {0.0, 32},   {4.0, 32},
    };
    for (const LitCase& c : cases)
        EXPECT_EQ(LevelMeterView::litSegmentCount(c.level), c.lit) << "level " << c.level;
}

// An empty segment means that no held peak is drawn, which differs from segment 0.
struct PeakCase {
    double peak;
    std::optional<int> segment;
};

// Each interval excludes its lower point and includes its upper one, so -57.0 still belongs to
// segment 0 and -12.0 to segment 15. Peaks above 0 stay in segment 31, while -60 and below have no
// segment.
TEST(LevelMeterRules, HeldPeakSitsInTheSegmentWhoseIntervalHoldsIt)
{
    const PeakCase cases[] = {
        {-60.0, std::nullopt}, {-80.0, std::nullopt}, {kNaN, std::nullopt}, {-59.9, 0}, {-57.0, 0},
        {-12.0, 15},           {-11.9, 16},           {-3.5, 27},           {-0.75, 30}, {-0.1, 31},
        {0.0, 31},             {2.5, 31},
    };
    for (const PeakCase& c : cases)
        EXPECT_EQ(LevelMeterView::heldPeakSegment(c.peak), c.segment) << "peak " << c.peak;
}

TEST(LevelMeterRules, ZonesAreGreenAmberRedByTheSegmentCentre)
{
    for (int i = 0; i < LevelMeterView::segmentCount; ++i) {
        // The centres of segments 15 and 16 are -13.5 and -11.625, those of 27 and 28 are -3.375
        // and -2.625, so the colours change at -12 and -3.
        const MeterZone expected = i <= 15 ? MeterZone::green : i <= 27 ? MeterZone::amber : MeterZone::red;
        EXPECT_EQ(LevelMeterView::segmentZone(i), expected) << "segment " << i;
    }
    EXPECT_EQ(LevelMeterView::zoneColour(MeterZone::green), FaceplatePalette::green());
    EXPECT_EQ(LevelMeterView::zoneColour(MeterZone::amber), FaceplatePalette::amber());
    EXPECT_EQ(LevelMeterView::zoneColour(MeterZone::red), FaceplatePalette::red());
}

TEST(LevelMeterRules, FractionAndDecibelsAreInverseOnTheScalePoints)
{
    const auto& t = LevelMeterView::scalePoints();
    // These two neighbours pin the change of step: 3 dB up to point 16, 0.75 dB after it. Every
    // interval still takes 1/32 of the width.
    EXPECT_DOUBLE_EQ(t[16], -12.0);
    EXPECT_DOUBLE_EQ(t[17], -11.25);
    for (int i = 0; i <= LevelMeterView::segmentCount; ++i) {
        EXPECT_DOUBLE_EQ(LevelMeterView::fraction(t[static_cast<std::size_t>(i)]), i / 32.0) << i;
        EXPECT_DOUBLE_EQ(LevelMeterView::decibels(i / 32.0), t[static_cast<std::size_t>(i)]) << i;
    }
    // Linear inside an interval.
    EXPECT_DOUBLE_EQ(LevelMeterView::fraction(-58.5), 0.5 / 32.0);
    // 0.999 * 32 is 31.968, so 0.032 of the last 0.75 dB interval remains, which is 0.024 dB below
    // zero.
    EXPECT_NEAR(LevelMeterView::decibels(0.999), -0.024, 1e-9);
    // Out-of-range input is clamped to the ends in both directions, and NaN counts as the bottom
    // of the scale.
    EXPECT_DOUBLE_EQ(LevelMeterView::fraction(kNaN), 0.0);
    EXPECT_DOUBLE_EQ(LevelMeterView::fraction(-90.0), 0.0);
    EXPECT_DOUBLE_EQ(LevelMeterView::fraction(6.0), 1.0);
    EXPECT_DOUBLE_EQ(LevelMeterView::decibels(kNaN), -60.0);
    EXPECT_DOUBLE_EQ(LevelMeterView::decibels(-1.0), -60.0);
    EXPECT_DOUBLE_EQ(LevelMeterView::decibels(2.0), 0.0);
}

TEST(LevelMeterRules, SegmentLookForALevelAndAHeldPeak)
{
    // The fields are level, held peak, session peak and clipping. Here -40 lights segments 0 to 6
    // and -3.5 falls in segment 27, between -3.75 and -3, so the held segment stands alone among
    // unlit ones.
    const MeterReading reading{-40.0, -3.5, -3.5, false};
    for (int i = 0; i < LevelMeterView::segmentCount; ++i) {
        const MeterSegmentAppearance look = LevelMeterView::segmentAppearance(i, reading);
        const QColor zone = LevelMeterView::zoneColour(LevelMeterView::segmentZone(i));
        const bool lit = i <= 6;
        const bool held = i == 27;
        EXPECT_NEAR(look.fill.alphaF(), lit || held ? 1.0 : 0.12, 1e-3) << i;
        EXPECT_EQ(look.fill.rgb(), zone.rgb()) << i;
        if (held) {
            EXPECT_EQ(look.outline.rgb(), FaceplatePalette::cream().rgb());
            EXPECT_NEAR(look.outline.alphaF(), 0.95, 1e-3);
            EXPECT_DOUBLE_EQ(look.outlineWidth, 1.0);
        } else {
            EXPECT_EQ(look.outline.rgb(), zone.rgb()) << i;
            EXPECT_NEAR(look.outline.alphaF(), lit ? 0.58 : 0.1, 1e-3) << i;
            EXPECT_DOUBLE_EQ(look.outlineWidth, 0.5) << i;
        }
    }

    // A held peak inside the top lit segment keeps it lit and outlines it in cream.
    const MeterReading inside{-10.0, -10.2, -10.2, false};
    // Both values lie between -10.5 and -9.75, the bounds of segment 18. The asserts stop the test
    // if the scale moves, since the look checked below would then belong to another case.
    ASSERT_EQ(LevelMeterView::litSegmentCount(inside.levelDBFS), 19);
    ASSERT_EQ(LevelMeterView::heldPeakSegment(inside.peakDBFS), 18);
    const MeterSegmentAppearance top = LevelMeterView::segmentAppearance(18, inside);
    EXPECT_NEAR(top.fill.alphaF(), 1.0, 1e-3);
    EXPECT_EQ(top.outline.rgb(), FaceplatePalette::cream().rgb());
}

TEST(LevelMeterRules, ScaleMarksUseTrueMinusSignsAndStayInsideTheRow)
{
    const auto& marks = LevelMeterView::scaleMarks();
    const int dbs[] = {-60, -30, -12, -6, -3, 0};
    const QString labels[] = {QStringLiteral("\u221260"), QStringLiteral("\u221230"), QStringLiteral("\u221212"),
                              QStringLiteral("\u22126"),  QStringLiteral("\u22123"),  QStringLiteral("0")};
    ASSERT_EQ(marks.size(), 6u);
    for (std::size_t i = 0; i < marks.size(); ++i) {
        EXPECT_EQ(marks[i].db, dbs[i]);
        EXPECT_EQ(marks[i].label, labels[i]);
        EXPECT_FALSE(marks[i].label.contains(QLatin1Char('-'))) << marks[i].label.toStdString();
    }
    const double width = 320.0;
    // A mark sits at its fraction of the width: -30 is point 10 of 32, so 320 * 10 / 32 gives 100.
    // The outer marks would land on 0 and 320 and are pulled in to 10 and 315.
    EXPECT_DOUBLE_EQ(LevelMeterView::scaleMarkPosition(marks[0], width), 10.0);
    EXPECT_DOUBLE_EQ(LevelMeterView::scaleMarkPosition(marks[1], width), 100.0);
    EXPECT_DOUBLE_EQ(LevelMeterView::scaleMarkPosition(marks[2], width), 160.0);
    EXPECT_DOUBLE_EQ(LevelMeterView::scaleMarkPosition(marks[3], width), 240.0);
    EXPECT_DOUBLE_EQ(LevelMeterView::scaleMarkPosition(marks[5], width), 315.0);
}

TEST(LevelMeterRules, Texts)
{
    // Spoken values are whole decibels with halves rounded away from zero, so -12.5 becomes -13.
    // They use a plain hyphen, unlike the scale labels.
    EXPECT_EQ(LevelMeterView::accessibilityValueText({-12.5, -3.4, -3.0, true}),
              QStringLiteral("-13 decibels full scale, held peak -3 decibels full scale, clipping indicator latched"));
    EXPECT_EQ(LevelMeterView::accessibilityValueText(MeterReading::reset()),
              QStringLiteral("-60 decibels full scale, held peak -60 decibels full scale, no clipping"));
    EXPECT_EQ(LevelMeterView::peakMemoryText(-12.34), QStringLiteral("-12.3"));
    EXPECT_EQ(LevelMeterView::peakMemoryText(-60.0), QStringLiteral("-60.0"));
    // A peak above full scale is shown as it is, not clamped to 0; only NaN is replaced, by a
    // dash.
    EXPECT_EQ(LevelMeterView::peakMemoryText(0.96), QStringLiteral("1.0"));
    EXPECT_EQ(LevelMeterView::peakMemoryText(kNaN), QString(QChar(0x2014)));
}

class LevelMeterWidget : public ::testing::Test {
protected:
    void SetUp() override
    {
        meter.resize(560, 44);
        meter.show();
        // Clicks and paint events need a window that is on screen. A failed assert here makes
        // googletest skip the test body.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&meter));
    }

    LevelMeterView meter{QStringLiteral("Left"), MeterReading::reset(), true};
};

// The button stays usable with the reset reading and after a press, so two clicks give two
// signals. Its spoken name takes the channel name in lower case.
TEST_F(LevelMeterWidget, PeakMemoryReleasesOnEveryPress)
{
    QSignalSpy released(&meter, &LevelMeterView::releasePeak);
    QTest::mouseClick(meter.peakMemoryButton(), Qt::LeftButton);
    QTest::mouseClick(meter.peakMemoryButton(), Qt::LeftButton);
    EXPECT_EQ(released.count(), 2);
    EXPECT_EQ(meter.peakMemoryButton()->accessibleName(), QStringLiteral("Reset left peak memory"));
}

TEST_F(LevelMeterWidget, ClipLampClearsOnlyWhileLitAndStaysLitUntilTheOwnerSaysSo)
{
    QSignalSpy cleared(&meter, &LevelMeterView::clearClip);
    // The fixture starts without clipping, so the lamp is disabled and the click produces no
    // signal.
    QTest::mouseClick(meter.clipLamp(), Qt::LeftButton);
    EXPECT_EQ(cleared.count(), 0);
    EXPECT_FALSE(meter.clipLamp()->isEnabled());
    EXPECT_EQ(meter.clipLamp()->toolTip(), QStringLiteral("No clipping detected"));

    meter.setReading({-3.0, -1.0, -1.0, true});
    EXPECT_TRUE(meter.clipLamp()->isEnabled());
    EXPECT_EQ(meter.clipLamp()->accessibleName(), QStringLiteral("Clear left clipping indicator"));
    QTest::mouseClick(meter.clipLamp(), Qt::LeftButton);
    EXPECT_EQ(cleared.count(), 1);
    // The press only asks for the clear. The view leaves its own reading alone, and the lamp goes
    // dark when the owner passes a reading without clipping.
    EXPECT_TRUE(meter.reading().isClipping);
    EXPECT_TRUE(meter.clipLamp()->isEnabled());

    meter.setReading({-3.0, -1.0, -1.0, false});
    EXPECT_FALSE(meter.clipLamp()->isEnabled());
    EXPECT_EQ(meter.clipLamp()->accessibleName(), QStringLiteral("Left clipping indicator"));
}

TEST_F(LevelMeterWidget, BarShowsTheLitSegmentsInTheirZoneColour)
{
    // -11.9 lights segments 0 to 16. The held peak of -60 has no segment, so no cream outline
    // disturbs the sampled colours.
    meter.setReading({-11.9, -60.0, -11.9, false});
    const QImage image = test::renderWidget(*meter.bar());
    // Segment centres in the bar: inset 4, 2 points between 32 equal segments.
    const double inner = meter.bar()->width() - 8.0;
    // The 31 gaps come off before dividing. A bar 390 wide would give segments of 10 and put the
    // centre of segment 16 at 4 + 16 * 12 + 5 = 201.
    const double segment = (inner - 31 * 2.0) / 32.0;
    const int y = meter.bar()->height() - 12;
    const auto centre = [&](int i) { return static_cast<int>(4.0 + i * (segment + 2.0) + segment / 2.0); };
    const auto close = [](QColor a, const QColor& b) {
        return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3
            && std::abs(a.blue() - b.blue()) <= 3;
    };
    EXPECT_TRUE(close(image.pixelColor(centre(0), y), FaceplatePalette::green()));
    EXPECT_TRUE(close(image.pixelColor(centre(16), y), FaceplatePalette::amber()));
    EXPECT_FALSE(close(image.pixelColor(centre(17), y), FaceplatePalette::amber()));
    // Not being amber is too weak a check by itself; the first unlit segment must also be clearly
    // darker.
    EXPECT_LT(image.pixelColor(centre(17), y).lightness(), FaceplatePalette::amber().lightness() / 3);
}

// Each part repaints when what it draws changes, whatever else stays: the bar for its lit
// segments and its held-peak segment, the readout for the session peak, whose spoken value follows.
TEST_F(LevelMeterWidget, EachPartRepaintsWhenWhatItDrawsChanges)
{
    // Only a crossing counts for the bar: -31 to -28 raises the lit count from 10 to 11, while
    // -31.5 keeps 10. The held peak moves from segment 23 to 19 at -9.1 but stays in 23 at -6.4.
    struct Case {
        const char* name;
        MeterReading from;
        MeterReading to;
        bool barRepaints;
        bool readoutRepaints;
    };
    // Scale points: 3 dB steps up to −12, then 0.75 dB steps.
    const Case cases[] = {
        {"the level crosses a segment under a steady held peak", {-31.0, -6.3, -6.3, false},
            {-28.0, -6.3, -6.3, false}, true, false},
        {"the level moves inside its segment", {-31.0, -6.3, -6.3, false}, {-31.5, -6.3, -6.3, false}, false, false},
        {"the held peak crosses a segment over a steady level", {-31.0, -6.3, -6.3, false},
            {-31.0, -9.1, -6.3, false}, true, false},
        {"the held peak moves inside its segment", {-31.0, -6.3, -6.3, false}, {-31.0, -6.4, -6.3, false}, false,
            false},
        {"a new session peak", {-31.0, -6.3, -6.3, false}, {-31.0, -6.3, -4.5, false}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        meter.setReading(c.from);
        // Delivers paints still pending from the starting reading before the counter is installed;
        // otherwise they would be counted as caused by the change.
        QCoreApplication::processEvents();
        // A new counter for each case starts from zero, and Qt drops its event filters when it is
        // destroyed at the end of the pass.
        test::PaintCounter counter;
        meter.bar()->installEventFilter(&counter);
        meter.peakMemoryButton()->installEventFilter(&counter);
        meter.setReading(c.to);
        QCoreApplication::processEvents();
        // Qt may merge several update requests into one paint, so the test asks whether a part was
        // painted, not how often.
        EXPECT_EQ(counter.paints[meter.bar()] > 0, c.barRepaints);
        EXPECT_EQ(counter.paints[meter.peakMemoryButton()] > 0, c.readoutRepaints);
        EXPECT_EQ(meter.peakMemoryButton()->accessibleDescription(),
            LevelMeterView::peakMemoryText(c.to.sessionPeakDBFS) + QStringLiteral(" decibels full scale"));
    }
    // The loop builds its expectation with peakMemoryText; this literal checks the last case
    // independently of that helper.
    EXPECT_EQ(meter.peakMemoryButton()->accessibleDescription(), QStringLiteral("-4.5 decibels full scale"));
}

// The scale row accounts for 20 of the 44 units of height. Neither view is shown, so the heights
// must already hold after construction.
TEST(LevelMeterLayout, ScaleRowIsOnlyThereWhenAsked)
{
    LevelMeterView withScale(QStringLiteral("Left"), {}, true);
    LevelMeterView withoutScale(QStringLiteral("Right"), {}, false);
    EXPECT_EQ(withScale.bar()->height(), 44);
    EXPECT_EQ(withoutScale.bar()->height(), 24);
    EXPECT_EQ(withoutScale.bar()->accessibleName(), QStringLiteral("Right input level"));
}

} // namespace
} // namespace quorvel
