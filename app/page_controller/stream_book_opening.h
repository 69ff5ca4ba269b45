#pragma once

#include "app/model/stream_book.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// What opens a remote book in its reader from outside its details: reading lists, notes,
// statistics, continuous reading and the speech player. The details page registers the
// opener; it runs the whole open under the global loading overlay, without a sheet.
struct StreamBookOpenCall {
    QPointer<QWidget> context;
    StreamBook row;
    // Where a text book opens (a note's or the spoken sentence's place).
    std::optional<QString> targetLocation;
    bool replaceCurrentReader = false;
    bool readerTransition = false;
    bool restoreFolderContext = false;
};

class StreamBookOpening {
public:
    using Opener = std::function<QCoro::Task<>(StreamBookOpenCall call)>;
    static void setOpener(Opener opener);
    // Completes when the reader is pushed or the open ended (with its message shown).
    // Raises StateError "Cloud service not connected" while no opener is registered.
    static QCoro::Task<> open(StreamBookOpenCall call);
    // The book's stored row first; StateError "Book Not Exist" when it has none.
    static QCoro::Task<> openStored(QPointer<QWidget> context, qint64 streamBookId, StreamBookOpenCall options = {});
};
