/*
 * Checks that AppPreferences gives back what was stored, first through an INI file opened again by
 * another store, then through an in-memory store holding incomplete or odd values.
 */
#include "monitoring/app_preferences.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quorvel;

// Through the settings file, values come back as text: they must still read as written.
TEST(MonitorPreferences, RoundTripThroughTheSettingsFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("quorvel.ini");
    {
        // The scope ends this writer before the file is opened again, so the values come back from
        // the store and not from this object.
        AppPreferences preferences(std::make_shared<QSettingsStore>(file));
        // The comma matters: left unquoted in an INI file, QSettings reads it as a list separator.
        preferences.setInputDeviceUID("hw:CARD=USB,DEV=0");
        preferences.setChannelPair(std::pair<std::int64_t, std::int64_t> {2, 3});
        preferences.setMuted(true);
    }
    AppPreferences preferences(std::make_shared<QSettingsStore>(file));
    EXPECT_EQ(preferences.inputDeviceUID(), std::optional<std::string>("hw:CARD=USB,DEV=0"));
    EXPECT_EQ(preferences.channelPair(), (std::optional<std::pair<std::int64_t, std::int64_t>>({2, 3})));
    EXPECT_TRUE(preferences.muted());

    preferences.setInputDeviceUID(std::nullopt);
    preferences.setChannelPair(std::nullopt);
    preferences.setMuted(false);
    AppPreferences reread(std::make_shared<QSettingsStore>(file));
    EXPECT_EQ(reread.inputDeviceUID(), std::nullopt);
    EXPECT_EQ(reread.channelPair(), std::nullopt);
    EXPECT_FALSE(reread.muted());
}

// A pair exists once both keys do, whatever they hold: text that is no number reads as 0, giving
// {0, 1}, while "4" and 5.0 convert to 4 and 5.
TEST(MonitorPreferences, PairNeedsBothKeysAndOddValuesReadAsTheDefaultsDo)
{
    auto store = std::make_shared<MemorySettingsStore>();
    AppPreferences preferences(store);
    EXPECT_FALSE(preferences.muted()); // absent reads as false
    store->setValue(kRightChannelKey, 1);
    EXPECT_EQ(preferences.channelPair(), std::nullopt);
    store->setValue(kLeftChannelKey, "not a number");
    EXPECT_EQ(preferences.channelPair(), (std::optional<std::pair<std::int64_t, std::int64_t>>({0, 1})));
    store->setValue(kLeftChannelKey, "4");
    store->setValue(kRightChannelKey, 5.0);
    EXPECT_EQ(preferences.channelPair(), (std::optional<std::pair<std::int64_t, std::int64_t>>({4, 5})));
}
