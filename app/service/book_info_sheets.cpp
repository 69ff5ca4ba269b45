#include "app/service/book_info_sheets.h"

#include "platform/diagnostics.h"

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
    debugLog(QStringLiteral("library"), QStringLiteral("No details page for book %1 yet").arg(request.book.bookId));
}
