/*
 * Opens a book's details through whichever hooks have been registered. `show()` prefers the sheet,
 * then the presenter, after a cover flight if one is asked for and possible, and falls back to the
 * reader. The hooks are shared by the whole process and stay empty until set.
 */
#include "app/page_controller/book_info_sheets.h"

#include "app/page_controller/book_open_service.h"
#include "app/service/shown_task.h"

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

BookInfoSheets::Display& display()
{
    static BookInfoSheets::Display current;
    return current;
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

void BookInfoSheets::setDisplay(Display next)
{
    display() = std::move(next);
}

void BookInfoSheets::show(const BookInfoRequest& request)
{
    // For book 12 this is "image/12.jpg" under the documents folder; whether the file exists is
    // not checked here.
    const QString cover = QDir(request.documentsPath).filePath(QStringLiteral("image/%1.jpg").arg(request.book.bookId));
    if (detailsBuilder() && request.context && display().sheet) {
        // Holds its own copies of the builder and the request, so it stays usable after `show()`
        // returns.
        std::function<QWidget*()> builder = [build = detailsBuilder(), request]() { return build(request); };
        display().sheet(request, cover, std::move(builder));
        return;
    }
    // Captures the request by value because a flight may call this later; the presenter is looked
    // up only then.
    auto open = [request]() {
        if (presenter()) {
            presenter()(request);
            return;
        }
        // No details page yet: a click on a book still leads to reading it.
        launchShown(BookOpenService::openBook(request.context, request.documentsPath, request.book),
                    QStringLiteral("open book"));
    };
    if (!request.coverTransition || !request.context || !display().flight) {
        open();
        return;
    }
    display().flight(request, cover, open);
}
