#pragma once

#include "app/model/cloud_mount.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class BookRoomPageController;
class CloudInterface;
class CloudMountController;
class MainController;
class TagBookPageController;

// "Import from Mount": a mount is chosen (at once when there is only one) and connected,
// the import sheet names it, and the remote file picker chooses the books. With no mount
// at all it offers to add one: `onAddMount` opens the page that adds mounts.
class CloudImportSheet {
public:
    // What the import goes through: the mounts it offers, the library the books come
    // into, the app's loading overlay shown while a mount connects, and the tag list the
    // sheet's tag choice follows.
    struct Parts {
        QPointer<CloudMountController> mounts;
        QPointer<BookRoomPageController> library;
        QPointer<MainController> overlay;
        QPointer<TagBookPageController> tags;
    };

    static QCoro::Task<> showCloudImportTypeSheet(QPointer<QWidget> context, Parts parts, std::function<void()> onAddMount = {});
    // The question asked when there is no mount: Cancel, or "Add Mount" (which runs `onAddMount`).
    static QCoro::Task<> offerToAddMount(QPointer<QWidget> context, std::function<void()> onAddMount);
    static QCoro::Task<> connectAndShowBookType(QPointer<QWidget> context, Parts parts, CloudMount mount);
    static QCoro::Task<> showCloudBookTypeSheet(QPointer<QWidget> context, Parts parts, std::shared_ptr<CloudInterface> cloud,
                                                CloudMount mount);
};
