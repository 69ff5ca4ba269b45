#include "app/service/book_info_sheets.h"

#include "app/service/book_open_service.h"
#include "app/service/shown_task.h"

namespace {

BookInfoSheets::Presenter& presenter()
{
    static BookInfoSheets::Presenter current;
    return current;
}

} // namespace

void BookInfoSheets::setPresenter(Presenter next)
{
    presenter() = std::move(next);
}

void BookInfoSheets::show(const BookInfoRequest& request)
{
    if (presenter()) {
        presenter()(request);
        return;
    }
    // No details page yet: a click on a book still leads to reading it.
    launchShown(BookOpenService::openBook(request.context, request.documentsPath, request.book), QStringLiteral("open book"));
}
