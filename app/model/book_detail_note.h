#pragma once

#include <QString>
#include <QVariantMap>

// One note or highlight of a book as the details and the notes views show it.
struct BookDetailNote {
    qint64 annotationId = 0;
    QString cfi;
    QString description; // the highlighted text
    QString note;        // the user's own words, may be empty
    QString title;       // the chapter's title
    double percent = 0;

    static BookDetailNote fromMap(const QVariantMap& row);
    // "Chapter · 12.5%": the chapter line of a note card.
    QString chapterLine() const;
};
