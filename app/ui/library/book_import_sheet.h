#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class BookRoomPageController;

// The "Import Books" sheet of the local library: choosing the novel import picks files,
// imports them and shows the result dialog.
class BookImportSheet {
public:
    static constexpr int kHeight = 390;

    static QCoro::Task<> showLocalImportTypeSheet(QPointer<QWidget> context);
    // The sheet's novel entry: closes the sheet first, then runs the picker import.
    static QCoro::Task<> runNovelImport(QPointer<QWidget> context);
};

// The body of the library page until its book views arrive: the entry to the import.
class LibraryImportEntry : public QWidget {
    Q_OBJECT
public:
    explicit LibraryImportEntry(QWidget* parent = nullptr);
};
