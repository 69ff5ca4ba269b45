/*
 * Checks which links may leave the app, what becomes of the refused ones, and which language the
 * legal pages are requested in. The tests that open links register an OpenedLinks object as the
 * QDesktopServices handler, so allowed links are recorded instead of starting a browser or mail
 * program, while refused ones are looked for on the clipboard. Handlers and clipboard are shared
 * by the whole process, so each test removes its handlers before it ends.
 */
#include "app/service/app_web_addresses.h"
#include "app/service/external_link_service.h"
#include "app/user_widget/markdown_text.h"
#include "platform/locale_code.h"
#include "tests/app/service/opened_links_test_support.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>

TEST(ExternalLinkServiceTest, OpensOnlyWebAndMailLinks)
{
    const std::vector<std::pair<const char*, bool>> rows = {
        {"https://tarvo.top/download", true},
        {"http://example.org/notes", true},
        {"mailto:help@tarvo.top", true},
        {"HTTPS://TARVO.TOP/", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org/x", false},
        {"smb://server/share", false},
        {"tarvo://open?book=1", false},
        {"https://", false},
        {"mailto:", false},
        {"/usr/bin/sh", false},
    };
    for (const auto& [address, allowed] : rows) {
        EXPECT_EQ(ExternalLinkService::isAllowedLink(QUrl(QString::fromLatin1(address), QUrl::StrictMode)), allowed)
            << address;
    }
}

TEST(ExternalLinkServiceTest, HandsAllowedLinksToTheSystemAndCopiesRefusedOnes)
{
    OpenedLinks opened;
    // The refused schemes get the handler too. If one were let through, it would show up in
    // opened.urls and break the count instead of reaching the system.
    for (const char* scheme : {"http", "https", "mailto", "file", "javascript"}) {
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &opened, "open");
    }
    runTask(ExternalLinkService::openExternalLink(QStringLiteral("https://tarvo.top/download")));
    runTask(ExternalLinkService::openExternalLink(QStringLiteral("mailto:help@tarvo.top")));
    runTask(ExternalLinkService::openExternalLink(QStringLiteral("file:///etc/passwd")));
    runTask(ExternalLinkService::openExternalLink(QStringLiteral("javascript:alert(1)")));
    for (const char* scheme : {"http", "https", "mailto", "file", "javascript"}) {
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    ASSERT_EQ(opened.urls.size(), 2);
    EXPECT_EQ(opened.urls[0], QUrl(QStringLiteral("https://tarvo.top/download")));
    EXPECT_EQ(opened.urls[1], QUrl(QStringLiteral("mailto:help@tarvo.top")));
    // Each refused link replaces the clipboard text, so only the last of the two can be seen here.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("javascript:alert(1)"));
}

TEST(ExternalLinkServiceTest, LinksTheLegalDocumentsInTheLocaleLanguage)
{
    const QString site = AppWebAddresses::defaultWebsite;
    // Only the language counts: zh with TW still asks for zh. A language other than Chinese, such
    // as ja, and a missing locale both fall back to en.
    EXPECT_EQ(ExternalLinkService::privacyPolicyUrl(LocaleCode(QStringLiteral("zh"), std::nullopt, QStringLiteral("TW"))),
              site + QStringLiteral("privacy?lang=zh"));
    EXPECT_EQ(ExternalLinkService::privacyPolicyUrl(LocaleCode(QStringLiteral("ja"))), site + QStringLiteral("privacy?lang=en"));
    EXPECT_EQ(ExternalLinkService::userAgreementUrl(std::nullopt), site + QStringLiteral("terms?lang=en"));
    EXPECT_EQ(ExternalLinkService::userAgreementUrl(LocaleCode(QStringLiteral("zh"))), site + QStringLiteral("terms?lang=zh"));
}


TEST(ExternalLinkServiceTest, MarkdownLinksFollowTheSameRules)
{
    OpenedLinks opened;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &opened, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    std::unique_ptr<QLabel> notes(createMarkdownText(QStringLiteral("[site](https://tarvo.top/) and [disk](file:///etc/passwd)")));
    // Emitting linkActivated takes the place of a click, so the label need not be shown.
    emit notes->linkActivated(QStringLiteral("https://tarvo.top/"));
    emit notes->linkActivated(QStringLiteral("file:///etc/passwd"));
    // The links may be handled after the emit returns, so the handlers must stay registered until
    // this wait ends. Its result is not checked here; a timeout shows in the clipboard comparison
    // at the end.
    processEventsUntil([&]() { return QGuiApplication::clipboard()->text() == QStringLiteral("file:///etc/passwd"); });
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_EQ(opened.urls, (QList<QUrl>{QUrl(QStringLiteral("https://tarvo.top/"))}));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("file:///etc/passwd"));
}
