/*
 * Checks the Alibaba Cloud and Azure speech engines and the base they share, first through
 * functions that need no network and then through whole runs against a test speech service that
 * records its requests. Each harness resets that service, fills an in-memory store with
 * credentials and gives the engine a player that only records. Playback moves on when the test
 * calls finish(), so synthesis, playing and the final event can be checked step by step. Tests
 * that need the service skip themselves without it.
 */
#include "app/service/aliyun_reader_tts_engine.h"
#include "app/service/azure_reader_tts_engine.h"
#include "platform/app_paths.h"
#include "platform/background_task.h"
#include "tests/app/service/speech/speech_test_support.h"
#include "tests/support/text_literal.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Counts UTF-16 units, the measure the expected chunk sizes use, so an emoji counts as two.
QList<int> sizes(const QStringList& chunks)
{
    QList<int> result;
    for (const QString& chunk : chunks) {
        result.append(static_cast<int>(chunk.size()));
    }
    return result;
}

// The pattern fits the names of both engines, aliyun_tts_ and azure_tts_, so an empty list means
// that neither left audio behind.
QStringList leftAudioFiles()
{
    return QDir(AppPaths::privateTemporaryDir()).entryList({lit("*_tts_*")}, QDir::Files);
}

TEST(OnlineReaderTtsEngineTest, ChunksNeverSplitAPair)
{
    const QString pair = QString::fromUtf8("😀");
    struct Case {
        const char* name;
        QString text;
        int limit;
        QList<int> sizes;
    };
    // With 279 letters before it, the pair takes units 280 and 281. A cut at 280 would separate
    // its halves, so the first chunk grows to 281 and "bc" remains. With 278 letters the pair ends
    // exactly at the limit and the chunk stays at 280.
    const QList<Case> cases{
        {"letters", QString(600, QLatin1Char('a')), 280, {280, 280, 40}},
        {"pair across the limit", QString(279, QLatin1Char('a')) + pair + lit("bc"), 280, {281, 2}},
        {"pair just before", QString(278, QLatin1Char('a')) + pair + lit("bc"), 280, {280, 2}},
        {"form feed counts", QString(279, QLatin1Char('a')) + lit("\fb"), 280, {280, 1}},
        {"long azure text", QString(4000, QLatin1Char('a')), 1800, {1800, 1800, 400}},
        {"empty", QString(), 280, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList chunks = OnlineReaderTtsEngine::splitText(c.text, c.limit);
        EXPECT_EQ(sizes(chunks), c.sizes);
        // Joining the chunks must give back the input, so splitting neither trims nor drops
        // anything, the form feed included.
        EXPECT_EQ(chunks.join(QString()), c.text);
    }
}

TEST(OnlineReaderTtsEngineTest, RatesMapOntoEachService)
{
    struct Case {
        double rate;
        int aliyun;
        const char* prosody;
        double speed;
    };
    // A rate of 0.5 is normal speed. For Alibaba Cloud 0.75 gives (0.75 - 0.5) * 1000 = 250, and
    // 1.5 would give 1000 but is held at 500. Once the services are at their highest value the
    // player speeds up instead: 1.5 plays at 1.5, while rates below 1 leave the player at 1.0.
    for (const Case& c : QList<Case>{{0.1, -400, "0.50", 1.0},
                                     {0.3, -200, "0.75", 1.0},
                                     {0.5, 0, "1.00", 1.0},
                                     {0.75, 250, "1.50", 1.0},
                                     {1.5, 500, "2.00", 1.5},
                                     {3.0, 500, "2.00", 3.0}}) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(AliyunReaderTtsEngine::serviceRate(c.rate), c.aliyun);
        EXPECT_EQ(AzureReaderTtsEngine::prosodyRate(c.rate), lit(c.prosody));
        EXPECT_EQ(OnlineReaderTtsEngine::playerSpeed(c.rate), c.speed);
    }
}

