#pragma once

#include <QString>
#include <QStringList>

// An FTP address "ftp://host[:port][/path]".
struct FtpMountAddress {
    QString host;
    int port = 21;
    QStringList path;

    // FormatError "Expected ftp://host/path", "Invalid FTP server", "Invalid FTP port" or
    // "Invalid FTP path".
    static FtpMountAddress parse(const QString& text);
    // "/" and the folders joined.
    QString remotePath() const;
};
