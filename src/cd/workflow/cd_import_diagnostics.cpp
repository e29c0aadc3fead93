// "Copy Report": the rip report after an import, before that a diagnostic record of the
// model's state, written with slashes escaped, keys sorted at every level, dates as seconds
// since 2001 and medium ids as unsigned 64-bit integers.

#include "cd/workflow/cd_import_model.h"

#include "cd/core/optical_discovery.h"
#include "platform/clipboard.h"
#include "platform/json_writer.h"

#include <QJsonArray>

namespace quorvel {

QByteArray CDImportModel::reportBytes(const ProbeSignature& signature) const
{
    if (result_)
        return result_->report.jsonData();

    QJsonObject record;
    record.insert("signature", signature.toJson());
    record.insert("status", status_);
    record.insert("events", QJsonArray::fromStringList(events_));
    if (confirmation_) {
        QJsonObject confirmation = confirmation_->toJson();
        confirmation.insert("mediaID", jsonUnsignedInteger(confirmation_->mediaID));
        record.insert("confirmation", confirmation);
    }
    if (discovery_)
        record.insert("discovery", opticalDiscoveryToJson(*discovery_));
    if (const std::optional<CDDiscogsVerification>& verification = metadata_.discogsVerification) {
        QJsonObject json = verification->toJson(CDDiscogsVerification::DateStyle::referenceSeconds);
        json.insert("mediaID", jsonUnsignedInteger(verification->mediaID));
        record.insert("discogsVerification", json);
    }
    if (driveOffset_)
        record.insert("driveOffset", driveOffset_->toJson());
    record.insert("driveCalibration", calibration_.toJson());
    record.insert("driveSetupDetail", driveSetupDetail_);

    JsonWriteOptions options;
    options.pretty = true;
    options.escapeSlashes = true;
    options.unsignedIntegerKeys = {QStringLiteral("id"), QStringLiteral("mediaID")};
    return writeJson(record, options);
}

void CDImportModel::copyDiagnostics()
{
    QByteArray bytes;
    try {
        bytes = reportBytes(ProbeSignature::current());
    } catch (const std::exception& error) {
        setStatus(QString::fromUtf8(error.what()));
        return;
    }
    (operations_.clipboard ? *operations_.clipboard : systemClipboard()).setText(QString::fromUtf8(bytes));
}

} // namespace quorvel
