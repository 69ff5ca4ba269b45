#pragma once

#include <QString>
#include <QVariantMap>
#include <QtGlobal>

#include <optional>

// One book of the notes browser: a local or stream book with at least one note.
struct LibraryNoteBook {
    qint64 id = 0;
    QString name;
    QString author;
    qint64 noteCount = 0;
    // Stream books only.
    std::optional<QString> uniqueId;

    static LibraryNoteBook fromMap(const QVariantMap& row)
    {
        LibraryNoteBook book;
        book.id = row.value(QStringLiteral("id")).toLongLong();
        book.name = row.value(QStringLiteral("name")).toString();
        book.author = row.value(QStringLiteral("author")).toString();
        book.noteCount = row.value(QStringLiteral("note_count")).toLongLong();
        const QVariant unique = row.value(QStringLiteral("unique_id"));
        if (!unique.isNull()) {
            book.uniqueId = unique.toString();
        }
        return book;
    }
};
