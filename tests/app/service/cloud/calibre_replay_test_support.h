/*
 * Loads recorded answers into a table at construction and then serves them through a scripted
 * server. The index file decides which recordings belong to the chosen login and which one is the
 * challenge; the nonce is taken from that challenge. For each request the login is checked first,
 * and only a signed-in one is looked up by method, target and Range. Two counters keep what a test
 * could not see from the replies alone. Check loaded() before relying on the replay, because files
 * that fail to open raise no error here.
 */
#pragma once

#include "tests/app/service/scripted_http_server_test_support.h"
#include "tests/support/test_paths.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>

// A real calibre content server's answers (tests/fixtures/opds/calibre, recorded by
// scripts/record-calibre-opds.py from calibre 6.13), replayed on 127.0.0.1. A request
// gets the answer recorded for its method, target and Range when it carries the login
// calibre asked for; otherwise what calibre answered then: the recorded challenge (401),
// or, for a Basic header under the Digest login, calibre's 400.
class CalibreReplay {
public:
    // Selects both the recordings, through their file name prefix, and the check applied to each
    // request.
    enum class Login { digest, basic };
    static constexpr const char* user = "reader";
    static constexpr const char* password = "secret pass";

    explicit CalibreReplay(Login login) : login_(login)
    {
        const QString prefix = login == Login::digest ? QStringLiteral("digest-") : QStringLiteral("basic-");
        QFile index(fixturePath(QStringLiteral("opds/calibre/answers.tsv")));
        index.open(QIODevice::ReadOnly);
        for (const QByteArray& line : index.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            // A usable line has five tab-separated fields: recording name, login it was made with,
            // method, target and Range. Comments, blank lines and the other login's recordings are
            // passed over.
            if (line.startsWith('#') || fields.size() != 5 || !fields[0].startsWith(prefix.toUtf8())) {
                continue;
            }
            const ScriptedHttpServer::Reply answer = load(QString::fromUtf8(fields[0]));
            if (fields[1] == "none") {
                // The answer given without a login is kept once, whatever its method and target,
                // and is sent for each request that is not signed in.
                challenge_ = answer;
            } else if (fields[1] == "digest" || fields[1] == "basic") {
                // "-" marks a recording made without a Range and becomes an empty last part of the
                // key.
                answers_.insert(key(fields[2], fields[3], fields[4] == "-" ? QByteArray() : fields[4]), answer);
            }
        }
        const QRegularExpression nonce(QStringLiteral("nonce=\"([^\"]+)\""));
        for (const auto& [name, value] : challenge_.headers) {
            if (name.compare("WWW-Authenticate", Qt::CaseInsensitive) == 0) {
                // The recorded nonce has to be kept, because clients compute their digest from the
                // challenge replayed to them and digestValid must compute with the same value.
                nonce_ = nonce.match(QString::fromLatin1(value)).captured(1).toLatin1();
            }
        }
        // Set last, when the table and the nonce are complete. The handler holds this object's
        // address, so the replay must stay where it was built and not be copied or moved.
        server.setHandler([this](const ScriptedHttpServer::Request& request) { return answer(request); });
    }

    // A recording that could not be read has status 0, so testing for 401 also proves that the
    // challenge file was found and parsed.
    bool loaded() const { return !answers_.isEmpty() && challenge_.status == 401; }
    QString address() const { return server.baseAddress(); }
    // Requests calibre would have refused for their login (challenged, or the 400).
    int refused() const { return refused_; }
    // Ranged text answers calibre would have gzipped and never finished.
    int droppedRanges() const { return droppedRanges_; }

    ScriptedHttpServer server;

private:
    static QByteArray key(const QByteArray& method, const QByteArray& target, const QByteArray& range)
    {
        // The Range is part of the key, so "GET /opds" with bytes=0-9 and the same target without
        // a range are separate entries. The texts must match exactly; an equivalent range written
        // differently is not found.
        return method + ' ' + target + ' ' + range;
    }

