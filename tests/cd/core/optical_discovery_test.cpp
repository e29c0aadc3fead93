/*
 * Runs drive discovery against a simulated optical system and compares whole results. Each test
 * adds drives, inserts or removes discs, then calls discover, which returns the drive names and
 * the loaded media as one value. The naming, ordering and device-name rules are also called
 * directly, so a broken rule shows up apart from discovery. The last test builds a result by hand
 * and takes it through JSON and back.
 */
#include "cd/core/optical_discovery.h"
#include "support/virtual_disc_builder.h"

#include <QJsonArray>
#include <algorithm>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(OpticalDiscovery, EmptySystemAndEmptyTray)
{
    VirtualOpticalSystem system;
    EXPECT_EQ(opticalDiscovery::discover(system), OpticalDiscovery{});
    system.addDrive("sr0", "HL-DT-ST", "DVDRAM GP65NB60");
    const OpticalDiscovery discovery = opticalDiscovery::discover(system);
    // A drive without a disc still gives its name; it adds nothing to the media list.
    EXPECT_EQ(discovery.driveNames, std::vector<std::string>{"HL-DT-ST DVDRAM GP65NB60"});
    EXPECT_TRUE(discovery.media.empty());
}

TEST(OpticalDiscovery, DriveNameRule)
{
    using opticalDiscovery::driveName;
    // White space is trimmed at the ends and inner runs shrink to one space before the two parts
    // are joined: "TSST\t" and "SH-224\t\tDB " give "TSST SH-224 DB".
    EXPECT_EQ(driveName("  PIONEER \n", std::nullopt), "PIONEER");
    EXPECT_EQ(driveName("PIONEER ", "BD-RW   BDR-XD07 "), "PIONEER BD-RW BDR-XD07");
    EXPECT_EQ(driveName("TSST\t", "SH-224\t\tDB "), "TSST SH-224 DB");
    // A blank part counts as an absent one, so the fallback name appears when neither part has
    // text. One empty part leaves no stray space, as the ASUS case below shows.
    EXPECT_EQ(driveName("   ", "\t"), "Optical drive");
    EXPECT_EQ(driveName(std::nullopt, std::nullopt), "Optical drive");
    EXPECT_EQ(driveName("", "ASUS DRW"), "ASUS DRW");
}

TEST(OpticalDiscovery, ListsAndSortsDrivesByNameAndMediaByUnitNumber)
{
    VirtualOpticalSystem system;
    system.addDrive("sr2", "TSST", "SH-224").insert(test::audioDisc({300}, 2));
    system.addDrive("sr10", "ASUS", "DRW").insert(test::audioDisc({400}, 10));
    system.addDrive("sr3", "TSST", "SH-224");
    const OpticalDiscovery discovery = opticalDiscovery::discover(system);
    // Equal names stay as separate entries: three drives give three names although two share one.
    EXPECT_EQ(discovery.driveNames, (std::vector<std::string>{"ASUS DRW", "TSST SH-224", "TSST SH-224"}));
    ASSERT_EQ(discovery.media.size(), 2u);
    // Media go by unit number, 2 before 10. Text order would put sr10 first, and so would the
    // order of the drive names, since sr10 is the ASUS drive.
    EXPECT_EQ(discovery.media[0].bsdName, "sr2");
    EXPECT_EQ(discovery.media[0].registryTOC, test::audioCDToc({300}));
    EXPECT_EQ(discovery.media[1].bsdName, "sr10");
    EXPECT_EQ(discovery.media[1].name, "ASUS DRW");
    // With nothing changed in between, a second discovery has to compare equal, media ids
    // included.
    EXPECT_EQ(opticalDiscovery::discover(system), discovery);
}

TEST(OpticalDiscovery, MediaOrder)
{
    // sr03 and sr3 have the same unit number. std::sort promises no order among equals, so the
    // comparison must settle the tie itself for the result to be fixed.
    std::vector<std::string> names{"sr10", "sr2", "sr03", "sr3", "sr0", "sr9"};
    std::sort(names.begin(), names.end(), opticalDiscovery::deviceNameLess);
    EXPECT_EQ(names, (std::vector<std::string>{"sr0", "sr2", "sr03", "sr3", "sr9", "sr10"}));
}

