/*
 * Decides what opens when a book is chosen. show() prefers a details sheet made by the registered
 * builder, then the registered presenter, and falls back to opening the book for reading. The
 * builder and presenter are process-wide slots, filled by the two setters. Showing runs as a task
 * started through launchShown(), so show() returns without waiting for it.
 */
#include "app/service/book_info_sheets.h"

#include "app/service/book_open_service.h"
#include "app/service/shown_task.h"
#include "app/ui/library/book_cover_transition.h"

#include <QDir>

namespace {

BookInfoSheets::Presenter& presenter()
{
    static BookInfoSheets::Presenter current;
    return current;
}

BookInfoSheets::DetailsBuilder& detailsBuilder()
{
    static BookInfoSheets::DetailsBuilder current;
    return current;
}

// Everything is passed by value because the task outlives the call to show() that started it.
QCoro::Task<> showDetails(QPointer<QWidget> context, QString cover, std::optional<BookCoverTransition> transition,
                          std::function<QWidget*()> builder)
{
    BookCoverTransition::SheetOptions options;
    options.backgroundColor = QColor(Qt::transparent);
    if (context && context->window()) {
        // The sheet may be as wide as the window and has no limit on its height; without a window
        // the default constraints apply.
        options.constraints = QSize(context->window()->width(), QWIDGETSIZE_MAX);
    }
    if (transition) {
        co_await BookCoverTransition::show(context, cover, transition, builder, options);
    } else {
        co_await BookCoverTransition::showSheet(context, builder, options);
    }
}

QCoro::Task<> showWithFlight(QPointer<QWidget> context, QString cover, std::optional<BookCoverTransition> transition,
                             std::function<void()> open)
{
    co_await BookCoverTransition::show(context, cover, transition, open);
}

} // namespace

void BookInfoSheets::setPresenter(Presenter next)
{
    presenter() = std::move(next);
}

void BookInfoSheets::setDetailsBuilder(DetailsBuilder next)
{
    detailsBuilder() = std::move(next);
}

void BookInfoSheets::show(const BookInfoRequest& request)
{
    const QString cover = QDir(request.documentsPath).filePath(QStringLiteral("image/%1.jpg").arg(request.book.bookId));
    // Without a live context even a registered builder is passed over, and the request goes on to
    // the presenter or the reader.
    if (detailsBuilder() && request.context) {
        // Builder and request are copied into the lambda, so a later setDetailsBuilder() does not
        // affect a sheet already on its way.
        std::function<QWidget*()> builder = [build = detailsBuilder(), request]() { return build(request); };
        std::optional<BookCoverTransition> transition;
        if (request.coverTransition) {
            transition = BookCoverTransition::localBook(request.context.data(), request.book.bookId);
        }
        launchShown(showDetails(request.context, cover, transition, builder), QStringLiteral("book details"));
        return;
    }
    auto open = [request]() {
        // The presenter is looked up when `open` runs, not when it is created, so one set or
        // cleared in between takes effect.
        if (presenter()) {
            presenter()(request);
            return;
        }
        // No details page yet: a click on a book still leads to reading it.
        launchShown(BookOpenService::openBook(request.context, request.documentsPath, request.book),
                    QStringLiteral("open book"));
    };
    // With no flight wanted or no widget to start it from, the book opens directly.
    if (!request.coverTransition || !request.context) {
        open();
        return;
    }
    const std::optional<BookCoverTransition> transition =
        BookCoverTransition::localBook(request.context.data(), request.book.bookId);
    launchShown(showWithFlight(request.context, cover, transition, open), QStringLiteral("book details"));
}
