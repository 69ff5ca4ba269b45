/*
 * Turns the text of an SMB address into checked fields and maps between a path inside the mount, a
 * path relative to the share, and the URL given to libsmbclient. Parsing throws FormatError on the
 * first rule broken, so an address it returns has passed them all. URLs are built from share
 * paths, one segment at a time.
 */
#include "app/service/cloud/smb_mount_address.h"

#include "app/service/cloud/mount_address_parts.h"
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
    if (parts.dotSegment || parts.emptySegment) {
        throw FormatError(QStringLiteral("Invalid SMB root path"));
    }
    // Starts false for an empty list, which also keeps constFirst below from running without a
    // share. A "/" left inside one name would turn into an extra level once the path is joined and
    // split again.
    bool sound = !parts.segments.isEmpty();
    for (const QString& segment : parts.segments) {
        sound = sound && !segment.contains(QLatin1Char('/')) && !segment.contains(QLatin1Char('\\')) &&
                !segment.contains(QChar(u'\0'));
    }
    if (!sound) {
        throw FormatError(QStringLiteral("An SMB share and valid path are required"));
    }
    SmbMountAddress address;
    address.host = parts.host;
    address.port = parts.port.value_or(445);
    address.share = parts.segments.constFirst();
    address.path = parts.segments.mid(1);
    return address;
}

QString SmbMountAddress::virtualPath(const QString& mountPath)
{
    return MountAddressParts::normalisePath(mountPath, QStringLiteral("Path escapes SMB mount"), [](const QString& segment) {
        if (segment.contains(QChar(u'\0'))) {
            throw FormatError(QStringLiteral("Invalid SMB path"));
        }
    });
}

QString SmbMountAddress::remotePath(const QString& mountPath) const
{
    // The mount root "/" becomes an empty string here. With root "films/new", "/a/b" gives
    // "films/new/a/b" and "/" gives "films/new", with no trailing slash.
    const QString relative = virtualPath(mountPath).mid(1);
    const QString root = rootPath();
    if (root.isEmpty()) {
        return relative;
    }
    return relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
}

QString SmbMountAddress::server() const
{
    // A colon in the host means an IPv6 literal, and without brackets its end could not be told
    // from the port: "fe80::1" with port 1445 gives "[fe80::1]:1445".
    QString text = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    if (port != 445) {
        text += QLatin1Char(':') + QString::number(port);
    }
    return text;
}

QString SmbMountAddress::url() const
{
    return urlOf(rootPath());
}

QString SmbMountAddress::urlOf(const QString& sharePath) const
{
    // Encoded, since libsmbclient decodes "%" sequences in what it is given.
    QString url = QStringLiteral("smb://") + server() + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(share));
    // Split first and encoded after, so the separators stay "/" while "a b/50%" becomes
    // "a%20b/50%25". An empty share path adds nothing and leaves the URL of the share.
    for (const QString& segment : sharePath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        url += QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(segment));
    }
    return url;
}
