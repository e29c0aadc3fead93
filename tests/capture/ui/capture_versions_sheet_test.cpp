/*
 * Exercises the sheet that lists the kept recordings of a side and lets the user remove or restore
 * them. Most tests put real master files on disk, open a project that refers to them and show the
 * sheet by setting a flag on the model, which starts a read of the list in the background. Clicks
 * in the sheet then go through the model, and the tests check the widgets, the model's state and
 * the files. Where the timing of a read matters, a replacement reader waits at a gate that the
 * test opens. Rows and the details text are also tested alone, without a window.
 */
#include "capture/ui/capture_versions_sheet.h"

#include "capture/ui/capture_progress_card.h"
#include "capture/ui/capture_workspace_parts.h"
#include "capture/workflow/capture_files_world.h"
#include "capture_workspace_fixture.h"
#include "support/capture_view_model_test_access.h"
#include "support/thread_gate.h"
#include "support/widget_screenshot.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <atomic>
#include <stdexcept>

using namespace quorvel;
using namespace quorvel::test;
using quorvel::testing::idOf;
using quorvel::testing::master16;
using quorvel::testing::masterOf;
using quorvel::testing::sideOf;

namespace {

// The very first original, two earlier replacements of 1.5 MB and 2 MB, and the current master.
const QString kOriginal = QStringLiteral("Masters/Record 1 - Side A - 00000000.caf");
const QString kEarlier1 = QStringLiteral("Masters/Record 1 - Side A - 11111111.caf");
const QString kEarlier2 = QStringLiteral("Masters/Record 1 - Side A - 22222222.caf");
const QString kCurrent = QStringLiteral("Masters/Record 1 - Side A - 33333333.caf");
// Used for the original and the current master, which cannot be removed and so do not enter the
// sizes the sheet adds up.
constexpr std::int64_t kShortFrames = 44100;
// 16-bit stereo: four bytes a frame, so these come to just over 1.5 MB and 2 MB with the header.
constexpr std::int64_t kFrames1 = 375'000;
// 375000 frames make 1500000 bytes and 500000 make 2000000, so both together read as 3.5 MB; the
// headers are lost in rounding to one decimal.
constexpr std::int64_t kFrames2 = 500'000;

// Describes a version without writing a file. The size is fixed and does not follow from the frame
// count, so it suits tests that do not look at sizes.
CaptureRecordingVersion versionOf(bool current, bool original, bool removable, const QString& path = kEarlier1)
{
    return {master16(path, kShortFrames), current, original, removable, 1'500'000};
}

// Keeps a held read from outliving the test: the model joins its worker when it goes.
struct HeldReads {
    // Shared, because a reader on the worker keeps its own copy of the pointer.
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    // Declare this after the window in a test. Locals are destroyed in reverse order, so the gate
    // opens before the window goes and joins the worker; the other way round, the join would wait
    // for a read that is still held.
    ~HeldReads() { gate->open(); }
};

// The album capture window over real masters on disk, with the versions sheet at hand.
struct VersionsWindow : BasicCaptureWorkspaceWindow<CaptureFilesWorld> {
    // Needs a living view, so it must not be called once a test has reset the view.
    CaptureRecordingVersionsSheet& sheet() const
    {
        return *qobject_cast<CaptureRecordingVersionsSheet*>(view->sheet(CaptureWorkspaceView::Sheet::recordingVersions));
    }

