#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class BookRoomPageController;

// The "Import Books" sheet of the local library: choosing the novel or comic import picks
// files, imports them and shows the result dialog.
class BookImportSheet {
public:
    static constexpr int kHeight = 390;

    static QCoro::Task<> showLocalImportTypeSheet(QPointer<QWidget> context);
    // The sheet's entries: close the sheet first, then run the picker import of their kind.
    static QCoro::Task<> runNovelImport(QPointer<QWidget> context);
    static QCoro::Task<> runComicImport(QPointer<QWidget> context);

private:
    static QCoro::Task<> runPickerImport(QPointer<QWidget> context, bool comics);
};

// The body of the library page until its book views arrive: the entry to the import.
class LibraryImportEntry : public QWidget {
    Q_OBJECT
public:
    explicit LibraryImportEntry(QWidget* parent = nullptr);
};
