/*
 * Checks how the CD import buttons, badge and panel look, partly through the values they report
 * and partly by rendering them and sampling single pixels. Button looks are first compared as
 * plain data for combinations of variant, enabled and pressed, then checked on real widgets whose
 * container is switched off and on. Since a widget is drawn alone on transparent pixels, the alpha
 * of a sampled pixel shows the fill's own opacity multiplied by the button's dimming.
 */
#include "cd/ui/cd_import_style.h"

#include "support/widget_screenshot.h"
#include "ui/faceplate/faceplate_palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace quorvel;

namespace {


// The alpha of the button's middle row, left of its text, as drawn on transparent pixels.
int fillAlpha(CDImportButton& button)
{
    const QImage image = test::renderWidgetAlone(button);
    return qAlpha(image.pixel(4, image.height() / 2));
}

} // namespace

// Disabling wins over pressing for the last value, the opacity: 0.4 when disabled, else 0.8 when
// pressed, else 1.0. The normal button's second colour still follows pressing alone, 0.55 down to
// 0.32, even while disabled.
TEST(CDImportButtonStyle, LooksFollowTheVariantPressingAndEnabling)
{
    const auto edge = [](double o) { return FaceplatePalette::withOpacity(FaceplatePalette::edge(), o); };
    using Look = CDImportButtonStyle::Look;
    struct Case {
        const char* name;
        bool primary, enabled, pressed;
        Look look;
    } cases[] = {
        {"normal idle", false, true, false, {FaceplatePalette::cream(), edge(0.55), FaceplatePalette::edge(), 1.0}},
        {"normal pressed", false, true, true, {FaceplatePalette::cream(), edge(0.32), FaceplatePalette::edge(), 0.8}},
        {"normal disabled", false, false, false, {FaceplatePalette::cream(), edge(0.55), FaceplatePalette::edge(), 0.4}},
        {"normal disabled, pressed", false, false, true,
         {FaceplatePalette::cream(), edge(0.32), FaceplatePalette::edge(), 0.4}},
        {"primary idle", true, true, false,
         {FaceplatePalette::charcoal(), FaceplatePalette::amber(), FaceplatePalette::amber(), 1.0}},
        {"primary pressed", true, true, true,
         {FaceplatePalette::charcoal(), FaceplatePalette::amber(), FaceplatePalette::amber(), 0.8}},
        {"primary disabled", true, false, false,
         {FaceplatePalette::charcoal(), FaceplatePalette::amber(), FaceplatePalette::amber(), 0.4}},
    };
    // The row's name is streamed so that a failure says which combination broke.
    for (const Case& c : cases)
        EXPECT_EQ(CDImportButtonStyle{c.primary}.look(c.enabled, c.pressed), c.look) << c.name;
}

TEST(CDImportButtonStyle, ADisabledContainerDimsEveryButtonInsideIt)
{
    QWidget container;
    auto* layout = new QHBoxLayout(&container);
    auto* normal = new CDImportButton(QStringLiteral("Search"), false, &container);
    auto* primary = new CDImportButton(QStringLiteral("Confirm This CD Release"), true, &container);
    layout->addWidget(normal);
    layout->addWidget(primary);
    // Lets show() lay the buttons out without putting a window on the screen; fillAlpha needs
    // their real sizes.
    container.setAttribute(Qt::WA_DontShowOnScreen);
    container.show();

    const int enabledAlpha = fillAlpha(*primary);
    EXPECT_EQ(enabledAlpha, 255);
    // Only the container is switched off; Qt passes the disabled state on to its children, and
    // both buttons must pick it up from there.
    container.setEnabled(false);
    EXPECT_EQ(normal->currentLook().opacity, 0.4);
    EXPECT_EQ(primary->currentLook().fill, FaceplatePalette::amber()); // keeps its amber, dimmed
    // An opaque fill dimmed to 0.4 gives 0.4 * 255 = 102; the margin of 2 absorbs rounding.
    EXPECT_NEAR(fillAlpha(*primary), 0.4 * 255, 2);

    // Must come before the pressed check: a disabled button would be dimmed to 0.4, giving about
    // 33 where about 65 is expected.
    container.setEnabled(true);
    // setDown holds the pressed state without a click, so the look can be sampled while it lasts.
    normal->setDown(true);
    EXPECT_NEAR(fillAlpha(*normal), 0.8 * 0.32 * 255, 3); // pressed: lighter fill, dimmed to 0.8
    EXPECT_FALSE(normal->autoDefault());
    test::saveWidgetScreenshot(container, QStringLiteral("cd_import_buttons"), 2.0);
}

TEST(CDImportBadge, DrawsItsTitleOnATintOfItsColour)
{
    for (const QColor& colour : {FaceplatePalette::green(), FaceplatePalette::red()}) {
        CDImportBadge badge(QStringLiteral("VERIFIED"), colour);
        const QImage image = test::renderWidgetAlone(badge);
        const QRgb tint = image.pixel(3, image.height() / 2); // inside the outline, left of the text
        // A tenth of 255 is 25.5, so alphas from 24 to 27 pass.
        EXPECT_NEAR(qAlpha(tint), 0.1 * 255, 2);
        const QColor unpremultiplied = QColor::fromRgba(qUnpremultiply(tint));
        // At an alpha near 25 one step of a premultiplied channel is worth about 10 levels once
        // divided out again, hence the wide margin of 12.
        EXPECT_NEAR(unpremultiplied.red(), colour.red(), 12);
        EXPECT_NEAR(unpremultiplied.green(), colour.green(), 12);
        EXPECT_EQ(badge.title(), QStringLiteral("VERIFIED"));
    }
}

TEST(CDImportPanel, HeaderKeepsTheDetailApartAndTheCardSpansTheWidth)
{
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* plain = new CDImportPanel(QStringLiteral("Known release"), std::nullopt, new QLabel(QStringLiteral("x")));
    // Six repeats make 114 characters, too long for one line in a window 420 pixels wide.
    auto* detailed = new CDImportPanel(QStringLiteral("Drive"), QStringLiteral("A very long detail ").repeated(6),
                                       new QLabel(QStringLiteral("narrow")));
    column->addWidget(plain);
    column->addWidget(detailed);
    window.setPalette(FaceplatePalette::darkPalette());
    window.setAutoFillBackground(true);
    window.resize(420, 300);
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    // Lets pending layout work finish before positions and widths are read.
    QCoreApplication::processEvents();

    EXPECT_EQ(plain->detailLabel(), nullptr);
    ASSERT_NE(detailed->detailLabel(), nullptr);
    // QRect::right() is the last pixel inside the title, so a difference of 6 means at least 5
    // empty pixels between the two labels.
    EXPECT_GE(detailed->detailLabel()->geometry().left() - detailed->titleLabel()->geometry().right(), 6);
    EXPECT_EQ(plain->width(), detailed->width());
    EXPECT_LE(detailed->width(), window.width()); // the long detail wraps instead
    EXPECT_EQ(plain->content()->x(), plain->titleLabel()->x()); // content at the leading edge
    EXPECT_EQ(plain->titleLabel()->font().pixelSize(), 17);
    test::saveWidgetScreenshot(window, QStringLiteral("cd_import_panels"));
}
