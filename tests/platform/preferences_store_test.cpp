/*
 * Checks that PreferencesStore keeps typed values across a reopen and serves reads from memory.
 * Setters return a task telling whether the write succeeded, while getters answer at once with an
 * optional value.
 */
#include "platform/preferences_store.h"

#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

TEST(PreferencesStore, EveryTypeSurvivesAReopen)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.ini");
    {
        // The store goes away at the end of this block, so the values checked below come from the
        // file.
        auto store = runTask(PreferencesStore::open(path));
        EXPECT_TRUE(runTask(store->setString("themeMode", "ThemeMode.dark")));
        EXPECT_TRUE(runTask(store->setBool("privacyEnabled", true)));
        EXPECT_TRUE(runTask(store->setInt("splashDelaySeconds", 3)));
        // A double without a fraction must come back as a double and not turn into an int.
        EXPECT_TRUE(runTask(store->setDouble("fontSize", 1200.0)));
        EXPECT_TRUE(runTask(store->setStringList("desktopWindowState", {"10", "20", "800", "600", "normal"})));
        EXPECT_TRUE(runTask(store->setStringList("empty", {})));
        // Slash, equals sign, semicolon and comma can have a meaning in INI files, so both key and
        // value have to be escaped.
        EXPECT_TRUE(runTask(store->setString("path/with=odd;chars", "a, b")));
        EXPECT_TRUE(runTask(store->setString("gone", "x")));
        EXPECT_TRUE(runTask(store->remove("gone")));
    }
    auto store = runTask(PreferencesStore::open(path));
    EXPECT_EQ(store->getString("themeMode"), "ThemeMode.dark");
    EXPECT_EQ(store->getBool("privacyEnabled"), true);
    EXPECT_EQ(store->getInt("splashDelaySeconds"), 3);
    EXPECT_EQ(store->getDouble("fontSize"), 1200.0);
    EXPECT_EQ(store->getStringList("desktopWindowState"), (QStringList{"10", "20", "800", "600", "normal"}));
    // A stored empty list is a value and differs from a missing key.
    EXPECT_EQ(store->getStringList("empty"), QStringList{});
    EXPECT_EQ(store->getString("path/with=odd;chars"), "a, b");
    EXPECT_FALSE(store->containsKey("gone"));
}

TEST(PreferencesStore, ReadsAreTypedAndImmediateWhileWritesBatch)
{
    QTemporaryDir dir;
    auto store = runTask(PreferencesStore::open(dir.filePath("p.ini")));
    // Not awaited yet, so the reads below run while the write is pending.
    auto write = store->setInt("count", 7);
    // Memory has it before the file does.
    EXPECT_EQ(store->getInt("count"), 7);
    // A getter of another type finds nothing; even an int is not converted to a double.
    EXPECT_EQ(store->getString("count"), std::nullopt);
    EXPECT_EQ(store->getDouble("count"), std::nullopt);
    EXPECT_TRUE(runTask(std::move(write)));
    // NaN is refused by answering false, not by an exception.
    EXPECT_FALSE(runTask(store->setDouble("bad", std::nan(""))));
    EXPECT_TRUE(runTask(store->clear()));
    EXPECT_TRUE(store->keys().isEmpty());
}
