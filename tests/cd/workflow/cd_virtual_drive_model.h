#pragma once

// A CD import model over one virtual drive, sr0, with the disc's independent reading, the
// ejector on the virtual kernel calls and an offline drive database. AccurateRip answers through
// `lookUpDisc`; every eject goes through `aroundEject`, which may act first or hold it.

#include "cd/workflow/cd_import_model.h"

#include "platform/settings_store.h"
#include "support/virtual_cd_import.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

namespace quorvel::test {

class VirtualDriveModelTest : public ::testing::Test {
protected:
    using LookUpDisc = std::function<CDAccurateRipLookup(const OpticalDisc&, const CancellationToken&)>;

    // Builds the model; `table` is stored first as the cached drive table.
    void build(LookUpDisc lookUpDisc, const CDDriveOffsetTable& table)
    {
        drive = &system.addDrive("sr0", "QUORVEL", "Virtual CD");
        CDJobEnvironment environment = virtualJobEnvironment(system, references, std::move(lookUpDisc));
        environment.sleep = [](std::chrono::milliseconds, const CancellationToken& token) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            token.throwIfCancelled();
        };
        CDImportOperations operations = CDImportOperations::onDrives(environment, ejects);
        operations.lookupDriveTable = [](const CancellationToken&) -> CDDriveOffsetTable {
            throw std::runtime_error("offline");
        };
        const auto eject = operations.ejectDisc;
        operations.ejectDisc = [this, eject](const OpticalMedia& media, std::function<void(std::exception_ptr)> done) {
            std::function<void()> ejecting = [eject, media, done = std::move(done)] { eject(media, done); };
            if (aroundEject)
                aroundEject(std::move(ejecting));
            else
                ejecting();
        };
        operations.watchInterval = kWatchInterval;
        operations.fileChooser = fileChooser;
        CDImportPreferences::standard(settings).saveDriveOffsetTable(table);
        model = std::make_unique<CDImportModel>(CDImportPreferences::standard(settings), operations);
    }

    static constexpr std::chrono::milliseconds kWatchInterval {20};
    // Where the model's open panels come from; set before build.
    FileChooser* fileChooser = nullptr;

    void TearDown() override { model.reset(); }

    // Puts the image in the drive, read `readOffset` frames late, and publishes its reading.
    OpticalMedia insertImage(VirtualDiscImage disc, int readOffset = 0)
    {
        image = std::move(disc);
        return insertWithReading(system, *drive, references, image, readOffset);
    }

    VirtualOpticalSystem system;
    VirtualCDDrive* drive = nullptr;
    VirtualReferenceTrackSource references;
    VirtualDiscEject ejects{system};
    VirtualDiscImage image;
    MemorySettingsStore settings;
    // Receives each eject before it starts; runs it at once when unset.
    std::function<void(std::function<void()> eject)> aroundEject;
    std::unique_ptr<CDImportModel> model;
};

} // namespace quorvel::test