TEST(OpticalDiscovery, OnlyWholeSrMediaAreListed)
{
    for (const char* name : {"sr0", "sr03", "sr10"})
        EXPECT_TRUE(opticalDiscovery::isWholeMediumName(name)) << name;
    // Each name here breaks the pattern in one place, so the whole name has to match: a partition
    // suffix, a capital or a trailing space is enough to refuse it.
    for (const char* name : {"sr", "sr0p1", "Sr0", "sda", "xsr0", "sr0 "})
        EXPECT_FALSE(opticalDiscovery::isWholeMediumName(name)) << name;

    VirtualOpticalSystem system;
    system.addDrive("sr0p1").insert(test::audioDisc({100}));
    system.addDrive("sr03").insert(test::audioDisc({100}));
    const OpticalDiscovery discovery = opticalDiscovery::discover(system);
    ASSERT_EQ(discovery.media.size(), 1u);
    EXPECT_EQ(discovery.media[0].bsdName, "sr03");
    // The medium in sr0p1 is left out, but its drive is still named: two names, one medium.
    EXPECT_EQ(discovery.driveNames.size(), 2u);
}

TEST(OpticalDiscovery, EveryInsertionIsANewMedium)
{
    VirtualOpticalSystem system;
    VirtualCDDrive& drive = system.addDrive("sr0");
    drive.insert(test::audioDisc({100}));
    const OpticalMedia first = opticalDiscovery::discover(system).media.at(0);
    drive.remove();
    EXPECT_TRUE(opticalDiscovery::discover(system).media.empty());
    drive.insert(test::audioDisc({100}));
    const OpticalMedia again = opticalDiscovery::discover(system).media.at(0);
    EXPECT_NE(again, first);
    // The two discs are built alike and their TOCs match, so it is the id that tells a new
    // insertion from the old one.
    EXPECT_NE(again.id, first.id);
    EXPECT_EQ(again.registryTOC, first.registryTOC);

    drive.setRegistryTOC(std::nullopt);
    // The TOC takes part in the comparison too: losing it makes the entry unequal without another
    // insertion.
    EXPECT_NE(opticalDiscovery::discover(system).media.at(0), again);
}

TEST(OpticalDiscovery, FailureIsPassedOn)
{
    VirtualOpticalSystem system;
    system.failDiscovery("udev is gone.");
    try {
        opticalDiscovery::discover(system);
        // Reached when discover returns instead of throwing; an exception of another type passes
        // the catch and fails the test as well.
        FAIL();
    } catch (const OpticalProbeError& error) {
        EXPECT_EQ(error.message(), "udev is gone.");
    }
}

TEST(OpticalDiscovery, JsonKeysAndAbsentRegistryTOC)
{
    OpticalDiscovery discovery;
    discovery.driveNames = {"A", "B"};
    discovery.media.push_back({42, "A", "sr0", std::vector<std::uint8_t>{0, 2, 1, 1}});
    discovery.media.push_back({43, "B", "sr1", std::nullopt});
    const QJsonObject json = opticalDiscoveryToJson(discovery);
    // QJsonObject returns its keys sorted, so the expected lists are alphabetical whatever the
    // order of writing.
    EXPECT_EQ(json.keys(), (QStringList{"driveNames", "media"}));
    const QJsonArray media = json.value("media").toArray();
    EXPECT_EQ(media[0].toObject().keys(), (QStringList{"bsdName", "id", "name", "registryTOC"}));
    EXPECT_FALSE(media[1].toObject().contains("registryTOC"));
    const auto text = QJsonDocument(json).toJson();
    // Going through text shows that the TOC bytes survive and that the missing key comes back as
    // an empty optional.
    EXPECT_EQ(opticalDiscoveryFromJson(QJsonDocument::fromJson(text).object()), discovery);
}

} // namespace
} // namespace quorvel
