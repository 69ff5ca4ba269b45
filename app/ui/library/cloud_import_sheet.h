#pragma once

#include "app/model/cloud_mount.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

class CloudInterface;

// "Import from Mount": a mount is chosen (at once when there is only one) and connected,
// the import sheet names it, and the remote file picker chooses the books.
class CloudImportSheet {
public:
    static QCoro::Task<> showCloudImportTypeSheet(QPointer<QWidget> context);
    static QCoro::Task<> connectAndShowBookType(QPointer<QWidget> context, CloudMount mount);
    static QCoro::Task<> showCloudBookTypeSheet(QPointer<QWidget> context, std::shared_ptr<CloudInterface> cloud,
                                                CloudMount mount);
};
