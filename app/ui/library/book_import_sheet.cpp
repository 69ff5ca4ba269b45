/*
 * Builds the sheet through which books join the local library and runs the import chosen there.
 * The series and tag choices fill one shared ImportChoices; an import entry turns that into
 * options, closes the sheet and starts the runner on the page's context. For local files the
 * runner ends in runPickerImport, which lets the library controller import and then shows the
 * result. Widgets and controllers are held by QPointer and looked at again after a co_await,
 * because they may be deleted while a coroutine is suspended.
 */
#include "app/ui/library/book_import_sheet.h"

#include "app/generated/l10n.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/service/shown_task.h"
#include "app/ui/library/desktop_book_import_content.h"
#include "app/ui/library/library_page_sheets.h"
#include "app/user_widget/default_modal_bottom_sheet.h"

#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The sheet's own choices, alive while it is open; each opening starts with none.
struct ImportChoices {
    std::optional<SelectedSeriesResult> series;
    std::optional<SelectedTagsResult> tags;

    // Tags confirmed with nothing ticked count as no choice: no series and an empty tagIds gives
    // nullopt, while a series with an empty tagIds gives options that carry the series alone.
    std::optional<BookImportOptions> options() const
    {
        if (!series && (!tags || tags->tagIds.isEmpty())) {
            return std::nullopt;
        }
        BookImportOptions out;
        if (series) {
            out.seriesId = series->seriesId;
            out.subSeriesId = series->subSeriesId;
            out.seriesName = series->seriesName;
            out.isNewSeries = series->createNew;
        }
        if (tags) {
            out.tagIds = tags->tagIds;
            out.tagNames = tags->tagNames;
        }
        return out;
    }
};

// A series "A" with sub-series "B" reads "A · B"; without a sub-series it is just "A".
QString seriesLabel(const SelectedSeriesResult& series)
{
    return series.subSeriesName.isEmpty() ? series.seriesName
                                          : series.seriesName + QStringLiteral(" · ") + series.subSeriesName;
}

// The parameters are taken by value so that the coroutine's frame owns them. The shared_ptr keeps
// the choices alive even if the import sheet closes while the series sheet is still open.
QCoro::Task<> chooseSeries(QPointer<QWidget> context, QPointer<BookRoomPageController> library,
                           QPointer<DesktopBookImportContent> content, std::shared_ptr<ImportChoices> choices)
{
    // A new series may be made here although no book is chosen yet.
    const std::optional<SelectedSeriesResult> picked =
        co_await LibraryPageSheets::instance().joinSeries(context, library, true, std::nullopt);
    // Without a pick the earlier choice and its label stay as they were. Once the import sheet's
    // content is gone there is no label to set, and the pick is dropped.
    if (picked && content) {
        choices->series = picked;
        content->setChoiceValue(QStringLiteral("importSeries"), seriesLabel(*picked));
    }
}

QCoro::Task<> chooseTags(QPointer<QWidget> context, QPointer<TagBookPageController> tags,
                         QPointer<DesktopBookImportContent> content, std::shared_ptr<ImportChoices> choices)
{
    // Opened again, the sheet shows the tags chosen before.
    QSet<qint64> chosen;
    if (choices->tags) {
        chosen = QSet<qint64>(choices->tags->tagIds.begin(), choices->tags->tagIds.end());
    }
    const std::optional<SelectedTagsResult> picked = co_await LibraryPageSheets::instance().joinTags(context, tags, chosen);
    if (picked && content) {
        // The pick replaces the earlier tags as a whole, which is why the earlier ones are handed
        // in above. An empty pick is stored too; options() then treats it as none.
        choices->tags = picked;
        content->setChoiceValue(QStringLiteral("importTags"), picked->tagNames.join(QStringLiteral("、")));
    }
}

} // namespace

QCoro::Task<> BookImportSheet::showLocalImportTypeSheet(QPointer<QWidget> context, LibraryParts parts)
{
    QPointer<BookRoomPageController> library = parts.library;
    // A lambda's captures live in the closure, not in the coroutine's frame. `library` is
    // therefore read only to pass it on, before anything suspends; code added after the co_await
    // must not use it.
    Runner runner = [library](QPointer<QWidget> page, std::optional<BookImportOptions> options, bool comics) -> QCoro::Task<> {
        co_await runPickerImport(page, library, comics, std::move(options));
    };
    co_await showImportSheet(context, parts, S::texts().importFromLocal(), QString(), std::move(runner));
}

