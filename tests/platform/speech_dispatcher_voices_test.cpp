/*
 * Checks how the voice list of speech-dispatcher is fetched and read. The parser is tested on its
 * own with well-formed, broken and oversized replies, then the choice of the socket through
 * environment variables, and last the background query against a fake daemon. The socket tests
 * change variables of the whole process, so they save the old values and put them back.
 */
#include "platform/speech_dispatcher_voices.h"
#include "tests/support/async_test.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace SpeechDispatcherVoices;

TEST(SpeechDispatcherVoices, AListingGivesEachVoiceItsOwnLanguageCode)
{
    // Each voice line is "249-" and fields split by tabs: name, language, variant. A space in
    // place of the dash marks the last line, so the French voice behind it must not be read.
    const QByteArray reply = "249-Armenian (West Armenia)\thyw\tnone\r\n"
                             "249-English (America)\ten-us\tnone\r\n"
                             "249-Lojban\tart-lojban\tnone\r\n"
                             "249-English (America)\ten-gb\tAlex\r\n" // a name keeps its first language
                             "249 OK VOICE LIST SENT\r\n"
                             "249-After The End\tfr\tnone\r\n";
    const VoiceList list = parseVoiceList(reply);
    EXPECT_TRUE(list.complete);
    const QHash<QString, QString> expected = {{"Armenian (West Armenia)", "hyw"},
                                              {"English (America)", "en-us"},
                                              {"Lojban", "art-lojban"}};
    EXPECT_EQ(list.languageByName, expected);
}

