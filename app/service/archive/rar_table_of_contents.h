#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// One file header of a RAR archive, as read from the archive.
struct RarFileHeader {
    QString name; // separators normalised to "/"
    bool isDirectory = false;
    bool isSymlink = false;
    bool isHardLink = false;
    QString linkTarget;
    bool escapesRoot = false; // absolute, a drive, or a ".." step
    bool splitBefore = false;
    bool splitAfter = false;
    bool solid = false;
    qint64 unpackedSize = 0;
    qint64 packedSize = 0;
    qint64 headerOffset = 0;
    qint64 dataOffset = 0;
    int method = 0;         // 0 stored, 1..5 compressed
    int unpackVersion = 0;  // 15, 20, 26, 29 for RAR 4 and older; 50 or 70 for RAR 5
    qint64 dictionarySize = 0;
    bool hasCrc = false;
    quint32 crc32 = 0;
    bool hasBlake2 = false;
    QByteArray blake2;
    QDateTime modified;
    // Encryption of the data.
    bool encrypted = false;
    QByteArray salt;       // 8 bytes for RAR 4, 16 for RAR 5
    QByteArray iv;         // RAR 5 only
    int kdfLog2Count = 0;  // RAR 5 only
    QByteArray checkValue; // RAR 5, 12 bytes when present
    bool tweakedChecksums = false;
    QByteArray rawHeader;  // the header bytes as they stand (decrypted), for rebuilding
};

struct RarTableOfContents {
    int format = 0; // 4 for RAR 1.5 to 4, 5 for RAR 5
    bool multiVolume = false;
    bool solidArchive = false;
    bool headersEncrypted = false;
    QList<RarFileHeader> files;
};