TEST(OnlineReaderTtsEngineTest, OnlyPlainRegionsBecomeHosts)
{
    const QString suffix = lit(".tts.speech.microsoft.com");
    EXPECT_EQ(AzureReaderTtsEngine::regionHost(lit("eastus"), suffix), lit("eastus.tts.speech.microsoft.com"));
    // The region becomes the first label of a host name. Characters such as a dot, slash, @ or #
    // would change which host the address means, so the result is empty instead of a cleaned-up
    // name; full-width letters and hyphens are refused as well.
    for (const char* region : {"", "east.us", "evil.com#", "a/b", "x@evil.com", "east us", "ｅａｓｔ", "east-us"}) {
        SCOPED_TRACE(region);
        EXPECT_FALSE(AzureReaderTtsEngine::regionHost(lit(region), suffix));
    }
}

TEST(OnlineReaderTtsEngineTest, SsmlIsOneWellFormedLine)
{
    // The form feed and U+0001 disappear because XML 1.0 cannot hold them, even as references.
    // U+0085 stays as it is, U+0086 becomes a numeric reference, and the quote in the voice name
    // is escaped because the name stands in an attribute.
    const QString ssml = AzureReaderTtsEngine::buildSsml(lit("a<b & c]]>\f\x01\u0085\u0086ok"), lit("en-US-Ava\"x"), QString(),
                                                         lit("1.00"));
    EXPECT_EQ(ssml, lit("<speak version=\"1.0\" xmlns=\"http://www.w3.org/2001/10/synthesis\" xml:lang=\"zh-CN\">"
                        "<voice name=\"en-US-Ava&quot;x\" xml:lang=\"zh-CN\"><prosody rate=\"1.00\">"
                        "a&lt;b &amp; c]]&gt;\u0085&#x86;ok</prosody></voice></speak>"));
}

// The Alibaba Cloud engine on the stand-in, with a player that only records.
struct Aliyun {
    // Shared with the engine, so a test can change the stored values after construction.
    std::shared_ptr<MemoryTtsStore> store = std::make_shared<MemoryTtsStore>();
    // Owned by the engine once constructed, so it must not be used after the engine is gone.
    RecordingTtsPlayer* player = nullptr;
    // The engine's clock. It stands still unless a test changes it, which makes the distance to a
    // token's expiry exact.
    QDateTime now = QDateTime::currentDateTimeUtc();
    std::unique_ptr<AliyunReaderTtsEngine> engine;
    TtsEvents events;

    Aliyun()
    {
        // Clears what earlier tests left at the service, since the tests count requests from zero.
        SpeechCloud::reset();
        auto recording = std::make_unique<RecordingTtsPlayer>();
        player = recording.get();
        store->secure.insert(lit("aliyunTtsAppKey"), lit("tarvo-test-appkey"));
        AliyunReaderTtsEngine::Endpoints endpoints{SpeechCloud::base() + lit("/aliyun/meta/"),
                                                   SpeechCloud::base() + lit("/aliyun/stream/v1/tts")};
        // The clock function captures this, so the harness has to stay where it was constructed.
        engine = std::make_unique<AliyunReaderTtsEngine>(
            OnlineReaderTtsEngine::Options{store, std::move(recording), SpeechCloud::trusting()}, endpoints,
            [this] { return now; });
        runTask(engine->init(events.callbacks()));
    }
    // With both parts stored the engine can create tokens itself; without them it depends on a
    // stored one.
    void keyPair()
    {
        store->secure.insert(lit("aliyunTtsAccessKeyId"), lit("tarvo-test-id"));
        store->secure.insert(lit("aliyunTtsAccessKeySecret"), lit("tarvo-test-secret"));
    }
    static QList<QJsonObject> syntheses() { return SpeechCloud::requests(lit("/aliyun/stream/v1/tts")); }
};

