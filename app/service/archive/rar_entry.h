#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One entry of a RAR archive as the worker lists it.
struct RarEntry {
    int index = 0;      // position in the listing; the key for reading the entry
    QString name;       // "/" separators, no drive, no empty, "." or ".." segments
    qint64 size = 0;
    qint64 packedSize = 0;
    bool isDirectory = false;
    bool isEncrypted = false;
    bool isFile = false;      // false for folders and links
    bool escapesRoot = false; // the stored path climbed above the archive root

    friend bool operator==(const RarEntry&, const RarEntry&) = default;
};

Q_DECLARE_METATYPE(RarEntry)
