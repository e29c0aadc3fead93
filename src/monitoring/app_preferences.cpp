/*
 * Reads and writes the monitor's settings straight through the shared SettingsStore. Nothing is
 * cached, so a getter sees what the store holds at that moment. For the device and the channel
 * pair, an absent optional stands for a missing key in both directions.
 */
#include "monitoring/app_preferences.h"

#include <cmath>

namespace quorvel {

namespace {

// As the user defaults read an integer: a value that is not a number gives 0.
std::int64_t integerValue(const QVariant& value)
{
    bool ok = false;
    const qlonglong n = value.toLongLong(&ok);
    if (ok)
        return n;
    // Text such as "2.7" fails as an integer but reads as a double and is cut to 2. The bounds lie
    // just inside the 64-bit range, since casting a double beyond it is undefined: "1e19" gives 0.
    const double d = value.toDouble(&ok);
    return ok && std::isfinite(d) && d >= -9.2e18 && d <= 9.2e18 ? static_cast<std::int64_t>(d) : 0;
}

} // namespace

AppPreferences::AppPreferences(std::shared_ptr<SettingsStore> defaults) : defaults_(std::move(defaults)) {}

std::optional<std::string> AppPreferences::inputDeviceUID() const
{
    const auto value = defaults_->value(kInputDeviceUIDKey);
    if (!value || !value->canConvert<QString>())
        return std::nullopt;
    return value->toString().toStdString();
}

void AppPreferences::setInputDeviceUID(const std::optional<std::string>& uid)
{
    if (uid)
        defaults_->setValue(kInputDeviceUIDKey, QString::fromStdString(*uid));
    else
        defaults_->remove(kInputDeviceUIDKey);
}

std::optional<std::pair<std::int64_t, std::int64_t>> AppPreferences::channelPair() const
{
    const auto left = defaults_->value(kLeftChannelKey);
    const auto right = defaults_->value(kRightChannelKey);
    // Half a pair counts as none.
    if (!left || !right)
        return std::nullopt;
    return std::pair {integerValue(*left), integerValue(*right)};
}

void AppPreferences::setChannelPair(const std::optional<std::pair<std::int64_t, std::int64_t>>& pair)
{
    if (pair) {
        defaults_->setValue(kLeftChannelKey, qlonglong(pair->first));
        defaults_->setValue(kRightChannelKey, qlonglong(pair->second));
    } else {
        defaults_->remove(kLeftChannelKey);
        defaults_->remove(kRightChannelKey);
    }
}

bool AppPreferences::muted() const
{
    const auto value = defaults_->value(kMutedKey);
    // Stored text works too: "false", "0" and empty text read as false.
    return value && value->toBool();
}

void AppPreferences::setMuted(bool muted)
{
    defaults_->setValue(kMutedKey, muted);
}

} // namespace quorvel
