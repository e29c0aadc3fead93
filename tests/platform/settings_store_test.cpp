#include "platform/settings_store.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

void exercise(SettingsStore& store)
{
    EXPECT_FALSE(store.value("inputDeviceUID").has_value());
    store.setValue("inputDeviceUID", QStringLiteral("hw:CARD=Scarlett"));
    store.setValue("leftChannel", 3);
    store.setValue("muted", true);
    store.setValue("blob", QByteArray("\x00\x01/", 3));
    EXPECT_EQ(store.value("inputDeviceUID")->toString(), "hw:CARD=Scarlett");
    EXPECT_EQ(store.value("leftChannel")->toInt(), 3);
    EXPECT_TRUE(store.value("muted")->toBool());
    EXPECT_EQ(store.value("blob")->toByteArray(), QByteArray("\x00\x01/", 3));
    store.remove("leftChannel");
    EXPECT_FALSE(store.value("leftChannel").has_value());
}

TEST(SettingsStore, MemoryStoreKeepsPlainValues)
{
    MemorySettingsStore store;
    exercise(store);
}

TEST(SettingsStore, QSettingsStoreKeepsValuesAcrossInstances)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("settings.ini");
    {
        QSettingsStore store(file);
        exercise(store);
    }
    QSettingsStore reopened(file);
    EXPECT_EQ(reopened.value("inputDeviceUID")->toString(), "hw:CARD=Scarlett");
    EXPECT_TRUE(reopened.value("muted")->toBool());
    EXPECT_FALSE(reopened.value("leftChannel").has_value());
}

} // namespace
} // namespace quorvel
