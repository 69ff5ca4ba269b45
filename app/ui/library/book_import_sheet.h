#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "app/model/book_import_options.h"
#include "app/ui/library/library_page_sheets.h"

#include <functional>
#include <optional>

class BookRoomPageController;

// The "Import Books" sheet of the local library: the series and tags the books join, then
// the novel or comic import, which picks files, imports them into `parts.library` and
// shows the result dialog. Without a library the picker import does nothing.
class BookImportSheet {
public:
    static constexpr int kHeight = 390;

    static QCoro::Task<> showLocalImportTypeSheet(QPointer<QWidget> context, LibraryParts parts);
    // Called on the page's context (not the sheet's) with the sheet's options, once the
    // sheet has closed; `comics` for the comic entry.
    using Runner = std::function<QCoro::Task<>(QPointer<QWidget> page, std::optional<BookImportOptions> options, bool comics)>;
    // The sheet with the source's title and description, the two entries, series (of
    // `parts.library`) and tags (of `parts.tags`).
    static QCoro::Task<> showImportSheet(QPointer<QWidget> context, LibraryParts parts, QString sourceTitle,
                                         QString sourceDescription, Runner runner);
    // The sheet's entries: close the sheet first, then run the picker import of their kind.
    static QCoro::Task<> runNovelImport(QPointer<QWidget> context, QPointer<BookRoomPageController> library,
                                        std::optional<BookImportOptions> options = {});
    static QCoro::Task<> runComicImport(QPointer<QWidget> context, QPointer<BookRoomPageController> library,
                                        std::optional<BookImportOptions> options = {});

private:
    static QCoro::Task<> runPickerImport(QPointer<QWidget> context, QPointer<BookRoomPageController> library, bool comics,
                                         std::optional<BookImportOptions> options);
};

// The body of the library page until its book views arrive: the entry to the import,
// which asks `parts` for the controllers when it is chosen.
class LibraryImportEntry : public QWidget {
    Q_OBJECT
public:
    explicit LibraryImportEntry(std::function<LibraryParts()> parts, QWidget* parent = nullptr);
};
