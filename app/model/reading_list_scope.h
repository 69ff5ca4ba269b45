#pragma once

#include <QString>
#include <QVariant>
#include <QtGlobal>

#include <optional>

// Where reading lists live: the local library (one family per privacy mark) or one stream
// library. Scopes are compared by their keys only.
struct ReadingListScope {
    // None: the local library; else the stream library's id (its books' `mount_id`).
    std::optional<qint64> libraryId;
    // Local scope only: the lists of privacy mode.
    bool isPrivate = false;

    static ReadingListScope local(bool isPrivate)
    {
        ReadingListScope scope;
        scope.isPrivate = isPrivate;
        return scope;
    }
    static ReadingListScope stream(qint64 libraryId)
    {
        ReadingListScope scope;
        scope.libraryId = libraryId;
        return scope;
    }

    bool isStream() const { return libraryId.has_value(); }
    // "local:" and the private flag, or "stream:" and the library id.
    QString key() const
    {
        return libraryId ? QStringLiteral("stream:%1").arg(*libraryId)
                         : QStringLiteral("local:%1").arg(isPrivate ? QStringLiteral("true") : QStringLiteral("false"));
    }
    QString listTable() const { return libraryId ? QStringLiteral("StreamReadingLists") : QStringLiteral("ReadingLists"); }
    QString memberTable() const
    {
        return libraryId ? QStringLiteral("StreamReadingListBooks") : QStringLiteral("ReadingListBooks");
    }
    QString bookTable() const { return libraryId ? QStringLiteral("StreamBooks") : QStringLiteral("Books"); }
    QString bookColumn() const { return libraryId ? QStringLiteral("stream_book_id") : QStringLiteral("book_id"); }
    QString scopeColumn() const { return libraryId ? QStringLiteral("library_id") : QStringLiteral("is_private"); }
    QVariant scopeValue() const { return libraryId ? QVariant(*libraryId) : QVariant(isPrivate ? 1 : 0); }
    // The column that names a book's cover.
    QString bookKeyColumn() const { return libraryId ? QStringLiteral("unique_id") : QStringLiteral("book_id"); }
};
