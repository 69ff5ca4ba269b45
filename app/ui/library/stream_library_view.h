#pragma once

#include "app/model/stream_book.h"
#include "app/service/cloud/cloud_file_info.h"
#include "app/ui/library/book_menu_entry.h"
#include "app/ui/library/library_cover_grid.h"
#include "app/ui/library/library_recent_row.h"
#include "app/ui/library/stream_action_guard.h"
#include "app/user_widget/long_press_menu_item.h"
#include "platform/turn_end_call.h"

#include <QAbstractScrollArea>
#include <QCache>
#include <QImage>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

class QTimer;
struct CoverCellSettings;
struct StreamBookCover;
struct StreamCoverMarks;
class StreamLoadScope;
class StreamScrollReporter;

class CoverImageCache;
class StreamBookController;
class StreamBrowsingState;
class StreamHomeSections;
class StreamListing;
class TagBookPageController;

// The library body of a selected mount: the recent stream books on top, then the state
// of the listing (loading, error with a retry, empty folder) or the current folder as
// one cover grid, the go-back tile first inside a sub-folder. Like the local body it is
// one scroll view whose cells are painted, only those in view. The listing's notices that
// arrive in one turn of the event loop are folded into one update at its end: the grid is
// laid out again only when the listing itself changed; a row or cover that changed makes
// the tiles of its key read it again when they are next drawn or asked for.
class StreamLibraryView : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum class PieceKind { marker, widget, loading, error, grid, emptyState, space };
    struct Piece {
        QString key;
        PieceKind kind = PieceKind::marker;
        double top = 0;
        double height = 0;
        QString title;
        std::optional<LibraryCoverGrid> grid;
        QPointer<QWidget> widget;
    };
    // One cell of the grid: the go-back tile, a folder or a book.
    struct Tile {
        enum class Kind { goBack, folder, book };
        Kind kind = Kind::book;
        CloudFileInfo entry;
        QString bookKey;
        std::optional<StreamBook> row;
        std::optional<QString> coverPath;
        std::optional<QString> folderCoverPath;
        bool comicFolder = false;
        // The decoded picture's key: the custom cover's hash (or "none") and the cover
        // file's version, so a cover replaced under the same path is decoded anew.
        QString coverKey;
        // Changes, and the cell is drawn anew, when a cover arrives.
        QString key;
        // The notice the row and cover were read after (internal).
        quint64 readAt = 0;
    };
    // What a tap on a book hands on once its action ended: the entry, its row if
    // stored, and whether the book opens at once instead of showing its details.
    using OpenBook = std::function<void(const CloudFileInfo&, const std::optional<StreamBook>&, bool directRead)>;

    static constexpr double statusHeight = 200;
    static constexpr double bottomSpace = 100;
    static constexpr double largeBottomSpace = 96;

    // `settings`: the app's settings and loading overlay; the grid lays itself out again
    // when they change, and a slow action shows the overlay (none: neither).
    StreamLibraryView(StreamBookController& stream, MainController* settings, QWidget* parent = nullptr);
    ~StreamLibraryView() override;

    // These four answer after a waiting update has run.
    const QList<Piece>& pieces() const;
    const Piece* piece(const QString& key) const;
    QStringList pieceKeys() const;
    const QList<Tile>& tiles() const;
    // One tile, its row and cover read anew when a notice came since.
    const Tile& tileAt(int index) const;
    // Lays the grid out again from the controller (the folded updates do so only when the
    // listing changed).
    // The cell of a tile in viewport coordinates.
    QRect cellRect(int index) const;
    int cellAt(QPoint viewportPoint) const;
    // Acts as a tap on the tile.
    void activate(int index);
    // The long-press entries of a tile, read from the settings and the listing now.
    QList<BookMenuEntry> menuEntries(int index);
    QList<BookMenuEntry> menuEntriesFor(const Tile& tile);
    // An entry of the shown library as a tile, its row and cover read now.
    Tile tileOf(const CloudFileInfo& entry);
    // The tile menu of an entry shown elsewhere on the body (the home's rows).
    QList<LongPressMenuItem> menuItemsFor(const CloudFileInfo& entry);
    QWidget* recentRow() const { return recentRow_.widget(); }
    // The recent card's entries: "Add to reading list" where the mount has lists, "Delete".
    QList<BookMenuEntry> recentMenuEntries(const StreamBook& book);
    StreamActionGuard& guard() { return guard_; }
    CoverImageCache& covers() const { return *covers_; }
    void setOpenBook(OpenBook open) { openBook_ = std::move(open); }
    void setContinueRecent(std::function<void(const StreamBook&)> go) { continueRecent_ = std::move(go); }
    // A book server's series tile opens its own page instead of a folder listing.
    void setOpenSeries(std::function<void(const CloudFileInfo&)> open) { openSeries_ = std::move(open); }
    // Set by the page: whether it offers selection.
    void setAllowBookSelection(bool allow) { allowBookSelection_ = allow; }
    // Set by the page: the tag list a flat library book's tag sheet follows.
    void setTags(TagBookPageController* tags);
    bool isLarge() const;
    // The tiles whose rectangles meet the viewport ask for their metadata or cover; the
    // ones that left let go. Runs after every scroll, layout and listing change.
    void updateVisibleLoads();
    const StreamLoadScope& loads() const { return *loads_; }
    // A flat library's home: its sections arrange the body (see `StreamHomeSections`).
    void setHomeSections(StreamHomeSections* sections);
    StreamHomeSections* homeSections() const { return homeSections_; }

    // Tiles of the open library shown on other pages (a category's cells, a series' books):
    // an entry's tile, its row and covers read from the controller now, and what draws a
    // tile (not the go-back tile).
    static Tile tileFor(StreamBookController& stream, const CloudFileInfo& entry, const QString& key);
    static StreamBookCover coverOf(StreamBookController& stream, const Tile& tile, bool reduceEffects);

    // How many times the grid was laid out again, and how many notices were folded into
    // an update without it (tests and the benchmark).
    int rebuildCount() const { return rebuilds_; }
    int lightUpdateCount() const { return lightUpdates_; }

