#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// One line of an FTP folder listing. Names are checked by FtpMountAddress::validateName:
// a server that lists "a/b" or "..\x" fails the listing instead of naming another folder.
// Both parsers walk the line once, without backtracking, whatever a server sends.
struct FtpEntry {
    QString name;
    bool isDirectory = false;
    std::optional<qint64> size;
    QDateTime modified; // invalid when the line gives none; UTC for MLSD, local time for LIST

    // "facts name" (RFC 3659). None for "cdir", "pdir", "." and ".."; FormatError "Invalid
    // FTP MLSD entry" (no space), "FTP MLSD entry has no type" or "Invalid FTP file name".
    static std::optional<FtpEntry> parseMlsd(const QString& line);
    // A Unix long listing or a DOS/Windows listing line. None for "total ...", "." and
    // "..", FormatError "Unsupported FTP LIST entry" for any other shape. A Unix time
    // without a year is in the current year, or the one before when that lies more than
    // a day after `now`.
    static std::optional<FtpEntry> parseList(const QString& line, const QDateTime& now = QDateTime::currentDateTime());
};
