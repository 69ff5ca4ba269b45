/*
 * Checks the stored form of voices and the system speech engine without any real speech. The
 * engine sends its calls into a fake channel that logs them, and a test plays the native side by
 * passing events back through the handler the engine installed. Events carry an utterance id, and
 * the engine turns those of the current utterance into callbacks, which TtsEvents counts. A second
 * fake supplies the raw voice list and counts stops.
 */
#include "app/model/reader_tts_voice.h"
#include "app/service/system_reader_tts_engine.h"
#include "tests/app/service/speech/speech_test_support.h"
#include "tests/support/text_literal.h"

#include <QJsonDocument>

namespace {

// The native side as the engine sees it: the calls sent, and events handed back.
class FakeChannel : public NativeSpeechChannel {
public:
    QList<std::pair<QString, QVariantMap>> calls;
    MethodCallHandler handler;
    std::optional<QString> refuse;

    QCoro::Task<> invokeMethod(QString method, QVariantMap arguments) override
    {
        // Logged before the refusal is thrown, so a refused speak still shows up in calls and
        // speakIds().
        calls.append({method, arguments});
        if (refuse && method == QLatin1String("speak")) {
            throw StateError(*refuse);
        }
        co_return;
    }
    void setMethodCallHandler(MethodCallHandler value) override { handler = std::move(value); }
    void event(const QString& id, const QString& type, QVariant error = {})
    {
        QVariantMap map{{QStringLiteral("id"), id}, {QStringLiteral("type"), type}};
        // A default QVariant is invalid and leaves the key out altogether, which lets a test tell
        // an error without a message from one that has it.
        if (error.isValid()) {
            map.insert(QStringLiteral("error"), error);
        }
        // The handler is empty before init and after dispose; an event is then dropped.
        if (handler) {
            handler(QStringLiteral("event"), map);
        }
    }
    QStringList speakIds() const
    {
        QStringList ids;
        for (const auto& [method, arguments] : calls) {
            if (method == QLatin1String("speak")) {
                ids.append(arguments.value(QStringLiteral("id")).toString());
            }
        }
        return ids;
    }
};

class FakeFacility : public SpeechSynthesisFacility {
public:
    QVariant voices;
    int stops = 0;
    QCoro::Task<QVariant> getVoices() override { co_return voices; }
    QCoro::Task<> stop() override
    {
        ++stops;
        co_return;
    }
};

// An engine already initialised on its two fakes. Both fakes are declared before the engine
// because members are built in declaration order and the engine's initialiser uses them.
struct SystemEngine {
    std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>();
    std::shared_ptr<FakeFacility> facility = std::make_shared<FakeFacility>();
    SystemReaderTtsEngine engine{facility, channel};
    TtsEvents events;
    SystemEngine() { runTask(engine.init(events.callbacks())); }
    // Utterance ids are the engine's instance number, a colon and a counter from 0: for instance 3
    // the first two are 3:0 and 3:1. Tests build ids from this prefix because the number differs
    // between engines.
    QString prefix() { return QString::number(engine.nativeSpeech().instanceNumber()) + QLatin1Char(':'); }
};

TEST(ReaderTtsVoiceTest, StoredFormReadsBackAndFillsWhatIsMissing)
{
    const ReaderTtsVoice voice{lit("v"), lit("Ava"), lit("en-US"), {{lit("voice"), lit("v")}}};
    // Goes through JSON text and not just the object, as a stored voice would.
    const ReaderTtsVoice back =
        ReaderTtsVoice::fromJson(QJsonDocument::fromJson(QJsonDocument(voice.toJson()).toJson()).object());
    EXPECT_EQ(back.id, voice.id);
    EXPECT_EQ(back.name, voice.name);
    EXPECT_EQ(back.locale, voice.locale);
    EXPECT_EQ(back.rawData, voice.rawData);

    // A numeric id is read as its text, and a null name or absent rawData becomes empty instead of
    // failing.
    const ReaderTtsVoice bare = ReaderTtsVoice::fromJson(
        QJsonDocument::fromJson(R"({"id": 7, "name": null, "locale": "en-GB"})").object());
    EXPECT_EQ(bare.id, lit("7"));
    EXPECT_EQ(bare.name, QString());
    EXPECT_TRUE(bare.rawData.isEmpty());
    // With no rawData to pass on, the engine data is made up from name and locale.
    EXPECT_EQ(bare.engineData(), (QMap<QString, QString>{{lit("name"), QString()}, {lit("locale"), lit("en-GB")}}));

    // A rawData value that is not a string is an error, unlike the loosely read id above.
    EXPECT_THROW(ReaderTtsVoice::fromJson(QJsonDocument::fromJson(R"({"rawData": {"a": 1}})").object()), FormatError);
    // The id is the identifier where the engine gives one, otherwise name and locale joined by a
    // bar.
    EXPECT_EQ(ReaderTtsVoice::fromEngineData({{lit("name"), lit("A")}, {lit("locale"), lit("en-US")}}).id, lit("A|en-US"));
    EXPECT_EQ(ReaderTtsVoice::fromEngineData({{lit("name"), lit("A")}, {lit("identifier"), lit("id-1")}}).id, lit("id-1"));
}

TEST(SystemReaderTtsEngineTest, OnlyTheCurrentUtterancesEventsReachTheCallbacks)
{
    SystemEngine s;
    runTask(s.engine.speak(lit("  one  ")));
    runTask(s.engine.speak(lit("two")));
    ASSERT_EQ(s.channel->speakIds(), (QStringList{s.prefix() + lit("0"), s.prefix() + lit("1")}));
    EXPECT_EQ(s.channel->calls.first().second.value(lit("text")).toString(), lit("one"));

    s.channel->event(s.prefix() + lit("0"), lit("complete")); // the replaced utterance
    EXPECT_EQ(s.events.completes, 0);
    s.channel->event(s.prefix() + lit("1"), lit("start"));
    s.channel->event(s.prefix() + lit("1"), lit("complete"));
    s.channel->event(s.prefix() + lit("1"), lit("complete")); // already over
    EXPECT_EQ(s.events.starts, 1);
    EXPECT_EQ(s.events.completes, 1);

    // A stop forgets the utterance first: its native cancel calls nothing.
    runTask(s.engine.speak(lit("three")));
    runTask(s.engine.stop());
    // The third speak took counter 2, so this is the stopped utterance's own id.
    s.channel->event(s.prefix() + lit("2"), lit("cancel"));
    EXPECT_EQ(s.events.cancels, 0);
    EXPECT_EQ(s.channel->calls.last().first, lit("stop"));
}

TEST(SystemReaderTtsEngineTest, EventTypesEndTheUtteranceAsTheyShould)
{
    struct Case {
        const char* type;
        QVariant error;
        int cancels;
        QStringList errors;
    };
    // An error without a message gets a general text, and an unknown type raises no callback yet
    // still ends the utterance.
    const QList<Case> cases{
        {"cancel", {}, 1, {}},
        {"error", {}, 0, {lit("Bad state: System speech failed")}},
        {"error", QVariant(lit("voice missing")), 0, {lit("Bad state: voice missing")}},
        {"strange", {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // A fresh engine for each case restarts the counter at 0 and the event counts at zero.
        SystemEngine s;
        runTask(s.engine.speak(lit("text")));
        const QString id = s.prefix() + lit("0");
        s.channel->event(id, lit(c.type), c.error);
        s.channel->event(id, lit("complete")); // the utterance is over whatever the type was
        EXPECT_EQ(s.events.cancels, c.cancels);
        EXPECT_EQ(s.events.errors, c.errors);
        EXPECT_EQ(s.events.completes, 0);
    }
}

TEST(SystemReaderTtsEngineTest, SpeakSendsTheVoiceAndRateAndFailsAfterDispose)
{
    SystemEngine s;
    runTask(s.engine.speak(lit("   ")));
    // Blank text sends nothing, and the empty log also shows that init makes no call through the
    // channel.
    EXPECT_TRUE(s.channel->calls.isEmpty());

    runTask(s.engine.speak(lit("default")));
    // Before any settings the rate is 0.5 and the voice map is empty.
    EXPECT_EQ(s.channel->calls.last().second.value(lit("rate")).toDouble(), 0.5);
    EXPECT_TRUE(s.channel->calls.last().second.value(lit("voice")).toMap().isEmpty());

    // This voice has empty rawData, so what is sent below is the name and locale fallback, without
    // the id.
    runTask(s.engine.applySettings({ReaderTtsVoice{lit("A|en-US"), lit("A"), lit("en-US"), {}}, 1.7}));
    runTask(s.engine.speak(lit("chosen")));
    const QVariantMap sent = s.channel->calls.last().second;
    EXPECT_EQ(sent.value(lit("rate")).toDouble(), 1.7);
    EXPECT_EQ(sent.value(lit("voice")).toMap(), (QVariantMap{{lit("name"), lit("A")}, {lit("locale"), lit("en-US")}}));
    // Passes both for an absent engine entry and for an empty one.
    EXPECT_EQ(sent.value(lit("engine")).toString(), QString());

    // A refused speak fails the call and forgets the id; no callback.
    s.channel->refuse = lit("busy");
    EXPECT_EQ(failureOf(s.engine.speak(lit("refused"))), lit("Bad state: busy"));
    EXPECT_FALSE(s.engine.nativeSpeech().currentUtteranceId());
    s.channel->refuse.reset();

    runTask(s.engine.dispose());
    // The earlier speaks and the refusal never stopped the facility; this one stop comes from
    // dispose, which also removes the handler.
    EXPECT_EQ(s.facility->stops, 1);
    EXPECT_EQ(failureOf(s.engine.speak(lit("late"))), lit("Bad state: System speech is closed"));
    EXPECT_FALSE(s.channel->handler);
}

TEST(SystemReaderTtsEngineTest, VoicesAreTheNamedMapsSortedByLocaleThenName)
{
    SystemEngine s;
    // The entry with an empty name and the one that is no map are dropped. Of the rest, de-DE
    // sorts before en-US, and within en-US Anna comes before Zed.
    s.facility->voices = QVariantList{
        QVariantMap{{lit("name"), lit("Zed")}, {lit("locale"), lit("en-US")}},
        QVariantMap{{lit("name"), lit("")}, {lit("locale"), lit("de-DE")}},
        lit("not a map"),
        QVariantMap{{lit("name"), lit("Anna")}, {lit("locale"), lit("en-US")}, {lit("identifier"), lit("anna-1")}},
        QVariantMap{{lit("name"), lit("Bea")}, {lit("locale"), lit("de-DE")}},
    };
    QStringList ids;
    for (const ReaderTtsVoice& voice : runTask(s.engine.getVoices())) {
        ids.append(voice.id);
    }
    EXPECT_EQ(ids, (QStringList{lit("Bea|de-DE"), lit("anna-1"), lit("Zed|en-US")}));
    // An answer that is not a list counts as no voices, not as a failure.
    s.facility->voices = lit("no list");
    EXPECT_TRUE(runTask(s.engine.getVoices()).isEmpty());
}

} // namespace
