#pragma once

#include "app/model/cloud_mount.h"
#include "app/model/stream_book.h"
#include "app/page_controller/tag_book_display_item.h"
#include "app/ui/library/stream_action_guard.h"
#include "app/ui/library/stream_library_view.h"
#include "app/user_widget/long_press_menu_item.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class CoverCellGrid;
class QLabel;
class QScrollArea;
class QTimer;
class StreamBookController;
class StreamScrollReporter;
class SyncServiceController;
class TagBookPageController;

// The books of one category: the tag controller's selected tag, or one author. It keeps
// nothing of its own and shows the controller's state at each change: loading, an error
// with "Retry", the tag's cleaned description, then book and merged series covers.
class CategoryBookPage : public QWidget {
    Q_OBJECT
public:
    // Over the given controller; none: the one registered by type. A mount's books are
    // shown through `stream` (none: a mount's tag shows no books).
    explicit CategoryBookPage(TagBookPageController* tags = nullptr, StreamBookController* stream = nullptr,
                              QWidget* parent = nullptr);
    ~CategoryBookPage() override;

    // Hands in the stream library once the application has it.
    void attachStream(StreamBookController* stream);

    // A cell of a mount's tag or author: a remote book, a flat library's series or a book
    // server's series.
    struct StreamCell {
        enum class Kind { book, flatSeries, serverSeries };
        Kind kind = Kind::book;
        CloudFileInfo file;
        QString key; // the book's or series' stream key
        std::optional<StreamTagSeriesCoverData> series;
    };

    TagBookPageController* controller() const { return tags_; }
    bool isAuthorMode() const;
    QString title() const;
    // "loading", "error", "empty" (the empty state alone), "list" (the scroll view; it may
    // hold the empty state under the description) or "stream".
    QString bodyState() const { return bodyState_; }
    QString shownDescription() const { return description_; }
    const QList<TagBookDisplayItem>& shownItems() const { return items_; }
    // The keys of the menu of cell `index`, in order.
    QStringList menuKeys(int index) const;

    const QList<StreamCell>& streamCells() const { return streamCells_; }
    // The keys of the stream cells in view, whose metadata is asked for.
    QStringList visibleStreamKeys() const { return visibleKeys_; }

    QCoro::Task<> openItem(int index);
    QCoro::Task<> openStreamItem(int index);
    QCoro::Task<> removeFromTag(int index);
    void toggleSeries();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void rebuildBar();
    QList<LongPressMenuItem> menuItems(int index);
    QWidget* buildStreamBody();
    // A book's or book server series' cell as the open library's tile, read now.
    std::optional<StreamLibraryView::Tile> streamTile(int index) const;
    // The grid's own tile menu; none when the cell is not of the library open in the
    // stream controller.
    QList<LongPressMenuItem> streamMenuItems(int index);
    // Asks for the metadata of the cells that came into view and lets go of those that left.
    void updateVisibleStreamLoads();
    void releaseStreamLoads(const QString& reason);
    QCoro::Task<> openStreamBookInfo(StreamCell cell);

    QPointer<TagBookPageController> tags_;
    QWidget* bar_ = nullptr;
    QString barKey_;
    QLabel* titleLabel_ = nullptr;
    QWidget* body_ = nullptr;
    CoverCellGrid* grid_ = nullptr;
    QString bodyState_;
    QString description_;
    QList<TagBookDisplayItem> items_;
    QList<StreamCell> streamCells_;
    QPointer<StreamBookController> stream_;
    std::optional<CloudMount> streamMount_;
    QScrollArea* streamArea_ = nullptr;
    QStringList visibleKeys_;
    StreamScrollReporter* scrollReport_ = nullptr;
    StreamActionGuard guard_;
    QPointer<StreamBookController> scrollStream_; // the one the reporter tells
};

// One author's books, over a tag controller of its own in author mode (two author pages
// open at once keep separate lists); the controller goes with the page.
class AuthorBookPage : public QWidget {
    Q_OBJECT
public:
    AuthorBookPage(QString author, std::optional<CloudMount> mount, StreamBookController* stream = nullptr,
                   QWidget* parent = nullptr);
    ~AuthorBookPage() override;

    TagBookPageController* controller() const { return controller_.get(); }
    CategoryBookPage* page() const { return page_; }

    // What the pages a link opens are handed, asked for when one opens: the app registers
    // its controllers after the routes. An empty source hands nothing.
    struct RouteParts {
        std::function<StreamBookController*()> stream;
        std::function<SyncServiceController*()> sync;
    };
    // Makes the details page's author, tag and series links open these pages.
    static void registerRoutes(RouteParts parts = {});

private:
    std::unique_ptr<TagBookPageController> controller_;
    CategoryBookPage* page_;
};
