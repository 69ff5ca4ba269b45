#pragma once

#include "platform/shared_future.h"

#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

// The library controller, registered once at start-up. Its constructor starts the first
// book list; the library home brings the pages, sorting and import behind this interface.
class BookRoomPageController : public QObject {
    Q_OBJECT
public:
    explicit BookRoomPageController(QObject* parent = nullptr);

    SharedFuture<void> initialDataReady() const { return initialDataReady_; }
    // Reloads the local books, applying the privacy filter, and notifies.
    virtual QCoro::Task<> getBookList();
    const QList<QVariantMap>& books() const { return books_; }

    // Asks whether the files are novels or comics, imports them, and removes each one
    // once handled through SharedFilesInbox::remove, which deletes only inbox copies.
    virtual QCoro::Task<> importFromExternalFiles(QStringList paths);

signals:
    void changed();

private:
    SharedFuture<void> initialDataReady_;
    QList<QVariantMap> books_;
};
