#pragma once

#include <QString>
#include <QStringList>

// An SMB address "smb://host[:port]/share[/path]", checked before anything connects or is
// stored. No user info, query or fragment: credentials travel apart from the address.
struct SmbMountAddress {
    QString host;
    int port = 445;
    QString share;
    QStringList path; // the folders below the share

    // FormatError "Expected smb://host/share/path", "Invalid SMB server", "Invalid SMB
    // port", "Invalid SMB root path" or "An SMB share and valid path are required".
    static SmbMountAddress parse(const QString& text);
    // The address as libsmbclient takes it.
    QString url() const;
};
