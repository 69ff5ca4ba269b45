/*
 * Turns the text of an SMB address into host, port, share and path, and builds the URL from them
 * again. Parsing throws a FormatError for the first check that fails.
 */
#include "app/service/smb_mount_address.h"

#include "app/service/mount_address_parts.h"
#include "platform/tarvo_error.h"

#include <QUrl>

SmbMountAddress SmbMountAddress::parse(const QString& text)
{
    const MountAddressParts parts = MountAddressParts::split(text, QStringLiteral("smb"));
    if (!parts.valid) {
        throw FormatError(QStringLiteral("Expected smb://host/share/path"));
    }
    if (!parts.hostValid) {
        throw FormatError(QStringLiteral("Invalid SMB server"));
    }
    if (!parts.portValid) {
        throw FormatError(QStringLiteral("Invalid SMB port"));
    }
    if (!parts.segmentsValid) {
        throw FormatError(QStringLiteral("Invalid SMB root path"));
    }
    if (parts.segments.isEmpty()) {
        throw FormatError(QStringLiteral("An SMB share and valid path are required"));
    }
    SmbMountAddress address;
    address.host = parts.host;
    address.port = parts.port.value_or(445);
    // Segments media, a, b give share media and path a, b. A single segment leaves the path empty;
    // the check above ensures there is a first one.
    address.share = parts.segments.constFirst();
    address.path = parts.segments.mid(1);
    return address;
}

QString SmbMountAddress::url() const
{
    QString url = QStringLiteral("smb://") + MountAddressParts::hostForUrl(host);
    if (port != 445) {
        url += QLatin1Char(':') + QString::number(port);
    }
    // Encoded, since libsmbclient decodes "%" sequences in what it is given.
    url += QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(share));
    // Segments are encoded one by one, because encoding the joined path would also turn its
    // slashes into %2F.
    for (const QString& segment : path) {
        url += QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(segment));
    }
    return url;
}