    // Side A on kCurrent with the three earlier masters kept; `otherSideUses` gives side B a
    // master that is also one of A's backups.
    void openVersions(bool withBackups = true, const std::optional<QString>& otherSideUses = std::nullopt)
    {
        // The files are written before the project is opened, so its paths already lead to
        // something on disk.
        world.writeMaster(kCurrent, kShortFrames);
        CaptureProject p = CaptureWorld::unrecordedProject();
        p.id = idOf(QStringLiteral("versions project"));
        p.sides = {sideOf(1, QStringLiteral("A"), 2), sideOf(1, QStringLiteral("B"), 1)};
        p.sides[0].master = master16(kCurrent, kShortFrames);
        if (withBackups) {
            world.writeMaster(kOriginal, kShortFrames);
            world.writeMaster(kEarlier1, kFrames1);
            world.writeMaster(kEarlier2, kFrames2);
            // The frame counts must match those of the files written above.
            p.sides[0].recordingBackups = std::vector<CaptureRecordingBackup> {
                {master16(kOriginal, kShortFrames), {}, std::nullopt, std::nullopt},
                {master16(kEarlier1, kFrames1), {}, std::nullopt, std::nullopt},
                {master16(kEarlier2, kFrames2), {}, std::nullopt, std::nullopt},
            };
        }
        // A path other than kEarlier1 gets the length of kEarlier2, so only these two are meant to
        // be passed. The shared master stays listed under side A but can no longer be removed.
        if (otherSideUses)
            p.sides[1].master = master16(*otherSideUses, *otherSideUses == kEarlier1 ? kFrames1 : kFrames2);
        world.open(p);
        settle();
    }

    // Shows the sheet and waits until its list is read.
    bool present()
    {
        // The sheet is shown by way of the model and not by calling the widget, the same way for
        // each showing.
        world.capture->sideMasterChanges().setShowsRecordingVersions(true);
        // False means that the read did not finish in time. A test that holds the reader must set
        // the flag itself instead, or this would wait in vain.
        const bool read = runEventsUntil([this] { return !sheet().isLoading(); });
        settle(); // lays the new rows out
        return read;
    }

    // Finds a row by the full path of its master and gives null when the list has none, which is
    // how a removed version is recognised. The tests look a row up again after each showing
    // instead of keeping the pointer.
    CaptureRecordingVersionRow* rowOf(const QString& path) const
    {
        for (CaptureRecordingVersionRow* row : sheet().rows())
            if (row->version().master.path == path)
                return row;
        return nullptr;
    }
};

// The tables below fill this by position, and four of the booleans stand side by side, so a change
// of order here would still compile and quietly alter what is expected.
struct Controls {
    bool loading;
    std::size_t rows;
    QString status;
    QString selection;
    bool selectionEnabled;
    bool removeEnabled;
    bool doneEnabled;
    bool listEnabled;
};

// Visibility is asked relative to the sheet, so the answer does not depend on whether the sheet
// itself is on screen.
Controls controlsOf(const CaptureRecordingVersionsSheet& s)
{
    return {s.loadingRow()->isVisibleTo(&s), s.rows().size(), s.statusLabel()->text(), s.selectionButton()->text(),
        s.selectionButton()->isEnabled(), s.removeButton()->isEnabled(), s.doneButton()->isEnabled(),
        s.list()->isEnabled()};
}

// Compares field by field without stopping, so one run reports each control that differs.
void expectControls(const CaptureRecordingVersionsSheet& s, const Controls& want)
{
    const Controls got = controlsOf(s);
    EXPECT_EQ(got.loading, want.loading);
    EXPECT_EQ(got.rows, want.rows);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.selection, want.selection);
    EXPECT_EQ(got.selectionEnabled, want.selectionEnabled);
    EXPECT_EQ(got.removeEnabled, want.removeEnabled);
    EXPECT_EQ(got.doneEnabled, want.doneEnabled);
    EXPECT_EQ(got.listEnabled, want.listEnabled);
}

const QString kNothingToRemove = QStringLiteral("No earlier versions to remove.");
const QString kSelectAll = QStringLiteral("Select Earlier Versions");
// Shown when the ticked paths are exactly the removable ones. With nothing to remove both sets are
// empty and therefore equal, which is why the empty lists below expect this text on a disabled
// button.
const QString kClear = QStringLiteral("Clear Selection");

