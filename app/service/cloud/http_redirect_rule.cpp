/*
 * Decides how a redirect is followed: whether the status is one, which address comes next, and
 * which method and headers go there. Credentials stay within one origin, and a step from https
 * down to http is refused by exception.
 */
#include "app/service/cloud/http_redirect_rule.h"

#include "app/errors/http_error.h"

namespace {

int effectivePort(const QUrl& url)
{
    // A port left out equals the scheme's default, so https with no port and https with 443 are
    // one origin.
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

} // namespace

bool HttpRedirectRule::isCredentialHeader(const QByteArray& name)
{
    const QByteArray lower = name.toLower();
    if (lower == "authorization" || lower == "proxy-authorization" || lower == "cookie") {
        return true;
    }
    // Matches by fragment, since services name their key headers differently. A harmless header
    // caught here is merely dropped on a change of origin.
    return lower.contains("api-key") || lower.contains("apikey") || lower.contains("subscription-key") ||
           lower.contains("x-auth") || lower.contains("token") || lower.endsWith("-key");
}

bool HttpRedirectRule::carriesCredentials(const Headers& headers)
{
    for (const auto& header : headers) {
        if (isCredentialHeader(header.first)) {
            return true;
        }
    }
    return false;
}

bool HttpRedirectRule::isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool HttpRedirectRule::sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && effectivePort(a) == effectivePort(b);
}

QUrl HttpRedirectRule::nextAddress(const QUrl& from, const QByteArray& location)
{
    // A relative Location is resolved against the current address: "d" from /a/c leads to /a/d.
    const QUrl target = from.resolved(QUrl::fromEncoded(location.trimmed()));
    const QString scheme = target.scheme().toLower();
    const bool fromHttps = from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    if (!target.isValid() || target.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
        (fromHttps && scheme != QLatin1String("https"))) {
        throw HttpError(QStringLiteral("Refused redirect to an insecure address"));
    }
    return target;
}

HttpRedirectRule::Headers HttpRedirectRule::headersFor(const Headers& headers, const QUrl& from, const QUrl& to)
{
    // Going from http to https on the same host changes the origin too, so credentials are dropped
    // there.
    if (sameOrigin(from, to)) {
        return headers;
    }
    Headers kept;
    for (const auto& header : headers) {
        if (!isCredentialHeader(header.first)) {
            kept.append(header);
        }
    }
    return kept;
}

QByteArray HttpRedirectRule::methodAfter(int status, const QByteArray& method)
{
    // 307 and 308 keep the method, as does a PUT after 301; a PUT after 303 becomes GET.
    if (status == 303 && method != "HEAD") {
        return "GET";
    }
    if ((status == 301 || status == 302) && method == "POST") {
        return "GET";
    }
    return method;
}
