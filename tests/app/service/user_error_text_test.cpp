#include "app/service/user_error_text.h"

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
