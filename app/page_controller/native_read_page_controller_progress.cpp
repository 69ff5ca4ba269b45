// Following the session: progress, the page state's figures and contents, reading time
// and closing.
#include "app/page_controller/native_read_page_controller.h"

#include "reader_core/src/layout/reader_session/native_reader_session.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/sqlite_transaction.h"
#include "app/service/main_controller.h"
#include "app/page_controller/read_page_controller.h"
#include "app/page_controller/timer_controller.h"
#include "app/page_controller/reader_speech_session_controller.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/toc_progress/reader_toc_progress.h"

#include <QVariantList>

namespace {

QString lit(const char* text)
{
    return QString::fromLatin1(text);
}

// Whose reading time a record writes.
struct ReadingOwner {
    // Read as stream_book_id or as book_id depending on isStream, so the two must be set together.
    qint64 id = 0;
    QString name;
    bool isStream = false;
};

// Adds the slices to three places: the book's total, the day's total and the book's log for that
// day. Owner and slices are taken by value so that they live in the coroutine frame across the
// awaits; the transaction must outlive the call.
QCoro::Task<> writeReading(SqliteTransaction& transaction, ReadingOwner owner, std::vector<ReaderReadingSlice> slices)
{
    qint64 total = 0;
    for (const ReaderReadingSlice& slice : slices) {
        total += slice.seconds;
    }
    const QString table = owner.isStream ? lit("StreamBooks") : lit("Books");
    const QString key = owner.isStream ? lit("stream_book_id") : lit("book_id");
    // Only the table and column names, picked from the fixed pairs above, are joined into the
    // text; the values are bound. Slices of 30 and 45 seconds raise readTime by 75.
    const int changed = co_await transaction.rawUpdate(
        lit("UPDATE ") + table + lit(" SET readTime = readTime + ? WHERE ") + key + lit(" = ?"), sqlArgs(total, owner.id));
    // Zero changed rows means the book is no longer in its table. Throwing here comes before any
    // day or log row is written.
    if (changed != 1) {
        throw StateError(lit("Reading book record is unavailable"));
    }
    const QString type = owner.isStream ? lit("stream") : lit("local");
    for (const ReaderReadingSlice& slice : slices) {
        const SqlRows days =
            co_await transaction.rawQuery(lit("SELECT time FROM ReadTime WHERE date = ?"), sqlArgs(slice.date));
        // ReadTime is looked up by date alone, so all books add to the same row for a day.
        if (days.isEmpty()) {
            co_await transaction.rawInsert(lit("INSERT INTO ReadTime (date, time) VALUES (?, ?)"),
                                           sqlArgs(slice.date, slice.seconds));
        } else {
            co_await transaction.rawUpdate(lit("UPDATE ReadTime SET time = time + ? WHERE date = ?"),
                                           sqlArgs(slice.seconds, slice.date));
        }
        const SqlRows logs = co_await transaction.rawQuery(
            lit("SELECT log_id, duration FROM ReadingLog WHERE book_id = ? AND book_type = ? AND date = ? "
                "ORDER BY start_time ASC, log_id ASC"),
            sqlArgs(owner.id, type, slice.date));
        const QString start = slice.startTime.toString(Qt::ISODate);
        const QString end = slice.endTime.toString(Qt::ISODate);
        // First reading of this book on this day: one new row, and nothing to merge.
        if (logs.isEmpty()) {
            co_await transaction.rawInsert(
                lit("INSERT INTO ReadingLog (book_id, book_name, book_type, start_time, end_time, duration, date) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?)"),
                sqlArgs(owner.id, owner.name, type, start, end, slice.seconds, slice.date));
            continue;
        }
        // Existing rows are folded into one. With rows of 60 and 40 seconds and a slice of 30, the
        // first row gets 130 and the second is deleted below.
        qint64 duration = slice.seconds;
        for (const SqlRow& log : logs) {
            duration += log.value(lit("duration")).toLongLong();
        }
        // The query sorts by start time, so the first row is the earliest. Its start_time is left
        // out of the update and stays the start of the day's reading.
        const qint64 first = logs.first().value(lit("log_id")).toLongLong();
        co_await transaction.rawUpdate(
            lit("UPDATE ReadingLog SET book_name = ?, duration = ?, end_time = ? WHERE log_id = ?"),
            sqlArgs(owner.name, duration, end, first));
        // Starts at 1 to spare the row just updated. The durations of the rows deleted here are
        // already in the sum.
        for (qsizetype i = 1; i < logs.size(); ++i) {
            co_await transaction.rawUpdate(lit("DELETE FROM ReadingLog WHERE log_id = ?"),
                                           sqlArgs(logs[i].value(lit("log_id")).toLongLong()));
        }
    }
}

// Contents entries as the page state shows them. Contents are at most
// `PublicationTocItem::depthLimit` deep, which bounds the recursion.
QVariantList tocMaps(const QList<PublicationTocItem>& items, const ReaderTocProgress* progress)
{
    QVariantList maps;
    for (const PublicationTocItem& item : items) {
        const QString link = item.href ? item.href->toString() : QString();
        QVariant percent;
        QVariant error;
        // Without progress both values stay invalid variants, which keeps "not known yet" apart
        // from 0.00 percent.
        if (progress) {
            if (item.href && progress->fractions().contains(link)) {
                // Text with two decimals: a fraction of 0.5 becomes "50.00".
                percent = QString::number(progress->fractions().value(link) * 100, 'f', 2);
            }
            if (item.href && progress->errors().contains(link)) {
                // An error of the entry's own link takes precedence over the failure of the
                // calculation as a whole.
                error = progress->errors().value(link);
            } else if (progress->progressError()) {
                error = errorText(progress->progressError());
            }
        }
        maps.append(QVariantMap{{lit("id"), item.id ? QVariant(*item.id) : QVariant()},
                                {lit("label"), item.label},
                                {lit("href"), item.href ? QVariant(link) : QVariant()},
                                {lit("percent"), percent},
                                {lit("progressError"), error},
                                {lit("subitems"), tocMaps(item.children, progress)}});
    }
    return maps;
}

} // namespace

