#include "support/active_window.h"
#include "support/faceplate_style_installed.h"
#include "support/widget_screenshot.h"
#include "ui/faceplate/faceplate_painting.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_parts.h"
#include "ui/faceplate/faceplate_style.h"
#include "ui/faceplate/hardware_button.h"
#include "ui/faceplate/level_meter_view.h"
#include "ui/faceplate/pilot_light.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <functional>

namespace quorvel {
namespace {

template <typename Widget>
Widget* styled(Widget* widget)
{
    static FaceplateStyle style;
    widget->setStyle(&style);
    return widget;
}

// Tab reaches every faceplate control and the control then shows a ring: at least half its
// outline becomes clearly lighter, on a dark panel and on an amber face alike.
TEST(FaceplateFocusTest, ControlsShowKeyboardFocus)
{
    struct Case {
        const char* name;
        std::function<QWidget*()> make;
    };
    const Case cases[] = {
        {"key",
         [] {
             auto* key = new HardwareButton(QStringLiteral("MUTE"));
             key->setSecondaryText(QStringLiteral("OUTPUT ON"));
             key->setLamp(FaceplatePalette::amber(), false);
             return key;
         }},
        {"picker",
         [] {
             auto* picker = new PickerButton;
             picker->setTitle(QStringLiteral("Virtual Stereo Input"));
             picker->setMinimumWidth(240);
             return picker;
         }},
        {"recovery",
         [] {
             auto* button = new RecoveryButton;
             button->setAction(QStringLiteral("Retry"), FaceplateSymbol::arrowClockwise);
             return button;
         }},
        {"disclosure", [] { return new DisclosureHeader(QStringLiteral("SERVICE  ·  TECHNICAL DIAGNOSTICS")); }},
        // Plain controls draw through the faceplate style.
        {"button", [] { return styled(new QPushButton(QStringLiteral("Zoom Reset"))); }},
        {"prominent button",
         [] {
             auto* button = styled(new QPushButton(QStringLiteral("Confirm Release & Create Project")));
             QPalette palette = button->palette();
             palette.setColor(QPalette::Button, FaceplatePalette::amber());
             palette.setColor(QPalette::ButtonText, FaceplatePalette::nearBlack());
             button->setPalette(palette);
             return button;
         }},
        {"tool button",
         [] {
             auto* button = styled(new QToolButton);
             button->setText(QStringLiteral("+"));
             button->setFocusPolicy(Qt::StrongFocus);
             return button;
         }},
        {"check box", [] { return styled(new QCheckBox(QStringLiteral("Click waveform to add boundaries"))); }},
        // A flat button drawn through a style sheet, as the track rows' seek buttons are.
        {"flat style-sheet button",
         [] {
             auto* button = new QPushButton(QStringLiteral("Start 00:01:02.500"));
             button->setFlat(true);
             button->setStyleSheet(
                 QStringLiteral("QPushButton { border: none; padding: 3px 5px; color: %1; }").arg(FaceplatePalette::amber().name()));
             return button;
         }},
        {"link", [] { return styled(faceplateLink(QStringLiteral("Discogs token settings"), faceplateFont(13, QFont::Normal))); }},
        {"pop-up",
         [] {
             auto* menu = styled(new QComboBox);
             menu->addItems({QStringLiteral("Vinyl Record"), QStringLiteral("CD")});
             return menu;
         }},
    };
    // As the application has it: a style sheet draws over the application's style.
    test::FaceplateStyleInstalled applicationStyle;
    for (const Case& c : cases) {
        QWidget window;
        window.setPalette(FaceplatePalette::darkPalette());
        window.setAutoFillBackground(true);
        auto* row = new QHBoxLayout(&window);
        auto* first = new HardwareButton(QStringLiteral("FIRST"));
        QWidget* control = c.make();
        row->addWidget(first);
        row->addWidget(control);
        ASSERT_TRUE(test::activate(window)) << c.name << ": the window never became active";
        first->setFocus(Qt::OtherFocusReason);
        // As the window shows the control.
        const auto picture = [&] { return window.grab(control->geometry()).toImage(); };
        const QImage before = picture();
        QTest::keyClick(&window, Qt::Key_Tab);
        ASSERT_TRUE(control->hasFocus()) << c.name << ": Tab does not reach it";
        const QImage after = picture();
        const int outline = control->width() + control->height();
        // Lighter by 80: Fusion's own focus marks change a plain button by less than that.
        EXPECT_GE(test::lightenedPixels(before, after, 80), outline / 2) << c.name;
        // And seen on its face as on the panel: a cream ring alone on amber is faint.
        EXPECT_GE(test::contrastingPixels(before, after, 3.0), outline) << c.name;
        test::saveWidgetScreenshot(window, QStringLiteral("faceplate_focus_") + QString::fromLatin1(c.name));
    }
}

// A key disabled while it has focus (it started something) hands the focus on, as Qt does, and
// gets it back once it works again: also when the control it went to was disabled in turn, in
// either order of their return; not when the user has moved the focus meanwhile, nor when the key
// was hidden in between.
TEST(FaceplateFocusTest, AKeyDisabledWithTheFocusGetsItBackWhenItWorksAgain)
{
    using Step = std::function<void(QWidget& key, QWidget& next, QWidget& other)>;
    struct Case {
        const char* name;
        Step meanwhile;
        Step enable;
        bool focusComesBack;
    };
    const Step keyFirst = [](QWidget& key, QWidget& next, QWidget&) {
        key.setEnabled(true);
        next.setEnabled(true);
    };
    const Step nextFirst = [](QWidget& key, QWidget& next, QWidget&) {
        next.setEnabled(true);
        key.setEnabled(true);
    };
    const Case cases[] = {
        {"left alone", [](QWidget&, QWidget&, QWidget&) {}, keyFirst, true},
        {"focus moved by the user", [](QWidget&, QWidget&, QWidget& other) { other.setFocus(Qt::TabFocusReason); },
         keyFirst, false},
        {"key hidden in between",
         [](QWidget& key, QWidget&, QWidget&) {
             key.hide();
             key.show();
         },
         keyFirst, false},
        {"next control disabled too, key back first", [](QWidget&, QWidget& next, QWidget&) { next.setEnabled(false); },
         keyFirst, true},
        {"next control disabled too, key back last", [](QWidget&, QWidget& next, QWidget&) { next.setEnabled(false); },
         nextFirst, true},
    };
    // One style, as in the application: the buttons share what it keeps.
    FaceplateStyle style;
    for (const Case& c : cases) {
        QWidget window;
        auto* row = new QHBoxLayout(&window);
        auto* key = new HardwareButton(QStringLiteral("RECORD"));
        auto* next = new QPushButton(QStringLiteral("Next"));
        auto* other = new QPushButton(QStringLiteral("Other"));
        for (QWidget* w : {static_cast<QWidget*>(key), static_cast<QWidget*>(next), static_cast<QWidget*>(other)}) {
            w->setStyle(&style);
            row->addWidget(w);
        }
        ASSERT_TRUE(test::activate(window)) << c.name << ": the window never became active";
        key->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(key->hasFocus()) << c.name;

        key->setEnabled(false);
        ASSERT_TRUE(next->hasFocus()) << c.name << ": Qt hands the focus on to the next control";
        c.meanwhile(*key, *next, *other);
        c.enable(*key, *next, *other);
        EXPECT_EQ(key->hasFocus(), c.focusComesBack) << c.name;
    }
}

// Fusion draws dividers a shade off the window colour, which on the faceplate's near-black is
// invisible; the faceplate style draws them in the edge colour.
TEST(FaceplateStyleTest, MenuDividersStandOutFromTheMenu)
{
    FaceplateStyle style;
    QMenu menu;
    menu.setStyle(&style);
    menu.setPalette(FaceplatePalette::darkPalette());
    menu.addAction(QStringLiteral("Choose an input…"));
    QAction* divider = menu.addSeparator();
    menu.addAction(QStringLiteral("Virtual Stereo Input"));
    const QImage image = test::renderWidget(menu);
    const QRect row = menu.actionGeometry(divider);
    ASSERT_TRUE(row.isValid());
    // Beside the items' texts: the line runs to 5 pixels from the menu's edges.
    const int x = row.right() - 8;
    const QColor line = image.pixelColor(x, row.center().y());
    const QColor background = image.pixelColor(x, row.top() - 3);
    EXPECT_GE(line.lightness() - background.lightness(), 30)
        << line.name().toStdString() << " on " << background.name().toStdString();
    test::saveWidgetScreenshot(menu, QStringLiteral("faceplate_menu"));
}

// A lamp drawn again and again, wherever it sits, blurs its glow once.
TEST(SoftShadowTest, TheSameShapeIsBlurredOnceWhereverItIsDrawn)
{
    QImage canvas(200, 60, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    const QColor unusual = QColor::fromRgbF(0.3f, 0.6f, 0.9f);
    PilotLight::paint(painter, {10, 10}, unusual, true);
    const int blurs = softShadowBlurCount();
    for (int i = 0; i < 20; ++i)
        PilotLight::paint(painter, {10.0 + 9.0 * i, 30.0}, unusual, true);
    EXPECT_EQ(softShadowBlurCount(), blurs);
    // Another colour is another glow.
    PilotLight::paint(painter, {10, 50}, FaceplatePalette::withOpacity(unusual, 0.5), true);
    EXPECT_EQ(softShadowBlurCount(), blurs + 1);
}

// On a known backdrop the meter's changing parts cover their whole rectangle, so they repaint
// without whatever lies behind them.
TEST(LevelMeterBackdropTest, PartsPaintOpaquelyOnTheirBackdrop)
{
    LevelMeterView meter(QStringLiteral("Left"), {-12.0, -6.0, -6.0, false}, true);
    meter.resize(560, 44);
    meter.setBackdrop(FaceplatePalette::greenBlack());
    test::renderWidget(meter);
    for (QWidget* part : {meter.bar(), static_cast<QWidget*>(meter.peakMemoryButton()),
                          static_cast<QWidget*>(meter.clipLamp())}) {
        EXPECT_TRUE(part->testAttribute(Qt::WA_OpaquePaintEvent)) << part->metaObject()->className();
        const QImage alone = test::renderWidgetAlone(*part);
        // The lamp's rounded corner tints its very corner a little.
        const QColor corner = alone.pixelColor(0, 0);
        EXPECT_EQ(corner.alpha(), 255);
        EXPECT_LE(std::abs(corner.red() - FaceplatePalette::greenBlack().red()), 2);
        EXPECT_LE(std::abs(corner.green() - FaceplatePalette::greenBlack().green()), 2);
        EXPECT_EQ(alone.pixelColor(alone.width() - 1, alone.height() - 1).alpha(), 255);
    }

    // Without one they draw over what is behind them.
    meter.setBackdrop(std::nullopt);
    EXPECT_FALSE(meter.bar()->testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_EQ(test::renderWidgetAlone(*meter.bar()).pixelColor(0, 0).alpha(), 0);
}

} // namespace
} // namespace quorvel
