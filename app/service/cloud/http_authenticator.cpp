/*
 * Answers HTTP login challenges: a 401's header is parsed into a scheme and Digest values kept in
 * the object, and later requests are signed from that state. The usual round is authorization()
 * for the first try, acceptChallenge() on the 401, then authorization() again if that said true. A
 * Digest signature advances the nonce count, so one call belongs to one request sent.
 */
#include "app/service/cloud/http_authenticator.h"

#include "app/service/cloud/http_redirect_rule.h"

#include <QCryptographicHash>
#include <QMap>
#include <QRandomGenerator>

namespace {

// The parameters of the Digest challenge among the header's challenges, lower-cased names.
QMap<QByteArray, QByteArray> digestParameters(const QByteArray& header)
{
    QMap<QByteArray, QByteArray> parameters;
    // Another scheme may stand first: in `Basic realm="a", Digest realm="b"` only b is read.
    // Lower-casing keeps the length, so the offset also fits the original header, whose values
    // keep their case.
    const qsizetype start = header.toLower().indexOf("digest ");
    if (start < 0) {
        return parameters;
    }
    qsizetype i = start + 7;
    const qsizetype n = header.size();
    while (i < n) {
        while (i < n && (header[i] == ' ' || header[i] == ',')) {
            ++i;
        }
        const qsizetype nameStart = i;
        while (i < n && header[i] != '=' && header[i] != ',' && header[i] != ' ') {
            ++i;
        }
        const QByteArray name = header.mid(nameStart, i - nameStart).trimmed().toLower();
        if (i >= n || header[i] != '=') {
            break; // the next challenge's scheme ("Basic realm=...") ends the Digest one
        }
        ++i;
        QByteArray value;
        if (i < n && header[i] == '"') {
            ++i;
            while (i < n && header[i] != '"') {
                if (header[i] == '\\' && i + 1 < n) {
                    ++i;
                }
                value += header[i++];
            }
            // Steps over the closing quote. With none, i ends one past n, which the i < n tests
            // still stop at.
            ++i;
        } else {
            const qsizetype valueStart = i;
            while (i < n && header[i] != ',') {
                ++i;
            }
            value = header.mid(valueStart, i - valueStart).trimmed();
        }
        if (!name.isEmpty()) {
            parameters.insert(name, value);
        }
    }
    return parameters;
}

QByteArray hashHex(const QByteArray& algorithm, const QByteArray& data)
{
    // An empty algorithm means MD5; the prefix test also covers "SHA-256-sess", which uses the
    // same hash function.
    const auto method = algorithm.startsWith("SHA-256") ? QCryptographicHash::Sha256 : QCryptographicHash::Md5;
    return QCryptographicHash::hash(data, method).toHex();
}

} // namespace

HttpAuthenticator::HttpAuthenticator(QString user, QString password, QString refusalText)
    : user_(std::move(user)), password_(std::move(password)), refusalText_(std::move(refusalText))
{
}

bool HttpAuthenticator::signs(const QUrl& url) const
{
    return origin_.isEmpty() || HttpRedirectRule::sameOrigin(origin_, url);
}

QByteArray HttpAuthenticator::authorization(const QByteArray& method, const QUrl& url)
{
    // Comes before the nonce count moves, so a request left unsigned uses up no number.
    if ((user_.isEmpty() && password_.isEmpty()) || !signs(url)) {
        return {};
    }
    if (scheme_ == Scheme::none) {
        return {};
    }
    if (scheme_ == Scheme::basic) {
        return "Basic " + (user_ + QLatin1Char(':') + password_).toUtf8().toBase64();
    }
    // Path and query, still encoded: path /a with query b=1 gives /a?b=1, and a URL with neither
    // gives /. The bytes hashed into ha2 must equal those sent as uri.
    const QByteArray uri = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    const QByteArray target = uri.isEmpty() ? QByteArray("/") : uri;
    const QByteArray cnonce = QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    // Eight hex digits, counted up before use: the first request under a nonce sends 00000001, the
    // tenth 0000000a.
    const QByteArray nc = QByteArray::number(++nonceCount_, 16).rightJustified(8, '0');
    QByteArray ha1 = hashHex(algorithm_, user_.toUtf8() + ':' + realm_ + ':' + password_.toUtf8());
    if (algorithm_.endsWith("-sess")) {
        ha1 = hashHex(algorithm_, ha1 + ':' + nonce_ + ':' + cnonce);
    }
    const QByteArray ha2 = hashHex(algorithm_, method + ':' + target);
    // With qop=auth the count and cnonce are hashed in, so the header below must carry them
    // unchanged for the server to repeat the sum.
    const QByteArray response = qopAuth_ ? hashHex(algorithm_, ha1 + ':' + nonce_ + ':' + nc + ':' + cnonce + ":auth:" + ha2)
                                         : hashHex(algorithm_, ha1 + ':' + nonce_ + ':' + ha2);
    QByteArray header = "Digest username=\"" + user_.toUtf8() + "\", realm=\"" + realm_ + "\", nonce=\"" + nonce_ +
                        "\", uri=\"" + target + "\", response=\"" + response + "\"";
    if (!algorithm_.isEmpty()) {
        header += ", algorithm=" + algorithm_;
    }
    if (!opaque_.isEmpty()) {
        header += ", opaque=\"" + opaque_ + "\"";
    }
    if (qopAuth_) {
        header += ", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + "\"";
    }
    return header;
}

bool HttpAuthenticator::acceptChallenge(const QByteArray& wwwAuthenticate)
{
    const QMap<QByteArray, QByteArray> parameters = digestParameters(wwwAuthenticate);
    if (parameters.isEmpty()) {
        // A Basic challenge is worth a try only when we had sent nothing yet.
        const bool basic = wwwAuthenticate.trimmed().toLower().startsWith("basic") ||
                           wwwAuthenticate.toLower().contains(", basic");
        if (scheme_ == Scheme::none && basic) {
            scheme_ = Scheme::basic;
            return true;
        }
        return false;
    }
    // The members stay untouched until the checks below pass, so a refused challenge leaves the
    // earlier login state as it was.
    const QByteArray nonce = parameters.value("nonce");
    const QByteArray algorithm = parameters.value("algorithm").toUpper();
    if (nonce.isEmpty() || (!algorithm.isEmpty() && algorithm != "MD5" && algorithm != "MD5-SESS" &&
                            algorithm != "SHA-256" && algorithm != "SHA-256-SESS")) {
        return false;
    }
    // A challenge after our own Digest answer is a refusal, unless the nonce only went stale.
    if (scheme_ == Scheme::digest && parameters.value("stale").toLower() != "true") {
        return false;
    }
    scheme_ = Scheme::digest;
    realm_ = parameters.value("realm");
    nonce_ = nonce;
    opaque_ = parameters.value("opaque");
    // authorization() tests for a lower-case "-sess", so the upper-cased name used for comparing
    // must not be stored.
    algorithm_ = algorithm == "MD5-SESS" ? QByteArray("MD5-sess") : algorithm == "SHA-256-SESS" ? QByteArray("SHA-256-sess") : algorithm;
    const QList<QByteArray> qops = parameters.value("qop").split(',');
    qopAuth_ = std::any_of(qops.begin(), qops.end(), [](const QByteArray& q) { return q.trimmed().toLower() == "auth"; });
    // The count belongs to the nonce: a new one starts again at 1.
    nonceCount_ = 0;
    return true;
}