    static ScriptedHttpServer::Reply load(const QString& name)
    {
        QFile file(fixturePath(QStringLiteral("opds/calibre/%1.http").arg(name)));
        file.open(QIODevice::ReadOnly);
        const QByteArray raw = file.readAll();
        const qsizetype end = raw.indexOf("\r\n\r\n");
        ScriptedHttpServer::Reply reply;
        const QList<QByteArray> lines = raw.left(end).split('\n');
        // From "HTTP/1.1 200 OK" the second word gives 200. With an empty file value() yields
        // empty pieces and the status becomes 0.
        reply.status = lines.value(0).split(' ').value(1).toInt();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // Splitting at '\n' leaves the '\r' of each line end behind; trimming removes it.
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // The replay frames its own answers.
            const QByteArray name = line.left(colon).trimmed();
            if (colon > 0 && name.compare("Content-Length", Qt::CaseInsensitive) != 0 &&
                name.compare("Keep-Alive", Qt::CaseInsensitive) != 0) {
                // Only the first colon separates name from value, so a value may contain colons
                // itself.
                reply.headers.append({name, line.mid(colon + 1).trimmed()});
            }
        }
        // Skips the four bytes of the blank line and keeps the rest byte for byte, so binary
        // bodies survive.
        reply.body = raw.mid(end + 4);
        return reply;
    }

    static QByteArray md5(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex(); }

    // RFC 7616 with qop=auth, as calibre checks it.
    bool digestValid(const ScriptedHttpServer::Request& request) const
    {
        const QByteArray header = request.header("authorization");
        if (!header.startsWith("Digest ")) {
            return false;
        }
        QHash<QByteArray, QByteArray> fields;
        // A value is either quoted (group 2, which may contain commas) or a bare token (group 3),
        // as in nc=00000001.
        static const QRegularExpression pair(QStringLiteral("(\\w+)=(?:\"([^\"]*)\"|([^,\\s]*))"));
        for (auto match = pair.globalMatch(QString::fromLatin1(header.mid(7))); match.hasNext();) {
            const QRegularExpressionMatch m = match.next();
            // Group 2 is null when the value was a bare token, and group 3 is taken then.
            fields.insert(m.captured(1).toLatin1(), (m.captured(2).isNull() ? m.captured(3) : m.captured(2)).toLatin1());
        }
        // Hashes "reader:calibre:secret pass", so the realm is fixed here and is compared with the
        // header's realm below.
        const QByteArray ha1 = md5(QByteArray(user) + ":calibre:" + password);
        const QByteArray ha2 = md5(request.method + ':' + fields.value("uri"));
        const QByteArray expected = md5(ha1 + ':' + nonce_ + ':' + fields.value("nc") + ':' + fields.value("cnonce") +
                                        ":auth:" + ha2);
        // The hash is built from the uri the header names, so that uri must also equal the target
        // actually requested; otherwise a digest made for one path would pass on another. nc and
        // cnonce are used as sent, and a repeated count is accepted.
        return fields.value("username") == user && fields.value("realm") == "calibre" && fields.value("nonce") == nonce_ &&
               fields.value("uri") == request.target && fields.value("qop") == "auth" && fields.value("response") == expected;
    }

    ScriptedHttpServer::Reply answer(const ScriptedHttpServer::Request& request)
    {
        const QByteArray authorization = request.header("authorization");
        // Comes before the general check because this refusal has its own answer, a 400 without a
        // challenge, and still counts as refused.
        if (login_ == Login::digest && authorization.startsWith("Basic ")) {
            ++refused_;
            return {400, {{"Content-Type", "text/plain; charset=UTF-8"}}, "Unsupported authentication method", -1};
        }
        const bool signedIn = login_ == Login::digest
                                  ? digestValid(request)
                                  : authorization == "Basic " + (QByteArray(user) + ':' + password).toBase64();
        if (!signedIn) {
            // The opening request of a client that waits to be challenged counts too, so a normal
            // sign-in can leave this above zero.
            ++refused_;
            return challenge_;
        }
        const auto found = answers_.constFind(key(request.method, request.target, request.header("range")));
        if (found == answers_.constEnd()) {
            // A signed-in request with no recording gets a 404 and is not counted as refused.
            return {404, {}, "Not Found", -1};
        }
        // calibre gzips a ranged text answer it may compress into a chunked body that never
        // comes; the replay drops the connection instead of holding it.
        bool text = false;
        for (const auto& [name, value] : found->headers) {
            text = text || (name.compare("Content-Type", Qt::CaseInsensitive) == 0 && value.startsWith("text/"));
        }
        // All three must hold: a text type, a Range, and a client that accepts gzip. A client that
        // does not offer gzip for ranged reads gets the recorded answer.
        if (text && request.hasHeader("range") && request.header("accept-encoding").contains("gzip")) {
            ++droppedRanges_;
            // Works on a copy, so the recording stays intact for later requests with the same key.
            ScriptedHttpServer::Reply dropped = *found;
            dropped.headers.append({QByteArray("Transfer-Encoding"), QByteArray("chunked")});
            dropped.sendBodyBytes = 0;
            return dropped;
        }
        return *found;
    }

    Login login_;
    QHash<QByteArray, ScriptedHttpServer::Reply> answers_;
    ScriptedHttpServer::Reply challenge_;
    QByteArray nonce_;
    int refused_ = 0;
    int droppedRanges_ = 0;
};
