#pragma once

#include "app/model/book.h"
#include "app/model/stream_book.h"
#include "app/ui/library/library_pages.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

class BookRoomPageController;
class StreamLibraryService;
class QLabel;
class QPushButton;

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
    // A book of a mounted library: its custom cover lives with the stream library, and
    // "Clear" is offered while it has one. `shownCover` is the mount's cover file, if any.
    ChangeBookCoverPage(StreamBook book, std::optional<QString> shownCover, QString documentsPath,
                        StreamLibraryService* library, QWidget* parent = nullptr);

    // The changer a request asks for (LibraryPages' builder).
    static ChangeBookCoverPage* fromRequest(const BookCoverChangeRequest& request);

    // The file the preview shows.
    QString coverPath() const;

    // Makes the image at `path` the cover; true when it was stored.
    QCoro::Task<bool> applyImage(QString path);
    QString errorText() const;
    // Brings back the cover the book had before its first replacement (the ".bak"),
    // or none when that was not kept; true when the book shows its own cover again.
    QCoro::Task<bool> restoreCover();
    // The book shows a cover the user picked: "Clear" is offered.
    bool isRestorable() const { return restorable_; }
    bool isBusy() const { return busy_; }

signals:
    void changed();

private:
    void showCover();
    void showError(const QString& reason);
    QCoro::Task<> checkCustomCover();
    void setBusy(bool busy);

    Book book_;
    std::optional<StreamBook> mounted_;
    std::optional<QString> mountedCover_;
    StreamLibraryService* streamLibrary_ = nullptr;
    QString documents_;
    QPointer<BookRoomPageController> library_;
    QLabel* preview_;
    QLabel* error_;
    QPushButton* pick_;
    QPushButton* clear_;
    bool restorable_ = false;
    bool busy_ = false;
};
