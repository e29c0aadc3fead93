/*
 * Checks the rules a capture project must meet and the small value mappings around it. The
 * validation table changes a valid project row by row and compares the text of the CaptureError
 * thrown, which shows both the rule and its place in the order of checks. The other tests cover
 * the content of a new draft, the path of a master's waveform file, and the raw text values of the
 * enums.
 */
#include "capture/model/capture_project.h"

#include "capture_fixtures.h"

#include <functional>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::masterOf;
using testing::sideOf;
using testing::validProject;

// Gives an empty string for a valid project, else the error's message. Only CaptureError is
// caught, so another exception type fails the test instead of passing for a message.
std::string validationMessage(const CaptureProject& project)
{
    try {
        project.validate();
        return {};
    } catch (const CaptureError& error) {
        return error.message();
    }
}

struct ValidationCase {
    const char* name;
    std::function<void(CaptureProject&)> change;
    std::string message; // empty: valid
};

// Expected for schema 1 as well as 3: validate() refuses an older number in memory too.
const std::string kNewer = "This project needs a newer version of Quorvel.";
const std::string kBasics = "Enter an artist, album title, and at least one side.";
// The key is record plus label, ignoring case but not trimmed: "a" and "A" clash on one record, "A
// " passes beside "A", and equal labels on two records are fine. A repeated side id gives the same
// message.
const std::string kUniqueSides = "Each physical side must have a unique record number and side label.";
// Sides may share a record, so 1, 1, 2 passes; 1 and 3 leaves a gap, and 2, 2 has no Record 1.
const std::string kRecords = "Number the physical records consecutively, starting with Record 1.";
const std::string kDiscogs = "Enter a positive Discogs Release ID or leave it empty for a manual project.";
// Track ids must differ across the whole project, not just within one side.
const std::string kTracks = "Each expected track must have a unique identity.";

// The title carries the label untrimmed, so a label of a space and a tab puts both before the full
// stop.
std::string layout(const char* title)
{
    return std::string("Check the side layout, track titles, and boundaries for ") + title + ".";
}

TEST(CaptureProjectValidation, ChecksRunInOrderWithTheirMessages)
{
    // Rows with two defects fix the order: schema before artist, layout before master within a
    // side, and side 1's master before side 2's layout. Blankness differs by field: a line break
    // counts as blank in the artist but is accepted as a label.
    const ValidationCase cases[] = {
        {"valid", [](CaptureProject&) {}, ""},
        {"schema 1 in memory", [](CaptureProject& p) { p.schemaVersion = 1; }, kNewer},
        {"schema first of all", [](CaptureProject& p) { p.schemaVersion = 3; p.artist.clear(); }, kNewer},
        {"artist spaces and line break", [](CaptureProject& p) { p.artist = " \n "; }, kBasics},
        {"blank title", [](CaptureProject& p) { p.title = "\t"; }, kBasics},
        {"no sides", [](CaptureProject& p) { p.sides.clear(); }, kBasics},
        {"same side id", [](CaptureProject& p) { p.sides[1].id = p.sides[0].id; }, kUniqueSides},
        {"labels differ only in case", [](CaptureProject& p) { p.sides[0].label = "a"; p.sides[1].label = "A"; },
         kUniqueSides},
        {"same labels on two records",
         [](CaptureProject& p) { p.sides[0].label = "a"; p.sides[1].label = "A"; p.sides[1].record = 2; }, ""},
        {"label not trimmed for the key", [](CaptureProject& p) { p.sides[1].label = "A "; }, ""},
        {"records 1, 1, 2", [](CaptureProject& p) { p.sides.push_back(sideOf(2, "C")); }, ""},
        {"records 1 and 3", [](CaptureProject& p) { p.sides[1].record = 3; }, kRecords},
        {"only record 2", [](CaptureProject& p) { p.sides[0].record = 2; p.sides[1].record = 2; }, kRecords},
        {"record 0 before layout", [](CaptureProject& p) { p.sides[1].record = 0; }, kRecords},
        {"discogs 0", [](CaptureProject& p) { p.discogsReleaseID = 0; }, kDiscogs},
        {"discogs negative", [](CaptureProject& p) { p.discogsReleaseID = -4; }, kDiscogs},
        {"discogs absent", [](CaptureProject& p) { p.discogsReleaseID.reset(); }, ""},
        {"ids a bit apart at either end",
         [](CaptureProject& p) {
             // Ids that differ in one bit must count as different. The side ids differ in the last
             // byte, the track ids in the top bit of the first field, so a comparison that skips
             // either end would report a duplicate.
             p.sides[1].id = p.sides[0].id;
             p.sides[1].id.data4[7] ^= 1;
             p.sides[1].tracks[0].id = p.sides[0].tracks[0].id;
             p.sides[1].tracks[0].id.data1 ^= 1u << 31;
         },
         ""},
        {"track id on two sides", [](CaptureProject& p) { p.sides[1].tracks[0].id = p.sides[0].tracks[1].id; },
         kTracks},
        {"blank label", [](CaptureProject& p) { p.sides[1].label = " \t"; }, layout("Record 1 \u00B7 Side  \t")},
        {"label of a line break", [](CaptureProject& p) { p.sides[1].label = "\n"; }, ""},
        {"no tracks", [](CaptureProject& p) { p.sides[1].tracks.clear(); }, layout("Record 1 \u00B7 Side B")},
        {"blank track title", [](CaptureProject& p) { p.sides[0].tracks[1].title = "\u2003"; },
         layout("Record 1 \u00B7 Side A")},
        {"trim without master", [](CaptureProject& p) { p.sides[1].trimEndFrame = 5; },
         layout("Record 1 \u00B7 Side B")},
        {"marker without master", [](CaptureProject& p) { p.sides[1].markers = {{1, 1}}; },
         layout("Record 1 \u00B7 Side B")},
        {"trim start past end", [](CaptureProject& p) { p.sides[0].trimStartFrame = 990; },
         layout("Record 1 \u00B7 Side A")},
        {"marker outside trim", [](CaptureProject& p) { p.sides[0].trimEndFrame = 500; },
         layout("Record 1 \u00B7 Side A")},
        {"bit depth 20", [](CaptureProject& p) { p.sides[0].master->bitDepth = 20; },
         "The master format is invalid for Record 1 \u00B7 Side A."},
        {"rate not finite", [](CaptureProject& p) { p.sides[0].master->sampleRate = std::nan(""); },
         "The master format is invalid for Record 1 \u00B7 Side A."},
        {"rate zero", [](CaptureProject& p) { p.sides[0].master->sampleRate = 0; },
         "The master format is invalid for Record 1 \u00B7 Side A."},
        {"side 1 master before side 2 layout",
         [](CaptureProject& p) { p.sides[0].master->bitDepth = 8; p.sides[1].tracks.clear(); },
         "The master format is invalid for Record 1 \u00B7 Side A."},
        {"side 1 layout before its master",
         [](CaptureProject& p) { p.sides[0].master->bitDepth = 8; p.sides[0].tracks.clear(); },
         layout("Record 1 \u00B7 Side A")},
    };
    for (const ValidationCase& c : cases) {
        // A new project for each row keeps changes from adding up; the first row changes nothing
        // and proves the starting point valid.
        CaptureProject project = validProject();
        c.change(project);
        EXPECT_EQ(validationMessage(project), c.message) << c.name;
    }
}

