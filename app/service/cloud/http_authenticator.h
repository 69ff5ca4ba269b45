#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// The credentials of one account, shared by the HTTP clients of a connector. Requests go
// with Basic until the server sends a Digest challenge; from then on with Digest. A 401
// is repeated once, and only after a Digest challenge: a refused Basic login fails at
// once, since trying a wrong password again may lock the account.
class HttpAuthenticator {
public:
    HttpAuthenticator(QString user, QString password, QString refusalText);

    // The Authorization value for this request, empty without credentials.
    QByteArray authorization(const QByteArray& method, const QUrl& url);
    // Reads a 401's WWW-Authenticate values (joined by ", "): true when a Digest challenge
    // was taken and the request should go again.
    bool acceptChallenge(const QByteArray& wwwAuthenticate);
    // "WebDAV login refused": the text of a final 401.
    const QString& refusalText() const { return refusalText_; }
    bool usesDigest() const { return !nonce_.isEmpty(); }

private:
    QString user_;
    QString password_;
    QString refusalText_;
    QByteArray realm_;
    QByteArray nonce_;
    QByteArray opaque_;
    QByteArray algorithm_;
    bool qopAuth_ = false;
    quint32 nonceCount_ = 0;
};
