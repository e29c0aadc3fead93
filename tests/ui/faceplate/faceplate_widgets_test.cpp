/*
 * Pins down the look and behaviour of the basic faceplate widgets: palette, backdrop, lamps, keys
 * and section headers. Many checks call the static functions that give colours, opacities and
 * offsets for a state, which needs no drawing. Others render a widget to an image and read single
 * pixels, to show that the drawing follows those values. The press tests show a real window and
 * send it mouse events, because the press depth changes in response to them.
 */
#include "support/widget_screenshot.h"
#include "ui/faceplate/faceplate_background.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_section.h"
#include "ui/faceplate/hardware_button.h"
#include "ui/faceplate/pilot_light.h"

#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

namespace quorvel {
namespace {

// Allows one step of an 8-bit channel, so that a colour read back from an image still matches. For
// example 0.17 becomes 43 of 255, which reads as 0.1686. Alpha is compared too, and defaults to 1,
// so a call without it also demands an opaque colour.
bool near(const QColor& actual, double r, double g, double b, double a = 1.0)
{
    const double tolerance = 1.0 / 255.0 + 1e-6;
    return std::abs(actual.redF() - r) <= tolerance && std::abs(actual.greenF() - g) <= tolerance
        && std::abs(actual.blueF() - b) <= tolerance && std::abs(actual.alphaF() - a) <= tolerance;
}

TEST(FaceplatePaletteTest, ElevenOpaqueColours)
{
    struct Case {
        const QColor& colour;
        double r, g, b;
    };
    const Case cases[] = {
        {FaceplatePalette::charcoal(), 0.035, 0.039, 0.041}, {FaceplatePalette::graphite(), 0.09, 0.098, 0.102},
        {FaceplatePalette::nearBlack(), 0.018, 0.021, 0.022}, {FaceplatePalette::greenBlack(), 0.025, 0.034, 0.033},
        {FaceplatePalette::edge(), 0.255, 0.268, 0.272},     {FaceplatePalette::cream(), 0.9, 0.875, 0.805},
        {FaceplatePalette::labelGrey(), 0.59, 0.59, 0.55},   {FaceplatePalette::dimGrey(), 0.355, 0.365, 0.35},
        {FaceplatePalette::green(), 0.18, 0.8, 0.41},        {FaceplatePalette::amber(), 1.0, 0.65, 0.145},
        {FaceplatePalette::red(), 1.0, 0.22, 0.16},
    };
    // Leaves out the alpha argument, so each colour must be opaque as well as have the right
    // channels.
    for (const Case& c : cases)
        EXPECT_TRUE(near(c.colour, c.r, c.g, c.b)) << c.colour.name().toStdString();
    // One shared instance.
    EXPECT_EQ(&FaceplatePalette::amber(), &FaceplatePalette::amber());
}

TEST(FaceplateBackgroundTest, HairlinesEveryThreePointsBelowTheHeight)
{
    // The first line is at 0.5 and a line must lie strictly below the height. So 0.5 gives none,
    // 3.5 gives only the first and 3.6 also the one at 3.5. For 700, 0.5 + 3k stays below it for k
    // = 0 to 233, which makes 234 lines.
    EXPECT_TRUE(FaceplateBackground::hairlinePositions(0.0).empty());
    EXPECT_TRUE(FaceplateBackground::hairlinePositions(0.5).empty());
    EXPECT_EQ(FaceplateBackground::hairlinePositions(3.5), std::vector<double>({0.5}));
    EXPECT_EQ(FaceplateBackground::hairlinePositions(3.6), std::vector<double>({0.5, 3.5}));
    EXPECT_EQ(FaceplateBackground::hairlinePositions(10.0), std::vector<double>({0.5, 3.5, 6.5, 9.5}));
    EXPECT_EQ(FaceplateBackground::hairlinePositions(700.0).size(), 234u);
}

TEST(FaceplateBackgroundTest, ScrewInEachCorner)
{
    FaceplateBackground backdrop;
    backdrop.resize(200, 120);
    const QImage image = test::renderWidget(backdrop);
    // The middle of the backdrop, well away from the four screws, serves as the reference.
    const QColor backdropColour = image.pixelColor(100, 60);
    // Screw centres sit 9 + 4.5 points in from each corner.
    const QPoint centres[] = {{13, 13}, {186, 13}, {13, 106}, {186, 106}};
    // The exact centres are 13.5 from the edges, so at 200 by 120 the far ones are 186.5 and
    // 106.5, cut down to whole pixels.
    for (const QPoint& c : centres) {
        // The head's highlight side is far lighter than the backdrop.
        const QColor highlight = image.pixelColor(c - QPoint(2, 2));
        EXPECT_GT(highlight.lightness(), backdropColour.lightness() + 15) << c.x() << "," << c.y();
    }
}

// A repaint of part of the backdrop (a label changing above it) gives the same pixels there as
// painting the whole backdrop, and a resized backdrop is drawn anew.
TEST(FaceplateBackgroundTest, APartialRepaintMatchesTheWholePicture)
{
    FaceplateBackground backdrop;
    backdrop.resize(300, 200);
    const QImage whole = test::renderWidget(backdrop);
    // Besides the whole area these are a wide strip, a column one pixel wide, a tiny square and
    // two pieces at corners. The piece at 5,5 ends at row 13, through the middle of the top left
    // screw, so a screw drawn only in part is compared too.
    const QRect parts[] = {{0, 0, 300, 200}, {40, 61, 97, 13}, {150, 0, 1, 200},
                           {71, 100, 2, 2},  {5, 5, 12, 9},    {283, 180, 17, 20}};
    for (const QRect& area : parts) {
        QImage partial(whole.size(), whole.format());
        // A colour the backdrop does not use: a pixel the partial repaint misses stays magenta and
        // is counted as differing.
        partial.fill(Qt::magenta);
        // render puts the top left of the region at the given offset. Passing the area's own
        // corner keeps each pixel at its place in the whole picture, so both images can be read at
        // the same x and y.
        backdrop.render(&partial, area.topLeft(), QRegion(area), QWidget::DrawWindowBackground);
        int differing = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                differing += partial.pixel(x, y) != whole.pixel(x, y);
        EXPECT_EQ(differing, 0) << area.x() << "," << area.y() << " " << area.width() << "x" << area.height();
    }

    // Resized, it draws itself for the new size (screws in the new corners).
    backdrop.resize(320, 150);
    // Has never had another size, so a picture kept from 300 by 200 in the resized backdrop would
    // show up as a difference.
    FaceplateBackground fresh;
    fresh.resize(320, 150);
    EXPECT_EQ(test::renderWidget(backdrop), test::renderWidget(fresh));
}

TEST(LampTest, PilotLightLitGlowsAndUnlitIsDimmedWithoutGlow)
{
    const QColor& green = FaceplatePalette::green();
    const LampAppearance lit = PilotLight::appearance(green, true);
    const LampAppearance unlit = PilotLight::appearance(green, false);
    EXPECT_EQ(lit.fill, green);
    EXPECT_TRUE(near(unlit.fill, green.redF(), green.greenF(), green.blueF(), 0.17));
    EXPECT_TRUE(near(lit.outline, green.redF(), green.greenF(), green.blueF(), 0.9));
    EXPECT_TRUE(near(unlit.outline, green.redF(), green.greenF(), green.blueF(), 0.3));
    EXPECT_TRUE(near(lit.glow, green.redF(), green.greenF(), green.blueF(), 0.8));
    EXPECT_DOUBLE_EQ(lit.glowRadius, 4.0);
    EXPECT_EQ(unlit.glow.alpha(), 0);

    // A different colour moves fill, outline and glow together.
    const LampAppearance red = PilotLight::appearance(FaceplatePalette::red(), true);
    // rgb() leaves the alpha out, so the three parts can be compared with the same red although
    // their opacities differ.
    EXPECT_EQ(red.fill.rgb(), FaceplatePalette::red().rgb());
    EXPECT_EQ(red.outline.rgb(), FaceplatePalette::red().rgb());
    EXPECT_EQ(red.glow.rgb(), FaceplatePalette::red().rgb());
}

TEST(LampTest, PilotLightDrawsItsColourInTheCentre)
{
    PilotLight light(FaceplatePalette::amber(), true);
    QImage image = test::renderWidget(light);
    // The lamp is 8 points wide and so ends 4 from here. The points read at 6 to the right lie 2
    // outside it, where only the glow can leave colour.
    const QPoint centre(light.width() / 2, light.height() / 2);
    EXPECT_TRUE(near(image.pixelColor(centre), 1.0, 0.65, 0.145));
    // The glow reaches past the 8-point lamp.
    EXPECT_GT(image.pixelColor(centre + QPoint(6, 0)).alpha(), 0);

    light.setLit(false);
    // The image is a snapshot, so the change to unlit shows only after rendering again.
    image = test::renderWidget(light);
    EXPECT_NEAR(image.pixelColor(centre).alphaF(), 0.17, 0.01);
    EXPECT_EQ(image.pixelColor(centre + QPoint(6, 0)).alpha(), 0);
}

TEST(LampTest, ControlLampOpacities)
{
    const QColor& amber = FaceplatePalette::amber();
    const LampAppearance lit = ControlLamp::appearance(amber, true);
    const LampAppearance unlit = ControlLamp::appearance(amber, false);
    // QColor keeps 16 bits per channel, so this tolerance can be finer than an 8-bit step. Rounded
    // to 8 bits, 0.48 would be 122 of 255, or 0.4784, and fail.
    EXPECT_NEAR(lit.fill.alphaF(), 0.95, 1e-3);
    EXPECT_NEAR(unlit.fill.alphaF(), 0.48, 1e-3);
    EXPECT_NEAR(lit.outline.alphaF(), 0.9, 1e-3);
    EXPECT_NEAR(unlit.outline.alphaF(), 0.35, 1e-3);
    EXPECT_DOUBLE_EQ(lit.outlineWidth, 0.75);
    EXPECT_NEAR(lit.glow.alphaF(), 0.45, 1e-3);
    EXPECT_EQ(unlit.glow.alpha(), 0);
}

TEST(HardwareButtonStyleTest, FaceShadowAndOffsetPerState)
{
    struct Case {
        bool pressed, latched, sunken;
    };
    // All four combinations: either flag alone gives the sunken face, and both together look no
    // different from one.
    const Case cases[] = {{false, false, false}, {true, false, true}, {false, true, true}, {true, true, true}};
    for (const Case& c : cases) {
        const HardwareKeyFace face = HardwareButtonStyle::faceGradient(c.pressed, c.latched);
        const HardwareKeyShadow shadow = HardwareButtonStyle::shadow(c.pressed, c.latched);
        if (c.sunken) {
            EXPECT_EQ(face.top.rgb(), FaceplatePalette::nearBlack().rgb());
            EXPECT_NEAR(face.top.alphaF(), 0.92, 1e-3);
            EXPECT_EQ(face.bottom.rgb(), FaceplatePalette::graphite().rgb());
            EXPECT_NEAR(face.bottom.alphaF(), 0.85, 1e-3);
            EXPECT_DOUBLE_EQ(shadow.opacity, 0.2);
            EXPECT_DOUBLE_EQ(shadow.radius, 1.0);
            EXPECT_EQ(shadow.offset, QPointF(0, 0));
        } else {
            EXPECT_EQ(face.top.rgb(), FaceplatePalette::edge().rgb());
            EXPECT_NEAR(face.top.alphaF(), 0.8, 1e-3);
            // Compared as a whole colour, so the bottom of a resting face must be fully opaque,
            // unlike its top.
            EXPECT_EQ(face.bottom, FaceplatePalette::graphite());
            EXPECT_DOUBLE_EQ(shadow.opacity, 0.55);
            EXPECT_DOUBLE_EQ(shadow.radius, 3.0);
            EXPECT_EQ(shadow.offset, QPointF(0, 2));
        }
        // Only a press moves the key, latched or not.
        EXPECT_EQ(HardwareButtonStyle::offset(c.pressed), QPointF(0, c.pressed ? 1 : 0));
    }
    EXPECT_EQ(HardwareButtonStyle::foreground(true), FaceplatePalette::cream());
    EXPECT_EQ(HardwareButtonStyle::foreground(false), FaceplatePalette::dimGrey());
}

// The comparison below needs premultiplied pixels, where opacity scales the colour channels along
// with alpha. At 0.62 an opaque pixel with red 200 becomes red 124 and alpha 158, while without
// premultiplying red would stay 200.
QImage premultiplied(HardwareButton& key)
{
    return test::renderWidgetAlone(key);
}

TEST(HardwareButtonTest, DisabledKeyIsDrawnAtSixtyTwoPercent)
{
    HardwareButton enabled(QStringLiteral("CAPTURE"));
    enabled.setSecondaryText(QStringLiteral("OPEN PROJECT"));
    HardwareButton disabled(QStringLiteral("CAPTURE"));
    disabled.setSecondaryText(QStringLiteral("OPEN PROJECT"));
    disabled.setEnabled(false);
    // Both keys have the same texts and width, so a point means the same spot on each and only the
    // enabled state differs.
    enabled.resize(160, enabled.sizeHint().height());
    disabled.resize(160, disabled.sizeHint().height());
    EXPECT_GE(enabled.height(), 50);

    const QImage a = premultiplied(enabled);
    const QImage b = premultiplied(disabled);
    // Points on the face away from the label, and on the shadow below it: the whole key, shadow
    // included, is drawn at 0.62 of its enabled coverage.
    const QPoint points[] = {{8, enabled.height() / 2}, {enabled.width() / 2, 4}, {enabled.width() / 2, enabled.height() - 2}};
    for (const QPoint& p : points) {
        const QRgb on = a.pixel(p);
        const QRgb off = b.pixel(p);
        // A transparent point would pass the checks below with 0 against 0 and prove nothing, so
        // it ends the test.
        ASSERT_GT(qAlpha(on), 0) << p.x() << "," << p.y();
        // The tolerance of 2 leaves room for rounding to whole channel values.
        EXPECT_NEAR(qAlpha(off), 0.62 * qAlpha(on), 2.0) << p.x() << "," << p.y();
        EXPECT_NEAR(qRed(off), 0.62 * qRed(on), 2.0);
        EXPECT_NEAR(qGreen(off), 0.62 * qGreen(on), 2.0);
        EXPECT_NEAR(qBlue(off), 0.62 * qBlue(on), 2.0);
    }
    EXPECT_DOUBLE_EQ(HardwareButtonStyle::opacity(false), 0.62);
    EXPECT_DOUBLE_EQ(HardwareButtonStyle::opacity(true), 1.0);
}

TEST(HardwareButtonTest, ClickFiresAndReducedMotionSinksAtOnce)
{
    HardwareButton key(QStringLiteral("MUTE"));
    key.setLamp(FaceplatePalette::amber(), false);
    // Without this the depth could still be on its way when it is read right after the press and
    // the release.
    key.setReducesMotion(true);
    key.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&key));
    QSignalSpy clicked(&key, &QAbstractButton::clicked);

