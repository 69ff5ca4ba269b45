#pragma once

#include "app/model/book.h"
#include "app/ui/library/book_menu_entry.h"
#include "app/ui/library/library_pages.h"
#include "app/user_widget/long_press_menu_item.h"

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>

class BookRoomPageController;
class CapsuleSearchBox;
class CloudMountController;
class CoverCellGrid;
class QLabel;
class QLineEdit;
class QScrollArea;
class StreamBookController;

// The library search: a search field over the library controller's results, drawn as
// cover grids in three sections (series, books by title, books by author) of one
// scrolling column. Choosing a book answers it through `bookChosen`; a series opens by
// its route; a long press or right click offers the cover's menu. With a mount selected in
// `mounts`, the results are that mount's, opened through `stream`.
class SearchPage : public QWidget {
    Q_OBJECT
public:
    SearchPage(QPointer<BookRoomPageController> library, QPointer<CloudMountController> mounts,
               QPointer<StreamBookController> stream, QWidget* parent = nullptr);
    // Closing resets the library controller's search: no text, no mount results.
    ~SearchPage() override;

    // The search a request asks for, its answers handed on (LibraryPages' builder).
    static SearchPage* fromRequest(const LibrarySearchRequest& request);

    CapsuleSearchBox* searchBox() const { return box_; }
    QLineEdit* field() const;
    CoverCellGrid* bookResults() const { return books_; }
    CoverCellGrid* authorResults() const { return authors_; }
    CoverCellGrid* seriesResults() const { return series_; }
    // A mount's results: a catalogue server's series, folders and remote books.
    CoverCellGrid* serverSeriesResults() const { return serverSeries_; }
    CoverCellGrid* folderResults() const { return folders_; }
    CoverCellGrid* streamBookResults() const { return streamBooks_; }
    // True while a mount is selected: the sections are the mount's.
    bool isStreamMode() const;

    // The menu of a book result, in order.
    QList<BookMenuEntry> bookMenuEntries(const Book& book);
    // The series management menu of series result `row`.
    QCoro::Task<QList<LongPressMenuItem>> seriesMenuItems(int row);
    // Asks, deletes, then searches again with the stored text.
    QCoro::Task<> deleteBook(Book book);
    // A gone folder or one that cannot be entered says "Book Not Exist" and searches
    // again; an entered one is shown by the library (`folderEntered`).
    QCoro::Task<> openFolder(QString path);
    QCoro::Task<> openStreamBook(int index);

signals:
    void bookChosen(Book book);
    void seriesChosen(qint64 seriesId);
    void folderEntered(QString path);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showResults();
    void showLocalResults();
    void showStreamResults();
    CoverCellGrid* addSection(const QString& title, const QString& name);
    void openSeries(int row);

    QPointer<BookRoomPageController> library_;
    QPointer<CloudMountController> mounts_;
    QPointer<StreamBookController> stream_;
    CapsuleSearchBox* box_;
    QLabel* empty_;
    QScrollArea* area_;
    QList<QLabel*> headers_;
    QList<CoverCellGrid*> grids_; // under `headers_`
    CoverCellGrid* books_;
    CoverCellGrid* authors_;
    CoverCellGrid* series_;
    CoverCellGrid* serverSeries_;
    CoverCellGrid* folders_;
    CoverCellGrid* streamBooks_;
};