TEST(AliyunReaderTtsEngineTest, TokensAreCreatedSignedAndKeptUntilCloseToExpiry)
{
    SKIP_WITHOUT_SPEECH_CLOUD();
    struct Case {
        const char* name;
        bool pair;
        QString token;
        qint64 expiresIn;
        bool creates;
    };
    // A token with 200 seconds left is too close to its end and is replaced, while one with an
    // hour left is kept. Without a key pair no new token can be made, so the stored one is sent
    // even a day after its expiry.
    const QList<Case> cases{
        {"no token yet", true, QString(), 0, true},
        {"expires in 200 s", true, lit("old-token"), 200, true},
        {"expires in an hour", true, lit("tarvo-user-token"), 3600, false},
        {"only a token, long expired", false, lit("tarvo-user-token"), -86400, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Aliyun a;
        if (c.pair) {
            a.keyPair();
        }
        if (!c.token.isEmpty()) {
            a.store->secure.insert(lit("aliyunTtsToken"), c.token);
            // Stored as text in seconds since the epoch and counted from the harness clock, the
            // same one the engine asks.
            a.store->secure.insert(lit("aliyunTtsTokenExpireTime"), QString::number(a.now.toSecsSinceEpoch() + c.expiresIn));
        }
        runTask(a.engine->speak(lit("Hello.")));
        const QList<QJsonObject> tokens = SpeechCloud::requests(lit("/aliyun/meta/"));
        ASSERT_EQ(tokens.size(), c.creates ? 1 : 0);
        const QList<QJsonObject> syntheses = Aliyun::syntheses();
        ASSERT_EQ(syntheses.size(), 1);
        EXPECT_TRUE(syntheses.first().value(lit("members_in_order")).toBool());
        // The recorded request holds the body as a string, so the JSON inside it has to be parsed
        // separately.
        const QString sentToken =
            QJsonDocument::fromJson(syntheses.first().value(lit("body")).toString().toUtf8()).object().value(lit("token")).toString();
        if (c.creates) {
            EXPECT_TRUE(tokens.first().value(lit("signature_valid")).toBool());
            EXPECT_TRUE(tokens.first().value(lit("problems")).toArray().isEmpty());
            // The token just created must be both sent and stored, taking the place of "old-token"
            // where there was one.
            EXPECT_EQ(a.store->secure.value(lit("aliyunTtsToken")), sentToken);
            EXPECT_GT(a.store->secure.value(lit("aliyunTtsTokenExpireTime")).toLongLong(), a.now.toSecsSinceEpoch());
        } else {
            EXPECT_EQ(sentToken, c.token);
        }
        EXPECT_EQ(a.events.errors, QStringList());
    }
}

TEST(AliyunReaderTtsEngineTest, ChunksPlayInTurnFromPrivateFilesThatGoAfterwards)
{
    SKIP_WITHOUT_SPEECH_CLOUD();
    Aliyun a;
    a.store->secure.insert(lit("aliyunTtsToken"), lit("tarvo-user-token"));
    // The rate 2.0 lies beyond what the service accepts, so both halves show below: the player
    // runs at 2.0 and each request asks for the highest service rate, 500.
    runTask(a.engine->applySettings({ReaderTtsVoice{lit("siqi"), lit("Siqi"), lit("zh-CN"), {}}, 2.0}));
    runTask(a.engine->speak(QString(600, QLatin1Char('a'))));
    // speak() returns once the first chunk plays; the other two follow as the player finishes.
    ASSERT_EQ(a.player->played.size(), 1);
    EXPECT_EQ(a.player->played.first().speed, 2.0);
    EXPECT_TRUE(a.player->played.first().path.startsWith(AppPaths::privateTemporaryDir()));
    EXPECT_TRUE(QFileInfo(a.player->played.first().path).fileName().startsWith(lit("aliyun_tts_")));
    // MP3 data begins either with an ID3 tag or with a frame, whose first byte is 0xff.
    EXPECT_TRUE(a.player->played.first().bytes.startsWith("ID3") || a.player->played.first().bytes.startsWith("\xff"));
    for (int i = 0; i < 3; ++i) {
        // The next chunk may still be in synthesis, so the test waits until it plays. Finishing
        // earlier would not end the intended chunk.
        ASSERT_TRUE(processEventsUntil([&] { return a.player->played.size() == i + 1 && a.player->playing; }));
        a.player->finish();
    }
    ASSERT_TRUE(processEventsUntil([&] { return a.events.completes == 1; }));
    QList<int> sent;
    for (const QJsonObject& request : Aliyun::syntheses()) {
        const QJsonObject body = QJsonDocument::fromJson(request.value(lit("body")).toString().toUtf8()).object();
        sent.append(static_cast<int>(body.value(lit("text")).toString().size()));
        EXPECT_EQ(body.value(lit("speech_rate")).toInt(), 500);
        EXPECT_EQ(body.value(lit("voice")).toString(), lit("siqi"));
    }
    EXPECT_EQ(sent, (QList<int>{280, 280, 40}));
    // The three chunks count as one utterance, with a single start and a single completion.
    EXPECT_EQ(a.events.starts, 1);
    EXPECT_EQ(a.events.cancels, 0);
    EXPECT_TRUE(leftAudioFiles().isEmpty());
}

TEST(AliyunReaderTtsEngineTest, StopWhileTheFirstChunkIsSynthesizedPlaysNothing)
{
    SKIP_WITHOUT_SPEECH_CLOUD();
    Aliyun a;
    a.store->secure.insert(lit("aliyunTtsToken"), lit("tarvo-user-token"));
    bool done = false;
    // The lambda captures nothing and takes pointers as parameters: parameters are copied into the
    // coroutine, while the closure object is gone once this statement ends.
    launchDetached([](AliyunReaderTtsEngine* engine, bool* finished) -> QCoro::Task<> {
        const QString text = lit("HOLD this sentence.");
        co_await engine->speak(text);
        *finished = true;
    }(a.engine.get(), &done), lit("held speak"));
    // One held request means that synthesis has begun and is unanswered, so the stop falls in the
    // middle of it.
    ASSERT_TRUE(processEventsUntil([] { return SpeechCloud::held() == 1; }));
    runTask(a.engine->stop());
    // The second stop finds nothing left to cancel, which is why one cancel is expected.
    runTask(a.engine->stop());
    // Released only after the stops, so that the answer reaches an engine that has already been
    // stopped.
    SpeechCloud::release();
    // The coroutine writes to the local flag, so it has to end before the function does.
    ASSERT_TRUE(processEventsUntil([&] { return done; }));
    EXPECT_EQ(a.events.cancels, 1);
    EXPECT_TRUE(a.player->played.isEmpty());
    EXPECT_TRUE(leftAudioFiles().isEmpty());
    EXPECT_EQ(a.events.completes, 0);
}

TEST(AliyunReaderTtsEngineTest, PauseDuringSynthesisKeepsSilentAndKeepsThePreload)
{
    SKIP_WITHOUT_SPEECH_CLOUD();
    Aliyun a;
    a.store->secure.insert(lit("aliyunTtsToken"), lit("tarvo-user-token"));
    runTask(a.engine->preload(lit("  The next sentence.  ")));
    EXPECT_EQ(Aliyun::syntheses().size(), 1);
    bool done = false;
    launchDetached([](AliyunReaderTtsEngine* engine, bool* finished) -> QCoro::Task<> {
        const QString text = lit("HOLD the current one.");
        co_await engine->speak(text);
        *finished = true;
    }(a.engine.get(), &done), lit("held speak"));
    ASSERT_TRUE(processEventsUntil([] { return SpeechCloud::held() == 1; }));
    // Unlike a stop, a pause raises no cancel, yet the chunk that arrives later must not start to
    // play.
    runTask(a.engine->pause());
    SpeechCloud::release();
    ASSERT_TRUE(processEventsUntil([&] { return done; }));
    EXPECT_TRUE(a.player->played.isEmpty());
    EXPECT_EQ(a.events.cancels, 0);
    // The preloaded text, differing only in its spaces, is spoken without a new request.
    runTask(a.engine->speak(lit("The next sentence.")));
    EXPECT_EQ(a.player->played.size(), 1);
    // One request for the preload and one for the held sentence; speaking the preloaded text added
    // none.
    EXPECT_EQ(Aliyun::syntheses().size(), 2);
}

TEST(AliyunReaderTtsEngineTest, FailuresSayWhatWentWrong)
{
    SKIP_WITHOUT_SPEECH_CLOUD();
    struct Case {
        const char* name;
        QHash<QString, QString> secure;
        const char* text;
        const char* error;
    };
    // These values are written over the harness defaults, so the app key of one space replaces a
    // usable one and has to count as missing.
    const QList<Case> cases{
        {"no app key", {{lit("aliyunTtsAppKey"), lit(" ")}}, "Hi.", "Configure the Alibaba Cloud TTS AppKey first"},
        {"no token", {}, "Hi.", "Enter a Token, or both AccessKey ID and AccessKey Secret"},
        {"wrong secret",
         {{lit("aliyunTtsAccessKeyId"), lit("tarvo-test-id")}, {lit("aliyunTtsAccessKeySecret"), lit("wrong")}},
         "Hi.",
         "Failed to get Alibaba Cloud Token: Specified signature is not matched with our calculation."},
        {"refused token", {{lit("aliyunTtsToken"), lit("stale")}}, "Hi.", "Alibaba Cloud speech synthesis failed: TOKEN_INVALID"},
        {"empty answer", {{lit("aliyunTtsToken"), lit("tarvo-user-token")}}, "FAIL", "Alibaba Cloud speech synthesis failed: HTTP 500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Aliyun a;
        for (auto it = c.secure.cbegin(); it != c.secure.cend(); ++it) {
            a.store->secure.insert(it.key(), it.value());
        }
        // The same message must arrive twice: as the failure of the task and as an error event.
        EXPECT_EQ(failureOf(a.engine->speak(lit(c.text))), lit(c.error));
        EXPECT_EQ(a.events.errors, QStringList{lit(c.error)});
        EXPECT_TRUE(a.player->played.isEmpty());
        // A token that could not be created must leave no expiry time in the store.
        EXPECT_FALSE(a.store->secure.contains(lit("aliyunTtsTokenExpireTime")));
    }
}

// The Azure engine on the stand-in: every host of a region goes to the stand-in.
struct Azure {
    std::shared_ptr<MemoryTtsStore> store = std::make_shared<MemoryTtsStore>();
    RecordingTtsPlayer* player = nullptr;
    std::unique_ptr<AzureReaderTtsEngine> engine;
    TtsEvents events;
    QStringList hosts;

    Azure()
    {
        SpeechCloud::reset();
        auto recording = std::make_unique<RecordingTtsPlayer>();
        player = recording.get();
        store->secure.insert(lit("azureTtsApiKey"), lit("tarvo-test-azure-key"));
        // Stored with spaces and capitals on purpose: the engine has to turn it into "eastus"
        // before it builds the host.
        store->secure.insert(lit("azureTtsRegion"), lit("  EastUS "));
        AzureReaderTtsEngine::Endpoints endpoints;
        // Notes the host the engine would have contacted, then sends the request to the test
        // service. It captures this, so the harness must not move.
        endpoints.route = [this](const QString& host) {
            hosts.append(host);
            return SpeechCloud::base() + lit("/azure");
        };
        engine = std::make_unique<AzureReaderTtsEngine>(
            OnlineReaderTtsEngine::Options{store, std::move(recording), SpeechCloud::trusting()}, endpoints);
        runTask(engine->init(events.callbacks()));
    }
};

TEST(AzureReaderTtsEngineTest, VoicesComeFromTheRegionsList)
{
    SKIP_WITHOUT_SPEECH_CLOUD();
    Azure z;
    QStringList names;
    for (const ReaderTtsVoice& voice : runTask(z.engine->getVoices())) {
        names.append(voice.locale + QLatin1Char(' ') + voice.name);
    }
    EXPECT_EQ(names, (QStringList{lit("en-US Andrew (en-US-AndrewNeural)"), lit("en-US Ava (en-US-AvaNeural)"),
                                  lit("zh-CN 晓晓 (zh-CN-XiaoxiaoNeural)")}));
    // A single entry, because loading the voices asked for one host once.
    EXPECT_EQ(z.hosts, QStringList{lit("eastus.tts.speech.microsoft.com")});

    z.store->secure.insert(lit("azureTtsApiKey"), lit("wrong"));
    EXPECT_EQ(failureOf(z.engine->getVoices()), lit("Failed to load Azure voices: Access denied"));
    z.store->secure.remove(lit("azureTtsApiKey"));
    // Forgets the earlier requests, so the empty list below proves that nothing is sent without a
    // key.
    SpeechCloud::reset();
    EXPECT_TRUE(runTask(z.engine->getVoices()).isEmpty());
    EXPECT_TRUE(SpeechCloud::requests(lit("/azure/cognitiveservices/voices/list")).isEmpty());
    // A missing key gives an empty voice list but makes speaking fail.
    EXPECT_EQ(failureOf(z.engine->speak(lit("Hi."))), lit("Configure the Azure Text-to-Speech API Key first"));
}

TEST(AzureReaderTtsEngineTest, EveryChunkIsValidSsmlWithTheHeadersInOrder)
{
    SKIP_WITHOUT_SPEECH_CLOUD();
    Azure z;
    // No voice has been applied yet. The failure comes before any synthesis request, which is why
    // exactly two are counted later.
    EXPECT_EQ(failureOf(z.engine->speak(lit("Hi."))), lit("Choose a voice in Text-to-Speech settings first"));
    runTask(z.engine->applySettings({ReaderTtsVoice{lit("en-US-AvaNeural"), lit("Ava"), QString(), {}}, 0.3}));
    // A form feed and other controls from a text book, markup characters and a pair.
    const QString text = lit("Tom & Jerry <3 \f page\x01 two 😀 ]]> end. ") + QString(1800, QLatin1Char('x'));
    runTask(z.engine->speak(text));
    // The second chunk plays only after the first has finished.
    z.player->finish();
    ASSERT_TRUE(processEventsUntil([&] { return z.player->played.size() == 2; }));
    z.player->finish();
    ASSERT_TRUE(processEventsUntil([&] { return z.events.completes == 1; }));
    const QList<QJsonObject> requests = SpeechCloud::requests(lit("/azure/cognitiveservices/v1"));
    ASSERT_EQ(requests.size(), 2);
    for (const QJsonObject& request : requests) {
        EXPECT_TRUE(request.value(lit("ssml_valid")).toBool()) << request.value(lit("xmllint")).toString().toStdString();
        EXPECT_TRUE(request.value(lit("headers_in_order")).toBool());
    }
    const QString first = requests.first().value(lit("body")).toString();
    // The form feed is dropped but the spaces on both sides of it stay, which leaves two spaces
    // after the 3. The rate 0.3 appears as 0.75 here, and the player stays at 1.0.
    EXPECT_TRUE(first.startsWith(lit("<speak version=\"1.0\" xmlns=\"http://www.w3.org/2001/10/synthesis\" xml:lang=\"zh-CN\">"
                                     "<voice name=\"en-US-AvaNeural\" xml:lang=\"zh-CN\"><prosody rate=\"0.75\">"
                                     "Tom &amp; Jerry &lt;3  page two 😀 ]]&gt; end.")));
    EXPECT_EQ(z.player->played.first().speed, 1.0);
    EXPECT_TRUE(QFileInfo(z.player->played.first().path).fileName().startsWith(lit("azure_tts_")));
    EXPECT_TRUE(leftAudioFiles().isEmpty());
}

} // namespace
