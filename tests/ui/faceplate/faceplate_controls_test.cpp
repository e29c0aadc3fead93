/*
 * Checks how faceplate buttons fade when disabled, how two symbols differ, and which controls
 * react to the mouse wheel. The button test renders each kind enabled and then disabled and
 * compares the pictures channel by channel, while the symbol test samples fixed pixels. The wheel
 * tests share a fixture whose scrolling sheet is much taller than its window, so a wheel that a
 * control declines shows up as movement of the scroll bar.
 */
#include "support/active_window.h"
#include "support/widget_screenshot.h"
#include "ui/faceplate/faceplate_painting.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_parts.h"
#include "ui/faceplate/faceplate_style.h"
#include "ui/faceplate/faceplate_symbols.h"

#include <QComboBox>
#include <QGridLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

#include <functional>

namespace quorvel {
namespace {

// Every disabled button is its enabled picture at 0.4 opacity: each premultiplied channel of each
// pixel is 0.4 of the enabled one. A face that keeps its colour when disabled fails at once.
TEST(DisabledLookTest, EveryButtonFadesItsWholeEnabledPictureToFortyPercent)
{
    // Declared before the sheet and so destroyed after it: setStyle does not take ownership, and
    // the widgets use the style for as long as they live.
    FaceplateStyle style;
    struct Case {
        const char* name;
        std::function<QWidget*()> make;
    };
    // Each `make` returns a new widget that the caller must own. It runs three times per case:
    // twice for the sheet, where the grid hands the widgets to their parent, and once for the
    // measurement, where a unique_ptr holds the result.
    const Case cases[] = {
        {"amber prominent push button (with the disabled colours Fusion ignores)",
         [] {
             // The doubled ampersand shows as a single one; a lone one would mark a keyboard
             // shortcut.
             auto* button = new QPushButton(QStringLiteral("Confirm Release && Create Project"));
             QPalette palette = FaceplatePalette::darkPalette();
             palette.setColor(QPalette::Button, FaceplatePalette::amber());
             palette.setColor(QPalette::ButtonText, FaceplatePalette::nearBlack());
             // The 0.35 differs from the expected 0.4 on purpose of the check: a solid face drawn
             // with this colour would have alpha near 89 instead of 102, well outside the
             // tolerance.
             palette.setColor(QPalette::Disabled, QPalette::Button,
                              FaceplatePalette::withOpacity(FaceplatePalette::amber(), 0.35));
             button->setPalette(palette);
             return button;
         }},
        {"plain push button",
         [] {
             auto* button = new QPushButton(QStringLiteral("Cancel"));
             button->setPalette(FaceplatePalette::darkPalette());
             return button;
         }},
        {"icon tool button",
         [] {
             auto* button = new QToolButton;
             button->setAutoRaise(true);
             button->setIcon(faceplateSymbolIcon(FaceplateSymbol::trash, FaceplatePalette::cream()));
             button->setIconSize(QSize(16, 16));
             return button;
         }},
        {"picker",
         [] {
             auto* picker = new PickerButton;
             picker->setTitle(QStringLiteral("Virtual Stereo Input"));
             picker->setMinimumWidth(220);
             return picker;
         }},
        {"recovery button",
         [] {
             auto* button = new RecoveryButton;
             button->setAction(QStringLiteral("Retry"), FaceplateSymbol::arrowClockwise);
             return button;
         }},
        {"disclosure", [] { return new DisclosureHeader(QStringLiteral("SERVICE  ·  TECHNICAL DIAGNOSTICS")); }},
    };
    // For the eye: each button enabled above, disabled below, on the faceplate.
    QWidget sheet;
    sheet.setPalette(FaceplatePalette::darkPalette());
    sheet.setAutoFillBackground(true);
    auto* grid = new QGridLayout(&sheet);
    int column = 0;
    for (const Case& c : cases) {
        for (int row = 0; row < 2; ++row) {
            QWidget* shown = c.make();
            shown->setStyle(&style);
            // Row 0 holds the enabled widget and row 1 its disabled twin.
            shown->setEnabled(row == 0);
            grid->addWidget(shown, row, column);
        }
        ++column;
    }
    // The result is not checked, because without the screenshot folder there is no picture, and
    // the comparison below does not depend on it.
    test::saveWidgetScreenshot(sheet, QStringLiteral("faceplate_disabled_buttons"));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QWidget> widget(c.make());
        widget->setStyle(&style);
        // No layout sizes this widget, so it takes its own preferred size.
        widget->resize(widget->sizeHint());
        const QImage on = test::renderWidgetAlone(*widget);
        // The same widget is painted again rather than a second one, so size, text and icon are
        // equal and each pixel can be compared with its counterpart.
        widget->setEnabled(false);
        const QImage off = test::renderWidgetAlone(*widget);
        int opaque = 0;
        int wrong = 0;
        for (int y = 0; y < on.height(); ++y) {
            for (int x = 0; x < on.width(); ++x) {
                const QRgb a = on.pixel(x, y);
                const QRgb b = off.pixel(x, y);
                // Counts nearly solid pixels. Without this a button that paints nothing would
                // pass, since 0 is 0.4 times 0.
                opaque += qAlpha(a) > 200;
                // The pictures store premultiplied colour, so fading scales red, green and blue
                // along with alpha. The slack of 2 absorbs rounding: a full value of 200 may fade
                // to anything from 78 to 82.
                const auto near = [](int faded, int full) { return std::abs(faded - kDisabledOpacity * full) <= 2.0; };
                if (!near(qAlpha(b), qAlpha(a)) || !near(qRed(b), qRed(a)) || !near(qGreen(b), qGreen(a))
                    || !near(qBlue(b), qBlue(a)))
                    ++wrong;
            }
        }
        EXPECT_GT(opaque, 10) << "the enabled button draws something solid";
        EXPECT_EQ(wrong, 0) << "of " << on.width() * on.height() << " pixels";
    }
}

// Pause is two bars with a gap; stop is one square. The play button shows the first while playing.
TEST(FaceplateSymbolTest, PauseIsTwoBarsWithAGapUnlikeStop)
{
    const QImage pause = faceplateSymbolIcon(FaceplateSymbol::pause, Qt::white, 16).pixmap(16, 16).toImage();
    const QImage stop = faceplateSymbolIcon(FaceplateSymbol::stop, Qt::white, 16).pixmap(16, 16).toImage();
    // The rows stay within the middle of the 16-pixel icon, away from the upper and lower ends of
    // the shapes. Column 8 tells the two symbols apart: empty in pause, solid in stop.
    for (int y = 5; y <= 10; ++y) {
        EXPECT_EQ(qAlpha(pause.pixel(8, y)), 0) << "the gap, row " << y;
        EXPECT_GT(qAlpha(pause.pixel(4, y)), 200) << "the left bar, row " << y;
        EXPECT_GT(qAlpha(pause.pixel(11, y)), 200) << "the right bar, row " << y;
        EXPECT_GT(qAlpha(stop.pixel(8, y)), 200) << "the square, row " << y;
    }
}

// A pop-up, a spin box and a slider in a scrolling sheet: a wheel over one without focus scrolls
// the sheet and leaves the value; with focus it changes the value. Scroll bars keep the wheel.
class WheelGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Far lower than the content, which gets 1200 pixels of spacing below. Without that
        // overflow the scroll bar would have no range and a declined wheel would leave no trace.
        sheet.resize(320, 200);
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        combo = new QComboBox;
        combo->addItems({QStringLiteral("Vinyl Record"), QStringLiteral("CD"), QStringLiteral("Tape")});
        spin = new QSpinBox;
        spin->setRange(0, 10);
        // The middle of the range, so that a wheel in either direction can change the value. The
        // combo box starts at its first entry and has room downwards.
        spin->setValue(5);
        slider = new QSlider(Qt::Horizontal);
        slider->setRange(0, 10);
        slider->setValue(5);
        // controls reads the three member pointers, so this loop must come after all of them are
        // created.
        for (QWidget* control : controls()) {
            control->setStyle(&style);
            column->addWidget(control);
        }
        column->addSpacing(1200);
        sheet.setWidget(content);
        sheet.verticalScrollBar()->setStyle(&style);
        // Keyboard focus needs an active window. A fatal failure here keeps the test body from
        // running with controls that could never get focus.
        ASSERT_TRUE(test::activate(sheet)) << "the sheet never became active";
    }

    std::vector<QWidget*> controls() const { return {combo, spin, slider}; }

    // Brings the three kinds down to one number, the combo box by its index. Whatever is neither
    // the combo box nor the spin box is taken to be the slider.
    int value(QWidget* control) const
    {
        if (control == combo)
            return combo->currentIndex();
        if (control == spin)
            return spin->value();
        return slider->value();
    }

    // One notch down over the widget's centre, marked as coming from the window system: only such a
    // wheel travels on to the parents of a widget that leaves it.
    static void wheel(QWidget* over)
    {
        const QPointF at = QRectF(over->rect()).center();
        // An angle of -120 is one notch of an ordinary wheel, turned towards the user: it scrolls
        // a sheet down and lowers a spin box.
        QWheelEvent event(at, over->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // As QtTest delivers its mouse events: sendEvent would clear the mark.
        QSpontaneKeyEvent::setSpontaneous(&event);
        QCoreApplication::instance()->notify(over, &event);
    }

    // Comes before the sheet so that it is destroyed after the widgets that use it.
    FaceplateStyle style;
    QScrollArea sheet;
    QComboBox* combo = nullptr;
    QSpinBox* spin = nullptr;
    QSlider* slider = nullptr;
};

