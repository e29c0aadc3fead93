/*
 * Tests the track list widget against a real import model, without a drive. The fixture puts a
 * made-up disc and album metadata into the model through its test access, and the tests then work
 * in both directions: model changes must show up in the rows, and clicks and typing in the rows
 * must reach the model. Rows follow the metadata's tracks, not the disc's, so a track the disc
 * lacks still gets a row. The list refers to the model, so it is built after the model and
 * destroyed before it.
 */
#include "cd/ui/cd_import_track_list.h"

#include "cd/ui/cd_import_style.h"
#include "cd/workflow/cd_import_model.h"
#include "platform/settings_store.h"
#include "cd/workflow/cd_window_model.h"
#include "support/cd_import_model_test_access.h"
#include "support/virtual_disc_builder.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace quorvel {
namespace {

using Access = CDImportModelTestAccess;

// Track 1 of 22 500 sectors (5:00), track 2 with pre-emphasis, track 3 of 22 499 sectors (4:59).
OpticalDisc discWithPreEmphasis()
{
    // At 75 sectors a second these tracks last 300, 120 and just under 300 seconds; the last one
    // shows that lengths are cut down, not rounded, to 4:59.
    OpticalDisc disc = OpticalDisc::parse(test::audioCDToc({22500, 9000, 22499}));
    for (OpticalTrack& track : disc.tracks)
        if (track.number == 2)
            track.control |= 0x01;
    // Only bit 0 of track 2's control field was added; its other bits stay as parsed.
    return disc;
}

class CDImportTrackListTest : public ::testing::Test {
public:
    void SetUp() override
    {
        model = test::idleCDModel(settings);
        list = std::make_unique<CDImportTrackList>(*model);
        list->resize(600, 500);
        list->show();
    }
    void TearDown() override
    {
        // The list goes first because it works on the model. A test may leave a job begun, which
        // is then finished so that the model is not destroyed while busy.
        list.reset();
        if (model->busy())
            Access::finishJob(*model);
    }

    // A read disc with album details for tracks 1–3 and a track 9 the disc does not have.
    void readDisc()
    {
        Access::setDiscovery(*model, OpticalDiscovery{{"Drive"}, {{7, "Drive", "sr0", std::nullopt}}});
        Access::setSelectedID(*model, 7);
        // The drive is listed and selected before its disc is set, and the metadata follows, so
        // that the final selection sees both the disc and the titles. It picks tracks 1 and 3:
        // track 2 has pre-emphasis and track 9 is not on the disc.
        Access::setDisc(*model, discWithPreEmphasis());
        CDAlbumMetadata metadata;
        metadata.tracks = {{1, "One", ""}, {2, "Two", ""}, {3, "Three", "Guest"}, {9, "Ghost", ""}};
        model->setMetadata(metadata);
        model->selectAllTracks();
    }