QCoro::Task<> BookImportSheet::showImportSheet(QPointer<QWidget> context, LibraryParts parts, QString sourceTitle,
                                               QString sourceDescription, Runner runner)
{
    if (!context) {
        co_return;
    }
    const S& texts = S::texts();
    DefaultModalBottomSheet::Options options;
    options.context = context;
    options.title = texts.importBooks();
    // At least 1, so that the division below never has a zero divisor.
    const int windowHeight = std::max(1, context->window()->height());
    // The fixed height as a share of the window, at most nine tenths: a window 780 high gives 390
    // / 780 = 0.5, one 400 high would give 0.975 and gets 0.9.
    options.heightFactor = std::min(0.9, double(kHeight) / windowHeight);
    options.builder = [context, parts, sourceTitle, sourceDescription, runner]() -> QWidget* {
        auto choices = std::make_shared<ImportChoices>();
        // The sheet is looked up when it is to be closed, so no pointer to it has to be kept; if
        // none is open over the page, nothing happens.
        const auto closeSheet = [context]() {
            if (auto* sheet = DefaultModalBottomSheet::openOver(context)) {
                sheet->close();
            }
        };
        // The order matters: the choices are read, the sheet closes, and only then does the runner
        // start, so that what it shows belongs to the page and not to a closing sheet.
        const auto run = [context, closeSheet, choices, runner](bool comics) {
            const std::optional<BookImportOptions> chosen = choices->options();
            closeSheet();
            launchShown(runner(context, chosen, comics), comics ? QStringLiteral("comic import") : QStringLiteral("novel import"));
        };
        auto* content = new DesktopBookImportContent(
            sourceTitle, sourceDescription, [run]() { run(false); }, [run]() { run(true); });
        // The choice callbacks may still be waiting on their own sheets when this content is
        // deleted; a raw pointer would dangle there.
        QPointer<DesktopBookImportContent> guard(content);
        content->addChoice(QStringLiteral("importSeries"), S::texts().joinSeries(), [context, parts, guard, choices]() {
            launchShown(chooseSeries(context, parts.library, guard, choices), QStringLiteral("import series"));
        });
        content->addChoice(QStringLiteral("importTags"), S::texts().joinTag(), [context, parts, guard, choices]() {
            launchShown(chooseTags(context, parts.tags, guard, choices), QStringLiteral("import tags"));
        });
        return content;
    };
    co_await DefaultModalBottomSheet::show(options);
}

QCoro::Task<> BookImportSheet::runNovelImport(QPointer<QWidget> context, QPointer<BookRoomPageController> library,
                                              std::optional<BookImportOptions> options)
{
    co_await runPickerImport(context, library, false, std::move(options));
}

QCoro::Task<> BookImportSheet::runComicImport(QPointer<QWidget> context, QPointer<BookRoomPageController> library,
                                              std::optional<BookImportOptions> options)
{
    co_await runPickerImport(context, library, true, std::move(options));
}

QCoro::Task<> BookImportSheet::runPickerImport(QPointer<QWidget> context, QPointer<BookRoomPageController> guard,
                                               bool comics, std::optional<BookImportOptions> options)
{
    if (!guard) {
        co_return;
    }
    // Used only to start the import. After the co_await the controller may be gone, so from there
    // on only `guard` is asked.
    BookRoomPageController* library = guard.data();
    BookRoomPageController::ImportResult result;
    if (comics) {
        result = co_await library->importComicFile(options);
    } else {
        result = co_await library->importNovelFile(options);
    }
    // If the page or the library went away during the import, its result is dropped without a
    // dialog.
    if (guard && context) {
        guard->showImportResultDialog(result);
    }
}

LibraryImportEntry::LibraryImportEntry(std::function<LibraryParts()> parts, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* button = new QPushButton(S::texts().importBooks(), this);
    button->setObjectName(QStringLiteral("importBooks"));
    layout->addStretch(1);
    layout->addWidget(button, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    connect(button, &QPushButton::clicked, this, [this, parts]() {
        // `parts` is asked at each click, so controllers created after this widget are still
        // found. Without such a function the sheet opens with an empty LibraryParts.
        launchShown(BookImportSheet::showLocalImportTypeSheet(QPointer<QWidget>(this), parts ? parts() : LibraryParts{}),
                    QStringLiteral("import sheet"));
    });
}
