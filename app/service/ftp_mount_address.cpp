/*
 * Turns the shared splitter's result into an FTP address, or throws a FormatError for the first
 * part that fails.
 */
#include "app/service/ftp_mount_address.h"

#include "app/service/mount_address_parts.h"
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
    if (!parts.segmentsValid) {
        throw FormatError(QStringLiteral("Invalid FTP path"));
    }
    FtpMountAddress address;
    address.host = parts.host;
    // An address without a port gets 21, the standard FTP control port.
    address.port = parts.port.value_or(21);
    address.path = parts.segments;
    return address;
}

QString FtpMountAddress::remotePath() const
{
    // With no folders the join is empty and the result is "/"; "books" and "new" give
    // "/books/new".
    return QLatin1Char('/') + path.join(QLatin1Char('/'));
}
