/*
 * Exercises the speech service from stored preferences up to the desktop's media interface. A
 * fixture puts the controller on top of three fake engines and a memory store; tests prepare the
 * fakes, run the controller's coroutines to their end, then read back the state, the store and the
 * calls the engines recorded. Engine completions are triggered by hand, so the order of events is
 * fixed by the test. The reading driver is tested over the same fixture, and the media session
 * over a private D-Bus daemon that must be running before the service is built.
 */
#include "app/page_controller/tts_service_controller.h"
#include "app/service/composite_reader_tts_engine.h"
#include "app/service/mpris_media_session.h"
#include "app/page_controller/native_reader_speech_driver.h"
#include "app/service/tts_media_handler.h"
#include "tests/app/page_controller/tts/mpris_signal_test_support.h"
#include "tests/app/service/speech/fake_reader_tts_engine.h"
#include "tests/app/service/speech/speech_test_support.h"

#include <QDBusConnection>
#include <QDir>
#include <QTemporaryDir>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>

#include <cmath>

namespace {

// Decodes as UTF-8, so the Chinese literals of the driver test reach the engine as the characters
// written here.
QString lit(const char* text)
{
    return QString::fromUtf8(text);
}

// Id and display name differ only in case, so a mix-up of the two fails the comparisons below.
const ReaderTtsVoice ava{lit("ava"), lit("Ava"), lit("en-US"), {{lit("voice"), lit("ava")}}};

// The controller over three fake engines and a store in memory.
struct Service {
    // These raw pointers own nothing: the constructor hands the three engines to the composite
    // engine. They stay here so a test can script and inspect the fakes, and must not be deleted
    // or used once the controller is gone.
    FakeReaderTtsEngine* system = new FakeReaderTtsEngine(lit("system"), true);
    FakeReaderTtsEngine* aliyun = new FakeReaderTtsEngine(lit("aliyun_nls_tts"));
    FakeReaderTtsEngine* azure = new FakeReaderTtsEngine(lit("azure_tts"));
    // Shared with the controller, so a test can see what was written without asking the
    // controller.
    std::shared_ptr<MemoryTtsStore> store = std::make_shared<MemoryTtsStore>();
    std::unique_ptr<TtsServiceController> tts;

