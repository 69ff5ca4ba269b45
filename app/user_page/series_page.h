#pragma once

#include "app/model/book.h"
#include "app/user_widget/long_press_menu_item.h"
#include "app/user_widget/series_widget/series_book_selection.h"

#include <QMetaType>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QScrollArea;
class QTimer;
class QVBoxLayout;
class BookRoomPageController;
class SeriesPageController;
class SyncServiceController;
class TagBookPageController;

namespace detail {
class SeriesBookGridView;
}

// The opener's refresh, carried in a route's arguments under "onChanged".
using SeriesPageChanged = std::function<void()>;
Q_DECLARE_METATYPE(SeriesPageChanged)

// One local series as a sheet: the header with covers, chooser, reading time and read
// button, then the covers of the shown sub-series. Books open in the reader or in the
// details pager; a selection acts on several books at once, and a long press on a cover
// opens its menu. The page owns its controller: a second page of the same series has
// its own.
class SeriesPage : public QWidget {
    Q_OBJECT
public:
    struct Options {
        qint64 seriesId = 0;
        std::optional<qint64> initialSubSeriesId;
        QString appPath;
        std::function<void()> onChanged; // the opener's refresh
        // Tag-series mode: only these books, reduced menus; `tagId` the tag whose page opened it.
        std::optional<QList<qint64>> bookIds;
        std::optional<qint64> tagId;
        // The sync whose downloads and local deletions change the series' books, and which
        // deletes a book's local copy; none: no sync is set up.
        QPointer<SyncServiceController> sync;
        // The library whose books the page deletes, makes private and lists again after a
        // change; none: those actions do nothing.
        QPointer<BookRoomPageController> library;
        // The categories' tag list: the tag sheet follows it and it is refreshed after a change.
        QPointer<TagBookPageController> tags;
    };
    explicit SeriesPage(Options options, QWidget* parent = nullptr);
    ~SeriesPage() override;

    // Opens the page as a sheet over `context`; completes when it has closed.
    static QCoro::Task<> open(QPointer<QWidget> context, Options options);
    // "local_series_<id>_<sub-series id or null>".
    static QString readingContextKey(qint64 seriesId, std::optional<qint64> subSeriesId);
    // The live controllers of a series' open pages.
    static QList<SeriesPageController*> openControllers(qint64 seriesId);

    SeriesPageController* controller() const { return controller_; }
    bool isTagSeriesMode() const { return options_.bookIds.has_value(); }
    const SeriesBookSelection& selection() const { return selection_; }
    detail::SeriesBookGridView* grid() const { return grid_; }
    QScrollArea* scrollArea() const { return scroll_; }

    void startSelection();
    void clearSelection();
    void replaceSelection(const QList<qint64>& ids);
    // A tap on cover `index` of the shown books.
    void tapBook(int index);
    void readButtonTapped();
    QList<LongPressMenuItem> bookMenu(const Book& book);
    // The keep-one rule for bulk removal: false (and the toast) when every book is selected.
    bool keepsOneBook(const QList<qint64>& ids) const;
    QCoro::Task<> removeSelectedFromSeries();
    // The drag selection, in the grid's coordinates (the grid as a whole, rows out of view
    // included): a drag from a cover toggles the run of covers to the pointer.
    void dragFrom(QPoint gridPoint);
    void dragTo(QPoint gridPoint);
    void endDrag();
    QRect coverRect(int index) const;
    QPoint gridPointOfViewport(QPoint viewportPoint) const;
    double autoScrollSpeed() const;
    QCoro::Task<> deleteSelected();

signals:
    void closeRequested();

private:
    static QCoro::Task<> refreshAfterChange(QPointer<SeriesPage> self);
    static QCoro::Task<> moveToSubSeries(QPointer<SeriesPage> self, QList<qint64> ids);
    static QCoro::Task<> removeOne(QPointer<SeriesPage> self, Book book);
    static QCoro::Task<> deleteOne(QPointer<SeriesPage> self, Book book);
    static QCoro::Task<> setOnePrivate(QPointer<SeriesPage> self, Book book, bool makePrivate);
    static QCoro::Task<> removeTagOfBook(QPointer<SeriesPage> self, Book book);
    void rebuild();
    QWidget* buildHeader();
    QWidget* buildReadRow();
    QList<QWidget*> buildActions();
    QList<qint64> selectedInOrder() const;
    void launchChange(QCoro::Task<> task, const char* label);

    Options options_;
    SeriesPageController* controller_ = nullptr;
    SeriesBookSelection selection_;
    std::optional<qint64> selectionSubSeriesId_;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QWidget* header_ = nullptr;
    QWidget* empty_ = nullptr;
    detail::SeriesBookGridView* grid_ = nullptr;
};