TEST(SpeechDispatcherVoices, MalformedOrHostileRepliesKeepOnlyWellFormedVoices)
{
    struct Case {
        const char* what;
        QByteArray reply;
        QHash<QString, QString> voices;
        bool complete;
    };
    // A bad line is skipped and the reading goes on, while a reply with another code, like 300,
    // ends it. `complete` is true only if the closing line was reached, so a cut-off reply can
    // still give voices, as with Kept. The cut-off line itself is not used, since its language
    // might be only the start of a longer one.
    const Case cases[] = {
        {"an error instead of a list", "300 ERR UNKNOWN\r\n249-Late\ten\tnone\r\n", {}, false},
        {"cut off before its end", "249-Kept\tde\tnone\r\n249-Cut\tf", {{"Kept", "de"}}, false},
        {"bare newlines", "249-Kept\tde\tnone\n249 OK\n", {{"Kept", "de"}}, true},
        {"no code", "Kept\tde\tnone\r\n249 OK\r\n", {}, true},
        {"letters for a code", "24x-Kept\tde\r\n249 OK\r\n", {}, true},
        {"no language field", "249-Kept\r\n249 OK\r\n", {}, true},
        {"an empty name", "249-\tde\tnone\r\n249 OK\r\n", {}, true},
        {"a language that is no tag",
         "249-A\t../../etc\tnone\r\n249-B\t\tnone\r\n249-C\ten us\tnone\r\n249-D\tx\tnone\r\n249 OK\r\n",
         {},
         true},
        {"a name past the limit", "249-" + QByteArray(kMaxNameLength + 1, 'n') + "\ten\tnone\r\n249 OK\r\n", {}, true},
        {"not UTF-8", "249-\xff\xfe\ten\tnone\r\n249 OK\r\n", {{QString::fromUtf8("\xff\xfe"), "en"}}, true},
        {"empty", "", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const VoiceList list = parseVoiceList(c.reply);
        EXPECT_EQ(list.languageByName, c.voices);
        EXPECT_EQ(list.complete, c.complete);
    }
}

TEST(SpeechDispatcherVoices, AnEndlessListingStopsAtItsBoundsReadingEachLineOnce)
{
    // Far more voices than a listing may hold, each line a few bytes: the work is counted
    // in lines, and no line is read past the voice limit.
    QByteArray reply;
    for (int i = 0; i < kMaxVoices + 5000; ++i) {
        reply += "249-v" + QByteArray::number(i) + "\ten\tnone\n";
    }
    const VoiceList list = parseVoiceList(reply);
    EXPECT_EQ(list.languageByName.size(), kMaxVoices);
    // Equal to the number of voices: reading stops once the limit is reached, and the 5000 lines
    // after it are not touched.
    EXPECT_EQ(list.linesRead, kMaxVoices);
    // The closing line was not reached, so the list must not pass for a whole one.
    EXPECT_FALSE(list.complete);

    // One endless line: cut at the reply limit, read as one line.
    const VoiceList huge = parseVoiceList("249-" + QByteArray(kMaxReplyBytes + 1024, 'a'));
    // The line has no language field, so it gives no voice however long it is.
    EXPECT_TRUE(huge.languageByName.isEmpty());
    EXPECT_EQ(huge.linesRead, 1);
}

TEST(SpeechDispatcherVoices, TheSocketIsTheOneLibspeechdWouldUseAndNoneAnswersWithNothing)
{
    // Read before the loop below overwrites both variables.
    const QByteArray oldAddress = qgetenv("SPEECHD_ADDRESS");
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    struct Case {
        const char* address;
        const char* runtime;
        std::optional<QString> path;
    };
    // An address with a path wins over the runtime directory. A bare "unix_socket" or an empty
    // address falls back to the socket below that directory. An inet address names no local
    // socket, and without address and directory there is nothing to build a path from.
    const Case cases[] = {
        {"unix_socket:/run/test/speechd.sock", "/run/user/5", QStringLiteral("/run/test/speechd.sock")},
        {"unix_socket", "/run/user/5", QStringLiteral("/run/user/5/speech-dispatcher/speechd.sock")},
        {"", "/run/user/5", QStringLiteral("/run/user/5/speech-dispatcher/speechd.sock")},
        {"inet_socket:127.0.0.1:6560", "/run/user/5", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        qputenv("SPEECHD_ADDRESS", c.address);
        qputenv("XDG_RUNTIME_DIR", c.runtime);
        EXPECT_EQ(socketPath(), c.path);
    }
    QTemporaryDir dir;
    // The directory is new and empty, so no server can be behind this path.
    qputenv("SPEECHD_ADDRESS", "unix_socket:" + dir.filePath(QStringLiteral("nobody.sock")).toUtf8());
    EXPECT_TRUE(languagesByVoiceName().isEmpty()) << "nobody listens: no voices, no wait for a daemon";
    qputenv("SPEECHD_ADDRESS", oldAddress);
    qputenv("XDG_RUNTIME_DIR", oldRuntime);
}

TEST(SpeechDispatcherVoices, ASlowDaemonDelaysTheListButNotTheLoopThatAskedForIt)
{
    // A daemon on this thread's own loop: it can answer at all only while the loop runs,
    // and it holds the listing back until the loop has turned many times.
    QTemporaryDir dir;
    QLocalServer daemon;
    // Has to succeed before the address is changed, since the whole test depends on this server.
    ASSERT_TRUE(daemon.listen(dir.filePath(QStringLiteral("speechd.sock"))));
    const QByteArray oldAddress = qgetenv("SPEECHD_ADDRESS");
    qputenv("SPEECHD_ADDRESS", "unix_socket:" + daemon.fullServerName().toUtf8());
    // Set when the connection arrives. The handlers below capture these locals by reference, so
    // they may only run while this function does.
    QLocalSocket* client = nullptr;
    QByteArray heard;
    bool listAsked = false;
    QObject::connect(&daemon, &QLocalServer::newConnection, [&] {
        client = daemon.nextPendingConnection();
        QObject::connect(client, &QLocalSocket::readyRead, [&] {
            // Collected, because a command can arrive in several pieces.
            heard += client->readAll();
            // Answers only when the whole first command line is there, and no longer once LIST has
            // been heard; from then on the daemon stays silent.
            if (heard.startsWith("SET SELF CLIENT_NAME ") && heard.endsWith("\r\n") && !heard.contains("LIST")) {
                client->write("208 OK CLIENT NAME SET\r\n");
            }
            // Stays true once set. The line break in front of LIST shows that it follows a
            // finished command.
            listAsked = listAsked || heard.contains("\r\nLIST SYNTHESIS_VOICES\r\n");
        });
    });

    // Has to return at once: the daemon lives on this thread and could not accept the connection
    // if the call waited for its answer.
    const SharedFuture<QHash<QString, QString>> languages = languagesByVoiceNameInBackground();
    int ticks = 0;
    QTimer ticker;
    // Counts only the turns after the list was asked for, so time spent on connecting does not
    // help to reach 200.
    QObject::connect(&ticker, &QTimer::timeout, [&] { ticks += listAsked ? 1 : 0; });
    // An interval of 0 fires on each turn of the loop.
    ticker.start(0);
    constexpr int heldFor = 200;
    ASSERT_TRUE(processEventsUntil([&] { return ticks >= heldFor; })) << "the loop stood still while the list was asked";
    // The loop has turned 200 times and the answer is still held back, so the future must be open.
    EXPECT_FALSE(languages.isDone());

    // `client` is set by now, since listAsked can only become true through its handler.
    client->write("249-Armenian (West Armenia)\thyw\tnone\r\n249-Lojban\tart-lojban\tnone\r\n249 OK VOICE LIST SENT\r\n");
    ASSERT_TRUE(processEventsUntil([&] { return languages.isDone(); }));
    ticker.stop();
    const QHash<QString, QString> expected = {{"Armenian (West Armenia)", "hyw"}, {"Lojban", "art-lojban"}};
    EXPECT_EQ(runAwait(languages), expected) << "the list that came late is the one given";
    // The query also says goodbye to the daemon, which may arrive after the result is ready.
    EXPECT_TRUE(processEventsUntil([&] { return heard.endsWith("QUIT\r\n"); }));
    qputenv("SPEECHD_ADDRESS", oldAddress);
}