    // Declared before the model, so it outlives it.
    MemorySettingsStore settings;
    std::unique_ptr<CDImportModel> model;
    std::unique_ptr<CDImportTrackList> list;
};

TEST_F(CDImportTrackListTest, NoDiscShowsThePromptAndADisabledHeader)
{
    // isHidden() asks about the widget's own state and does not depend on whether its parents are
    // on screen.
    EXPECT_FALSE(list->emptyState()->isHidden());
    EXPECT_EQ(list->rowCount(), 0);
    EXPECT_EQ(list->totalDuration()->text(), QStringLiteral("0:00"));
    EXPECT_FALSE(list->selectAll()->isEnabled());
    EXPECT_FALSE(list->selectNone()->isEnabled());
}

TEST_F(CDImportTrackListTest, RowsShowSupportLengthAndSelection)
{
    readDisc();
    EXPECT_TRUE(list->emptyState()->isHidden());
    ASSERT_EQ(list->rowCount(), 4);
    struct Case {
        int index;
        QString number;
        QString length;
        bool supported;
        bool selected;
    };
    // The index is the position in the metadata and the number is the track's own: index 3 is
    // track 9, which has no sectors and so shows 0:00.
    const Case cases[] = {
        {0, "01", "5:00", true, true},
        {1, "02", "2:00", false, false},
        {2, "03", "4:59", true, true},
        {3, "09", "0:00", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const CDImportTrackRow& row = *list->row(c.index);
        EXPECT_EQ(row.number()->text(), c.number);
        EXPECT_EQ(row.length()->text(), c.length);
        EXPECT_EQ(row.unsupportedNote()->isHidden(), c.supported);
        EXPECT_EQ(row.include()->isEnabled(), c.supported);
        EXPECT_EQ(row.include()->isChecked(), c.selected);
        EXPECT_TRUE(row.title()->isEnabled()); // unsupported rows keep their title editable
    }
    EXPECT_EQ(list->row(2)->artist()->text(), QStringLiteral("Guest"));
    // Only the selected tracks count: 22500 + 22499 = 44999 sectors, or 599.99 seconds, cut down
    // to 9:59. Track 2's two minutes are left out.
    EXPECT_EQ(list->totalDuration()->text(), QStringLiteral("9:59"));
}

TEST_F(CDImportTrackListTest, SwitchesButtonsAndFieldsWriteTheModel)
{
    readDisc();
    // Unticks track 1, which leaves track 3 and its 4:59.
    QTest::mouseClick(list->row(0)->include(), Qt::LeftButton);
    EXPECT_EQ(model->selectedTracks(), (std::set<int>{3}));
    EXPECT_EQ(list->totalDuration()->text(), QStringLiteral("4:59"));

    QTest::mouseClick(list->selectNone(), Qt::LeftButton);
    EXPECT_TRUE(model->selectedTracks().empty());
    EXPECT_FALSE(list->row(2)->include()->isChecked());
    // Selecting all skips the unsupported rows, so the result is 1 and 3 rather than all four
    // numbers.
    QTest::mouseClick(list->selectAll(), Qt::LeftButton);
    EXPECT_EQ(model->selectedTracks(), (std::set<int>{1, 3}));

    list->row(1)->title()->setFocus();
    // Selecting the old title first makes the typing replace "Two" instead of adding to it. This
    // is an unsupported row, whose fields still write to the model.
    list->row(1)->title()->selectAll();
    QTest::keyClicks(list->row(1)->title(), "Deux");
    EXPECT_EQ(model->metadata().tracks[1].title, QStringLiteral("Deux"));
    EXPECT_EQ(list->row(1)->title()->cursorPosition(), 4);
    QTest::keyClicks(list->row(3)->artist(), "Nobody");
    EXPECT_EQ(model->metadata().tracks[3].artist, QStringLiteral("Nobody"));

    // Fewer tracks drop rows; a model change rewrites the fields.
    CDAlbumMetadata shorter = model->metadata();
    // Keeps tracks 1 and 2, so the rows for 3 and 9 must go.
    shorter.tracks.resize(2);
    shorter.tracks[0].title = QStringLiteral("Uno");
    model->setMetadata(shorter);
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_EQ(list->row(0)->title()->text(), QStringLiteral("Uno"));
}

TEST_F(CDImportTrackListTest, BusyDisablesEverythingAndSelectNoneIsIgnored)
{
    readDisc();
    // Only marks the model as busy for this test; TearDown finishes the job.
    Access::beginJob(*model, CancellationToken());
    EXPECT_FALSE(list->selectNone()->isEnabled());
    EXPECT_FALSE(list->row(0)->include()->isEnabled());
    EXPECT_FALSE(list->row(0)->title()->isEnabled());
    // Calls the model directly, past the disabled button, so the model itself has to refuse: the
    // selection stays at 1 and 3.
    model->selectNoTracks();
    EXPECT_EQ(model->selectedTracks(), (std::set<int>{1, 3}));
}

TEST_F(CDImportTrackListTest, ResultsMarkVerifiedConsistentAndSkippedRows)
{
    readDisc();
    CDExtractionResult result;
    CDExtractedTrack verified;
    // Results find their row by physical track number, not by their place in the report: the
    // second entry, for track 3, marks row index 2.
    verified.physicalTrack = 1;
    verified.secureRip.confidence = 7;
    CDExtractedTrack consistent;
    consistent.physicalTrack = 3;
    consistent.secureRip.status = CDSecureTrackVerification::Status::unverifiedLocallyConsistent;
    result.report.tracks = {verified, consistent};
    // Track 2 failed, so its row gets the reason as a note and no verification mark.
    result.report.failedTracks.push_back({2, "Two", {}, "the reads never agreed", {}});
    Access::setResult(*model, result);

    ASSERT_NE(list->row(0)->verification(), nullptr);
    EXPECT_EQ(list->row(0)->verification()->toolTip(), QStringLiteral("AccurateRip verified, confidence 7"));
    ASSERT_NE(list->row(2)->verification(), nullptr);
    EXPECT_EQ(list->row(2)->verification()->toolTip(),
              QStringLiteral("Locally consistent; not independently verified"));
    EXPECT_EQ(list->row(1)->verification(), nullptr);
    EXPECT_FALSE(list->row(1)->skippedNote()->isHidden());
    EXPECT_EQ(list->row(1)->skippedNote()->text(), QStringLiteral("Skipped: the reads never agreed"));
    EXPECT_FALSE(list->row(1)->unsupportedNote()->isHidden()); // both notes at once
    EXPECT_TRUE(list->row(0)->skippedNote()->isHidden());

    // Clearing the result must take the marks and notes off again, or they would linger from an
    // earlier import.
    Access::setResult(*model, std::nullopt);
    EXPECT_EQ(list->row(0)->verification(), nullptr);
    EXPECT_TRUE(list->row(1)->skippedNote()->isHidden());
}

} // namespace
} // namespace quorvel
