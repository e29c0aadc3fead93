/*
 * Stores settings by key in a QSettings object or in a plain map. The QSettings side runs each key
 * through scoped() first and syncs after each change, so the file is up to date when the call
 * returns.
 */
#include "platform/settings_store.h"

namespace quorvel {

QSettingsStore::QSettingsStore() : settings_(std::make_unique<QSettings>()) {}

QSettingsStore::QSettingsStore(const QString& iniFile)
    : settings_(std::make_unique<QSettings>(iniFile, QSettings::IniFormat))
{
}

QSettingsStore::QSettingsStore(std::unique_ptr<QSettings> settings, QString group)
    : settings_(std::move(settings)), group_(std::move(group))
{
}

QString QSettingsStore::scoped(const QString& key) const
{
    // With the group "VirtualAudio" the key "muted" becomes "VirtualAudio/muted"; QSettings takes
    // the slash as a group separator.
    return group_.isEmpty() ? key : group_ + QLatin1Char('/') + key;
}

std::optional<QVariant> QSettingsStore::value(const QString& key) const
{
    // QSettings answers an unset key with an invalid QVariant, so presence is asked for
    // separately.
    if (!settings_->contains(scoped(key)))
        return std::nullopt;
    return settings_->value(scoped(key));
}

void QSettingsStore::setValue(const QString& key, const QVariant& value)
{
    settings_->setValue(scoped(key), value);
    settings_->sync();
}

void QSettingsStore::remove(const QString& key)
{
    settings_->remove(scoped(key));
    settings_->sync();
}

std::optional<QVariant> MemorySettingsStore::value(const QString& key) const
{
    const auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

void MemorySettingsStore::setValue(const QString& key, const QVariant& value) { values_[key] = value; }

void MemorySettingsStore::remove(const QString& key) { values_.erase(key); }

} // namespace quorvel
