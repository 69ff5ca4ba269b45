#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <utility>

// How a request that carries credentials follows redirects. Qt's own policies keep every
// raw header on a redirect to another host, so such requests follow redirects by hand:
// at most `maxRedirects`, credential headers kept only on the same origin, and never
// from https to http. Shared by `CloudHttpClient` and `NetworkTools`.
class HttpRedirectRule {
public:
    using Headers = QList<std::pair<QByteArray, QByteArray>>;
    static constexpr int maxRedirects = 5;

    // Authorization, Cookie and API-key headers ("Ocp-Apim-Subscription-Key", "X-Api-Key"...).
    static bool isCredentialHeader(const QByteArray& name);
    static bool carriesCredentials(const Headers& headers);
    static bool isRedirectStatus(int status);
    static bool sameOrigin(const QUrl& a, const QUrl& b);
    // The address a Location header leads to from `from`. Throws HttpError "Refused
    // redirect to an insecure address" for https to anything but https, and for a
    // location that is no http(s) address.
    static QUrl nextAddress(const QUrl& from, const QByteArray& location);
    // The headers of the next hop: all of them on the same origin, else the credential
    // headers dropped.
    static Headers headersFor(const Headers& headers, const QUrl& from, const QUrl& to);
    // 303, and 301/302 after a POST, continue as GET without a body.
    static QByteArray methodAfter(int status, const QByteArray& method);
};