TEST(CaptureVersionRow, WhatAVersionIsDecidesItsBadgesAndControls)
{
    // Being removable decides between tick and lock, and being current decides between the in-use
    // label and the restore button. A version with none of the three flags counts as used by
    // another side: it is locked but can still be restored.
    struct Case {
        const char* name;
        CaptureRecordingVersion version;
        QStringList badges;
        bool tick;
        bool restore;
    } cases[] = {
        {"current original", versionOf(true, true, false), {"CURRENT", "VERY FIRST ORIGINAL"}, false, false},
        {"current replacement", versionOf(true, false, false), {"CURRENT"}, false, false},
        {"original, no longer current", versionOf(false, true, false), {"VERY FIRST ORIGINAL"}, false, true},
        {"earlier replacement", versionOf(false, false, true), {"EARLIER REPLACEMENT"}, true, true},
        {"used by another side", versionOf(false, false, false), {"USED BY ANOTHER SIDE"}, false, true},
    };
    const QString name = QStringLiteral("Record 1 - Side A - 11111111.caf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureRecordingVersionRow row(c.version);
        QStringList badges;
        for (const QLabel* label : row.badgeLabels())
            badges << label->text();
        EXPECT_EQ(badges, c.badges);
        // A row has either a tick or a lock, never both and never neither; the next two checks
        // hold the same for restore and in use.
        EXPECT_EQ(row.tick() != nullptr, c.tick);
        EXPECT_EQ(row.lock() != nullptr, !c.tick);
        EXPECT_EQ(row.restoreButton() != nullptr, c.restore);
        EXPECT_EQ(row.inUseLabel() != nullptr, !c.restore);
        EXPECT_EQ(row.nameLabel()->text(), name);
        // The row shows the bare file name, and the folder can be read only in the tooltip.
        EXPECT_EQ(row.nameLabel()->toolTip(), kEarlier1);
        if (row.tick())
            EXPECT_EQ(row.tick()->accessibleName(), QStringLiteral("Select ") + name + QStringLiteral(" for removal"));
        else
            EXPECT_EQ(row.lock()->accessibleName(), QStringLiteral("Protected version"));
        if (row.restoreButton()) {
            EXPECT_EQ(row.restoreButton()->accessibleName(), QStringLiteral("Restore ") + name);
            EXPECT_EQ(row.restoreButton()->toolTip(), CaptureRecordingVersionRow::kRestoreHelp);
        } else {
            EXPECT_EQ(row.inUseLabel()->text(), QStringLiteral("In Use"));
        }
    }
}

TEST(CaptureVersionRow, ALongFileNameIsCutAfterTwoLinesAndOfferedWhole)
{
    // Six repeats of 37 characters give 222 before the extension, meant to be well over what two
    // lines of the row can hold.
    const QString path = QStringLiteral("Masters/") + QString(QStringLiteral("Record 1 - Side A - a long take name ")).repeated(6)
        + QStringLiteral(".caf");
    CaptureRecordingVersionRow row(versionOf(false, false, true, path));
    // The label's height depends on the width, so the row gets its size before anything is
    // measured.
    row.resize(560, row.sizeHint().height());
    saveWidgetScreenshot(row, QStringLiteral("versions-row-long-name"));
    const int line = row.nameLabel()->fontMetrics().lineSpacing();
    EXPECT_LE(row.nameLabel()->height(), 2 * line);
    // More than one line proves that the name wraps, and the check before it that it stops at two.
    EXPECT_GT(row.nameLabel()->height(), line);
    EXPECT_EQ(row.nameLabel()->toolTip(), path);
}

