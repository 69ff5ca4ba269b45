#pragma once

#include <QObject>
#include <QStringList>

#include <qcoro/qcorotask.h>

// The library controller, registered once at start-up. Only its import of files shared
// to the application is here yet; the library home brings the rest, and the import
// itself, behind this same interface.
class BookRoomPageController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Asks whether the files are novels or comics, imports them, and removes each one
    // once handled through SharedFilesInbox::remove, which deletes only inbox copies.
    virtual QCoro::Task<> importFromExternalFiles(QStringList paths);
};
