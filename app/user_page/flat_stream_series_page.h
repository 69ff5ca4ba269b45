#pragma once

#include "app/model/cloud_mount.h"
#include "app/model/serise.h"
#include "app/model/stream_book.h"
#include "app/model/sub_series.h"
#include "app/service/cloud/cloud_file_info.h"
#include "app/user_widget/long_press_menu_item.h"
#include "app/user_widget/series_management_menu.h"
#include "app/user_widget/series_widget/series_book_selection.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QListWidget;
class QScrollArea;
class QTimer;
class QVBoxLayout;
class TagBookPageController;
class StreamBookController;
class StreamScrollReporter;

// One series of a flat stream library as a sheet: its sub-series, books and reading state
// come from the stream tables; the header shows the first covers, the sub-series chooser
// and the start or continue button, the grid the books of the chosen sub-series. In
// tag-series mode it shows only the tag's books of the series. The header scrolls with the
// covers; a selection acts on several books at once.
class FlatStreamSeriesPage : public QWidget {
    Q_OBJECT
public:
    struct Options {
        qint64 seriesId = 0;
        std::optional<qint64> initialBookId;
        // Tag-series mode: only these books; shared with the opener, which sees removals.
        std::shared_ptr<QList<qint64>> tagBookIds;
        std::optional<qint64> tagId;
        std::function<void()> onChanged;
        // The categories' tag list the tag sheet follows; none: "Add Tag" does nothing.
        QPointer<TagBookPageController> tags;
    };
    FlatStreamSeriesPage(StreamBookController& stream, Options options, QWidget* parent = nullptr);
    ~FlatStreamSeriesPage() override;

    static QCoro::Task<> open(QPointer<QWidget> context, StreamBookController& stream, Options options);

    // "2024-03-05-09:07:02" in local time; the earliest time for anything else.
    static QDateTime parseLastTime(const QString& text);
    // The book read last ("000000" never read); none when no book was read.
    static std::optional<StreamBook> resolveRecentReadBook(const QList<StreamBook>& books);
    // Rows with a series level other than 0 first, by level; the rest keep their order.
    static void putLevelsFirst(QList<QVariantMap>& rows);
    // "flat_series_<series>_<sub-series or null>".
    static QString readingContextKey(qint64 seriesId, std::optional<qint64> subSeriesId);

    bool isTagSeriesMode() const { return options_.tagBookIds != nullptr; }
    bool isLoading() const { return loading_; }
    const Serise& series() const { return series_; }
    const QList<StreamBook>& books() const { return books_; }
    const QList<StreamBook>& allBooks() const { return allBooks_; }
    const QList<SubSeries>& subSeries() const { return subSeries_; }
    QList<SubSeries> readableSubSeries() const;
    const std::optional<qint64>& subSeriesId() const { return subSeriesId_; }
    const std::optional<StreamBook>& recentBook() const { return recentBook_; }
    QListWidget* grid() const { return grid_; }
    QScrollArea* scrollArea() const { return scroll_; }
    const SeriesBookSelection& selection() const { return selection_; }
    // Reading lists are not kept for book servers and OPDS catalogues.
    bool supportsReadingList() const;

    QCoro::Task<> loadData(bool cleanMissingTags = false);
    void selectSubSeries(qint64 id);
    // The menu of the book at `index` of the shown books.
    QList<LongPressMenuItem> bookMenu(int index);
    QCoro::Task<> markRead(StreamBook book, bool read);
    QCoro::Task<> setAsCover(StreamBook book);
    QCoro::Task<> removeFromSeries(StreamBook book);
    QCoro::Task<> removeTag(StreamBook book);
    // Asks first, with "Also delete N files on the server" unticked: then only the books'
    // rows, covers and caches go. Ticked, each file goes on the server first; the first
    // that cannot stops the run and is named. With `thenSeries` the series goes as well.
    QCoro::Task<> confirmDeleteBooks(QList<StreamBook> books, bool thenSeries = false);

    // Multi-selection, by stream book id.
    void startSelection();
    void clearSelection();
    void toggleSelected(qint64 streamBookId);
    void replaceSelection(const QList<qint64>& ids);
    // The selected books in the shown order.
    QList<StreamBook> selectedBooks() const;
    // The entries of the selection menu (each enabled while a book is selected).
    QList<LongPressMenuItem> selectionMenu();
    QCoro::Task<> moveToSubSeries(QList<qint64> ids);
    QCoro::Task<> moveSelectedToSeries();
    QCoro::Task<> addSelectedTags();
    QCoro::Task<> addSelectedToReadingList();
    // Keeps at least one book in the series.
    QCoro::Task<> removeSelectedFromSeries();
    QCoro::Task<> openBookEditor(StreamBook book);
    // The header's sort: the sub-series' own when one is chosen, else the series'.
    QCoro::Task<> saveSort(QString method, QString ascending);
    // The long-press menu of the header's covers: the whole series.
    QList<LongPressMenuItem> seriesMenu();
    // What the series editor and the series tag sheet act on and refresh.
    SeriesManagementMenu::Options seriesMenuOptions();
    QCoro::Task<> setSeriesRead(bool read);
    QCoro::Task<> disbandSeries();
    void openBook(const StreamBook& book, bool autoStartRead);
    void readButtonTapped();

signals:
    void closeRequested();
    void loaded();

private:
    static QCoro::Task<> runLoad(QPointer<FlatStreamSeriesPage> self, int generation, bool cleanMissingTags);
    QCoro::Task<> refreshLibrary();
    static QCoro::Task<> flatSeriesAfterSeriesEdit(QPointer<FlatStreamSeriesPage> self);
    // Leaves selection mode, reloads, then lists the library again.
    QCoro::Task<> refreshAfterBookAction();
    CloudFileInfo bookFile(const StreamBook& book) const;
    void rebuild();
    QWidget* buildHeader();
    QList<QWidget*> buildActions();
    void fillGrid();
    void refreshTileMarks();
    void fitGrid();
    bool eventFilter(QObject* watched, QEvent* event) override;

    StreamBookController& stream_;
    Options options_;
    std::optional<CloudMount> mount_;
    bool loading_ = true;
    bool closed_ = false;
    int generation_ = 0;
    Serise series_;
    qint64 libraryId_ = 0; // the series' library (its books' "mount_id")
    QList<StreamBook> allBooks_;
    QList<StreamBook> subSeriesBooks_;
    QList<StreamBook> books_;
    QList<SubSeries> subSeries_;
    QHash<qint64, int> subSeriesBookCounts_;
    std::optional<qint64> subSeriesId_;
    std::optional<StreamBook> recentBook_;
    bool opening_ = false;
    SeriesBookSelection selection_;
    std::optional<qint64> selectionSubSeriesId_;
    QScrollArea* scroll_ = nullptr;
    StreamScrollReporter* scrollReport_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QWidget* header_ = nullptr;
    QWidget* body_ = nullptr;
    QListWidget* grid_ = nullptr;
};