TEST(CaptureProject, NewDraftHasTwoSidesAndNeedsArtistAndTitle)
{
    const CaptureProject draft = CaptureProject::newDraft();
    EXPECT_EQ(draft.schemaVersion, 2);
    EXPECT_FALSE(draft.id.isNull());
    EXPECT_LE(std::abs(draft.createdAt.secsTo(QDateTime::currentDateTimeUtc())), 60);
    EXPECT_EQ(draft.source, CaptureSource::vinyl);
    EXPECT_FALSE(draft.discogsReleaseID || draft.artworkPath);
    ASSERT_EQ(draft.sides.size(), 2u);
    EXPECT_EQ(draft.sides[0].label, "A");
    EXPECT_EQ(draft.sides[1].label, "B");
    // The expected id is taken from the draft itself, so only position, title and artist are
    // really compared. The outer parentheses keep the macro from splitting the braces at their
    // commas. Titles count on across the sides while positions restart with each label.
    EXPECT_EQ(draft.sides[0].tracks.at(0), (CaptureTrack{draft.sides[0].tracks[0].id, "A1", "Track 1", ""}));
    EXPECT_EQ(draft.sides[1].tracks.at(0), (CaptureTrack{draft.sides[1].tracks[0].id, "B1", "Track 2", ""}));
    EXPECT_NE(draft.sides[0].id, draft.sides[1].id);
    EXPECT_NE(draft.sides[0].tracks[0].id, draft.sides[1].tracks[0].id);
    // Two sides are already there, so the refusal comes from the blank artist and title; filling
    // in both is enough below.
    EXPECT_EQ(validationMessage(draft), kBasics);

    CaptureProject filled = draft;
    filled.artist = "Artist";
    filled.title = "Title";
    EXPECT_EQ(validationMessage(filled), "");
    EXPECT_NE(CaptureProject::newDraft().id, draft.id);
}

// The folder, with any subfolder, gives way to Waveforms, and the last extension to json:
// take.v2.caf becomes take.v2.json. A name without an extension just gets .json added.
TEST(CaptureMaster, WaveformPathDropsOnlyTheLastExtension)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Masters/Record 1 - Side A - 1F2E3D4C.caf", "Waveforms/Record 1 - Side A - 1F2E3D4C.json"},
        {"Masters/take", "Waveforms/take.json"},
        {"Masters/take.v2.caf", "Waveforms/take.v2.json"},
        {"Masters/Sub/x.CAF", "Waveforms/x.json"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(masterOf(1, path).waveformPath(), expected) << path;
}

TEST(CaptureSource, RawValuesRoundTripInDeclarationOrder)
{
    QStringList raw;
    for (CaptureSource s : allCaptureSources()) {
        raw << captureSourceRawValue(s);
        EXPECT_EQ(captureSourceFromRawValue(captureSourceRawValue(s)), s);
    }
    EXPECT_EQ(raw, (QStringList{"vinyl-rip", "cd-rip", "tape-rip", "r2r-rip", "other-source"}));
    // Matching is case-sensitive, and a text that matches no source gives an empty result, not a
    // default.
    EXPECT_FALSE(captureSourceFromRawValue("Vinyl-Rip"));
    EXPECT_EQ(captureBoundaryEdgeRawValue(allCaptureBoundaryEdges().at(0)), "end");
    EXPECT_EQ(captureBoundaryEdgeRawValue(allCaptureBoundaryEdges().at(1)), "start");
}

} // namespace
} // namespace quorvel
