#pragma once

#include "app/model/cloud_mount.h"
#include "app/model/stream_book.h"
#include "app/service/cloud/cloud_file_info.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class StreamBookController;

// The details sheet of a remote book, opened over a list of a mount's books.
struct StreamBookDetails {
    QPointer<QWidget> host;
    QPointer<StreamBookController> stream;
    CloudMount mount;
    CloudFileInfo file;
    QString key;
    // Shown when the book gets no row.
    StreamBook fallback;
    bool switchTagInCurrentPage = false;
    // The stream controller's other loads wait while the sheet shows (cells in view keep
    // theirs) and go on when it closes.
    bool holdLoads = true;
    // Tapped in a mount's folder: the folder's listing becomes the book's reading context,
    // so the readers go on into the folder's next book.
    bool fromFolder = false;

    // Makes the book's row first; completes when the sheet has closed, or at once when
    // the host went away meanwhile.
    QCoro::Task<> show() const;
    // Direct reading: the book's row, then its reader at once under the loading overlay.
    QCoro::Task<> openAtOnce() const;
};
