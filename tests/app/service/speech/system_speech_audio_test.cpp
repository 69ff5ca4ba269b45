// Real system speech: speech-dispatcher with espeak-ng into the PulseAudio null sink of
// scripts/services/speech-audio.sh, recorded with parecord and measured with sox.
#include "app/service/system_reader_tts_engine.h"
#include "platform/qt_speech_host.h"
#include "platform/speech_dispatcher_voices.h"
#include "tests/app/service/speech/speech_audio_test_support.h"
#include "tests/app/service/speech/speech_test_support.h"
#include "tests/support/text_literal.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

// libspeechd parses a voice list reply by searching it from the start for every line: with
// the sanitizer's checked strstr, espeak-ng's 13,000 voices take minutes to list.
extern "C" const char* __asan_default_options()
{
    return "intercept_strstr=0";
}

namespace {

const QString longSentence = lit("This sentence is long enough to be stopped well before its end, because it goes on "
                                 "and on about reading books aloud with a voice that the system offers to everyone.");

class SystemSpeechAudioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("TARVO_TEST_SPEECHD_ADDRESS") || qEnvironmentVariableIsEmpty("TARVO_TEST_SPEECH_SINK")) {
            GTEST_SKIP() << "no speech daemons (scripts/test-services.sh starts them)";
        }
    }
};

TEST_F(SystemSpeechAudioTest, ListsSpeaksAndStopsShort)
{
    auto host = std::make_shared<QtSpeechHost>();
    SystemReaderTtsEngine engine(host, host);
    TtsEvents events;
    runTask(engine.init(events.callbacks()));

    const QList<ReaderTtsVoice> voices = runTask(engine.getVoices());
    ASSERT_FALSE(voices.isEmpty());
    EXPECT_TRUE(std::is_sorted(voices.cbegin(), voices.cend(), [](const ReaderTtsVoice& a, const ReaderTtsVoice& b) {
        return a.locale != b.locale ? a.locale < b.locale : a.name < b.name;
    }));
    const auto english = std::find_if(voices.cbegin(), voices.cend(),
                                      [](const ReaderTtsVoice& v) { return v.locale.startsWith(lit("en")); });
    ASSERT_NE(english, voices.cend());
    EXPECT_EQ(english->id, english->name + lit("|") + english->locale);
    // A voice in a language Qt does not know (espeak-ng's "hyw") keeps the daemon's own
    // code: it used to read "en" and sat among the English voices.
    const QHash<QString, QString> own = SpeechDispatcherVoices::languagesByVoiceName();
    ASSERT_FALSE(own.isEmpty()) << "the daemon lists its voices";
    int ownCodes = 0;
    for (const ReaderTtsVoice& voice : voices) {
        const QString language = own.value(voice.name);
        if (!language.isEmpty() && !language.startsWith(lit("en"))) {
            EXPECT_FALSE(voice.locale.startsWith(lit("en"))) << voice.name.toStdString() << " is " << language.toStdString();
            ownCodes += voice.locale == language ? 1 : 0;
        }
    }
    if (own.values().contains(lit("hyw"))) {
        EXPECT_GT(ownCodes, 0) << "voices Qt cannot name keep their own code";
    }
    runTask(engine.applySettings({*english, 0.5}));

    // Spoken to its end: one start, one completion, and sound in the sink.
    double fullSeconds = 0;
    {
        SinkRecording recording;
        runTask(engine.speak(longSentence));
        ASSERT_TRUE(processEventsUntil([&] { return events.completes == 1 || !events.errors.isEmpty(); }));
        ASSERT_EQ(events.errors, QStringList());
        EXPECT_EQ(events.starts, 1);
        const auto [seconds, rms] = recording.soundSecondsAndRms();
        fullSeconds = seconds;
        EXPECT_GT(seconds, 3.0);
        EXPECT_GT(rms, 0.01);
    }

    // Stopped once it began: the native side ends it with one cancel, the engine raises
    // nothing, and the sound is cut short.
    QStringList nativeEvents;
    {
        SinkRecording recording;
        runTask(engine.speak(longSentence));
        ASSERT_TRUE(processEventsUntil([&] { return events.starts == 2 || !events.errors.isEmpty(); }));
        const QString id = *engine.nativeSpeech().currentUtteranceId();
        host->setMethodCallHandler([&nativeEvents, id](const QString&, const QVariant& arguments) {
            const QVariantMap event = arguments.toMap();
            if (event.value(lit("id")).toString() == id) {
                nativeEvents.append(event.value(lit("type")).toString());
            }
        });
        runTask(engine.stop());
        ASSERT_TRUE(processEventsUntil([&] { return !nativeEvents.isEmpty(); }));
        drainEvents();
        const auto [seconds, rms] = recording.soundSecondsAndRms();
        EXPECT_LT(seconds, fullSeconds / 2);
    }
    EXPECT_EQ(nativeEvents, QStringList{lit("cancel")});
    EXPECT_EQ(events.completes, 1);
    EXPECT_EQ(events.cancels, 0);
    runTask(engine.dispose());
}

} // namespace
