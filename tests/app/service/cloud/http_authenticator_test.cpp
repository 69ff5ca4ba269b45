/*
 * Checks which Authorization header is produced as server challenges arrive. Each test builds an
 * authenticator, feeds it challenge text and reads the header for a given method and URL. The
 * result of acceptChallenge says whether another attempt makes sense, so the order of calls
 * matters: a challenge is judged against what was sent before it. The Digest answer is recomputed
 * here independently instead of being compared with a stored header.
 */
#include "app/service/cloud/http_authenticator.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Reads quoted and bare values alike, since nc may come without quotes; a missing field gives an
// empty result. The name is matched anywhere in the header, so "nonce" would also match inside
// "cnonce".
QByteArray field(const QByteArray& header, const char* name)
{
    const QRegularExpression pattern(QStringLiteral("%1=\"?([^\",]*)\"?").arg(QLatin1String(name)));
    return pattern.match(QString::fromLatin1(header)).captured(1).toLatin1();
}

QByteArray md5(const QByteArray& data)
{
    // Hex text, because Digest joins the hex form of the inner hashes, not their raw bytes, before
    // hashing again.
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

TEST(HttpAuthenticator, BasicUntilADigestChallengeThenAnswersThatChallenge)
{
    HttpAuthenticator auth(QStringLiteral("Mufasa"), QStringLiteral("Circle Of Life"), QStringLiteral("refused"));
    const QUrl url(QStringLiteral("http://host/dir/index.html"));
    EXPECT_EQ(auth.authorization("GET", url), "Basic " + QByteArray("Mufasa:Circle Of Life").toBase64());
    // Basic credentials have already gone out, so a Basic challenge means they were refused and
    // repeating them is pointless.
    EXPECT_FALSE(auth.acceptChallenge("Basic realm=\"files\""));
    // Digest is picked although Basic comes first, and the comma inside the quoted qop must not
    // end the parameter.
    ASSERT_TRUE(auth.acceptChallenge("Basic realm=\"x\", Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                                     "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""));
    const QByteArray header = auth.authorization("GET", url);
    ASSERT_TRUE(header.startsWith("Digest "));
    EXPECT_EQ(field(header, "uri"), QByteArray("/dir/index.html"));
    EXPECT_EQ(field(header, "nc"), QByteArray("00000001"));
    EXPECT_EQ(field(header, "opaque"), QByteArray("5ccc069c403ebaf9f0171e9517f40e41"));
    // The response of RFC 2617's computation with the cnonce the header chose.
    const QByteArray ha1 = md5("Mufasa:testrealm@host.com:Circle Of Life");
    // With qop "auth" only the method and path enter this hash; "auth-int" would add a hash of the
    // body.
    const QByteArray ha2 = md5("GET:/dir/index.html");
    EXPECT_EQ(field(header, "response"),
              md5(ha1 + ":dcd98b7102dd2f0e8b11d0f600bfb0c093:00000001:" + field(header, "cnonce") + ":auth:" + ha2));
    // The count belongs to the nonce, not to the method or URL, so a second request under the same
    // challenge must raise it.
    EXPECT_EQ(field(auth.authorization("PUT", url), "nc"), QByteArray("00000002"));
    // After our Digest answer only a stale nonce is worth another try.
    EXPECT_FALSE(auth.acceptChallenge("Digest realm=\"testrealm@host.com\", nonce=\"other\""));
    EXPECT_TRUE(auth.acceptChallenge("Digest realm=\"testrealm@host.com\", nonce=\"fresh\", stale=true"));
}

TEST(HttpAuthenticator, BrokenChallengesAreRefusedWithoutReadingPastTheHeader)
{
    // A quoted value of 1,048,576 characters with no closing quote, so the parser reaches the end
    // of the input while still looking for one.
    const QByteArray huge = "Digest realm=\"" + QByteArray(1 << 20, 'r');
    // In turn: no parameters, a name without a value, an open quote, an algorithm that is not
    // accepted, and the oversized value.
    for (const QByteArray& challenge : {QByteArray("Digest"), QByteArray("Digest nonce"), QByteArray("Digest realm=\"unterminated"),
                                        QByteArray("Digest nonce=\"n\", algorithm=SHA-512-256"), huge}) {
        HttpAuthenticator auth(QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("refused"));
        EXPECT_FALSE(auth.acceptChallenge(challenge)) << challenge.left(40).constData();
        // A refused challenge must leave no half-set Digest state behind, so the answer is still
        // Basic.
        EXPECT_TRUE(auth.authorization("GET", QUrl(QStringLiteral("http://h/"))).startsWith("Basic "));
    }
}

// calibre's Digest login answers a Basic header it did not ask for with a 400, so on plain
// http nothing is sent until the server names its scheme; then only once per scheme.
TEST(HttpAuthenticator, AwaitingTheChallengeSendsNothingUntilTheServerAsks)
{
    const QUrl url(QStringLiteral("http://127.0.0.1:8080/opds"));
    const QByteArray digest = "Digest realm=\"calibre\", nonce=\"40c9:e5ab\", algorithm=\"MD5\", qop=\"auth\"";
    const struct {
        const char* what;
        QByteArray challenge;
        const char* scheme; // of the answer; "" when the challenge is not taken
    } cases[] = {
        {"Digest", digest, "Digest "},
        {"Basic", "Basic realm=\"calibre\"", "Basic "},
        {"Basic among others", "Bearer realm=\"x\", Basic realm=\"calibre\"", "Basic "},
        {"unknown scheme", "Negotiate", ""},
    };
    for (const auto& c : cases) {
        // Built anew for each row, because an answered challenge changes how the next one is
        // judged.
        HttpAuthenticator auth(QStringLiteral("reader"), QStringLiteral("secret pass"), QStringLiteral("refused"));
        auth.awaitChallenge();
        EXPECT_TRUE(auth.authorization("GET", url).isEmpty()) << c.what;
        // The first character of the scheme doubles as the expected result: 'D' or 'B' means the
        // challenge is taken.
        EXPECT_EQ(auth.acceptChallenge(c.challenge), *c.scheme != 0) << c.what;
        EXPECT_TRUE(auth.authorization("GET", url).startsWith(c.scheme)) << c.what;
        // A second challenge of the same kind is the refusal of what we sent.
        EXPECT_FALSE(auth.acceptChallenge(c.challenge)) << c.what;
    }
}

TEST(HttpAuthenticator, AnOriginBoundAccountSignsNothingElsewhere)
{
    HttpAuthenticator auth(QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("refused"));
    // Only scheme, host and port form the origin; the path does not count, so /get/1 is signed
    // although /opds was given.
    auth.restrictToOrigin(QUrl(QStringLiteral("http://books.example:8080/opds")));
    EXPECT_FALSE(auth.authorization("GET", QUrl(QStringLiteral("http://books.example:8080/get/1"))).isEmpty());
    // Each URL differs from the bound origin in one part: the host, the scheme, then the port,
    // which defaults to 80 instead of 8080.
    for (const char* other : {"http://covers.example:8080/c.jpg", "https://books.example:8080/get/1", "http://books.example/get/1"}) {
        EXPECT_FALSE(auth.signs(QUrl(QString::fromLatin1(other)))) << other;
        EXPECT_TRUE(auth.authorization("GET", QUrl(QString::fromLatin1(other))).isEmpty()) << other;
    }
}

} // namespace
