#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "app/model/book_import_options.h"

#include <optional>

class BookRoomPageController;

// The "Import Books" sheet of the local library: the series and tags the books join, then
// the novel or comic import, which picks files, imports them and shows the result dialog.
class BookImportSheet {
public:
    static constexpr int kHeight = 390;

    static QCoro::Task<> showLocalImportTypeSheet(QPointer<QWidget> context);
    // The sheet's entries: close the sheet first, then run the picker import of their kind.
    static QCoro::Task<> runNovelImport(QPointer<QWidget> context, std::optional<BookImportOptions> options = {});
    static QCoro::Task<> runComicImport(QPointer<QWidget> context, std::optional<BookImportOptions> options = {});

private:
    static QCoro::Task<> runPickerImport(QPointer<QWidget> context, bool comics, std::optional<BookImportOptions> options);
};

// The body of the library page until its book views arrive: the entry to the import.
class LibraryImportEntry : public QWidget {
    Q_OBJECT
public:
    explicit LibraryImportEntry(QWidget* parent = nullptr);
};
