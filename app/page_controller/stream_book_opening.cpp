/*
 * Keeps one opener function for the whole process and hands each open request to it; openStored
 * first turns a row id into a book and then takes the same way, so setOpener has to run before
 * either can succeed.
 */
#include "app/page_controller/stream_book_opening.h"

#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/generated/l10n.h"
#include "platform/tarvo_error.h"

namespace {

StreamBookOpening::Opener& streamBookOpener()
{
    // Created on first use, so registering does not depend on the initialization order of other
    // globals.
    static StreamBookOpening::Opener opener;
    return opener;
}

} // namespace

void StreamBookOpening::setOpener(Opener opener)
{
    streamBookOpener() = std::move(opener);
}

QCoro::Task<> StreamBookOpening::open(StreamBookOpenCall call)
{
    // The copy lives in this coroutine's frame, so replacing the opener during an open does not
    // destroy the one still running.
    const Opener opener = streamBookOpener();
    if (!opener) {
        throw StateError(S::texts().cloudNotConnected());
    }
    co_await opener(std::move(call));
}

QCoro::Task<> StreamBookOpening::openStored(QPointer<QWidget> context, qint64 streamBookId, StreamBookOpenCall options)
{
    const QList<QVariantMap> rows = co_await DatabaseControllerStreamLibraryOperations::queryStreamBook(streamBookId);
    if (rows.isEmpty()) {
        throw StateError(S::texts().bookNotExist());
    }
    // The widget closed during the query: the open ends quietly.
    if (!context) {
        co_return;
    }
    StreamBookOpenCall call = std::move(options);
    // Context and row replace whatever the options held.
    call.context = context;
    call.row = StreamBook::fromMap(rows.first());
    co_await open(std::move(call));
}
