#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// The credentials of one account, shared by the HTTP clients of a connector. Requests go
// with Basic until the server sends a Digest challenge; from then on with Digest. A 401
// is repeated once, and only after a challenge we had not answered yet: a refused login
// fails at once, since trying a wrong password again may lock the account.
class HttpAuthenticator {
public:
    HttpAuthenticator(QString user, QString password, QString refusalText);

    // Sends nothing until the server's challenge names its scheme: a password goes in the
    // clear only where Basic was asked for, and calibre's Digest login refuses a Basic
    // header it did not ask for with a 400 rather than a challenge.
    void awaitChallenge() { scheme_ = Scheme::none; }

    // From now on only requests to this origin (scheme, host, port) are signed, and only
    // its challenges are taken: a catalogue's covers on another host get no password.
    void restrictToOrigin(const QUrl& origin) { origin_ = origin; }
    bool signs(const QUrl& url) const;

    // The Authorization value for this request, empty without credentials.
    QByteArray authorization(const QByteArray& method, const QUrl& url);
    // Reads a 401's WWW-Authenticate values (joined by ", "): true when a Digest challenge
    // was taken and the request should go again.
    bool acceptChallenge(const QByteArray& wwwAuthenticate);
    // "WebDAV login refused": the text of a final 401.
    const QString& refusalText() const { return refusalText_; }
    bool usesDigest() const { return scheme_ == Scheme::digest; }

private:
    enum class Scheme { none, basic, digest };

    QString user_;
    QString password_;
    QString refusalText_;
    QUrl origin_;
    Scheme scheme_ = Scheme::basic;
    QByteArray realm_;
    QByteArray nonce_;
    QByteArray opaque_;
    QByteArray algorithm_;
    bool qopAuth_ = false;
    quint32 nonceCount_ = 0;
};
