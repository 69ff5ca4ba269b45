#pragma once

#include <QString>

// One block of a TXT book: the bytes [startByte, endByte), one section of the publication.
struct TxtBlockEntry {
    qint64 startByte = 0;
    qint64 endByte = 0;
    // The block begins inside a source line cut at the line length limit.
    bool continuation = false;

    bool operator==(const TxtBlockEntry&) const = default;
};

// A chapter heading found by the recognition rules, at the start byte of its line.
struct TxtChapterEntry {
    QString title;
    qint64 byteOffset = 0;

    bool operator==(const TxtChapterEntry&) const = default;
};

// The change notice of a TXT index: something was added, or it completed or failed.
struct TxtIndexProgress {};
