/*
 * Keeps one process-wide set of page-building functions and answers each request by calling the
 * matching one. `setBuilders` replaces the whole set, so a function left empty in the new set is
 * gone even if an earlier set had it. Requests for a widget fall back to a blank one, while
 * `editSeries` logs and completes without showing anything.
 */
#include "app/ui/library/library_pages.h"

#include "platform/diagnostics.h"

namespace {

// Constructed on the first call, so it does not depend on the order in which static objects are
// initialised. Every function in it is empty until `setBuilders` runs.
LibraryPages::Builders& registered()
{
    static LibraryPages::Builders builders;
    return builders;
}

// Never null, so callers can place the result without a test. The widget has no parent; whoever
// receives it must take ownership.
QWidget* missingPage(const char* name)
{
    debugLog(QStringLiteral("library pages"), QStringLiteral("no builder for the page ") + QLatin1String(name));
    return new QWidget;
}

} // namespace

void LibraryPages::setBuilders(Builders builders)
{
    registered() = std::move(builders);
}

QWidget* LibraryPages::search(const LibrarySearchRequest& request)
{
    const auto& build = registered().search;
    return build ? build(request) : missingPage("search");
}

QWidget* LibraryPages::bookInfoEditor(const BookInfoEditRequest& request)
{
    const auto& build = registered().bookInfoEditor;
    return build ? build(request) : missingPage("book information editor");
}

QWidget* LibraryPages::coverChanger(const BookCoverChangeRequest& request)
{
    const auto& build = registered().coverChanger;
    return build ? build(request) : missingPage("cover changer");
}

QWidget* LibraryPages::syncMonitor(SyncServiceController* sync)
{
    const auto& build = registered().syncMonitor;
    return build ? build(sync) : missingPage("sync monitor");
}

QWidget* LibraryPages::readingListBooks(ReadingListsController& lists)
{
    const auto& build = registered().readingListBooks;
    return build ? build(lists) : missingPage("reading list books");
}

QCoro::Task<> LibraryPages::editSeries(QPointer<QWidget> context, SeriesEditRequest request)
{
    // A copy: the registered function may be replaced while the editor is open.
    const auto show = registered().editSeries;
    if (!show) {
        debugLog(QStringLiteral("library pages"), QStringLiteral("no editor for a series"));
        co_return;
    }
    co_await show(std::move(context), std::move(request));
}