public slots:
    void rebuild();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // What decides the grid's layout; a notice that leaves it alone only redraws.
    struct ListingShape {
        const CloudFileInfo* files = nullptr;
        qsizetype count = 0;
        QString path;
        bool canGoBack = false;
        bool loading = false;
        std::optional<QString> error;
        quint64 homeLists = 0;
        bool operator==(const ListingShape&) const = default;
    };
    ListingShape listingShape() const;
    // Folds notices: `relayout` when the settings may have changed.
    void scheduleUpdate(bool relayout = false);
    // The tiles of these keys (every tile for none) read their rows and covers again.
    void markTilesStale(const QStringList& keys);
    void runScheduledUpdate();
    void flushScheduledUpdate() const;
    const Piece* findPiece(const QString& key) const;
    void readTile(Tile& tile) const;
    static void fillTile(StreamBookController& stream, Tile& tile);
    QString shownBookKey(const CloudFileInfo& entry);
    void buildTiles();
    void rebuildRecentRow();
    QStringList recentSignature() const;
    void placeWidgets();
    void restorePendingScroll();
    void paintTile(QPainter& painter, int cell, const QRectF& rect, const Tile& tile, bool hovered, const CoverCellSettings& settings,
                   const StreamCoverMarks& marks);
    QString setting(const QString& key, const QString& fallback) const;
    double scrollOffset() const;

    StreamBookController& stream_;
    const StreamListing& listing_;
    const StreamBrowsingState& browsing_;
    StreamActionGuard guard_;
    CoverImageCache* covers_;
    QIcon folderIcon_;
    OpenBook openBook_;
    std::function<void(const StreamBook&)> continueRecent_;
    std::function<void(const CloudFileInfo&)> openSeries_;
    bool allowBookSelection_ = false;
    QPointer<TagBookPageController> tags_;
    QList<Piece> pieces_;
    mutable QList<Tile> tiles_;
    quint64 notices_ = 1;
    mutable TurnEndCall scheduledUpdate_{this, [this]() { runScheduledUpdate(); }};
    bool relayoutPending_ = false;
    ListingShape shownShape_;
    // Holds the listing shown, so its identity cannot be reused by another list.
    QList<CloudFileInfo> shownFiles_;
    QHash<QString, QString> bookKeys_;
    QString bookKeysMount_;
    int rebuilds_ = 0;
    int lightUpdates_ = 0;
    double contentHeight_ = 0;
    LibraryRecentRow recentRow_;
    QPointer<QWidget> retryButton_;
    QPointer<QWidget> cancelButton_;
    QString shownPath_;
    int hovered_ = -1;
    std::unique_ptr<StreamLoadScope> loads_;
    bool updatingLoads_ = false;
    bool rebuilding_ = false;
    bool loadsAgain_ = false;
    StreamScrollReporter* scrollReport_ = nullptr;
    StreamHomeSections* homeSections_ = nullptr; // a child of the viewport
    // Drawn tiles, by what they show and the style they were drawn in (cost in KiB): a
    // scroll copies them instead of drawing them again.
    QCache<QString, QImage> tileImages_{16 * 1024};
    // Cells in view last drawn with a cover still decoding, by cell: their picture is copied
    // until the cell's cover is in (or the cell leaves the view and its decode is dropped).
    struct PendingTile {
        QString key;
        QImage image;
    };
    QHash<int, PendingTile> pendingTiles_;
    QString tileStyle_;
};
