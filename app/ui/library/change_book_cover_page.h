#pragma once

#include "app/model/book.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

class BookRoomPageController;
class QLabel;

// The cover changer of one book: the cover in force and "Select Image". The picked
// file is decoded and stored as the book's own cover in the documents' image folder;
// the file itself is never referred to afterwards. A file that is no image is refused
// with the reason, and the cover in force stays.
class ChangeBookCoverPage : public QWidget {
    Q_OBJECT
public:
    // Larger files are refused before they are read.
    static constexpr qint64 kMaxImageBytes = 64LL * 1024 * 1024;

    ChangeBookCoverPage(Book book, QString documentsPath, QPointer<BookRoomPageController> library,
                        QWidget* parent = nullptr);

    // Makes the image at `path` the cover; true when it was stored.
    QCoro::Task<bool> applyImage(QString path);
    QString errorText() const;

signals:
    void changed();

private:
    void showCover();
    void showError(const QString& reason);

    Book book_;
    QString documents_;
    QPointer<BookRoomPageController> library_;
    QLabel* preview_;
    QLabel* error_;
};
