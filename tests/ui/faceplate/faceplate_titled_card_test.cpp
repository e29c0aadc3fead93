#include "support/widget_screenshot.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_titled_card.h"

#include <QLabel>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

class Card : public FaceplateTitledCard {
public:
    explicit Card(const Look& look) : FaceplateTitledCard(QStringLiteral("Album"), look)
    {
        column()->addWidget(titleLabel());
    }
};

TEST(FaceplateTitledCardTest, ColumnStartsInsideTheCardPastItsShadow)
{
    const Card card({.titleSize = 15, .spacing = 8, .margin = 14, .outlineInside = false});
    const QMargins shadow = FaceplateTitledCard::shadowMargins();
    EXPECT_GT(shadow.bottom(), shadow.top()); // the shadow falls downwards
    EXPECT_EQ(card.layout()->contentsMargins(), shadow + QMargins(14, 14, 14, 14));
    EXPECT_EQ(card.layout()->spacing(), 8);
    EXPECT_EQ(card.titleLabel()->font().pixelSize(), 15);
    EXPECT_EQ(card.titleLabel()->accessibleName(), QStringLiteral("Album"));
}

TEST(FaceplateTitledCardTest, OutlineSitsOnTheEdgeOrJustInsideIt)
{
    Card onEdge({.outlineInside = false});
    Card inside({.outlineInside = true});
    for (Card* card : {&onEdge, &inside})
        card->resize(240, 120);
    const QImage edgeImage = test::renderWidget(onEdge);
    const QImage insideImage = test::renderWidget(inside);
    const QRect card = onEdge.cardRect().toRect();
    const int x = card.center().x();

    // The body is the same gradient, graphite at the top to charcoal at the bottom.
    EXPECT_EQ(edgeImage.pixel(card.center()), insideImage.pixel(card.center()));
    const QColor top = insideImage.pixelColor(x, card.top() + 3);
    const QColor bottom = insideImage.pixelColor(x, card.bottom() - 3);
    EXPECT_GT(top.lightness(), bottom.lightness());
    EXPECT_NEAR(top.red(), FaceplatePalette::graphite().red(), 3);

    // Centred on the edge, half of the line lies outside the card; drawn inside, none does, and
    // the row is fully the line's colour.
    EXPECT_NE(edgeImage.pixel(x, card.top() - 1), insideImage.pixel(x, card.top() - 1));
    EXPECT_GT(insideImage.pixelColor(x, card.top()).lightness(), edgeImage.pixelColor(x, card.top()).lightness());
}

} // namespace
} // namespace quorvel