    QTest::mousePress(&key, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(key.pressAmount(), 1.0);
    QTest::mouseRelease(&key, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(key.pressAmount(), 0.0);
    EXPECT_EQ(clicked.count(), 1);

    // A disabled key ignores presses.
    key.setEnabled(false);
    // The count is still 1 from the click above, so any signal from the disabled key would make it
    // 2.
    QTest::mouseClick(&key, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
}

TEST(HardwareButtonTest, PressAnimatesDownWithoutReducedMotion)
{
    HardwareButton key(QStringLiteral("CAPTURE"));
    key.setReducesMotion(false);
    key.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&key));
    QTest::mousePress(&key, Qt::LeftButton);
    // Waiting runs the event loop, which the animation needs to advance. The release comes only
    // after the full depth of exactly 1.0 is reached, so the way back is tested from the bottom.
    EXPECT_TRUE(QTest::qWaitFor([&] { return key.pressAmount() == 1.0; }));
    QTest::mouseRelease(&key, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return key.pressAmount() == 0.0; }));
}

TEST(HardwareButtonTest, LatchedKeyAtRestDoesNotSink)
{
    HardwareButton key(QStringLiteral("MUTE"));
    key.setLatched(true);
    // Latching and press depth are separate: the latch changes the face, while only a press moves
    // the key.
    EXPECT_DOUBLE_EQ(key.pressAmount(), 0.0);
    // Its face is the sunken one, shown without the press offset.
    const HardwareKeyFace face = HardwareButtonStyle::faceGradient(false, key.isLatched());
    EXPECT_EQ(face.top.rgb(), FaceplatePalette::nearBlack().rgb());
}

TEST(FaceplateSectionTest, HeaderShowsTheTrailingLabelOnlyWhenGiven)
{
    FaceplateSection plain(QStringLiteral("SIGNAL PATH"), std::nullopt, new QWidget);
    const auto plainLabels = plain.header()->findChildren<QLabel*>();
    // Must stop the test on failure, since the next line reads the first label.
    ASSERT_EQ(plainLabels.size(), 1);
    EXPECT_EQ(plainLabels[0]->text(), QStringLiteral("SIGNAL PATH"));

    FaceplateSection labelled(QStringLiteral("LEVEL METERS"), QStringLiteral("dBFS  \u00B7  PEAK MEMORY"), new QWidget);
    const auto labels = labelled.header()->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);
    // findChildren lists children in the order they were added, so the title is at 0 and the
    // trailing label at 1.
    EXPECT_EQ(labels[1]->text(), QStringLiteral("dBFS  \u00B7  PEAK MEMORY"));
    EXPECT_EQ(labels[1]->palette().color(QPalette::WindowText).rgb(), FaceplatePalette::labelGrey().rgb());
}

} // namespace
} // namespace quorvel
