/*
 * Stores and plays page-turn sounds against a preferences file in a temporary folder and a fake
 * player made of lambdas. The fixture installs both before a test and takes them out after it. The
 * lambdas write into the fixture's counters and source list, so a test calls the service, waits
 * for its future and then reads the counters.
 */
#include "app/service/page_turn_sound_service.h"

#include "app/service/main_controller.h"
#include "platform/app_paths.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// ASSERT_TRUE returns from this helper alone, so after a failed open the calling test still runs
// on. The file is closed when the helper returns, which puts the bytes on disk before store()
// reads them.
void writeSoundFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class PageTurnSoundServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        prefs = runTask(PreferencesStore::open(dir.filePath(QStringLiteral("p.ini"))));
        MainController::setCachedPrefs(prefs);
        // The folder comes from the service and not from dir, so a copy left by an earlier run has
        // to be removed by hand.
        QDir(PageTurnSoundService::folder()).removeRecursively();
        PageTurnSoundService::Player fake;
        fake.setSource = [this](const QString& path) {
            if (!QFile::exists(path)) {
                throw std::runtime_error("missing");
            }
            sources << path;
        };
        fake.isIdle = [] { return false; };
        // True once a play has been counted: the first play is not rewound, the second is, which
        // gives one rewind for two plays.
        fake.isAdvanced = [this] { return plays > 0; };
        fake.seekToStart = [this] { ++rewinds; };
        fake.play = [this] { ++plays; };
        fake.stop = [this] { ++stops; };
        PageTurnSoundService::setPlayer(fake);
    }
    void TearDown() override
    {
        // The lambdas capture this, so the player is replaced before the fixture goes away.
        PageTurnSoundService::setPlayer({});
        QDir(PageTurnSoundService::folder()).removeRecursively();
        MainController::setCachedPrefs(nullptr);
    }
    void set(const char* key, const QString& value) { runTask(prefs->setString(QString::fromUtf8(key), value)); }

    QTemporaryDir dir;
    std::shared_ptr<PreferencesStore> prefs;
    QStringList sources;
    int plays = 0;
    int rewinds = 0;
    int stops = 0;
};

TEST_F(PageTurnSoundServiceTest, ABurstOfTurnsSoundsOnceForTheLatestAndOnlyWhenEnabled)
{
    const QString picked = dir.filePath(QStringLiteral("click.mp3"));
    writeSoundFile(picked, "ID3");
    const auto stored = runTask(PageTurnSoundService::store(picked));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, QStringLiteral("click.mp3"));
    EXPECT_EQ(stored->path, PageTurnSoundService::folder() + QStringLiteral("/page_turn_sound.mp3"));

    runAwait(PageTurnSoundService::play());
    EXPECT_EQ(plays, 0) << "off until enabled";
    set("pageTurnSoundEnabled", QStringLiteral("true"));
    // Five calls are made without waiting in between and only the last future is awaited.
    SharedFuture<void> last = SharedFuture<void>::ready();
    for (int i = 0; i < 5; ++i) {
        last = PageTurnSoundService::play();
    }
    runAwait(last);
    EXPECT_EQ(plays, 1);
    runAwait(PageTurnSoundService::play());
    EXPECT_EQ(plays, 2);
    EXPECT_EQ(rewinds, 1) << "a sound already played is rewound first";
}

TEST_F(PageTurnSoundServiceTest, ReplacingTheSoundDeletesOnlyOurOwnStoredCopy)
{
    const QString mp3 = dir.filePath(QStringLiteral("a.mp3"));
    const QString wav = dir.filePath(QStringLiteral("b.WAV"));
    writeSoundFile(mp3, "ID3");
    writeSoundFile(wav, "RIFF");
    runTask(PageTurnSoundService::store(mp3));
    runTask(PageTurnSoundService::store(wav));
    // One file is left: the second store removed the .mp3 copy, and the suffix keeps its capitals.
    EXPECT_EQ(QDir(PageTurnSoundService::folder()).entryList(QDir::Files), QStringList{QStringLiteral("page_turn_sound.WAV")});
    EXPECT_EQ(prefs->getString(QStringLiteral("pageTurnSoundFilePath")),
              PageTurnSoundService::folder() + QStringLiteral("/page_turn_sound.WAV"));

    // A stored path that points anywhere else is never deleted.
    const QString foreign = dir.filePath(QStringLiteral("notes.txt"));
    writeSoundFile(foreign, "keep me");
    set("pageTurnSoundFilePath", foreign);
    runTask(PageTurnSoundService::store(mp3));
    EXPECT_TRUE(QFile::exists(foreign));

    // Picking the stored copy itself copies and deletes nothing; cancelling changes nothing.
    const QString own = PageTurnSoundService::folder() + QStringLiteral("/page_turn_sound.mp3");
    runTask(PageTurnSoundService::store(own));
    EXPECT_TRUE(QFile::exists(own));
    const int stopsBefore = stops;
    // An empty path is a cancelled choice: nothing is returned and the player is not stopped.
    EXPECT_FALSE(runTask(PageTurnSoundService::store(QString())));
    EXPECT_EQ(stops, stopsBefore);
}
