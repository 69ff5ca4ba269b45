#include "app/page_controller/tts_service_controller.h"
#include "app/service/composite_reader_tts_engine.h"
#include "tests/app/service/speech/fake_reader_tts_engine.h"
#include "tests/app/service/speech/speech_test_support.h"

#include <cmath>

namespace {

QString lit(const char* text)
{
    return QString::fromUtf8(text);
}

const ReaderTtsVoice ava{lit("ava"), lit("Ava"), lit("en-US"), {{lit("voice"), lit("ava")}}};

// The controller over three fake engines and a store in memory.
struct Service {
    FakeReaderTtsEngine* system = new FakeReaderTtsEngine(lit("system"), true);
    FakeReaderTtsEngine* aliyun = new FakeReaderTtsEngine(lit("aliyun_nls_tts"));
    FakeReaderTtsEngine* azure = new FakeReaderTtsEngine(lit("azure_tts"));
    std::shared_ptr<MemoryTtsStore> store = std::make_shared<MemoryTtsStore>();
    std::unique_ptr<TtsServiceController> tts;

    explicit Service(QHash<QString, QString> preferences = {})
    {
        store->preferences = std::move(preferences);
        tts = std::make_unique<TtsServiceController>(
            std::make_unique<CompositeReaderTtsEngine>(std::unique_ptr<ReaderTtsEngine>(system),
                                                       std::unique_ptr<ReaderTtsEngine>(aliyun),
                                                       std::unique_ptr<ReaderTtsEngine>(azure)),
            store);
        system->voices = {ava};
    }
};

TEST(TtsServiceControllerTest, FirstStartSelectsTheSystemEngineAndListsItsVoices)
{
    Service s;
    runTask(s.tts->initData());
    EXPECT_FALSE(runTask(s.tts->speakText(lit("Hello"), false)));
    EXPECT_EQ(s.tts->lastError(), QString());
    runTask(s.tts->loadVoicesIfNeeded());
    EXPECT_EQ(s.tts->selectedEngineId(), lit("system"));
    EXPECT_EQ(s.store->preferences.value(lit("ttsEngineId")), lit("system"));
    ASSERT_EQ(s.tts->voices().size(), 1);
    EXPECT_EQ(s.tts->voices().first().name, lit("Ava"));
    // Loaded, non-empty voices are not asked for again.
    runTask(s.tts->loadVoicesIfNeeded());
    EXPECT_EQ(s.system->calls.count(lit("voices")), 1);
}

TEST(TtsServiceControllerTest, AStoredEngineThatIsGoneFallsBackAndDropsItsVoice)
{
    Service s({{lit("ttsEngineId"), lit("azure_tts")},
               {lit("ttsVoiceData"), QString::fromUtf8(QJsonDocument(ava.toJson()).toJson())}});
    s.azure->failEngines = true;
    runTask(s.tts->initData());
    ASSERT_TRUE(s.tts->selectedVoice());
    runTask(s.tts->loadVoicesIfNeeded());
    EXPECT_EQ(s.tts->selectedEngineId(), lit("system"));
    EXPECT_EQ(s.store->preferences.value(lit("ttsEngineId")), lit("system"));
    EXPECT_FALSE(s.tts->selectedVoice());
    EXPECT_EQ(s.store->preferences.value(lit("ttsVoiceData")), QString());
}

TEST(TtsServiceControllerTest, AStoredVoiceThatDoesNotReadIsDroppedNotFatal)
{
    for (const char* stored : {"not json", "[1, 2]", "\"text\"", "{\"id\": \"x\", \"rawData\": {\"voice\": 5}}"}) {
        SCOPED_TRACE(stored);
        Service s({{lit("ttsVoiceData"), lit(stored)}, {lit("ttsVoiceId"), lit("x")}, {lit("ttsSpeechRate"), lit("1.2")}});
        runTask(s.tts->initData());
        EXPECT_FALSE(s.tts->selectedVoice());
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
    for (const Case& c : QList<Case>{{"1.0", 1.04, 1.0, ""},
                                     {"1.0", 1.25, 1.3, "1.30"},
                                     {"1.0", std::nan(""), 0.5, "0.50"},
                                     {"abc", 0.5, 0.5, ""},
                                     {"9", 3.0, 3.0, ""},
                                     {"0.5", 0.04, 0.1, "0.10"}}) {
        SCOPED_TRACE(c.stored);
        Service s({{lit("ttsSpeechRate"), lit(c.stored)}});
        runTask(s.tts->initData());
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
    EXPECT_FALSE(runTask(s.tts->speakText(lit("Hello"), false)));
    EXPECT_EQ(s.tts->lastError(), lit("Bad state: speech-dispatcher is gone"));
    EXPECT_EQ(s.tts->playbackState(), ReaderTtsPlaybackState::stopped);
    s.system->failSpeak.reset();
    EXPECT_TRUE(runTask(s.tts->speakText(lit("  Hello  "), false)));
    EXPECT_EQ(s.tts->lastError(), QString());
    EXPECT_EQ(s.tts->currentText(), lit("Hello"));
    ASSERT_TRUE(s.system->settings && s.system->settings->voice);
    EXPECT_EQ(s.system->settings->voice->id, lit("ava"));
    s.system->complete();
    EXPECT_EQ(s.tts->playbackState(), ReaderTtsPlaybackState::stopped);
}

TEST(TtsServiceControllerTest, AReadingUtteranceCompletesOnceAndAStopTellsTheReader)
{
    Service s;
    runTask(s.tts->loadVoicesIfNeeded());
    s.tts->selectVoice(ava);
    int completions = 0;
    int cancels = 0;
    s.tts->onReadingUtteranceComplete = [&completions]() -> QCoro::Task<> {
        ++completions;
        co_return;
    };
    s.tts->onReadingCancel = [&cancels] { ++cancels; };
    ASSERT_TRUE(runTask(s.tts->speakText(lit("One."), true)));
    s.system->complete();
    s.system->complete();
    drainEvents();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(s.tts->playbackState(), ReaderTtsPlaybackState::playing);

    // Another engine chosen mid-reading: the reader hears of the end instead of waiting.
    ASSERT_TRUE(runTask(s.tts->speakText(lit("Two."), true)));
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
    EXPECT_EQ(s.system->calls.count(lit("speak:One.")), 2);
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
    s.aliyun->holdVoices.emplace();
    runTask(s.tts->selectEngine(lit("aliyun_nls_tts")));
    ASSERT_TRUE(processEventsUntil([&] { return s.aliyun->calls.contains(lit("voices")); }));
    runTask(s.tts->selectEngine(lit("azure_tts")));
    ASSERT_TRUE(processEventsUntil([&] { return s.tts->voicesLoaded(); }));
    s.aliyun->holdVoices->complete();
    drainEvents();
    ASSERT_EQ(s.tts->voices().size(), 1);
    EXPECT_EQ(s.tts->voices().first().id, lit("en-US-AvaNeural"));
    EXPECT_EQ(s.store->preferences.value(lit("ttsEngineId")), lit("azure_tts"));
}

TEST(TtsServiceControllerTest, CredentialsGoOnlyToTheSecureStore)
{
    Service s;
    runTask(s.tts->saveAliyunTtsConfig(lit(" id "), lit(" secret "), lit(" app "), lit("  ")));
    runTask(s.tts->saveAzureTtsConfig(lit(" key "), lit("  EastUS ")));
    EXPECT_EQ(s.store->secure,
              (QHash<QString, QString>{{lit("aliyunTtsAppKey"), lit("app")},
                                       {lit("aliyunTtsToken"), QString()},
                                       {lit("aliyunTtsAccessKeyId"), lit("id")},
                                       {lit("aliyunTtsAccessKeySecret"), lit("secret")},
                                       {lit("aliyunTtsTokenExpireTime"), lit("0")},
                                       {lit("azureTtsApiKey"), lit("key")},
                                       {lit("azureTtsRegion"), lit("eastus")}}));
    EXPECT_TRUE(s.store->preferences.isEmpty());
    EXPECT_TRUE(s.tts->aliyunTtsConfigured());
    EXPECT_TRUE(s.tts->azureTtsConfigured());
}

} // namespace
