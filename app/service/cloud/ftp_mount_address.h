#pragma once

#include <QString>
#include <QStringList>

// An FTP mount address "ftp://host[:port][/path]" and the mount's paths. A mount path is
// what the rest of the app uses ("/" is the mount root); a server path is what goes into
// FTP commands: the mount path placed under `rootPath`.
struct FtpMountAddress {
    QString host; // an IPv6 literal without its brackets
    int port = 21;
    QStringList path;               // the folders of the mount root, decoded
    QString rootPath = QStringLiteral("/"); // "/" and `path` joined

    // FormatError "Expected ftp://host/path" (another scheme, user info, a query or a
    // fragment), "Invalid FTP server", "Invalid FTP port", "Invalid FTP path" (a "." or
    // ".." segment, also percent-encoded) or "Invalid FTP file name".
    static FtpMountAddress parse(const QString& text);
    // FormatError "Invalid FTP file name" for an empty name, "." or "..", or a name
    // holding "/", "\", NUL, CR or LF.
    static void validateName(const QString& name);
    // The message of that refusal (a listing leaves such an entry out).
    static const QString& refusedNameMessage();
    // "/" and the segments: "\" is a separator, "." and empty segments go, ".." drops the
    // one before or fails with "Path escapes FTP mount".
    static QString virtualPath(const QString& mountPath);
    // The server path of a mount path; the mount root is `rootPath` itself.
    QString remotePath(const QString& mountPath = QStringLiteral("/")) const;
};
