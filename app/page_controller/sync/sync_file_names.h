#pragma once

#include "app/database_controller/sql_executor.h"
#include "app/model/book.h"
#include "platform/app_paths.h"
#include "platform/diagnostics.h"
#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"

#include <QString>

// Local names of the files sync moves. Types, fingerprints and font ids come from a synced
// database: each must stay one plain name part, never a path.
namespace SyncFileNames {

inline void checkNamePart(const QString& part)
{
    if (part.isEmpty() || part.contains(u'/') || part.contains(u'\\') || part.startsWith(u'.')) {
        throw FileSystemError(QStringLiteral("Invalid book file name"), part);
    }
}

// The documents folder's "book/" folder, with its slash.
inline QString bookFolder()
{
    return AppPaths::documentsDir() + QStringLiteral("/book/");
}

inline bool isComic(const QString& type)
{
    return type == QLatin1String("Comic");
}

// The rows as books; a row the library cannot read is logged and left out, so that one
// broken row never stops the files of every other book.
inline QList<Book> readableBooks(const SqlRows& rows)
{
    QList<Book> books;
    for (const SqlRow& row : rows) {
        try {
            books.append(Book::fromMap(row));
        } catch (const std::exception& error) {
            debugLog(QStringLiteral("sync"), QStringLiteral("book %1 left out of the file sync: ").arg(row.value(QStringLiteral("book_id")).toLongLong())
                                                 + errorText(error));
        }
    }
    return books;
}

} // namespace SyncFileNames
