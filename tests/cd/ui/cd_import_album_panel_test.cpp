/*
 * Checks how genre lists turn into text and back, then uses the album panel as a two-way view of
 * an import model: typing and spin box values must reach the model's metadata, and metadata set on
 * the model must reach the widgets. Each fixture test builds its own settings, model and shown
 * panel, so no state carries over. Assertions follow each change without waiting for the event
 * loop, so panel and model have to update each other synchronously.
 */
#include "cd/ui/cd_import_album_panel.h"

#include "cd/ui/cd_import_style.h"
#include "cd/workflow/cd_import_model.h"
#include "platform/settings_store.h"
#include "cd/workflow/cd_window_model.h"
#include "support/cd_import_model_test_access.h"
#include "support/virtual_disc_builder.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace quorvel {
namespace {

using Access = CDImportModelTestAccess;

TEST(CDGenresText, SplitsAtCommasDroppingEmptyPiecesAndTrimmingBlanks)
{
    // Empty pieces are dropped before trimming, and the order matters: ",Rock," loses its two
    // empty ends, while " Rock , " splits into " Rock " and " ", neither of them empty, and
    // trimming then leaves "Rock" and "".
    const std::vector<std::pair<QString, QStringList>> cases = {
        {"Rock, Pop", {"Rock", "Pop"}},
        {"Rock,,Pop", {"Rock", "Pop"}},
        {",Rock,", {"Rock"}},
        {" Rock , ", {"Rock", ""}},
        {"\tJazz\t", {"Jazz"}},
        {"", {}},
    };
    for (const auto& [text, genres] : cases)
        EXPECT_EQ(cdGenresFromText(text), genres) << text.toStdString();
    EXPECT_EQ(cdGenresText({"Rock", "Pop"}), QStringLiteral("Rock, Pop"));
    EXPECT_EQ(cdGenresText({}), QString());
}

class CDImportAlbumPanelTest : public ::testing::Test {
public:
    void SetUp() override
    {
        model = test::idleCDModel(settings);
        panel = std::make_unique<CDImportAlbumPanel>(*model);
        panel->resize(400, 700);
        panel->show();
    }

    // Members are destroyed in reverse order, so the panel goes before the model it refers to, and
    // the model before its settings store.
    MemorySettingsStore settings;
    std::unique_ptr<CDImportModel> model;
    std::unique_ptr<CDImportAlbumPanel> panel;
};

TEST_F(CDImportAlbumPanelTest, FieldsEditTheModelAndFollowIt)
{
    QTest::keyClicks(panel->artist(), "Ada Marsh");
    QTest::keyClicks(panel->album(), "Low Tide");
    QTest::keyClicks(panel->genres(), "Folk, ");
    EXPECT_EQ(model->metadata().artist, QStringLiteral("Ada Marsh"));
    EXPECT_EQ(model->metadata().title, QStringLiteral("Low Tide"));
    EXPECT_EQ(model->metadata().genres, (QStringList{"Folk", ""})); // a blank piece stays, empty
    EXPECT_EQ(panel->genres()->text(), QStringLiteral("Folk, ")); // typing is not rewritten
    // The separator typed above is still in the field, so these keys complete "Folk, Ambient" and
    // fill the blank second piece.
    QTest::keyClicks(panel->genres(), "Ambient");
    EXPECT_EQ(model->metadata().genres, (QStringList{"Folk", "Ambient"}));

    panel->discNumber()->setValue(3);
    EXPECT_EQ(model->metadata().discNumber, 3);
    EXPECT_EQ(model->metadata().discTotal, 1); // no tie between number and total
    // 120 is above the accepted range and arrives in the model as 99.
    panel->discTotal()->setValue(120);
    EXPECT_EQ(model->metadata().discTotal, 99);

    // Title and disc number are left at their defaults here, so the panel must reset fields the
    // new metadata does not fill: the album goes from "Low Tide" to empty and the number from 3
    // back to 1.
    CDAlbumMetadata replaced;
    replaced.artist = QStringLiteral("Someone Else");
    replaced.genres = {"Rock", "Pop"};
    model->setMetadata(replaced);
    EXPECT_EQ(panel->artist()->text(), QStringLiteral("Someone Else"));
    EXPECT_EQ(panel->album()->text(), QString());
    EXPECT_EQ(panel->genres()->text(), QStringLiteral("Rock, Pop"));
    EXPECT_EQ(panel->discNumber()->value(), 1);
}

TEST_F(CDImportAlbumPanelTest, CoverShowsTheImageOrTheDiscWithTheStoredSize)
{
    EXPECT_FALSE(panel->showsCoverImage());
    EXPECT_EQ(panel->coverCaption()->text(), QStringLiteral("Embedded in every track"));

    CDAlbumMetadata metadata;
    // These bytes do not decode, so the disc stays on show, yet the caption still reads 600 × 500:
    // it comes from the stored size, not from a decoded picture.
    metadata.artwork = CDArtwork{QByteArray("not an image"), 600, 500, false};
    model->setMetadata(metadata);
    EXPECT_FALSE(panel->showsCoverImage());
    EXPECT_EQ(panel->coverCaption()->text(), QStringLiteral("600 × 500 px"));

    QImage image(20, 10, QImage::Format_RGB32);
    image.fill(Qt::red);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    metadata.artwork = CDArtwork{buffer.data(), 20, 10, true};
    model->setMetadata(metadata);
    EXPECT_TRUE(panel->showsCoverImage());
    EXPECT_EQ(panel->coverCaption()->text(), QStringLiteral("20 × 10 px"));
}

TEST_F(CDImportAlbumPanelTest, DiscogsButtonNeedsADiscAndAnAssociationShowsItsRow)
{
    EXPECT_FALSE(panel->discogsButton()->isEnabled());
    EXPECT_EQ(panel->discogsButton()->text(), QStringLiteral("Identify on Discogs…"));
    EXPECT_TRUE(panel->associationRow()->isHidden());

    Access::setDisc(*model, OpticalDisc::parse(test::audioCDToc({15000, 12000})));
    EXPECT_TRUE(panel->discogsButton()->isEnabled());
    QTest::mouseClick(panel->discogsButton(), Qt::LeftButton);
    EXPECT_TRUE(model->showingDiscogs());

    // An ID without a confirmed review for this disc asks for a review.
    CDAlbumMetadata metadata = model->metadata();
    metadata.discogsReleaseID = 123;
    model->setMetadata(metadata);
    ASSERT_FALSE(model->hasVerifiedDiscogsEdition());
    EXPECT_FALSE(panel->associationRow()->isHidden());
    EXPECT_EQ(panel->associationBadge()->title(), QStringLiteral("REVIEW CHANGES"));
    EXPECT_EQ(panel->releaseText()->text(), QStringLiteral("Release 123"));
    EXPECT_EQ(panel->discogsButton()->text(), QStringLiteral("Identify on Discogs…"));
    // Choosing manual entry removes the release ID from the metadata, and the row hides with it.
    QTest::mouseClick(panel->useManual(), Qt::LeftButton);
    EXPECT_FALSE(model->metadata().discogsReleaseID.has_value());
    EXPECT_TRUE(panel->associationRow()->isHidden());
}

} // namespace
} // namespace quorvel
