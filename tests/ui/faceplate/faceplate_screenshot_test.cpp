/*
 * Builds two sample panels from real faceplate widgets, renders them off screen, checks a few
 * pixels and saves pictures for viewing. The helper functions each return one row or column of
 * widgets without a parent, and the first test wraps them in sections on a common backdrop. The
 * second test lines up one key per state and compares the lightness of their faces. Whether
 * pictures reach the disk depends on an environment variable, so the pixel checks are made on a
 * separate render.
 */
#include "support/widget_screenshot.h"
#include "ui/faceplate/faceplate_background.h"
#include "ui/faceplate/faceplate_painting.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_parts.h"
#include "ui/faceplate/faceplate_section.h"
#include "ui/faceplate/hardware_button.h"
#include "ui/faceplate/level_meter_view.h"
#include "ui/faceplate/pilot_light.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

// The dark glass the meters sit on.
class MeterGlass : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF glass = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.fillPath(faceplateRoundedRect(glass, 5.0), FaceplatePalette::greenBlack());
        painter.strokePath(faceplateRoundedRect(glass, 5.0),
                           QPen(FaceplatePalette::withOpacity(FaceplatePalette::edge(), 0.7), 1.0));
    }
};

// The two meters differ in each value and in both flags, so one picture shows either setting of
// each.
QWidget* meterBridge()
{
    auto* glass = new MeterGlass;
    auto* column = new QVBoxLayout(glass);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);
    column->addWidget(new LevelMeterView(QStringLiteral("Left"), {-9.2, -3.5, -2.1, true}, true));
    column->addWidget(new LevelMeterView(QStringLiteral("Right"), {-40.0, -12.4, -11.9, false}, false));
    return glass;
}

// Covers a latched key with a lit lamp, a disabled key with an unlit lamp, and two keys without a
// lamp.
QWidget* transportKeys()
{
    auto* keys = new QWidget;
    auto* row = flatLayout<QHBoxLayout>(keys, 10);

    auto* mute = new HardwareButton(QStringLiteral("MUTE"));
    mute->setSecondaryText(QStringLiteral("LATCHED"));
    mute->setLamp(FaceplatePalette::amber(), true);
    mute->setSymbol(FaceplateSymbol::speakerSlash, FaceplatePalette::amber());
    mute->setLatched(true);
    mute->setFixedWidth(172);
    row->addWidget(mute);

    auto* route = new HardwareButton(QStringLiteral("START MONITORING"));
    route->setSecondaryText(QStringLiteral("ENGAGE ROUTE"));
    route->setLamp(FaceplatePalette::green(), false);
    route->setSymbol(FaceplateSymbol::play, FaceplatePalette::green(), 0.82);
    route->setEnabled(false);
    // The only key without a fixed width, and the only one with a stretch factor, so it takes the
    // width the other three leave.
    row->addWidget(route, 1);

    auto* cd = new HardwareButton(QStringLiteral("ARCHIVE CD"));
    cd->setSecondaryText(QStringLiteral("RIP TO FLAC"));
    cd->setSymbol(FaceplateSymbol::opticalDisc, FaceplatePalette::amber());
    cd->setFixedWidth(142);
    row->addWidget(cd);

    auto* capture = new HardwareButton(QStringLiteral("CAPTURE"));
    capture->setSecondaryText(QStringLiteral("OPEN PROJECT"));
    capture->setSymbol(FaceplateSymbol::recordCircle, FaceplatePalette::amber());
    capture->setFixedWidth(128);
    row->addWidget(capture);
    return keys;
}

QWidget* lampRow()
{
    auto* lamps = new QWidget;
    auto* row = flatLayout<QHBoxLayout>(lamps, 7);
    const QColor colours[] = {FaceplatePalette::cream(), FaceplatePalette::green(), FaceplatePalette::amber(),
                              FaceplatePalette::red()};
    for (const QColor& colour : colours) {
        // Lit and unlit stand side by side for each colour, which makes 8 lamps before the symbols
        // begin.
        row->addWidget(new PilotLight(colour, true));
        row->addWidget(new PilotLight(colour, false));
    }
    const FaceplateSymbol symbols[] = {
        FaceplateSymbol::waveform,      FaceplateSymbol::cableConnector, FaceplateSymbol::arrowLeftArrowRight,
        FaceplateSymbol::speakerWave,   FaceplateSymbol::chevronDown,    FaceplateSymbol::checkmark,
        FaceplateSymbol::stop,          FaceplateSymbol::gear,           FaceplateSymbol::sliders,
        FaceplateSymbol::arrowClockwise, FaceplateSymbol::wrenchAndScrewdriver,
    };
    for (FaceplateSymbol symbol : symbols) {
        auto* icon = new QLabel;
        icon->setPixmap(faceplateSymbolIcon(symbol, FaceplatePalette::labelGrey(), 14).pixmap(14, 14));
        row->addWidget(icon);
    }
    // Takes up the spare width, so the lamps and icons stay together at the left.
    row->addStretch(1);
    return lamps;
}

