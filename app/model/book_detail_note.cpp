/*
 * Reads a note from an annotation row and formats its chapter line. QVariant's lenient conversions
 * are used, so a missing or unsuitable column gives zero or an empty text rather than an error.
 */
#include "app/model/book_detail_note.h"

BookDetailNote BookDetailNote::fromMap(const QVariantMap& row)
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

QString BookDetailNote::chapterLine() const
{
    return title + QStringLiteral(" · ") + QString::number(percent, 'f', 1) + u'%';
}
