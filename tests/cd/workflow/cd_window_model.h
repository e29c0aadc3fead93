#pragma once

// A CD import model for the window's tests: in-memory settings, an offline drive database, an
// ejector that always succeeds and jobs that fail at once. Each test sets the fields it shows;
// `adjust` may add the services a test needs.

#include "cd/workflow/cd_import_model.h"
#include "platform/settings_store.h"
#include "support/cd_import_model_test_access.h"
#include "support/virtual_disc_builder.h"

#include <functional>
#include <memory>
#include <stdexcept>

namespace quorvel::test {

inline std::unique_ptr<CDImportModel> idleCDModel(SettingsStore& settings,
                                                  const std::function<void(CDImportOperations&)>& adjust = {})
{
    CDImportOperations operations;
    operations.lookupDriveTable = [](const CancellationToken&) -> CDDriveOffsetTable {
        throw std::runtime_error("offline");
    };
    operations.ejectDisc = [](const OpticalMedia&, std::function<void(std::exception_ptr)> done) { done({}); };
    operations.performJob = [](const CDJob&, const CDJobEventSink&, const CancellationToken&) -> CDJobResult {
        throw std::runtime_error("no jobs here");
    };
    operations.discoverDrives = [] { return OpticalDiscovery{}; };
    if (adjust)
        adjust(operations);
    return std::make_unique<CDImportModel>(CDImportPreferences::standard(settings), operations);
}

// A drive (`kDrive`, medium 7) holding a two-track disc, read and its audio confirmed.
inline void insertConfirmedDisc(CDImportModel& model)
{
    CDImportModelTestAccess::setDiscovery(model, OpticalDiscovery{{kDrive}, {{7, kDrive, "sr0", std::nullopt}}});
    CDImportModelTestAccess::setSelectedID(model, 7);
    CDImportModelTestAccess::setDisc(model, OpticalDisc::parse(audioCDToc({15000, 12000})));
    CDPCMConfirmation confirmation;
    confirmation.mediaID = 7;
    CDImportModelTestAccess::setConfirmation(model, confirmation);
}

} // namespace quorvel::test
