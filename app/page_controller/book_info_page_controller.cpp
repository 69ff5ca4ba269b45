/*
 * Keeps the word count of one details page in step with the counting service and the book's
 * database row. Open controllers sit in a static table by book id, where `registered()` finds
 * them. Service events, a reread row and a manual count each update `wordCount_` and emit
 * `changed()`. Closing is final: work that finishes afterwards leaves the state alone.
 */
#include "app/page_controller/book_info_page_controller.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/generated/l10n.h"
#include "app/service/user_notice.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <QHash>
#include <QPointer>

namespace {

// The table does not own its controllers; an entry whose controller is destroyed reads as null.
QHash<QString, QPointer<BookInfoPageController>>& pageControllers()
{
    static QHash<QString, QPointer<BookInfoPageController>> controllers;
    return controllers;
}

} // namespace

BookInfoPageController::BookInfoPageController(Book book, QString documentsPath, QObject* parent)
    : QObject(parent), book_(std::move(book)), documentsPath_(std::move(documentsPath)), wordCount_(book_.wordCount)
{
    // A second page of the same book takes the tag over, as a newer registration does.
    pageControllers().insert(QString::number(book_.bookId), this);
}

BookInfoPageController::~BookInfoPageController()
{
    onClose();
    const QString tag = QString::number(book_.bookId);
    auto found = pageControllers().find(tag);
    // The tag may belong to a newer page of the same book by now, so only an own or dead entry is
    // removed.
    if (found != pageControllers().end() && (found->isNull() || found->data() == this)) {
        pageControllers().erase(found);
    }
}

BookInfoPageController* BookInfoPageController::registered(qint64 bookId)
{
    return pageControllers().value(QString::number(bookId)).data();
}

bool BookInfoPageController::isCounting() const
{
    return BookWordCountService::instance().isCounting(book_);
}

void BookInfoPageController::onInit()
{
    // A repeated call keeps the one subscription, and a closed controller cannot be opened again.
    if (closed_ || events_.isActive()) {
        return;
    }
    events_ = BookWordCountService::instance().events().listen(
        [this](const BookWordCountEvent& event) { handleEvent(event); });
}

void BookInfoPageController::onClose()
{
    closed_ = true;
    events_.cancel();
}

void BookInfoPageController::handleEvent(const BookWordCountEvent& event)
{
    // Events are matched by the key of the book as it is now, so after a reread that changes the
    // key, events under the old one are ignored.
    if (closed_ || event.key != BookWordCountService::keyFor(book_)) {
        return;
    }
    // An event without a count keeps the number shown, but `changed()` still goes out so that
    // listeners can ask `isCounting()` again.
    if (event.words) {
        wordCount_ = event.words;
    }
    emit changed();
}

QCoro::Task<> BookInfoPageController::updateData()
{
    QPointer<BookInfoPageController> self(this);
    const qint64 bookId = book_.bookId;
    const SqlRows rows = co_await DatabaseControllerLocalLibraryOperations::queryData(bookId);
    if (!self || closed_ || rows.isEmpty()) {
        co_return;
    }
    // Taken before `book_` is replaced, as the comparison below needs both keys.
    const QString oldKey = BookWordCountService::keyFor(book_);
    book_ = Book::fromMap(rows.first());
    // A row without a count but with the same key keeps the known number; under a new key the old
    // number is dropped, even if nothing replaces it.
    if (book_.wordCount || BookWordCountService::keyFor(book_) != oldKey) {
        wordCount_ = book_.wordCount;
    }
    emit changed();
}

QCoro::Task<> BookInfoPageController::calculateWordCount()
{
    QPointer<BookInfoPageController> self(this);
    // A copy, since `updateData()` may replace `book_` while the count runs.
    const Book book = book_;
    try {
        // The counter announces the start through its events, which repaint the panel.
        const std::optional<qint64> words = co_await BookWordCountService::instance().ensure(book, documentsPath_);
        if (!self || closed_) {
            co_return;
        }
        if (words) {
            wordCount_ = words;
        }
        emit changed();
    } catch (const std::exception& error) {
        // Logged even when the page has gone; the toast appears only while it is open.
        debugLog(QStringLiteral("Manual word count failed: ") + errorText(error));
        if (self && !closed_) {
            UserNotice::current().showToast(S::texts().wordCountFailed());
            emit changed();
        }
    }
}
