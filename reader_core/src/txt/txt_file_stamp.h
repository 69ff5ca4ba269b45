#pragma once

#include <QString>

// What tells a TXT file changed under an open book: its length and its modification
// time in microseconds since the epoch. FileSystemError when the file cannot be read.
struct TxtFileStamp {
    qint64 length = 0;
    qint64 modifiedMicros = 0;

    static TxtFileStamp of(const QString& path);
    bool operator==(const TxtFileStamp&) const = default;
};
