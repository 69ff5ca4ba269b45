#pragma once

#include "app/model/book_detail_note.h"
#include "app/model/cloud_mount.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

// Opens the book of a note in its reader at the note's place (its cfi, never its
// percent), once the note is known to still be in the scope. Failures reach the caller.
class LibraryNoteOpenService {
public:
    static QCoro::Task<> open(QPointer<QWidget> context, QString documentsPath, qint64 bookId, bool isPrivate,
                              std::optional<CloudMount> mount, BookDetailNote note);
};
