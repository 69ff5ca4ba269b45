/*
 * Takes mount addresses apart and puts their pieces into a uniform form. split records most faults
 * as flags instead of throwing, so its caller can word a message for each; normalisePath throws at
 * the first fault. hostForUrl prepares a bare host for use in an address.
 */
#include "app/service/cloud/mount_address_parts.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

#include "platform/tarvo_error.h"

MountAddressParts MountAddressParts::split(const QString& text, const QString& scheme)
{
    MountAddressParts parts;
    const QString trimmed = text.trimmed();
    const QString prefix = scheme + QStringLiteral("://");
    if (!trimmed.startsWith(prefix, Qt::CaseInsensitive)) {
        return parts;
    }
    // The port is read here: QUrl calls an address with a port past 65535 invalid as a
    // whole, and that fault deserves its own message.
    QString rest = trimmed.mid(prefix.size());
    const qsizetype authorityEnd = rest.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    const QString authority = authorityEnd < 0 ? rest : rest.left(authorityEnd);
    if (authority.contains(QLatin1Char('@'))) {
        return parts; // credentials never travel in the address
    }
    const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
    // In "[fe80::1]" the last colon belongs to the address, so only a colon after the "]" starts a
    // port.
    if (colon >= 0 && colon > authority.lastIndexOf(QLatin1Char(']'))) {
        bool number = false;
        const QString portText = authority.mid(colon + 1);
        const int port = portText.toInt(&number);
        if (!number || portText.startsWith(QLatin1Char('+')) || portText.startsWith(QLatin1Char('-')) || port < 1 ||
            port > 65535) {
            parts.portValid = false;
        } else {
            parts.port = port;
        }
        // The port is cut out even when it is bad, so the rest can still be parsed. A second one,
        // as in "nas:1:2", survives as "nas:1" and is rejected below.
        rest = authority.left(colon) + rest.mid(authority.size());
    }
    const QUrl url(prefix + rest, QUrl::StrictMode);
    if (!url.isValid() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment() || url.port(-1) != -1) {
        return parts;
    }
    parts.valid = true;
    parts.host = url.host();
    parts.hostValid = !parts.host.isEmpty();
    // Split before decoding, so that an encoded "/" stays part of its name (and is judged
    // there) instead of making two folders.
    const QStringList raw = url.path(QUrl::FullyEncoded).split(QLatin1Char('/'));
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QString segment = QUrl::fromPercentEncoding(raw[i].toUtf8());
        if (segment.isEmpty()) {
            // A leading and a trailing slash make empty pieces that mean nothing.
            if (i != 0 && i != raw.size() - 1) {
                parts.emptySegment = true;
            }
            continue;
        }
        // Tested after decoding, so "%2E%2E" is flagged as well.
        if (segment == QLatin1String(".") || segment == QLatin1String("..")) {
            parts.dotSegment = true;
        }
        parts.segments.append(segment);
    }
    return parts;
}

// An IPv6 address needs brackets, or its colons would read as a port separator. Names and IPv4
// addresses pass unchanged.
QString MountAddressParts::hostForUrl(const QString& host)
{
    QHostAddress address;
    if (address.setAddress(host) && address.protocol() == QAbstractSocket::IPv6Protocol) {
        return QLatin1Char('[') + host + QLatin1Char(']');
    }
    return host;
}

// "a\.\b/../c" becomes "/a/c", and an empty path "/". Climbing above the start throws FormatError
// with the text in `escape`. `check` must hold a function; it also sees segments that a later ".."
// removes, here "b".
QString MountAddressParts::normalisePath(const QString& mountPath, const QString& escape,
                                         const std::function<void(const QString&)>& check)
{
    QStringList kept;
    QString text = mountPath;
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    for (const QString& segment : text.split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == QLatin1String(".")) {
            continue;
        }
        if (segment == QLatin1String("..")) {
            if (kept.isEmpty()) {
                throw FormatError(escape);
            }
            kept.removeLast();
            continue;
        }
        check(segment);
        kept.append(segment);
    }
    return QLatin1Char('/') + kept.join(QLatin1Char('/'));
}
