#pragma once

#include <QString>

// Where the reader stands after a move; a new value for every move.
struct ReaderLocation {
    QString location;       // the page start
    QString rangeLocation;  // the page's whole source range
    int sectionIndex = 0;
    int pageIndex = 0;
    int pageCount = 0;
    int sectionCount = 0;
    double bookFraction = 0;
    QString chapterTitle;
    QString excerpt;  // white space folded, at most 160 characters

    bool operator==(const ReaderLocation&) const = default;
};