    explicit Service(QHash<QString, QString> preferences = {})
    {
        // Filled before the controller exists, so that its first read of the store finds these
        // values.
        store->preferences = std::move(preferences);
        tts = std::make_unique<TtsServiceController>(
            std::make_unique<CompositeReaderTtsEngine>(std::unique_ptr<ReaderTtsEngine>(system),
                                                       std::unique_ptr<ReaderTtsEngine>(aliyun),
                                                       std::unique_ptr<ReaderTtsEngine>(azure)),
            store);
        // Works after the hand-over because the pointer still names the engine now owned by the
        // composite. The other two engines start with no voices set here.
        system->voices = {ava};
    }
};

TEST(TtsServiceControllerTest, FirstStartSelectsTheSystemEngineAndListsItsVoices)
{
    Service s;
    runTask(s.tts->initData());
    // No voice has been selected, so speaking is refused with false. That is not an engine
    // failure, hence the empty lastError below.
    EXPECT_FALSE(runTask(s.tts->speakText(lit("Hello"), false)));
    EXPECT_EQ(s.tts->lastError(), QString());
    runTask(s.tts->loadVoicesIfNeeded());
    EXPECT_EQ(s.tts->selectedEngineId(), lit("system"));
    EXPECT_EQ(s.store->preferences.value(lit("ttsEngineId")), lit("system"));
    ASSERT_EQ(s.tts->voices().size(), 1);
    EXPECT_EQ(s.tts->voices().first().name, lit("Ava"));
    // Loaded, non-empty voices are not asked for again.
    runTask(s.tts->loadVoicesIfNeeded());
    // One call after two loads: the second found a filled list and did not reach the engine.
    EXPECT_EQ(s.system->calls.count(lit("voices")), 1);
}

TEST(TtsServiceControllerTest, AStoredEngineThatIsGoneFallsBackAndDropsItsVoice)
{
    Service s({{lit("ttsEngineId"), lit("azure_tts")},
               {lit("ttsVoiceData"), QString::fromUtf8(QJsonDocument(ava.toJson()).toJson())}});
    // Makes the stored engine fail when engines are asked for, which is how a vanished engine
    // looks to the controller.
    s.azure->failEngines = true;
    runTask(s.tts->initData());
    // After initData alone the stored voice is still in place; the fallback to the system engine
    // shows only once voices are loaded. The voice goes with its engine.
    ASSERT_TRUE(s.tts->selectedVoice());
    runTask(s.tts->loadVoicesIfNeeded());
    EXPECT_EQ(s.tts->selectedEngineId(), lit("system"));
    EXPECT_EQ(s.store->preferences.value(lit("ttsEngineId")), lit("system"));
    EXPECT_FALSE(s.tts->selectedVoice());
    // A null QString equals an empty one and value() gives a null one for a missing key, so this
    // holds whether the entry was removed or blanked.
    EXPECT_EQ(s.store->preferences.value(lit("ttsVoiceData")), QString());
}

TEST(TtsServiceControllerTest, AStoredVoiceThatDoesNotReadIsDroppedNotFatal)
{
    // Four ways to be unreadable: no JSON at all, an array, a bare string, and an object whose
    // nested voice value is a number instead of text.
    for (const char* stored : {"not json", "[1, 2]", "\"text\"", "{\"id\": \"x\", \"rawData\": {\"voice\": 5}}"}) {
        SCOPED_TRACE(stored);
        Service s({{lit("ttsVoiceData"), lit(stored)}, {lit("ttsVoiceId"), lit("x")}, {lit("ttsSpeechRate"), lit("1.2")}});
        runTask(s.tts->initData());
        EXPECT_FALSE(s.tts->selectedVoice());
        // The rate sits beside the broken voice; reading it as 1.2 shows that the bad entry did
        // not cut the rest of the start short.
        EXPECT_EQ(s.tts->speechRate(), 1.2);
        EXPECT_EQ(s.store->preferences.value(lit("ttsVoiceData")), QString());
        EXPECT_EQ(s.store->preferences.value(lit("ttsVoiceId")), QString());
    }
}

TEST(TtsServiceControllerTest, RatesAreNormalizedStoredWithTwoDecimals)
{
    struct Case {
        const char* stored;
        double set;
        double rate;
        const char* written; // "" when nothing is written
    };
    // Setting 1.04 gives 1.0, which is the rate in force, so nothing is written; 1.25 gives 1.3
    // and is written as "1.30". NaN becomes 0.5. The stored "abc" reads as 0.5 and the stored "9"
    // as 3.0, so setting those same rates changes nothing. 0.04 is raised to the lower bound, 0.1.
    for (const Case& c : QList<Case>{{"1.0", 1.04, 1.0, ""},
                                     {"1.0", 1.25, 1.3, "1.30"},
                                     {"1.0", std::nan(""), 0.5, "0.50"},
                                     {"abc", 0.5, 0.5, ""},
                                     {"9", 3.0, 3.0, ""},
                                     {"0.5", 0.04, 0.1, "0.10"}}) {
        SCOPED_TRACE(c.stored);
        Service s({{lit("ttsSpeechRate"), lit(c.stored)}});
        runTask(s.tts->initData());
        // The stored rate has been read by now. With the key gone, a value found below must come
        // from setSpeechRate, and a missing key compares equal to "".
        s.store->preferences.remove(lit("ttsSpeechRate"));
        runTask(s.tts->setSpeechRate(c.set));
        EXPECT_DOUBLE_EQ(s.tts->speechRate(), c.rate);
        EXPECT_EQ(s.store->preferences.value(lit("ttsSpeechRate")), lit(c.written));
    }
}

TEST(TtsServiceControllerTest, SpeakingNeverThrowsAndKeepsTheReason)
{
    Service s;
    runTask(s.tts->loadVoicesIfNeeded());
    s.tts->selectVoice(ava);
    s.system->failSpeak = lit("speech-dispatcher is gone");
    // The engine's failure comes back as false plus lastError; an exception escaping here would
    // fail the test.
    EXPECT_FALSE(runTask(s.tts->speakText(lit("Hello"), false)));
    EXPECT_EQ(s.tts->lastError(), lit("speech-dispatcher is gone")) << "shown as it stands: no error kind";
    EXPECT_EQ(s.tts->playbackState(), ReaderTtsPlaybackState::stopped);
    s.system->failSpeak.reset();
    // The text is trimmed before it is kept as currentText, and a successful start clears the
    // earlier error.
    EXPECT_TRUE(runTask(s.tts->speakText(lit("  Hello  "), false)));
    EXPECT_EQ(s.tts->lastError(), QString());
    EXPECT_EQ(s.tts->currentText(), lit("Hello"));
    // Both optionals are asserted first because the next line dereferences them.
    ASSERT_TRUE(s.system->settings && s.system->settings->voice);
    EXPECT_EQ(s.system->settings->voice->id, lit("ava"));
    s.system->complete();
    // Outside a reading session the end of the utterance stops playback; in a session, tested
    // next, the state stays playing.
    EXPECT_EQ(s.tts->playbackState(), ReaderTtsPlaybackState::stopped);
}

TEST(TtsServiceControllerTest, AReadingUtteranceCompletesOnceAndAStopTellsTheReader)
{
    Service s;
    runTask(s.tts->loadVoicesIfNeeded());
    s.tts->selectVoice(ava);
    int completions = 0;
    int cancels = 0;
    // The hook is a coroutine, so the controller can await the reader's next step; this one only
    // counts.
    s.tts->onReadingUtteranceComplete = [&completions]() -> QCoro::Task<> {
        ++completions;
        co_return;
    };
    s.tts->onReadingCancel = [&cancels] { ++cancels; };
    ASSERT_TRUE(runTask(s.tts->speakText(lit("One."), true)));
    s.system->complete();
    // An engine may report the same end twice; the second report must not advance the reader
    // again.
    s.system->complete();
    // Lets queued work run first, so that a second completion on its way would be counted.
    drainEvents();
    EXPECT_EQ(completions, 1);
    // Still playing between two utterances: the session waits for the reader to supply the next
    // text.
    EXPECT_EQ(s.tts->playbackState(), ReaderTtsPlaybackState::playing);

    // Another engine chosen mid-reading: the reader hears of the end instead of waiting.
    ASSERT_TRUE(runTask(s.tts->speakText(lit("Two."), true)));
    // Leaving the engine ends the session and calls onReadingCancel, not the completion hook. A
    // reader told nothing would wait for an end that the old engine no longer delivers.
    runTask(s.tts->selectEngine(lit("aliyun_nls_tts")));
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(s.tts->isReadingSession());
    EXPECT_EQ(s.tts->playbackState(), ReaderTtsPlaybackState::stopped);
}

TEST(TtsServiceControllerTest, PauseAndStopWithoutClearingKeepTheText)
{
    Service s;
    runTask(s.tts->loadVoicesIfNeeded());
    s.tts->selectVoice(ava);
    ASSERT_TRUE(runTask(s.tts->speakText(lit("One."), true)));
    runTask(s.tts->pause());
    EXPECT_EQ(s.tts->playbackState(), ReaderTtsPlaybackState::paused);
    runTask(s.tts->resume());
    // Resuming speaks the whole text again rather than continuing inside it, so the engine has
    // seen "One." twice.
    EXPECT_EQ(s.system->calls.count(lit("speak:One.")), 2);
    // Passing false halts the sound but leaves the session as if paused, with its text; the plain
    // stop() below clears both.
    runTask(s.tts->stop(false));
    EXPECT_EQ(s.tts->playbackState(), ReaderTtsPlaybackState::paused);
    EXPECT_EQ(s.tts->currentText(), lit("One."));
    runTask(s.tts->stop());
    EXPECT_EQ(s.tts->playbackState(), ReaderTtsPlaybackState::stopped);
    EXPECT_EQ(s.tts->currentText(), QString());
}

TEST(TtsServiceControllerTest, AVoiceListOfAnEngineLeftBehindIsDropped)
{
    Service s;
    runTask(s.tts->loadVoicesIfNeeded());
    s.aliyun->voices = {ReaderTtsVoice{lit("xiaoyun"), lit("Xiaoyun"), lit("zh-CN"), {}}};
    s.azure->voices = {ReaderTtsVoice{lit("en-US-AvaNeural"), lit("Ava"), lit("en-US"), {}}};
    // Holds back this engine's voice list until complete() is called on it further down.
    s.aliyun->holdVoices.emplace();
    // Returns although the list is still held, so choosing an engine does not wait for its voices.
    runTask(s.tts->selectEngine(lit("aliyun_nls_tts")));
    // The request must have reached the first engine before the switch; otherwise there would be
    // no late answer to drop.
    ASSERT_TRUE(processEventsUntil([&] { return s.aliyun->calls.contains(lit("voices")); }));
    runTask(s.tts->selectEngine(lit("azure_tts")));
    ASSERT_TRUE(processEventsUntil([&] { return s.tts->voicesLoaded(); }));
    // The old list arrives now, after the new engine's voices are in place, and must not replace
    // them.
    s.aliyun->holdVoices->complete();
    drainEvents();
    ASSERT_EQ(s.tts->voices().size(), 1);
    EXPECT_EQ(s.tts->voices().first().id, lit("en-US-AvaNeural"));
    EXPECT_EQ(s.store->preferences.value(lit("ttsEngineId")), lit("azure_tts"));
}

TEST(TtsServiceControllerTest, CredentialsGoOnlyToTheSecureStore)
{
    Service s;
    // Values are trimmed, so the blank token becomes an empty string; its expiry is stored as "0".
    runTask(s.tts->saveAliyunTtsConfig(lit(" id "), lit(" secret "), lit(" app "), lit("  ")));
    runTask(s.tts->saveAzureTtsConfig(lit(" key "), lit("  EastUS ")));
    // The region is lowercased as well as trimmed: "  EastUS " becomes "eastus". The key is only
    // trimmed. Comparing the whole map below also catches an entry that should not be there.
    EXPECT_EQ(s.store->secure,
              (QHash<QString, QString>{{lit("aliyunTtsAppKey"), lit("app")},
                                       {lit("aliyunTtsToken"), QString()},
                                       {lit("aliyunTtsAccessKeyId"), lit("id")},
                                       {lit("aliyunTtsAccessKeySecret"), lit("secret")},
                                       {lit("aliyunTtsTokenExpireTime"), lit("0")},
                                       {lit("azureTtsApiKey"), lit("key")},
                                       {lit("azureTtsRegion"), lit("eastus")}}));
    EXPECT_TRUE(s.store->preferences.isEmpty());
    // The token was left blank, so app key, id and secret are enough to count as configured.
    EXPECT_TRUE(s.tts->aliyunTtsConfigured());
    EXPECT_TRUE(s.tts->azureTtsConfigured());
}

} // namespace

