#pragma once

#include <QString>
#include <QStringList>

// An SMB address "smb://host[:port]/share[/path]", checked before anything connects or is
// stored. No user info, query or fragment: credentials travel apart from the address. A
// mount path ("/" is the mount root) maps to a share path: relative to the share, no
// leading "/".
struct SmbMountAddress {
    QString host; // an IPv6 literal without its brackets
    int port = 445;
    QString share;
    QStringList path; // the folders below the share

    // FormatError "Expected smb://host/share/path", "Invalid SMB server", "Invalid SMB
    // port", "Invalid SMB root path" (a "." or ".." segment, also as "%2e", or an empty
    // one) or "An SMB share and valid path are required" (no share, or a name holding
    // "/", "\" or NUL).
    static SmbMountAddress parse(const QString& text);
    // "/" and the segments: "\" is a separator, "." and empty segments go, ".." drops the
    // one before or fails with "Path escapes SMB mount"; NUL fails with "Invalid SMB path".
    static QString virtualPath(const QString& mountPath);

    // `path` joined with "/": the mount root inside the share, empty for the whole share.
    QString rootPath() const { return path.join(QLatin1Char('/')); }
    // The share path of a mount path; the mount root is `rootPath()`.
    QString remotePath(const QString& mountPath) const;
    // The host ("[...]" around IPv6) and ":port" unless it is 445.
    QString server() const;
    // The address as libsmbclient takes it.
    QString url() const;
    // The libsmbclient URL of a share path.
    QString urlOf(const QString& sharePath) const;
};
