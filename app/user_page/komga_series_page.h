#pragma once

#include "app/model/cloud_mount.h"
#include "app/model/stream_book.h"
#include "app/service/cloud/cloud_file_info.h"
#include "app/user_widget/long_press_menu_item.h"
#include "platform/cancel_token.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QListWidget;
class QScrollArea;
class StreamScrollReporter;
class QVBoxLayout;
class StreamBookController;

// One series of a book server (Komga, Kavita) as a sheet: the header with the first
// covers, the start or continue button and the series' own sort, then its books. The
// books come from the server each time the page loads; the reading state a tile shows
// is the stored row's.
class KomgaSeriesPage : public QWidget {
    Q_OBJECT
public:
    struct Options {
        CloudFileInfo series;
        CloudMount mount;
        // Only these server book ids, without the library's filters (a tag's books).
        std::optional<QStringList> bookIds;
    };
    KomgaSeriesPage(StreamBookController& stream, Options options, QWidget* parent = nullptr);
    ~KomgaSeriesPage() override;

    static QCoro::Task<> open(QPointer<QWidget> context, StreamBookController& stream, Options options);

    // The preference keys of this series' own sort.
    QString sortMethodKey() const;
    QString sortAscendingKey() const;
    // "number" (the server's book numbers; books without one last), "name", "size",
    // "modifiedTime"; ties by title, then path; descending reverses every step.
    static void sortBooks(QList<CloudFileInfo>& books, const QString& method, bool ascending);
    // The key of a series entry (as a book's, over the series path).
    QString seriesKey() const;
    // "komga_series_<series key>": reading goes on through the shown books.
    QString readingContextKey() const;

    bool isLoading() const { return loading_; }
    const std::optional<QString>& error() const { return error_; }
    const QList<CloudFileInfo>& books() const { return books_; }
    const QList<CloudFileInfo>& allBooks() const { return allBooks_; }
    const std::optional<CloudFileInfo>& latestRead() const { return latestRead_; }
    QString seriesTitle() const;
    QListWidget* grid() const { return grid_; }
    // The view that scrolls the header and the books together (none without books).
    QScrollArea* scrollArea() const { return scroll_; }

    QCoro::Task<> loadBooks();
    // The menu of the book at `index` of the shown books.
    QList<LongPressMenuItem> bookMenu(int index);
    QCoro::Task<> markBook(int index, bool read);
    void openBook(int index, bool autoStartRead);
    void readButtonTapped();

signals:
    void closeRequested();
    void loaded();

private:
    enum class BookAction { rate, seriesCover, refetch, editCover };
    static QCoro::Task<> runBookAction(QPointer<KomgaSeriesPage> self, CloudFileInfo file, BookAction action);
    static QCoro::Task<> runLoad(QPointer<KomgaSeriesPage> self, int generation, CancelToken token);
    // Still the newest load of a page that is shown.
    static bool isCurrentLoad(const QPointer<KomgaSeriesPage>& self, int generation, const CancelToken& token);
    static QCoro::Task<> applySort(QPointer<KomgaSeriesPage> self);
    void openEntry(const CloudFileInfo& file, bool autoStartRead);
    void rebuild();
    void rebuildGrid();
    QWidget* buildHeader();

    StreamBookController& stream_;
    Options options_;
    bool loading_ = true;
    bool closed_ = false;
    int generation_ = 0;
    std::optional<CancelToken> token_;
    std::optional<QString> error_;
    std::optional<CloudFileInfo> info_;
    QList<CloudFileInfo> books_;
    QList<CloudFileInfo> allBooks_;
    std::optional<CloudFileInfo> latestRead_;
    bool opening_ = false;
    QVBoxLayout* column_ = nullptr;
    QWidget* header_ = nullptr;
    QWidget* body_ = nullptr;
    QListWidget* grid_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    StreamScrollReporter* scrollReport_ = nullptr;
};