// The reading session's driver over the service: ids on every event, conversion, refusals.
TEST(NativeReaderSpeechDriverTest, ReportsEachUtterancesEndByItsIdAndConvertsTheScript)
{
    Service s;
    runTask(s.tts->initData());
    QString mode = lit("traditional");
    // The mode is read through the callback, so assigning the variable later takes effect on the
    // next speak. The variable is declared first because the lambda refers to it.
    NativeReaderSpeechDriver driver(*s.tts, [&mode] { return mode; });
    QList<ReaderSpeechEvent> events;
    auto listening = driver.events().listen([&](const ReaderSpeechEvent& event) { events << event; });

    // No voice chosen: a state error, and no event.
    EXPECT_EQ(failureOf(driver.speak(lit("hello"), lit("1:1:0"))), lit("Bad state: Speech voice is not configured"));
    s.tts->selectVoice(ava);
    drainEvents();

    // The text is converted before it reaches the engine, while the id stays with the driver and
    // comes back on the event.
    runTask(driver.speak(lit("简体中文"), lit("1:2:1")));
    // Preloading converts too, so a preloaded text has the same form as the one spoken later.
    runTask(driver.preload(lit("国语")));
    EXPECT_TRUE(s.system->calls.contains(lit("speak:簡體中文")));
    EXPECT_TRUE(s.system->calls.contains(lit("preload:國語")));
    s.system->complete();
    // The event arrives through the event loop, not inside complete().
    EXPECT_TRUE(processEventsUntil([&] { return !events.isEmpty(); }));
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].utteranceId, lit("1:2:1"));
    EXPECT_EQ(events[0].type, ReaderSpeechEventType::completed);

    // A completion that comes after a pause is not reported; nor is the stop's cancel.
    mode = lit("original");
    runTask(driver.speak(lit("简体"), lit("1:3:2")));
    EXPECT_TRUE(s.system->calls.contains(lit("speak:简体")));
    runTask(driver.pause());
    s.system->complete();
    runTask(driver.speak(lit("again"), lit("1:4:3")));
    runTask(driver.stop());
    drainEvents();
    // Still the one event from 1:2:1: neither 1:3:2, completed after its pause, nor 1:4:3,
    // stopped, has added another.
    EXPECT_EQ(events.size(), 1);

    // After close the media buttons fall back to the service itself.
    bool played = false;
    // Gives close() a hook to remove; the flag would show if it were called instead of dropped.
    s.tts->onMediaPlay = [&played]() -> QCoro::Task<> {
        played = true;
        co_return;
    };
    runTask(driver.close());
    EXPECT_FALSE(s.tts->onMediaPlay);
    EXPECT_FALSE(s.tts->onReadingUtteranceComplete);
    EXPECT_EQ(failureOf(driver.speak(lit("x"), lit("1:5:4"))), lit("Bad state: Speech driver is closed"));
    EXPECT_FALSE(played);
}

