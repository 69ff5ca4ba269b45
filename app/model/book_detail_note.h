#pragma once

#include <QString>
#include <QVariantMap>
#include <QtGlobal>

// One note of a book: an annotation row (a highlight with or without a note text).
struct BookDetailNote {
    // Grows with creation: a larger id is a newer note.
    qint64 annotationId = 0;
    QString cfi;
    // The annotated passage.
    QString description;
    QString note;
    // The chapter's title.
    QString title;
    double percent = 0;

    static BookDetailNote fromMap(const QVariantMap& row)
    {
        BookDetailNote note;
        note.annotationId = row.value(QStringLiteral("annotation_id")).toLongLong();
        note.cfi = row.value(QStringLiteral("cfi")).toString();
        note.description = row.value(QStringLiteral("description")).toString();
        note.note = row.value(QStringLiteral("note")).toString();
        note.title = row.value(QStringLiteral("title")).toString();
        note.percent = row.value(QStringLiteral("percent")).toDouble();
        return note;
    }
    // "Chapter 3 · 42.3%".
    QString chapterLine() const
    {
        return title + QStringLiteral(" · ") + QString::number(percent, 'f', 1) + QLatin1Char('%');
    }
};
