/*
 * Checks how the program describes its own identity and confinement. The first tests place sandbox
 * files under a temporary root and pass a made-up environment, so readSandboxFacts sees neither
 * the real file system root nor the real variables. The later ones turn such facts into a
 * ProbeSignature and take it through JSON. Throughout, an unknown value is an empty optional,
 * distinct from false, and a failure is carried as an errno value beside the facts.
 */
#include "cd/core/probe_signature.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace quorvel {
namespace {

EnvironmentLookup environmentOf(std::map<std::string, std::string> values)
{
    // The lookup holds its own copy of the map, so it stays valid after the argument is gone. A
    // name not in the map gives nullopt, which is different from a variable set to an empty
    // string.
    return [values](const std::string& name) -> std::optional<std::string> {
        const auto found = values.find(name);
        if (found == values.end())
            return std::nullopt;
        return found->second;
    };
}

void write(const std::filesystem::path& path, const std::string& text)
{
    // An ofstream does not create folders, so the parents come first. Opening truncates, which
    // lets one test write the same path again, and the temporary stream is closed at the end of
    // its statement, before anything reads the file.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

class SandboxFactsTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each one starts with an empty root,
    // deleted with the fixture.
    QTemporaryDir folder;
    std::filesystem::path root() const { return folder.path().toStdString(); }
};

TEST_F(SandboxFactsTest, OutsideAnySandboxNothingIsClaimed)
{
    const auto facts = readSandboxFacts(root(), environmentOf({}));
    // sandboxed is an optional, so this asks that it be empty; an optional holding false would
    // fail here.
    EXPECT_FALSE(facts.sandboxed);
    EXPECT_TRUE(facts.grants.empty());
    EXPECT_EQ(facts.status, 0);
}

TEST_F(SandboxFactsTest, FlatpakGrantsComeFromItsContextAndBusPolicies)
{
    write(root() / ".flatpak-info", "[Application]\nname=com.marlowick.quorvel\n\n"
                                    "[Context]\nshared=network;ipc;\ndevices=all;\n"
                                    "[Session Bus Policy]\norg.freedesktop.Notifications=talk\n"
                                    "[Environment]\nLANG=C\n");
    const auto facts = readSandboxFacts(root(), environmentOf({}));
    EXPECT_EQ(facts.sandboxed, true);
    // Each grant is keyed as group/key and keeps its value as written, closing semicolon included.
    // The Application and Environment groups give no grants.
    EXPECT_EQ(facts.grants, (std::map<std::string, std::string>{
                                {"Context/devices", "all;"},
                                {"Context/shared", "network;ipc;"},
                                {"Session Bus Policy/org.freedesktop.Notifications", "talk"},
                            }));
    EXPECT_EQ(facts.status, 0);
}

TEST_F(SandboxFactsTest, UnreadableFlatpakInfoGivesItsErrno)
{
    // A directory with the file's name exists but cannot be read as a file. Unlike permission
    // bits, this also fails for root. Its presence alone is enough for sandboxed to be true.
    std::filesystem::create_directories(root() / ".flatpak-info");
    const auto facts = readSandboxFacts(root(), environmentOf({}));
    EXPECT_EQ(facts.sandboxed, true);
    EXPECT_TRUE(facts.grants.empty());
    EXPECT_EQ(facts.status, EISDIR);
}

TEST_F(SandboxFactsTest, SnapIsASandboxOnlyWhenStrictlyConfined)
{
    const auto snapEnvironment = environmentOf({{"SNAP", "/snap/quorvel/12"}, {"SNAP_NAME", "quorvel"}});
    const struct {
        const char* yaml;
        // Empty means no claim is made: classic and devmode expect nullopt, not false, while a
        // file without a confinement line counts as strict.
        std::optional<bool> sandboxed;
    } cases[] = {
        {"name: quorvel\nconfinement: strict\n", true},
        {"name: quorvel\n", true},
        {"name: quorvel\nconfinement: classic\n", std::nullopt},
        {"name: quorvel\nconfinement: devmode\n", std::nullopt},
    };
    for (const auto& c : cases) {
        // The path is relative although SNAP is absolute, because joining an absolute path with
        // the / operator would discard the temporary root.
        write(root() / "snap/quorvel/12/meta/snap.yaml", c.yaml);
        const auto facts = readSandboxFacts(root(), snapEnvironment);
        EXPECT_EQ(facts.sandboxed, c.sandboxed) << c.yaml;
        EXPECT_TRUE(facts.grants.empty());
        EXPECT_EQ(facts.status, 0);
    }
    // No snap.yaml was written for this snap, so confinement stays unknown and the status says
    // why.
    const auto missing = readSandboxFacts(root(), environmentOf({{"SNAP", "/snap/other/1"}, {"SNAP_NAME", "other"}}));
    EXPECT_FALSE(missing.sandboxed);
    EXPECT_EQ(missing.status, ENOENT);
}

TEST(ProbeSignature, ReportsIdentityWithoutTeamOrInventedEntitlements)
{
    const auto outside = ProbeSignature::fromFacts({"com.marlowick.quorvel", "0.1.0"}, {});
    EXPECT_EQ(outside.identifier, "com.marlowick.quorvel 0.1.0");
    EXPECT_FALSE(outside.teamIdentifier);
    EXPECT_FALSE(outside.sandboxEnabled);
    EXPECT_TRUE(outside.entitlements.empty());
    EXPECT_EQ(outside.inspectionStatus, 0);
    // Without a version the identifier is the bare name, with no trailing space.
    EXPECT_EQ(ProbeSignature::fromFacts({"com.marlowick.quorvel", ""}, {}).identifier, "com.marlowick.quorvel");

    const auto failed = ProbeSignature::fromFacts({"com.marlowick.quorvel", ""}, {true, {}, EACCES});
    EXPECT_EQ(failed.sandboxEnabled, true);
    EXPECT_EQ(failed.inspectionStatus, EACCES);

    const auto current = ProbeSignature::current();
    // rfind with position 0 matches at the start only, so this is a prefix test that leaves the
    // version free. A missing identifier becomes an empty string and fails the check instead of
    // throwing.
    EXPECT_EQ(current.identifier.value_or("").rfind("com.marlowick.quorvel", 0), 0u);
    EXPECT_FALSE(current.teamIdentifier);
}

TEST(ProbeSignature, JsonKeepsRequiredKeysAndLeavesAbsentOptionalsOut)
{
    const auto plain = ProbeSignature::fromFacts({"com.marlowick.quorvel", ""}, {});
    const QJsonObject json = plain.toJson();
    // The entitlements and the status are written even when empty or zero; the unset team and
    // sandbox values leave no key.
    EXPECT_EQ(json.keys(), (QStringList{"entitlements", "identifier", "inspectionStatus"}));
    EXPECT_TRUE(json.value("entitlements").isObject());
    EXPECT_EQ(ProbeSignature::fromJson(json), plain);

    ProbeSignature full = plain;
    full.teamIdentifier = "TEAM";
    // A stored false has to come back as false and not as absent, so the writer must test whether
    // a value is present, not whether it is true.
    full.sandboxEnabled = false;
    full.entitlements = {{"Context/shared", "network;"}};
    full.inspectionStatus = -5;
    EXPECT_EQ(ProbeSignature::fromJson(full.toJson()), full);

    const QJsonObject minimal{{"entitlements", QJsonObject{}}, {"inspectionStatus", 0}};
    EXPECT_EQ(ProbeSignature::fromJson(minimal), ProbeSignature{});
    for (const char* key : {"entitlements", "inspectionStatus"}) {
        // Each refused object is a copy of the accepted minimal one with a single change, so the
        // refusal can be put down to that change.
        QJsonObject missing = minimal;
        missing.remove(key);
        EXPECT_FALSE(ProbeSignature::fromJson(missing)) << key;
    }
    QJsonObject wrong = minimal;
    wrong["entitlements"] = QJsonObject{{"x", true}};
    EXPECT_FALSE(ProbeSignature::fromJson(wrong));
    wrong = minimal;
    wrong["sandboxEnabled"] = "yes";
    EXPECT_FALSE(ProbeSignature::fromJson(wrong));
    wrong = minimal;
    // The status must be a whole number: 1.5 is refused, not cut to 1.
    wrong["inspectionStatus"] = 1.5;
    EXPECT_FALSE(ProbeSignature::fromJson(wrong));
}

} // namespace
} // namespace quorvel
