#include "app/ui/library/book_import_sheet.h"

#include "app/generated/l10n.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/ui/library/desktop_book_import_content.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"

#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

QCoro::Task<> BookImportSheet::showLocalImportTypeSheet(QPointer<QWidget> context)
{
    if (!context) {
        co_return;
    }
    const S& texts = S::texts();
    DefaultModalBottomSheet::Options options;
    options.context = context;
    options.title = texts.importBooks();
    const int windowHeight = std::max(1, context->window()->height());
    options.heightFactor = std::min(0.9, double(kHeight) / windowHeight);
    options.builder = [context]() -> QWidget* {
        const auto closeSheet = [context]() {
            if (auto* sheet = DefaultModalBottomSheet::openOver(context)) {
                sheet->close();
            }
        };
        return new DesktopBookImportContent(
            S::texts().importFromLocal(), QString(),
            [context, closeSheet]() {
                closeSheet();
                launchDetached(runNovelImport(context), QStringLiteral("novel import"));
            },
            [context, closeSheet]() {
                closeSheet();
                launchDetached(runComicImport(context), QStringLiteral("comic import"));
            });
    };
    co_await DefaultModalBottomSheet::show(options);
}

QCoro::Task<> BookImportSheet::runNovelImport(QPointer<QWidget> context)
{
    co_await runPickerImport(context, false);
}

QCoro::Task<> BookImportSheet::runComicImport(QPointer<QWidget> context)
{
    co_await runPickerImport(context, true);
}

QCoro::Task<> BookImportSheet::runPickerImport(QPointer<QWidget> context, bool comics)
{
    auto* library = ControllerRegistry::instance().find<BookRoomPageController>();
    QPointer<BookRoomPageController> guard(library);
    BookRoomPageController::ImportResult result;
    if (comics) {
        result = co_await library->importComicFile(std::nullopt);
    } else {
        result = co_await library->importNovelFile(std::nullopt);
    }
    if (guard && context) {
        guard->showImportResultDialog(result);
    }
}

LibraryImportEntry::LibraryImportEntry(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* button = new QPushButton(S::texts().importBooks(), this);
    button->setObjectName(QStringLiteral("importBooks"));
    layout->addStretch(1);
    layout->addWidget(button, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    connect(button, &QPushButton::clicked, this, [this]() {
        launchDetached(BookImportSheet::showLocalImportTypeSheet(QPointer<QWidget>(this)),
                       QStringLiteral("import sheet"));
    });
}
