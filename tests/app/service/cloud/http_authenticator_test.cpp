#include "app/service/cloud/http_authenticator.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

QByteArray field(const QByteArray& header, const char* name)
{
    const QRegularExpression pattern(QStringLiteral("%1=\"?([^\",]*)\"?").arg(QLatin1String(name)));
    return pattern.match(QString::fromLatin1(header)).captured(1).toLatin1();
}

QByteArray md5(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

TEST(HttpAuthenticator, BasicUntilADigestChallengeThenAnswersThatChallenge)
{
    HttpAuthenticator auth(QStringLiteral("Mufasa"), QStringLiteral("Circle Of Life"), QStringLiteral("refused"));
    const QUrl url(QStringLiteral("http://host/dir/index.html"));
    EXPECT_EQ(auth.authorization("GET", url), "Basic " + QByteArray("Mufasa:Circle Of Life").toBase64());
    EXPECT_FALSE(auth.acceptChallenge("Basic realm=\"files\""));
    ASSERT_TRUE(auth.acceptChallenge("Basic realm=\"x\", Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                                     "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""));
    const QByteArray header = auth.authorization("GET", url);
    ASSERT_TRUE(header.startsWith("Digest "));
    EXPECT_EQ(field(header, "uri"), QByteArray("/dir/index.html"));
    EXPECT_EQ(field(header, "nc"), QByteArray("00000001"));
    EXPECT_EQ(field(header, "opaque"), QByteArray("5ccc069c403ebaf9f0171e9517f40e41"));
    // The response of RFC 2617's computation with the cnonce the header chose.
    const QByteArray ha1 = md5("Mufasa:testrealm@host.com:Circle Of Life");
    const QByteArray ha2 = md5("GET:/dir/index.html");
    EXPECT_EQ(field(header, "response"),
              md5(ha1 + ":dcd98b7102dd2f0e8b11d0f600bfb0c093:00000001:" + field(header, "cnonce") + ":auth:" + ha2));
    EXPECT_EQ(field(auth.authorization("PUT", url), "nc"), QByteArray("00000002"));
    // After our Digest answer only a stale nonce is worth another try.
    EXPECT_FALSE(auth.acceptChallenge("Digest realm=\"testrealm@host.com\", nonce=\"other\""));
    EXPECT_TRUE(auth.acceptChallenge("Digest realm=\"testrealm@host.com\", nonce=\"fresh\", stale=true"));
}

TEST(HttpAuthenticator, BrokenChallengesAreRefusedWithoutReadingPastTheHeader)
{
    const QByteArray huge = "Digest realm=\"" + QByteArray(1 << 20, 'r');
    for (const QByteArray& challenge : {QByteArray("Digest"), QByteArray("Digest nonce"), QByteArray("Digest realm=\"unterminated"),
                                        QByteArray("Digest nonce=\"n\", algorithm=SHA-512-256"), huge}) {
        HttpAuthenticator auth(QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("refused"));
        EXPECT_FALSE(auth.acceptChallenge(challenge)) << challenge.left(40).constData();
        EXPECT_TRUE(auth.authorization("GET", QUrl(QStringLiteral("http://h/"))).startsWith("Basic "));
    }
}

} // namespace
