#include "cd/core/cd_ejector.h"

#include "cd/core/native_cd_source.h"
#include "cd/core/optical_discovery.h"
#include "support/run_events.h"
#include "support/virtual_disc_builder.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>

namespace quorvel {
namespace {

const std::string kGone = "The ripped CD is no longer in the drive.";
const std::string kEjectSkipped = "The CD changed or disconnected; automatic eject was skipped.";

struct Outcome {
    int calls = 0;
    bool onMainThread = false;
    std::string error; // empty on success
};

// An enhanced CD in sr0 whose data session the desktop has mounted.
class CDEjectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        drive = &system.addDrive("sr0", "PLEXTOR", "DVDR PX-760A");
        drive->insert(test::enhancedDisc({300, 200}, 500, 3));
        drive->setMounted(true);
        media = opticalDiscovery::discover(system).media.at(0);
    }

    // Starts the eject on the main thread and runs the event loop until it has ended and a second
    // eject, queued behind it, has ended too: ejects run one after another on one worker and answer
    // in that order, so a second answer to the first would have arrived before the second's.
    Outcome eject(const OpticalMedia& which)
    {
        auto outcome = std::make_shared<Outcome>();
        CDEjector::eject(
            which,
            [outcome](std::exception_ptr error) {
                ++outcome->calls;
                outcome->onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
                try {
                    if (error)
                        std::rethrow_exception(error);
                } catch (const OpticalProbeError& e) {
                    outcome->error = e.message();
                } catch (...) {
                    outcome->error = "(unexpected error type)";
                }
            },
            system, ejects);
        EXPECT_EQ(outcome->calls, 0) << "resumed before the event loop ran";
        OpticalMedia unlisted = which;
        unlisted.id = ~which.id;
        bool behindEnded = false;
        CDEjector::eject(unlisted, [&behindEnded](std::exception_ptr) { behindEnded = true; }, system, ejects);
        EXPECT_TRUE(test::runEventsUntil([&] { return behindEnded; }));
        test::drainPostedEvents(); // and whatever the answers posted in turn
        return *outcome;
    }

    VirtualOpticalSystem system;
    VirtualDiscEject ejects{system};
    VirtualCDDrive* drive = nullptr;
    OpticalMedia media;
};

TEST_F(CDEjectorTest, UnmountsThenEjectsAndResumesOnce)
{
    drive->setDoorLocked(true); // left locked by another program
    const Outcome outcome = eject(media);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.onMainThread);
    EXPECT_EQ(outcome.error, "");
    EXPECT_FALSE(drive->isMounted());
    EXPECT_FALSE(drive->hasMedium());
    EXPECT_EQ(drive->ejectRequests(), 1);
    EXPECT_EQ(system.openDescriptorCount(), 0);
    EXPECT_TRUE(opticalDiscovery::discover(system).media.empty());
}

TEST_F(CDEjectorTest, RefusedUnmountKeepsTheDiscMountedAndRequestsNoEject)
{
    drive->refuseUnmount("Error unmounting /dev/sr0: target is busy");
    const Outcome outcome = eject(media);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error, "Error unmounting /dev/sr0: target is busy");
    EXPECT_TRUE(drive->isMounted());
    EXPECT_TRUE(drive->hasMedium());
    EXPECT_EQ(drive->ejectRequests(), 0);
}

TEST_F(CDEjectorTest, RefusedEjectLeavesTheDiscUnmountedInTheDrive)
{
    {
        // A CD source still open holds the drive: the kernel answers EBUSY.
        NativeCDSource source(media, system);
        const Outcome outcome = eject(media);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.error, OpticalProbeError::posixMessage("Eject CD", EBUSY));
        EXPECT_FALSE(drive->isMounted());
        EXPECT_TRUE(drive->hasMedium());
    }
    drive->failEjects(EIO);
    EXPECT_EQ(eject(media).error, OpticalProbeError::posixMessage("Eject CD", EIO));
    EXPECT_TRUE(drive->hasMedium());

    // Once the source is closed and the drive answers, the same medium ejects.
    drive->failEjects(0);
    EXPECT_EQ(eject(media).error, "");
    EXPECT_FALSE(drive->hasMedium());
}

TEST_F(CDEjectorTest, SwapBetweenUnmountAndEjectIsNotEjected)
{
    drive->afterNextUnmount([this] {
        drive->insert(test::audioDisc({400}, 9));
        drive->setMounted(true); // the new disc gets mounted too: it must stay so
    });
    const Outcome outcome = eject(media);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error, kEjectSkipped);
    EXPECT_EQ(drive->unmountRequests(), 1);
    EXPECT_EQ(drive->ejectRequests(), 0);
    EXPECT_TRUE(drive->hasMedium());
    EXPECT_TRUE(drive->isMounted());
}

TEST_F(CDEjectorTest, ChangedMediumIsLeftAloneBeforeUnmounting)
{
    struct Case {
        const char* what;
        std::function<OpticalMedia()> prepare; // changes the world, returns the medium to eject
        std::string message;
    };
    const Case cases[] = {
        {"swapped for another disc",
         [this] {
             drive->insert(test::enhancedDisc({300, 200}, 500, 3)); // same layout, new insertion
             drive->setMounted(true);
             return media;
         },
         kGone},
        {"removed", [this] { drive->remove(); return media; }, kGone},
        {"drive unplugged", [this] { system.unplug("sr0"); return media; }, kGone},
        {"discovered without a registry TOC",
         [this] {
             drive->setRegistryTOC(std::nullopt);
             return opticalDiscovery::discover(system).media.at(0);
         },
         kEjectSkipped},
        {"registry TOC differs from the ripped one",
         [this] {
             OpticalMedia other = media;
             other.registryTOC->back() ^= 1;
             return other;
         },
         kEjectSkipped},
        {"device name differs",
         [this] {
             OpticalMedia other = media;
             other.bsdName = "sr1";
             return other;
         },
         kEjectSkipped},
        {"fresh TOC read fails", [this] { drive->failTOCReads(1); return media; }, kEjectSkipped},
        {"fresh TOC differs from the registry copy",
         [this] {
             auto toc = *media.registryTOC;
             toc.back() ^= 1;
             drive->setRegistryTOC(toc);
             OpticalMedia other = media;
             other.registryTOC = toc;
             return other;
         },
         kEjectSkipped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp(); // a fresh drive each time
        const OpticalMedia which = c.prepare();
        const Outcome outcome = eject(which);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.error, c.message);
        EXPECT_EQ(drive->unmountRequests(), 0);
        EXPECT_EQ(drive->ejectRequests(), 0);
    }
}

} // namespace
} // namespace quorvel
