#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The pieces of a "scheme://host[:port]/a/b" address and which of them are sound; the
// SMB and FTP addresses give each fault its own message.
struct MountAddressParts {
    bool valid = false; // the scheme, "//" and nothing but host, port and path
    bool hostValid = false;
    bool portValid = true;
    bool segmentsValid = true; // no empty, ".", ".." or control-character segment
    QString host;
    std::optional<int> port;
    QStringList segments; // percent-decoded

    static MountAddressParts split(const QString& text, const QString& scheme);
    // An IPv6 host in brackets.
    static QString hostForUrl(const QString& host);
};