TEST_F(WheelGuardTest, AnUnfocusedControlLeavesItsValueAndTheSheetScrolls)
{
    for (QWidget* control : controls()) {
        SCOPED_TRACE(control->metaObject()->className());
        // Qt gives combo boxes and spin boxes WheelFocus by default. With that the wheel itself
        // would focus the control, and the value could change after all.
        EXPECT_EQ(control->focusPolicy(), Qt::StrongFocus) << "the wheel never gives focus";
        // Activating the window may have put focus on one of the controls.
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
        // Back to the top for each control, so that a position above 0 can only come from the
        // wheel that follows.
        sheet.verticalScrollBar()->setValue(0);
        const int before = value(control);
        wheel(control);
        EXPECT_EQ(value(control), before);
        EXPECT_GT(sheet.verticalScrollBar()->value(), 0) << "the wheel went on to the sheet";
    }
}

TEST_F(WheelGuardTest, AFocusedControlTakesTheWheel)
{
    for (QWidget* control : controls()) {
        SCOPED_TRACE(control->metaObject()->className());
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(control->hasFocus());
        sheet.verticalScrollBar()->setValue(0);
        const int before = value(control);
        wheel(control);
        // Only a change is required, since step and direction differ by control: the combo box
        // moves from index 0 to 1, while the spin box drops from 5.
        EXPECT_NE(value(control), before);
        EXPECT_EQ(sheet.verticalScrollBar()->value(), 0);
    }
    // A scroll bar scrolls under the wheel without focus, guarded or not.
    slider->setFocus(Qt::TabFocusReason);
    // The bar still stands at 0 from the last pass of the loop, and the slider holds the focus, so
    // any movement comes from a wheel over an unfocused bar.
    wheel(sheet.verticalScrollBar());
    EXPECT_GT(sheet.verticalScrollBar()->value(), 0);
}

} // namespace
} // namespace quorvel