TEST(FaceplateScreenshot, SampleFaceplateRenders)
{
    // On the stack, so it deletes the layout and the widgets added to it when the test ends.
    FaceplateBackground faceplate;
    faceplate.setPalette(FaceplatePalette::darkPalette());
    auto* column = new QVBoxLayout(&faceplate);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);
    column->addWidget(new FaceplateSection(QStringLiteral("STATUS LAMPS"), std::nullopt, lampRow()));
    column->addWidget(
        new FaceplateSection(QStringLiteral("LEVEL METERS"), QStringLiteral("dBFS  \u00B7  PEAK MEMORY"), meterBridge()));
    column->addWidget(
        new FaceplateSection(QStringLiteral("OUTPUT / TRANSPORT"), QStringLiteral("MONITOR CONTROL"), transportKeys()));
    column->addStretch(1);
    faceplate.resize(780, 520);

    const QImage image = test::renderWidget(faceplate);
    // Must stop the test on failure, as the pixel read next could lie outside a smaller image.
    // With a bottom margin of 18 the column ends at 520 - 18 = 502, so y = 515 is bare backdrop.
    ASSERT_EQ(image.size(), QSize(780, 520));
    // Dark appearance: the backdrop between the sections is near black.
    EXPECT_LT(image.pixelColor(390, 515).lightness(), 40);

    const QString written = test::saveWidgetScreenshot(faceplate, QStringLiteral("faceplate-sample"));
    // The returned path tells whether a file was written: it must be empty when the variable is
    // unset or empty, and must name an existing file otherwise.
    if (qEnvironmentVariableIsEmpty("QUORVEL_SCREENSHOT_DIR"))
        EXPECT_TRUE(written.isEmpty());
    else
        EXPECT_TRUE(QFileInfo(written).isFile()) << written.toStdString();
    test::saveWidgetScreenshot(faceplate, QStringLiteral("faceplate-sample@2x"), 2.0);
}

TEST(FaceplateScreenshot, KeyStates)
{
    FaceplateBackground backdrop;
    auto* row = new QHBoxLayout(&backdrop);
    row->setContentsMargins(30, 30, 30, 30);
    row->setSpacing(10);
    const char* names[] = {"REST", "PRESSED", "LATCHED", "DISABLED"};
    HardwareButton* keys[4];
    for (int i = 0; i < 4; ++i) {
        keys[i] = new HardwareButton(QString::fromLatin1(names[i]));
        keys[i]->setSecondaryText(QStringLiteral("STATE"));
        // Keeps the pressed key's look from depending on how far an animation has run when the
        // picture is taken.
        keys[i]->setReducesMotion(true);
        keys[i]->setFixedWidth(128);
        row->addWidget(keys[i]);
    }
    // The indexes follow names: 1 is PRESSED, 2 LATCHED and 3 DISABLED, while key 0 stays
    // untouched as the one to compare with.
    keys[1]->setDown(true);
    keys[2]->setLatched(true);
    keys[3]->setEnabled(false);
    backdrop.resize(620, 120);

    const QImage image = test::renderWidget(backdrop);
    ASSERT_FALSE(image.isNull());
    // Pressed and latched faces are darker than the resting one.
    const auto faceLightness = [&](int key) {
        // The keys are direct children of the backdrop, so their geometry is already in the
        // image's coordinates. The point is near the top left of the face, at the same place on
        // each key.
        const QRect g = keys[key]->geometry();
        return image.pixelColor(g.left() + 8, g.top() + 12).lightness();
    };
    EXPECT_LT(faceLightness(1), faceLightness(0));
    EXPECT_LT(faceLightness(2), faceLightness(0));
    test::saveWidgetScreenshot(backdrop, QStringLiteral("hardware-keys@2x"), 2.0);
}

} // namespace
} // namespace quorvel
