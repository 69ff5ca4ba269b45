/*
 * Turns an address typed by the user into host, port and root folder, and maps the app's mount
 * paths onto server paths. Names and paths pass the same name check, so text that could break an
 * FTP command line is refused with a FormatError before a command is built from it.
 */
#include "app/service/cloud/ftp_mount_address.h"

#include "app/service/cloud/mount_address_parts.h"
#include "platform/tarvo_error.h"

FtpMountAddress FtpMountAddress::parse(const QString& text)
{
    const MountAddressParts parts = MountAddressParts::split(text, QStringLiteral("ftp"));
    if (!parts.valid) {
        throw FormatError(QStringLiteral("Expected ftp://host/path"));
    }
    if (!parts.hostValid) {
        throw FormatError(QStringLiteral("Invalid FTP server"));
    }
    if (!parts.portValid) {
        throw FormatError(QStringLiteral("Invalid FTP port"));
    }
    if (parts.dotSegment) {
        throw FormatError(QStringLiteral("Invalid FTP path"));
    }
    for (const QString& segment : parts.segments) {
        validateName(segment);
    }
    FtpMountAddress address;
    address.host = parts.host;
    address.port = parts.port.value_or(21);
    address.path = parts.segments;
    address.rootPath = QLatin1Char('/') + parts.segments.join(QLatin1Char('/'));
    return address;
}

void FtpMountAddress::validateName(const QString& name)
{
    // CR, LF and NUL would end or cut a command line; the separators would name another folder.
    static const QString refused = QStringLiteral("/\\\r\n") + QChar(u'\0');
    bool sound = !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..");
    // `sound` is part of the loop condition, so an empty or dot name skips the scan and the first
    // refused character ends it.
    for (qsizetype i = 0; sound && i < name.size(); ++i) {
        sound = !refused.contains(name[i]);
    }
    if (!sound) {
        throw FormatError(refusedNameMessage());
    }
}

const QString& FtpMountAddress::refusedNameMessage()
{
    static const QString message = QStringLiteral("Invalid FTP file name");
    return message;
}

QString FtpMountAddress::virtualPath(const QString& mountPath)
{
    return MountAddressParts::normalisePath(mountPath, QStringLiteral("Path escapes FTP mount"), validateName);
}

QString FtpMountAddress::remotePath(const QString& mountPath) const
{
    const QString relative = virtualPath(mountPath).mid(1);
    if (relative.isEmpty()) {
        return rootPath;
    }
    // `relative` has no leading slash, so one is added unless the root is "/": "/a" becomes
    // "/pub/a" under "/pub", and "/a" rather than "//a" under "/".
    return rootPath.endsWith(QLatin1Char('/')) ? rootPath + relative : rootPath + QLatin1Char('/') + relative;
}