// ---- progress ------------------------------------------------------------------------

QCoro::Task<> NativeReadPageController::saveLocation(ReaderLocation location)
{
    // The last two percent count as finished: 0.985 sets "read", exactly 0.98 does not. Once read,
    // a book stays read when the reader pages back, as the other branch skips that status.
    if (location.bookFraction > 0.98) {
        readStatus_ = lit("read");
    } else if (readStatus_ != QLatin1String("read")) {
        readStatus_ = lit("reading");
    }
    // Only the first finish sets the date; later saves pass it on unchanged. The clock can be
    // replaced through services_.
    if (readStatus_ == QLatin1String("read") && finishedDate_.isEmpty()) {
        finishedDate_ = (services_.now ? services_.now() : QDateTime::currentDateTime()).toString(Qt::ISODate);
    }
    co_await ReaderSpeechSessionController::savePosition(inputs_.book, finishedDate_, location.location, readStatus_,
                                                         inputs_.streamBook, location.bookFraction);
}

// Copies the session's state into the page state and then tells both sets of listeners. It reacts
// to any change of the session, so each part below decides for itself whether its value is new.
void NativeReadPageController::sessionChanged()
{
    if (closed_ || !session_) {
        return;
    }
    NativeReaderSession& session = *session_;
    ReadPageController& controls = *controls_;
    error_ = session.error();
    if (const std::optional<ReaderLocation>& location = session.location()) {
        // Only a different location counts as a move. Without this test a changed selection or
        // page count would use up the moves canJumpBack allows.
        if (location->location != lastLocation_) {
            lastLocation_ = location->location;
            controls.movesSinceJump = std::min(20, controls.movesSinceJump + 1);
        }
        const ReaderBookPagination& pagination = session.pagination();
        // Figures for the whole book need the finished page count and are 0 until then. Those for
        // the chapter come from the location and are there at once.
        const bool counted = pagination.phase() == ReaderPaginationPhase::ready;
        controls.percent = location->bookFraction * 100;
        controls.chapterTitle = location->chapterTitle;
        // pageIndex counts from 0 and the page state from 1.
        controls.pageInChapter = location->pageIndex + 1;
        controls.chapterPages = location->pageCount;
        controls.remainingChapterPages =
            counted ? pagination.remainingPagesFor(location->sectionIndex, location->pageIndex).value_or(0) : 0;
        controls.bookPage = counted ? session.bookPageNumber().value_or(0) : 0;
        controls.bookPages = counted ? pagination.totalPages().value_or(0) : 0;
        controls.atBookStart = session.atBookStart();
        controls.atBookEnd = session.atBookEnd();
        controls.ready = session.phase() == ReaderSessionPhase::ready;
    }
    const QList<PublicationTocItem> toc = session.toc();
    bool tocReplaced = false;
    // Compares the shared data of the lists, not their entries, so the usual call costs next to
    // nothing. The copy in lastToc_ keeps the old data alive, so a new list cannot turn up at its
    // address and pass for the old one.
    if (!lastToc_ || !lastToc_->isSharedWith(toc)) {
        lastToc_ = toc;
        controls.toc.clear();
        // Progress that is not prepared yet is passed as null, which leaves the percentages empty.
        for (const QVariant& entry : tocMaps(toc, tocProgress_ && tocProgress_->isPrepared() ? tocProgress_.get() : nullptr)) {
            controls.toc.append(entry.toMap());
        }
        tocReplaced = true;
    }
    const std::optional<PublicationTocItem>& current = session.currentTocItem();
    const QString chapterId = current && current->id ? *current->id : lit("0");
    // A replaced contents list also calls for a new path, even when the id is the same, because
    // the entries behind it were rebuilt.
    if (tocReplaced || chapterId != controls.chapterId) {
        controls.chapterId = chapterId;
        controls.updateChapterPath();
    }
    // The annotation menu opened by select belongs to a selection and closes with it.
    if (!session.selection()) {
        controls.showAnnotationMenu = false;
    }
    controls.notify();
    emit changed();
}

