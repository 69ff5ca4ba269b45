#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The pieces of a "scheme://host[:port]/a/b" address and which of them are sound; the
// SMB and FTP addresses give each fault its own message and judge the names themselves.
struct MountAddressParts {
    bool valid = false; // the scheme, "//" and nothing but host, port and path
    bool hostValid = false;
    bool portValid = true;
    // A "." or ".." segment, also written "%2e": a URI parser would fold it away silently,
    // so an address naming one is refused rather than read as another folder.
    bool dotSegment = false;
    bool emptySegment = false; // "a//b"
    QString host;              // an IPv6 literal without its brackets
    std::optional<int> port;
    QStringList segments; // percent-decoded, empty ones dropped; "%2F" stays inside its segment

    static MountAddressParts split(const QString& text, const QString& scheme);
    // A mount path as "/" and its segments: "\" separates too, "." and empty segments go,
    // ".." drops the segment before it or fails with the FormatError `escape`; `check`
    // judges every segment kept (throwing for a bad one).
    static QString normalisePath(const QString& mountPath, const QString& escape,
                                 const std::function<void(const QString&)>& check);
    // An IPv6 host in brackets.
    static QString hostForUrl(const QString& host);
};
