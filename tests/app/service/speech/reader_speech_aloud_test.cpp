// A book read aloud end to end: the reading session, its player and cursor over a real
// EPUB in a real library, the speech service with the system engine, speech-dispatcher
// and espeak-ng speaking into the PulseAudio null sink of scripts/services/speech-audio.sh.
#include "app/page_controller/tts_service_controller.h"
#include "app/page_controller/reader_speech_session_controller.h"
#include "reader_core/src/publication/publication_loader.h"
#include "reader_core/src/publication/reader_publication.h"
#include "tests/app/service/speech/speech_audio_test_support.h"
#include "tests/support/comic_test_library.h"
#include "tests/support/text_literal.h"

namespace {

} // namespace

class ReaderSpeechAloudTest : public ComicLibraryTest {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("TARVO_TEST_SPEECHD_ADDRESS") || qEnvironmentVariableIsEmpty("TARVO_TEST_SPEECH_SINK")) {
            GTEST_SKIP() << "no speech daemons (scripts/test-services.sh starts them)";
        }
        ComicLibraryTest::SetUp();
    }
};

TEST_F(ReaderSpeechAloudTest, ABookIsHeardAndItsPositionAdvancesSentenceBySentence)
{
    auto db = runTask(DatabaseController::instance().database());
    const qint64 bookId = runTask(db->insert(QStringLiteral("Books"),
                                             SqlValues{{lit("name"), lit("Speech Test")},
                                                       {lit("author"), lit("Test Writer")},
                                                       {lit("joinTime"), lit("2024-1-1")},
                                                       {lit("type"), lit("epub")},
                                                       {lit("themeColor"), lit("0xFF888888")},
                                                       {lit("readStatus"), lit("unread")}}));
    TtsServiceController& tts = TtsServiceController::instance();
    runTask(tts.initData());
    runTask(tts.refreshVoices());
    const QList<ReaderTtsVoice> voices = tts.voices();
    const auto english = std::find_if(voices.cbegin(), voices.cend(),
                                      [](const ReaderTtsVoice& v) { return v.locale.startsWith(lit("en")); });
    ASSERT_NE(english, voices.cend());
    runTask(tts.selectVoiceAndWait(*english));
    runTask(tts.setSpeechRate(1.5));

    std::shared_ptr<ReaderPublication> publication =
        runTask(PublicationLoader::open(fixturePath(lit("speech/speech.epub"))));
    ReaderSpeechSessionController& session = ReaderSpeechSessionController::instance();
    const char reader = 0;
    ReaderSpeechAttachment attachment;
    attachment.owner = &reader;
    attachment.book = reload(bookId);
    attachment.publication = publication;
    attachment.documentsPath = documents();
    runTask(session.attachReader(std::move(attachment)));

    QStringList saved;
    {
        SinkRecording recording;
        runTask(session.play(std::nullopt));
        // The reader closes and speech goes on: every sentence is saved from now on.
        ASSERT_TRUE(runTask(session.beginReaderExit(&reader, true)));
        runTask(session.finishReaderExit());
        ASSERT_TRUE(processEventsUntil([&] {
            const QString now = reload(bookId).lastRead;
            if (!now.isEmpty() && (saved.isEmpty() || saved.last() != now)) {
                saved << now;
            }
            return saved.size() >= 4 || !session.isActive();
        }));
        runTask(session.stop(false));
        const auto [seconds, rms] = recording.soundSecondsAndRms();
        // Three or four short sentences at 1.5 times the rate last about a second, and
        // where the stop falls among them moves with the machine's load.
        EXPECT_GT(seconds, 0.5) << "speech, not silence";
        EXPECT_GT(rms, 0.01);
    }
    EXPECT_GE(saved.size(), 4) << saved.join(lit(" | ")).toStdString();
    EXPECT_EQ(reload(bookId).readStatus, lit("reading"));
    EXPECT_FALSE(session.isActive());
    runTask(publication->close());
}