// ---- reading time --------------------------------------------------------------------

QCoro::Task<> NativeReadPageController::recordReading()
{
    // Works on a snapshot. The time leaves the clock only through commit below, after the
    // transaction has succeeded, so a failed write is tried again with the next record.
    std::vector<ReaderReadingSlice> slices = readingTime_.snapshot();
    if (slices.empty()) {
        co_return;
    }
    QPointer<NativeReadPageController> self(this);
    // Collected before the first await, so the write itself needs nothing from the controller.
    const ReadingOwner owner{inputs_.book.bookId, inputs_.streamBook ? inputs_.streamBook->name : inputs_.book.name,
                             isStream()};
    std::shared_ptr<SqliteDatabase> db;
    try {
        // A failure to open is turned into a null handle, so that it ends in the same StateError
        // as a closed database.
        db = co_await DatabaseController::instance().database();
    } catch (...) {
        db = nullptr;
    }
    if (!db || !db->isOpen()) {
        throw StateError(lit("Reading database is unavailable"));
    }
    // A named body: g++ 12 mishandles a temporary that holds values across the suspension.
    std::function<QCoro::Task<>(SqliteTransaction&)> body = [owner, slices](SqliteTransaction& transaction) {
        return writeReading(transaction, owner, slices);
    };
    co_await db->transaction<void>(std::move(body));
    // The write stands even if the controller is gone; only its clock can then no longer be
    // adjusted.
    if (self) {
        self->readingTime_.commit(slices);
    }
    TimerController::readingRecorded();
}

QCoro::Task<> NativeReadPageController::recordAndFlush()
{
    QPointer<NativeReadPageController> self(this);
    co_await recordReading();
    if (self && session_) {
        SharedFuture<void> flushed = session_->flush();
        co_await flushed;
    }
}

// ---- closing -------------------------------------------------------------------------

SharedFuture<void> NativeReadPageController::close(bool closePublication)
{
    // Calls made while a close is under way, or after it succeeded, share its future. The
    // closePublication of the call that started it is the one that counts.
    if (!closing_) {
        Completer<void> done;
        // Set before the coroutine starts, because that runs at once up to its first suspension
        // and a nested call must already find the close in progress.
        closing_ = done.future();
        // Everything is passed as a parameter and nothing captured: parameters are copied into the
        // coroutine frame, while captures would vanish with the lambda object at the end of this
        // statement.
        [](QPointer<NativeReadPageController> self, Completer<void> done, bool closePublication) -> QCoro::Task<> {
            try {
                co_await self->closeRun(closePublication);
                done.complete();
            } catch (...) {
                // Cleared before the error is delivered, so that whoever receives it can call
                // close again and start a new attempt.
                if (self) {
                    self->closing_.reset();
                }
                done.completeError(std::current_exception());
            }
        }(QPointer<NativeReadPageController>(this), done, closePublication);
    }
    SharedFuture<void> closing = *closing_;
    return closing;
}

QCoro::Task<> NativeReadPageController::closeRun(bool closePublication)
{
    QPointer<NativeReadPageController> self(this);
    // Comes first, so that sessionChanged, refreshMarks and refreshStyle do nothing more from here
    // on.
    closed_ = true;
    // Outdates a refreshMarks that is already awaiting, so it cannot publish into a closing
    // reader.
    ++marksGeneration_;
    readingTime_.setActive(false);
    // Work already queued still uses the session, so it has to finish before anything is torn
    // down.
    SharedFuture<void> tail = workChain_;
    co_await tail;
    if (!self) {
        co_return;
    }
    recordTimer_.stop();
    if (tocProgress_) {
        SharedFuture<void> tocClosed = tocProgress_->close();
        co_await tocClosed;
        if (!self) {
            co_return;
        }
    }
    // A failed write keeps its time in the clock; it must not keep the reader open.
    try {
        co_await recordReading();
    } catch (...) {
        reportBackgroundError(lit("Reading time"), errorText(std::current_exception()));
    }
    if (!self) {
        co_return;
    }
    // Annotation edits still being saved are waited for while the session is open.
    SharedFuture<void> edits = controls_->annotationChain();
    co_await edits;
    if (!self) {
        co_return;
    }
    // Disconnected before the session closes, so that changes it reports while closing no longer
    // arrive here.
    if (sessionConnection_) {
        disconnect(sessionConnection_);
    }
    if (session_) {
        SharedFuture<void> sessionClosed = session_->close(closePublication);
        co_await sessionClosed;
        if (!self) {
            co_return;
        }
    }
    if (resumePrefetch_) {
        // Moved out and cleared before the call, so it runs once at most. The explicit null is
        // needed because a moved-from std::function is not guaranteed to be empty.
        std::function<void()> resume = std::move(resumePrefetch_);
        resumePrefetch_ = nullptr;
        resume();
    }
    // Dropped only after its close has finished. Coroutines that resume later find it empty and
    // return at their session check.
    session_.reset();
    main().deactivateBookStyleIfCurrent(inputs_.book.bookId, isStream(), &styleOwner_);
}