TEST(CaptureVersionRow, DetailsGiveLengthRateAndDepthWithoutGroupingOrFraction)
{
    // Seconds are cut and not rounded: 59 s and 95999 of 96000 frames still read 00:00:59. At
    // 44100.5 Hz, 44100 * 3725 frames last about 3724.96 s, which gives 01:02:04, and the rate
    // loses its half. A rate of zero gives a length of zero instead of a division by it.
    struct Case {
        std::int64_t frames;
        double rate;
        std::int64_t bits;
        const char* text;
    } cases[] = {
        {48'000, 48'000, 24, "00:00:01 · 48000 Hz · 24-bit"},
        {0, 44'100, 16, "00:00:00 · 44100 Hz · 16-bit"},
        {44'100 * 3725, 44'100.5, 16, "01:02:04 · 44100 Hz · 16-bit"},
        {96'000 * 59 + 95'999, 96'000, 32, "00:00:59 · 96000 Hz · 32-bit"},
        {1000, 0, 16, "00:00:00 · 0 Hz · 16-bit"},
    };
    for (const Case& c : cases) {
        CaptureMaster m = masterOf(c.frames);
        m.sampleRate = c.rate;
        m.bitDepth = c.bits;
        EXPECT_EQ(recordingVersionDetails(m), QString::fromUtf8(c.text)) << c.frames << " frames at " << c.rate;
    }
}

TEST(CaptureVersionsSheet, ListAndModelStatesDecideTextsAndControls)
{
    // QLocale has its own wording for zero bytes, so the text is built with the same kind of call
    // instead of being written out.
    const QString zero = QStringLiteral("0 selected · Up to ") + QLocale().formattedDataSize(0, 1, QLocale::DataSizeSIFormat);
    struct Case {
        const char* name;
        // Brings a fresh window into the state to be checked, including showing the sheet.
        std::function<void(VersionsWindow&)> arrange;
        Controls want;
    };
    const std::vector<Case> cases {
        {"no project", [](VersionsWindow& v) { v.present(); },
            {false, 0, kNothingToRemove, kClear, false, false, true, true}},
        {"no side selected",
            [](VersionsWindow& v) {
                v.openVersions();
                // The project does have earlier versions, but without a selected side the sheet
                // has none to list.
                v.world.capture->setSelectedSideID(std::nullopt);
                v.present();
                saveWidgetScreenshot(v.sheet(), QStringLiteral("versions-sheet-empty"));
            },
            {false, 0, kNothingToRemove, kClear, false, false, true, true}},
        {"only the current recording",
            [](VersionsWindow& v) {
                // Without backups the current master is the only row, and it is protected.
                v.openVersions(false);
                v.present();
                saveWidgetScreenshot(v.sheet(), QStringLiteral("versions-sheet-nothing-to-remove"));
            },
            {false, 1, kNothingToRemove, kClear, false, false, true, true}},
        {"earlier versions, none ticked",
            [](VersionsWindow& v) {
                // The four rows are the current master, the very first original and the two
                // earlier replacements; only the last two can be ticked.
                v.openVersions();
                v.present();
            },
            {false, 4, zero, kSelectAll, true, false, true, true}},
        {"one ticked",
            [](VersionsWindow& v) {
                v.openVersions();
                v.present();
                // One of two removable versions is ticked, so the button still offers to select
                // the rest.
                v.rowOf(kEarlier1)->tick()->click();
            },
            {false, 4, QStringLiteral("1 selected · Up to 1.5 MB"), kSelectAll, true, true, true, true}},
        {"every removable one ticked by hand",
            [](VersionsWindow& v) {
                v.openVersions();
                v.present();
                v.rowOf(kEarlier1)->tick()->click();
                // The second tick completes the set, and the button turns to clearing although it
                // was not used.
                v.rowOf(kEarlier2)->tick()->click();
            },
            {false, 4, QStringLiteral("2 selected · Up to 3.5 MB"), kClear, true, true, true, true}},
        {"ticked, then the button clears",
            [](VersionsWindow& v) {
                v.openVersions();
                v.present();
                v.rowOf(kEarlier1)->tick()->click();
                v.rowOf(kEarlier2)->tick()->click();
                v.sheet().selectionButton()->click();
            },
            {false, 4, zero, kSelectAll, true, false, true, true}},
        {"the button selects exactly the removable ones",
            [](VersionsWindow& v) {
                // Side B now uses kEarlier2, so kEarlier1 alone is removable. Selecting it already
                // makes the set complete: one ticked, 1.5 MB, and the button offers to clear.
                v.openVersions(true, kEarlier2);
                v.present();
                v.sheet().selectionButton()->click();
            },
            {false, 4, QStringLiteral("1 selected · Up to 1.5 MB"), kClear, true, true, true, true}},
        {"a removal runs",
            [](VersionsWindow& v) {
                v.openVersions();
                v.present();
                v.rowOf(kEarlier1)->tick()->click();
                // Sets only the state, so the files stay and the sheet can be checked at rest. The
                // tick remains, but the status no longer counts it and even Done and the list are
                // disabled.
                CaptureViewModelTestAccess::setRemovingRecordingVersions(*v.world.capture, true);
            },
            {false, 4, QStringLiteral("Removing selected versions…"), kSelectAll, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A window for each case, so no tick, project or flag carries over.
        VersionsWindow v;
        c.arrange(v);
        v.settle();
        CaptureRecordingVersionsSheet& s = v.sheet();
        ASSERT_TRUE(s.isVisible());
        expectControls(s, c.want);
        // The indicator and a disabled Done go together, as both stand for a running removal.
        EXPECT_EQ(s.removingIndicator()->isVisibleTo(&s), !s.doneButton()->isEnabled());
        EXPECT_FALSE(s.errorLabel()->isVisibleTo(&s));
        // Nothing else would end the made-up removal, and a sheet does not let itself be closed
        // while one runs.
        CaptureViewModelTestAccess::setRemovingRecordingVersions(*v.world.capture, false);
    }
}

TEST(CaptureVersionsSheet, WhileLoadingNothingCanBeRemovedAndAFailedReadIsShownTwice)
{
    VersionsWindow v;
    v.openVersions();
    HeldReads held;
    std::atomic<bool> fail {false};
    // The gate is copied into the reader, while the flag is referred to, so that the test can
    // still change it after the read has begun.
    CaptureViewModelTestAccess::setRecordingVersionsReader(*v.world.capture, [gate = held.gate, &fail](const CaptureDocument& d, const QUuid& side) {
        // The wait comes before the flag is looked at, so a read already under way can still be
        // made to fail.
        gate->wait();
        if (fail)
            throw std::runtime_error("The Masters folder can't be read.");
        return recordingVersions(d, side);
    });
    // Set here and not through present(), which would wait for the end of a read that is held.
    v.world.capture->sideMasterChanges().setShowsRecordingVersions(true);
    v.settle();
    CaptureRecordingVersionsSheet& s = v.sheet();
    EXPECT_EQ(s.sideLabel()->text(), QStringLiteral("Record 1 · Side A"));
    // The path is accepted although no list has arrived. It counts as one selected but adds no
    // bytes, since its size is not known yet, and Remove stays disabled; Done works, so the user
    // can leave while the list loads.
    s.setSelected(kEarlier1, true);
    expectControls(s, {true, 0, QStringLiteral("1 selected · Up to ") + QLocale().formattedDataSize(0, 1,
                                    QLocale::DataSizeSIFormat), kSelectAll, false, false, true, true});
    saveWidgetScreenshot(s, QStringLiteral("versions-sheet-reading"));

    // Set before the gate opens, or the reader could pass it and return the real list.
    fail = true;
    held.gate->open();
    ASSERT_TRUE(runEventsUntil([&] { return !s.isLoading(); }));
    const QString message = QStringLiteral("The Masters folder can't be read.");
    // The exception becomes the model's error, which the sheet and the window's banner both show.
    EXPECT_EQ(v.world.capture->error(), std::optional(message));
    EXPECT_TRUE(s.errorLabel()->isVisibleTo(&s));
    EXPECT_EQ(s.errorLabel()->text(), message);
    // A failed read ends the loading with an empty list, and the earlier selection no longer shows
    // in the status.
    EXPECT_TRUE(s.versions().empty());
    EXPECT_EQ(s.statusLabel()->text(), kNothingToRemove);
    EXPECT_TRUE(v.view->errorBanner()->isVisibleTo(v.view.get()));
}

TEST(CaptureVersionsSheet, TicksRemoveThroughTheModelsConfirmationAndTheSheetHoldsWhileItRuns)
{
    VersionsWindow v;
    v.openVersions();
    ASSERT_TRUE(v.present());
    // The reference stays good for the whole test, as the same sheet is hidden and shown again.
    CaptureRecordingVersionsSheet& s = v.sheet();
    QTest::mouseClick(v.rowOf(kEarlier1)->tick(), Qt::LeftButton);
    EXPECT_EQ(s.selectedPaths(), std::set<QString> {kEarlier1});
    saveWidgetScreenshot(s, QStringLiteral("versions-sheet-one-ticked"));

    // Cancelled: nothing removed, the sheet and its ticks stay.
    QTest::mouseClick(s.removeButton(), Qt::LeftButton);
    // No answer has been set up yet, so this request ends as a cancel. The count is asserted
    // because the next line reads the last request.
    ASSERT_EQ(v.world.prompt->requests().size(), 1u);
    EXPECT_EQ(v.world.prompt->requests().back().message, QStringLiteral("Remove 1 earlier CAF version for Record 1 · Side A?"));
    v.settle();
    EXPECT_TRUE(s.isVisible());
    EXPECT_EQ(s.selectedPaths(), std::set<QString> {kEarlier1});
    EXPECT_TRUE(v.world.exists(kEarlier1));

    // Confirmed: until the removal's answer comes back the sheet cannot be dismissed.
    v.world.prompt->answer(true);
    // The answer has to be in place before the click, which asks for it at once.
    QTest::mouseClick(s.removeButton(), Qt::LeftButton);
    // Checked without running events in between: the sheet must be locked from the click on, not
    // only once the worker has started.
    ASSERT_TRUE(v.world.capture->sideMasterChanges().isRemovingRecordingVersions());
    expectControls(s, {false, 4, QStringLiteral("Removing selected versions…"), kSelectAll, false, false, false, false});
    saveWidgetScreenshot(s, QStringLiteral("versions-sheet-removing"));
    // Tries the three ways out of a dialog: the key, closing the window and rejecting from code.
    // The model's flag must hold as well, or the sheet and the model would disagree about the
    // showing.
    QTest::keyClick(&s, Qt::Key_Escape);
    s.close();
    s.reject();
    EXPECT_TRUE(s.isVisible());
    EXPECT_TRUE(v.world.capture->sideMasterChanges().showsRecordingVersions());

    // First the model has to finish the removal, then settle lets the view follow and hide the
    // sheet.
    ASSERT_TRUE(v.world.settleUntilNotBusy());
    v.settle();
    EXPECT_FALSE(s.isVisible());
    EXPECT_FALSE(v.world.capture->sideMasterChanges().showsRecordingVersions());
    EXPECT_FALSE(v.world.exists(kEarlier1));
    // The version that was not ticked keeps its file.
    EXPECT_TRUE(v.world.exists(kEarlier2));
    EXPECT_EQ(v.world.capture->notice(),
        std::optional(QStringLiteral(
            "Removed 1 earlier CAF version for Record 1 · Side A. The original and current CAFs are kept.")));

    // The next showing reads the list afresh.
    ASSERT_TRUE(v.present());
    // The current master, the original and kEarlier2 are left.
    EXPECT_EQ(s.rows().size(), 3u);
    EXPECT_EQ(v.rowOf(kEarlier1), nullptr);
    EXPECT_TRUE(s.selectedPaths().empty());
    // With no removal running the same key closes the sheet, and the model's flag follows.
    QTest::keyClick(&s, Qt::Key_Escape);
    v.settle();
    EXPECT_FALSE(s.isVisible());
    EXPECT_FALSE(v.world.capture->sideMasterChanges().showsRecordingVersions());
}

TEST(CaptureVersionsSheet, RestoreClosesTheSheetAndMakesThatVersionCurrent)
{
    VersionsWindow v;
    v.openVersions();
    ASSERT_TRUE(v.present());
    // The next line clicks this button, so a missing one has to end the test here.
    ASSERT_NE(v.rowOf(kEarlier2)->restoreButton(), nullptr);
    QTest::mouseClick(v.rowOf(kEarlier2)->restoreButton(), Qt::LeftButton);
    // The sheet is gone right after the click, before any events are run, while the restore itself
    // is still under way.
    EXPECT_FALSE(v.sheet().isVisible());
    ASSERT_TRUE(v.world.capture->sideMasterChanges().recordingActivity().has_value());
    EXPECT_EQ(v.world.capture->sideMasterChanges().recordingActivity()->title, QStringLiteral("Restoring CAF Version"));
    ASSERT_TRUE(v.world.settleUntilNotBusy());
    EXPECT_EQ(v.world.capture->error(), std::nullopt);
    // The restored file becomes the master under its own path.
    EXPECT_EQ(v.world.capture->selectedSide()->master->path, kEarlier2);

    // The previous current master is now a version to restore; the restored one is in use.
    ASSERT_TRUE(v.present());
    EXPECT_NE(v.rowOf(kEarlier2)->inUseLabel(), nullptr);
    // kCurrent was not among the backups when the project was opened; the restore has put it
    // there, so going back is possible.
    ASSERT_NE(v.rowOf(kCurrent), nullptr);
    EXPECT_NE(v.rowOf(kCurrent)->restoreButton(), nullptr);
}

TEST(CaptureVersionsSheet, AReadThatOutlivesItsShowingOrTheSheetIsDropped)
{
    VersionsWindow v;
    v.openVersions();
    HeldReads held;
    // Counts the reads on the worker side and is read by the test, hence atomic.
    std::atomic<int> calls {0};
    // The first read is held and answers a list of one; later ones answer the real list.
    const CaptureRecordingVersionsReader reader = [gate = held.gate, &calls](
                                                             const CaptureDocument& d, const QUuid& side) {
        // Only the first call waits. Its list of one cannot be mistaken for the real four rows, so
        // the size tells which answer arrived.
        if (calls++ == 0) {
            gate->wait();
            return std::vector<CaptureRecordingVersion> {versionOf(true, true, false, kCurrent)};
        }
        return recordingVersions(d, side);
    };
    CaptureViewModelTestAccess::setRecordingVersionsReader(*v.world.capture, reader);

    v.world.capture->sideMasterChanges().setShowsRecordingVersions(true);
    v.settle();
    // Closes the sheet while its read is held; the next showing then has to start one of its own.
    QTest::mouseClick(v.sheet().doneButton(), Qt::LeftButton);
    v.settle();
    EXPECT_FALSE(v.sheet().isVisible());
    v.world.capture->sideMasterChanges().setShowsRecordingVersions(true);
    v.settle();
    EXPECT_TRUE(v.sheet().isLoading());
    // Both answers may arrive in one pass of the event loop: every list published is recorded.
    std::vector<std::size_t> published;
    // Gives the connection an owner. It is declared after the vector, so it goes first and the
    // slot cannot write to a vector that is gone.
    QObject watcher;
    const auto& changes = v.world.capture->sideMasterChanges();
    QObject::connect(&changes, &CaptureSideMasterChanges::recordingVersionsChanged, &watcher, [&] {
        // The signal may come while there is no list, and only lists are recorded.
        if (const auto& versions = changes.recordingVersions())
            published.push_back(versions->size());
    });
    held.gate->open();
    ASSERT_TRUE(runEventsUntil([&] { return !v.sheet().isLoading(); }));
    EXPECT_EQ(v.sheet().rows().size(), 4u) << "the closed showing's answer was dropped";
    EXPECT_EQ(published, std::vector<std::size_t> {4}) << "the closed showing's answer was never shown";
    // One read for each showing: dropping the first answer did not cause another.
    EXPECT_EQ(calls, 2);

    // The window goes while a read is held: its answer finds no sheet and still reaches the model.
    HeldReads heldAgain;
    v.world.capture->sideMasterChanges().setShowsRecordingVersions(false);
    v.settle();
    // Makes the reader give its list of one again. Its own gate is open by now, so only the new
    // one holds this read.
    calls = 0;
    CaptureViewModelTestAccess::setRecordingVersionsReader(*v.world.capture, [&](const CaptureDocument& d, const QUuid& side) {
        heldAgain.gate->wait();
        return reader(d, side);
    });
    v.world.capture->sideMasterChanges().setShowsRecordingVersions(true);
    v.settle();
    // Destroys the window and its sheet while the world and its model live on; from here on
    // neither sheet() nor rowOf() may be used.
    v.view.reset();
    v.settle();
    // The four versions of the last showing are gone too, so the list that appears next can only
    // come from the held read.
    EXPECT_FALSE(v.world.capture->sideMasterChanges().recordingVersions()) << "the read is still held";
    heldAgain.gate->open();
    ASSERT_TRUE(runEventsUntil([&] { return v.world.capture->sideMasterChanges().recordingVersions().has_value(); }));
    // The size of one shows that it is this read's answer, and no error may come from the missing
    // sheet.
    EXPECT_EQ(v.world.capture->sideMasterChanges().recordingVersions()->size(), 1u);
    EXPECT_EQ(v.world.capture->error(), std::nullopt);
}

} // namespace
