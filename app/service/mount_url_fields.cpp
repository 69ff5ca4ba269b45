/*
 * Splits a server address into protocol, host, port and path for a form, and joins those parts
 * back into one address. Text that parse cannot split goes unaltered into the host field, and
 * fromPastedHost relies on that to tell a real address from a half-typed one. buildKeeping runs
 * parse over the stored text and falls back to build when the fields differ from it. The same
 * Policy should go to splitting and joining, since path decoding in one is undone by encoding in
 * the other.
 */
#include "app/service/mount_url_fields.h"

#include "app/service/cloud/ftp_mount_address.h"
#include "app/service/cloud/smb_mount_address.h"
#include "platform/tarvo_error.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

bool mountUrlIsFileScheme(const QString& protocol)
{
    return protocol == QLatin1String("smb") || protocol == QLatin1String("ftp");
}

// A registered name as RFC 3986 allows it (unreserved, percent escapes, sub-delimiters).
bool mountUrlIsRegName(const QString& host)
{
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9\\-._~!$&'()*+,;=%]+$"));
    return name.match(host).hasMatch();
}

bool mountUrlIsDigits(const QString& text)
{
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    return true;
}

} // namespace

MountUrlFields MountUrlFields::parse(const QString& text, const Policy& policy)
{
    MountUrlFields fields;
    fields.protocol = policy.defaultProtocol;
    if (text.isEmpty()) {
        return fields;
    }
    // The fallback for text that does not split: the untrimmed text becomes the host, while
    // protocol keeps the policy's default. It must run before the parsed values are written to
    // fields, or a mix of both would come back.
    const auto wholeAsHost = [&fields, &text]() {
        fields.host = text;
        return fields;
    };
    // The generic split of RFC 3986, appendix B.
    static const QRegularExpression uri(
        QStringLiteral("^(?:([A-Za-z][A-Za-z0-9+.\\-]*):)?(?://([^/?#]*))?([^?#]*)(?:\\?[^#]*)?(?:#.*)?$"));
    const QRegularExpressionMatch match = uri.match(text.trimmed());
    // Both a scheme and a "//" part are needed. "nas.local:8080" reads as scheme "nas.local" with
    // path "8080" and no authority, so it stays whole in the host field.
    if (!match.hasMatch() || !match.hasCaptured(1) || !match.hasCaptured(2)) {
        return wholeAsHost();
    }
    QString authority = match.captured(2);
    // The last "@" ends the account, so "me@work@nas" still yields the host "nas".
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        authority = authority.mid(at + 1); // an account in the address never fills the form
    }
    QString host;
    QString port;
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        if (close < 0) {
            return wholeAsHost();
        }
        host = authority.mid(1, close - 1);
        const QString rest = authority.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':'))) {
                return wholeAsHost();
            }
            port = rest.mid(1);
        }
        static const QRegularExpression literal(QStringLiteral("^[0-9A-Fa-f:.]+$"));
        if (!literal.match(host).hasMatch()) {
            return wholeAsHost();
        }
    } else {
        // An IPv6 address without brackets is not guessed at: "fe80::1" is cut into host "fe80:"
        // and port "1", the colon left in the host fails the name check, and the text is kept
        // whole.
        const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
        host = colon < 0 ? authority : authority.left(colon);
        port = colon < 0 ? QString() : authority.mid(colon + 1);
        if (!host.isEmpty() && !mountUrlIsRegName(host)) {
            return wholeAsHost();
        }
    }
    if (!mountUrlIsDigits(port)) {
        return wholeAsHost();
    }
    if (host.isEmpty()) {
        return wholeAsHost();
    }
    fields.protocol = match.captured(1).toLower();
    fields.host = host.toLower();
    if (!port.isEmpty()) {
        bool fits = false;
        const int number = port.toInt(&fits);
        // Leading zeros go, so "0443" becomes "443" and then counts as the https default. Digits
        // too large for an int stay as they were written.
        port = fits ? QString::number(number) : port;
        const bool webDefault = (fields.protocol == QLatin1String("https") && number == 443) ||
                                (fields.protocol == QLatin1String("http") && number == 80);
        fields.port = policy.dropDefaultWebPorts && fits && webDefault ? QString() : port;
    }
    QString path = match.captured(3);
    if (policy.encodeFileSchemePaths && mountUrlIsFileScheme(fields.protocol)) {
        QStringList segments = path.split(QLatin1Char('/'));
        for (QString& segment : segments) {
            segment = QUrl::fromPercentEncoding(segment.toUtf8());
        }
        path = segments.join(QLatin1Char('/'));
    }
    if (path.startsWith(QLatin1Char('/'))) {
        // One slash is removed because build puts one back. A path of "//books" therefore shows as
        // "/books" and joins to "//books" again.
        path.remove(0, 1);
    }
    fields.path = path;
    return fields;
}