TEST(TtsMediaInfoTest, TheCoverIsTheGivenFileElseTheLibrarysCoverOfTheBook)
{
    QTemporaryDir documents;
    // Library covers are looked up as image/<book id>.jpg below the documents folder.
    QDir().mkpath(documents.filePath(lit("image")));
    const QString libraryCover = documents.filePath(lit("image/42.jpg"));
    // Opening for writing creates an empty file. That is enough, since the lookup depends on the
    // file being there and not on its being a picture.
    QFile(libraryCover).open(QIODevice::WriteOnly);
    const QString given = documents.filePath(lit("given.png"));
    QFile(given).open(QIODevice::WriteOnly);
    const QString docs = documents.path();
    EXPECT_EQ(TtsMediaInfo::resolveCoverPath(docs, 42, given), given);
    EXPECT_EQ(TtsMediaInfo::resolveCoverPath(docs, 42, lit("/missing.png")), libraryCover);
    EXPECT_EQ(TtsMediaInfo::resolveCoverPath(docs, std::nullopt, lit("/missing.png")), std::nullopt) << "a remote book";
    // The book has an id but there is no image/7.jpg, so the result is empty rather than a path to
    // nothing.
    EXPECT_EQ(TtsMediaInfo::resolveCoverPath(docs, 7, std::nullopt), std::nullopt);
}

