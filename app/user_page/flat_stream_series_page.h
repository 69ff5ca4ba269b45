#pragma once

#include "app/model/cloud_file_info.h"
#include "app/model/cloud_mount.h"
#include "app/model/serise.h"
#include "app/model/stream_book.h"
#include "app/model/sub_series.h"
#include "app/user_widget/long_press_menu_item.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QListWidget;
class QVBoxLayout;
class StreamBookController;

// One series of a flat stream library as a sheet: its sub-series, books and reading state
// come from the stream tables; the header shows the first covers, the sub-series chooser
// and the start or continue button, the grid the books of the chosen sub-series. In
// tag-series mode it shows only the tag's books of the series.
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

    QCoro::Task<> loadData(bool cleanMissingTags = false);
    void selectSubSeries(qint64 id);
    // The menu of the book at `index` of the shown books.
    QList<LongPressMenuItem> bookMenu(int index);
    QCoro::Task<> markRead(StreamBook book, bool read);
    QCoro::Task<> setAsCover(StreamBook book);
    QCoro::Task<> removeFromSeries(StreamBook book);
    QCoro::Task<> removeTag(StreamBook book);
    // Asks first; removes the books' rows, covers and caches here (their files stay on the server).
    QCoro::Task<> confirmDeleteBooks(QList<StreamBook> books);
    void openBook(const StreamBook& book, bool autoStartRead);
    void readButtonTapped();

signals:
    void closeRequested();
    void loaded();

private:
    static QCoro::Task<> runLoad(QPointer<FlatStreamSeriesPage> self, int generation, bool cleanMissingTags);
    QCoro::Task<> refreshLibrary();
    CloudFileInfo bookFile(const StreamBook& book) const;
    void rebuild();
    QWidget* buildHeader();

    StreamBookController& stream_;
    Options options_;
    std::optional<CloudMount> mount_;
    bool loading_ = true;
    bool closed_ = false;
    int generation_ = 0;
    Serise series_;
    QList<StreamBook> allBooks_;
    QList<StreamBook> subSeriesBooks_;
    QList<StreamBook> books_;
    QList<SubSeries> subSeries_;
    QHash<qint64, int> subSeriesBookCounts_;
    std::optional<qint64> subSeriesId_;
    std::optional<StreamBook> recentBook_;
    bool opening_ = false;
    QVBoxLayout* column_ = nullptr;
    QWidget* header_ = nullptr;
    QWidget* body_ = nullptr;
    QListWidget* grid_ = nullptr;
};