QString MountUrlFields::build(const Policy& policy) const
{
    const QString trimmedHost = host.trimmed();
    if (trimmedHost.isEmpty()) {
        return {};
    }
    const QString trimmedPort = port.trimmed();
    const QString trimmedPath = path.trimmed();
    QString hostText = trimmedHost;
    // A host typed with its brackets is left alone; "fe80::1" becomes "[fe80::1]", which keeps its
    // colons apart from the one before the port.
    if (policy.bracketHosts && hostText.contains(QLatin1Char(':')) && !hostText.startsWith(QLatin1Char('['))) {
        hostText = QLatin1Char('[') + hostText + QLatin1Char(']');
    }
    QString address = protocol + QStringLiteral("://") + hostText;
    if (!trimmedPort.isEmpty()) {
        address += QLatin1Char(':') + trimmedPort;
    }
    if (!trimmedPath.isEmpty()) {
        QString pathText = trimmedPath;
        if (policy.encodeFileSchemePaths && mountUrlIsFileScheme(protocol)) {
            // Encoding goes segment by segment so that the slashes between folders survive: "My
            // Books/a#b" becomes "My%20Books/a%23b".
            QStringList segments = trimmedPath.split(QLatin1Char('/'));
            for (QString& segment : segments) {
                // As a URI component: the marks JavaScript leaves alone stay.
                segment = QString::fromLatin1(QUrl::toPercentEncoding(segment, "!*'()"));
            }
            pathText = segments.join(QLatin1Char('/'));
        }
        address += QLatin1Char('/') + pathText;
    }
    return address;
}

QString MountUrlFields::buildKeeping(const QString& stored, const Policy& policy) const
{
    if (!stored.isEmpty() && !host.trimmed().isEmpty()) {
        MountUrlFields shown{protocol, host.trimmed(), port.trimmed(), path.trimmed()};
        Policy storedPolicy = policy;
        // Stored text without a scheme takes its protocol from the policy. Using the form's own
        // protocol here lets a stored "nas.local" match an untouched form. An account, query or
        // fragment in the stored text is not compared, so it survives as long as the visible
        // fields are unchanged.
        storedPolicy.defaultProtocol = protocol;
        if (parse(stored, storedPolicy) == shown) {
            return stored;
        }
    }
    return build(policy);
}

bool MountUrlFields::isFileShareForm(const QStringList& allowedProtocols)
{
    return !allowedProtocols.isEmpty() && mountUrlIsFileScheme(allowedProtocols.first());
}

std::optional<MountUrlFields> MountUrlFields::fromPastedHost(const QString& text, const QStringList& allowedProtocols,
                                                             const Policy& policy)
{
    if (!text.contains(QStringLiteral("://"))) {
        return std::nullopt;
    }
    // A share form splits only what its own parser takes: on an SMB form, an address
    // still being typed is left alone until it names a share.
    try {
        if (!allowedProtocols.isEmpty() && allowedProtocols.first() == QLatin1String("smb")) {
            // The parsed result is dropped; the call matters for the FormatError it raises on an
            // address the form cannot use.
            SmbMountAddress::parse(text);
        } else if (!allowedProtocols.isEmpty() && allowedProtocols.first() == QLatin1String("ftp")) {
            FtpMountAddress::parse(text);
        }
    } catch (const FormatError&) {
        return std::nullopt;
    }
    Policy pastePolicy = policy;
    pastePolicy.defaultProtocol = QStringLiteral("https");
    MountUrlFields fields = parse(text, pastePolicy);
    // Text that did not split (only "https://" so far) is left as typed, and the form's
    // protocol as chosen.
    if (fields.host.isEmpty() || fields.host == text ||
        (!policy.pasteForeignProtocols && !allowedProtocols.contains(fields.protocol))) {
        return std::nullopt;
    }
    return fields;
}