// The media session on a private bus of our own, read and driven by dbus-send.
class TtsMprisTest : public ::testing::Test {
protected:
    // The order matters: start the daemon, learn its address, connect, then redirect the media
    // session. The test body builds the service afterwards, so the session finds the private bus.
    void SetUp() override
    {
        const QString daemon = QStandardPaths::findExecutable(lit("dbus-daemon"));
        if (daemon.isEmpty() || QStandardPaths::findExecutable(lit("dbus-send")).isEmpty()) {
            // Skipping here leaves out the test body, but TearDown still runs and must cope with a
            // daemon that was never started.
            GTEST_SKIP() << "no dbus-daemon or dbus-send";
        }
        // Without --nofork the daemon would detach and killing this process would leave it
        // running. The address is printed to standard output, where the loop below collects it.
        bus_.start(daemon, {lit("--session"), lit("--nofork"), lit("--nopidfile"), lit("--print-address=1")});
        ASSERT_TRUE(bus_.waitForStarted(60000));
        // The address may arrive in pieces; the newline marks it as whole.
        ASSERT_TRUE(processEventsUntil([this] {
            bus_.waitForReadyRead(100);
            address_ += QString::fromUtf8(bus_.readAllStandardOutput());
            return address_.contains(QLatin1Char('\n'));
        }));
        address_ = address_.trimmed();
        QDBusConnection app = QDBusConnection::connectToBus(address_, lit("mpris-app"));
        ASSERT_TRUE(app.isConnected());
        MprisMediaSession::setBusForTesting(app);
        // A second connection under its own name, so the counter sees what actually crosses the
        // bus. The empty service name below accepts signals from any sender.
        QDBusConnection watcher = QDBusConnection::connectToBus(address_, lit("mpris-watcher"));
        ASSERT_TRUE(watcher.connect(QString(), lit("/org/mpris/MediaPlayer2"), lit("org.freedesktop.DBus.Properties"),
                                    lit("PropertiesChanged"), &changes_, SLOT(deliver(QDBusMessage))));
    }
    void TearDown() override
    {
        // The service goes first, while its bus is still there; then the override, the connections
        // and finally the daemon.
        service_.reset();
        MprisMediaSession::setBusForTesting(std::nullopt);
        QDBusConnection::disconnectFromBus(lit("mpris-watcher"));
        QDBusConnection::disconnectFromBus(lit("mpris-app"));
        if (bus_.state() != QProcess::NotRunning) {
            bus_.kill();
            bus_.waitForFinished(60000);
        }
    }
    // dbus-send as a media key or a now-playing display would send it; the reply's text.
    QString send(QStringList arguments)
    {
        QProcess client;
        // Options, destination and object path come first; the caller adds the method name and its
        // typed arguments.
        client.start(lit("dbus-send"), QStringList{lit("--bus=") + address_, lit("--print-reply"),
                                                   lit("--dest=org.mpris.MediaPlayer2.tarvo"), lit("/org/mpris/MediaPlayer2")}
                                           + arguments);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function
        // returns a string.
        EXPECT_TRUE(client.waitForStarted(60000));
        // The session that answers lives in this process, so the event loop must keep turning
        // while the client waits. A blocking waitForFinished would leave the request unanswered.
        EXPECT_TRUE(processEventsUntil([&client] { return client.state() == QProcess::NotRunning; }));
        return QString::fromUtf8(client.readAllStandardOutput());
    }
    // The reply is dbus-send's printed form, so the tests look for fragments instead of comparing
    // the whole.
    QString metadata()
    {
        return send({lit("org.freedesktop.DBus.Properties.Get"), lit("string:org.mpris.MediaPlayer2.Player"),
                     lit("string:Metadata")});
    }

