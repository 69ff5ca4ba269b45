#include "app/service/user_error_text.h"

#include "app/errors/cloud_http_error.h"
#include "app/generated/l10n.h"
#include "platform/locale_code.h"
#include "platform/tarvo_error.h"

#include <gtest/gtest.h>

namespace {

class UserErrorTextTest : public ::testing::Test {
protected:
    void TearDown() override { S::load(LocaleCode(QStringLiteral("en"))); }
};

} // namespace

// The system's reasons on a Chinese screen read in Chinese, wherever they stand; the
// server's own words, names and paths stay as they are.
TEST_F(UserErrorTextTest, TheSystemsReasonsReadInTheUsersLanguage)
{
    S::load(LocaleCode(QStringLiteral("zh")));
    const S& s = S::texts();
    struct Case {
        QString shown;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("/: Connection refused"), QStringLiteral("/: ") + s.reasonConnectionRefused()},
        {QStringLiteral("Error opening /books/a.epub: No such file or directory"),
         QStringLiteral("Error opening /books/a.epub: ") + s.reasonNoSuchFile()},
        {QStringLiteral("connection timed out"), s.reasonConnectionTimedOut()},
        {QStringLiteral("System speech is not available: Connection to speech-dispatcher failed"), s.systemSpeechUnavailable()},
        {QStringLiteral("Quota exceeded for this share"), QStringLiteral("Quota exceeded for this share")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(withReasonsInUsersWords(c.shown), c.expected) << c.shown.toStdString();
    }
    // Through the funnel every shown failure takes, without the failure's kind.
    const QString shown = userErrorText(FormatError(QStringLiteral("Connection refused")));
    EXPECT_EQ(shown, s.reasonConnectionRefused());

    // English stays English.
    S::load(LocaleCode(QStringLiteral("en")));
    EXPECT_EQ(withReasonsInUsersWords(QStringLiteral("/: Connection refused")), QStringLiteral("/: Connection refused"));
}

// A server's refusal reads as what it means to the person, never as its bare status
// ("HTTP 403 from ..."); a connector's own reading of a status (Dropbox answers a missing
// path with 409) wins over the status. A status with no common meaning keeps the message.
TEST_F(UserErrorTextTest, AServersRefusalReadsInWordsNotAsItsStatus)
{
    using Transport = CloudHttpError::Transport;
    const auto answered = [](int status, std::optional<int> retryAfter = std::nullopt) {
        return CloudHttpError(Transport::BadResponse, QStringLiteral("HTTP %1 from 127.0.0.1:8080/dav/a.epub").arg(status),
                              status, {}, {}, retryAfter);
    };
    for (const char* language : {"en", "ja"}) {
        S::load(LocaleCode(QString::fromLatin1(language)));
        const S& s = S::texts();
        struct Case {
            CloudHttpError error;
            QString told;
        };
        const Case cases[] = {
            {answered(401), s.serverAccessRefusedError()},
            {answered(403), s.serverAccessRefusedError()},
            {answered(404), s.serverNotFoundError()},
            {answered(410), s.serverNotFoundError()},
            {answered(409), s.serverConflictError()},
            {answered(412), s.serverConflictError()},
            {answered(409).withKind(CloudErrorKind::notFound), s.serverNotFoundError()},
            {answered(429), s.serverThrottledError()},
            {answered(503, 30), s.serverThrottledError()},
            {answered(500), s.serverTroubleError()},
            {answered(502), s.serverTroubleError()},
            {answered(503), s.serverTroubleError()},
            {answered(507), s.serverFullError()},
            {answered(405), s.serverRefusedMethodError()},
            {answered(501), s.serverRefusedMethodError()},
            {answered(400), QStringLiteral("HTTP 400 from 127.0.0.1:8080/dav/a.epub")},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(language) + " " + std::to_string(c.error.status().value_or(0)));
            const QString shown = userErrorText(c.error);
            EXPECT_EQ(shown.toStdString(), c.told.toStdString());
            if (c.error.status() != 400) {
                EXPECT_FALSE(shown.contains(QString::number(*c.error.status()))) << shown.toStdString();
            }
        }
    }
    // A failure that is not an answer (a time-out) is not told as the server's trouble.
    const CloudHttpError late(Transport::ReceiveTimeout, QStringLiteral("Receive timeout from 127.0.0.1:8080/dav/a.epub"));
    EXPECT_NE(userErrorText(late), S::texts().serverTroubleError());
}
