#pragma once

// User defaults: plain values (text, numbers, Booleans, bytes) by key.
//
//   class SettingsStore                 interface
//     std::optional<QVariant> value(key) const   nothing when the key is unset
//     void setValue(key, QVariant)
//     void remove(key)
//   class QSettingsStore : SettingsStore         the user's settings file
//   class MemorySettingsStore : SettingsStore    in memory, for tests
//
// Keys in use: "inputDeviceUID", "leftChannel", "rightChannel", "muted"
// (monitor), "captureLibraryBookmark" (album capture), "cdImport.*", "lastFolder.*" (the
// folder each kind of file panel last ended in, RememberingFileChooser); a session on
// the virtual audio devices keeps the same keys under the group "VirtualAudio".

#include <QSettings>
#include <QString>
#include <QVariant>

#include <map>
#include <memory>
#include <optional>

namespace quorvel {

class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual std::optional<QVariant> value(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;
};

// Backed by QSettings with the application's organisation and name (the
// default QSettings constructor), or by a given settings file; with a group, only
// the keys under that group, a scope of its own beside the top-level keys.
class QSettingsStore final : public SettingsStore {
public:
    QSettingsStore();
    explicit QSettingsStore(const QString& iniFile);
    QSettingsStore(std::unique_ptr<QSettings> settings, QString group);
    std::optional<QVariant> value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

private:
    QString scoped(const QString& key) const;

    std::unique_ptr<QSettings> settings_;
    QString group_;
};

class MemorySettingsStore final : public SettingsStore {
public:
    std::optional<QVariant> value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

private:
    std::map<QString, QVariant> values_;
};

} // namespace quorvel