    QProcess bus_;
    QString address_;
    // Built by the test body, after SetUp has set the bus, and dropped by TearDown.
    std::unique_ptr<Service> service_;
    MprisChangeCounter changes_;
};

TEST_F(TtsMprisTest, PublishesTheItemOncePerChangeAndTakesPlayPause)
{
    service_ = std::make_unique<Service>();
    TtsServiceController& tts = *service_->tts;
    runTask(tts.initData());
    tts.selectVoice(ava);
    int pauses = 0;
    // Only counts: the button press goes to this hook, so the fake engine is not asked to pause by
    // it.
    tts.onMediaPause = [&pauses]() -> QCoro::Task<> {
        ++pauses;
        co_return;
    };

    runTask(tts.configureMediaSession(lit("Ann Author"), QString(), std::nullopt, lit("book:12"), lit("The Book")));
    ASSERT_NE(tts.ensureMediaHandler(), nullptr);
    const QString first = metadata();
    // A D-Bus object path allows only letters, digits and underscores between its slashes, so the
    // colon of "book:12" is written as its hex code: "book_3a12".
    EXPECT_TRUE(first.contains(lit("/top/tarvo/reader/track/book_3a12"))) << first.toStdString();
    EXPECT_TRUE(first.contains(lit("The Book"))) << "an empty chapter shows the book's title";
    EXPECT_TRUE(first.contains(lit("Ann Author")));
    EXPECT_TRUE(processEventsUntil([this] { return changes_.metadataChanges == 1; }));

    // Identical to the first call, so it must add no signal; the next call changes the author and
    // chapter and accounts for the second one.
    runTask(tts.configureMediaSession(lit("Ann Author"), QString(), std::nullopt, lit("book:12"), lit("The Book")));
    runTask(tts.configureMediaSession(lit(""), lit("Chapter 2"), std::nullopt, lit("book:12"), lit("The Book")));
    const QString second = metadata();
    EXPECT_TRUE(second.contains(lit("Chapter 2")));
    EXPECT_FALSE(second.contains(lit("xesam:artist"))) << "no author, no artist";
    EXPECT_TRUE(processEventsUntil([this] { return changes_.metadataChanges == 2; }));
    // Waiting for the count to reach 2 would miss a third signal still under way, so the queue is
    // drained and the count checked again.
    drainEvents();
    EXPECT_EQ(changes_.metadataChanges, 2) << "the same item is published once";

    // Playing: the status says so, and PlayPause from the system pauses the reading.
    EXPECT_TRUE(runTask(tts.speakText(lit("Some words"), true)));
    drainEvents();
    const QString status = send({lit("org.freedesktop.DBus.Properties.Get"), lit("string:org.mpris.MediaPlayer2.Player"),
                                 lit("string:PlaybackStatus")});
    EXPECT_TRUE(status.contains(lit("Playing"))) << status.toStdString();
    // PlayPause is a toggle: the status is Playing, so it ends in onMediaPause.
    send({lit("org.mpris.MediaPlayer2.Player.PlayPause")});
    EXPECT_TRUE(processEventsUntil([&pauses] { return pauses == 1; }));
}
