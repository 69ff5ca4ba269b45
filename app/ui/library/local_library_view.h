#pragma once

#include "app/user_widget/long_press_menu_holder.h"

#include "app/model/book.h"
#include "app/model/home_library_layout.h"
#include "app/ui/library/cover_style_settings.h"
#include "app/ui/library/library_cover_grid.h"
#include "app/ui/library/library_recent_row.h"

#include <QAbstractScrollArea>
#include <QCache>
#include <QImage>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QStringList>
#include <QPointer>
#include <QVariantMap>

#include <functional>

#include <qcoro/qcorotask.h>
#include <optional>

class BookRoomPageController;
struct BookCover;
class ColorScheme;
class CoverImageCache;
class ReadingListsController;
class QTimer;

// The local library body: one scroll view over keyed pieces (the series grid, the loose
// books, the optional home sections, the empty state, the bottom space). Cells are
// painted, never widgets, and only those in view, with covers from CoverImageCache;
// a book's cell is drawn once into a tile that later frames copy, and the covers of
// cells scrolled away are dropped before they decode. The lists are read afresh from the
// library controller whenever it notifies: however often that happens before the next
// paint, and while the view is hidden, the pieces are made once, when they are next
// painted or read.
class LocalLibraryView : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum class PieceKind { marker, header, seriesGrid, bookGrid, emptyState, space, widget, editHome };
    struct Piece {
        QString key;
        PieceKind kind = PieceKind::marker;
        std::optional<HomeLibrarySection> section;
        double top = 0;
        double height = 0;
        QString title;
        QList<Book> books;
        std::optional<LibraryCoverGrid> grid;
        // A widget piece: a child of the viewport moved with the content.
        QPointer<QWidget> widget;
    };
    // A cell: the piece it lies in and its index there.
    struct Cell {
        int piece = -1;
        int index = -1;
        bool operator==(const Cell&) const = default;
    };

    static constexpr double headerHeight = 44;
    static constexpr double emptyStateHeight = 200;
    static constexpr double verticalPadding = 7;
    static constexpr double editHomeHeight = 64;
    static constexpr double recentRowHeight = 212;
    static constexpr double sectionPageSpacer = 100;

    LocalLibraryView(BookRoomPageController& library, std::optional<HomeLibrarySection> section,
                     QWidget* parent = nullptr);
    ~LocalLibraryView() override;

    void setHomeLayout(HomeLibraryLayout layout);
    void setSupportsCustomHome(bool supports);
    // What a tap on a book does outside selection mode; by default the library's rule
    // (open at once or show the details).
    void setOpenBook(std::function<void(const Book&)> open) { openBook_ = std::move(open); }
    void setOpenSeries(std::function<void(const QVariantMap&)> open) { openSeries_ = std::move(open); }
    // A tap on the header of the series or the books.
    void setOpenSection(std::function<void(HomeLibrarySection)> open) { openSection_ = std::move(open); }
    // The "Edit home" button.
    void setEditHome(std::function<void()> edit) { editHome_ = std::move(edit); }
    // The reading-lists section: its header opens the lists on the categories page, a card
    // the books of its list.
    static constexpr int maxReadingListCards = 20;
    void openReadingLists();
    QCoro::Task<> openReadingList(qint64 listId);
    // The same for any library body (a flat library's home too): the lists on the
    // categories page, or one list's books there (on a page of its own below the large
    // layout), unless the scope changed while the list loaded.
    static void showReadingListsOf(ReadingListsController* lists);
    static QCoro::Task<> openReadingListOf(QPointer<QWidget> view, QPointer<ReadingListsController> lists, qint64 listId,
                                           bool large);
    // The long-press menu of a book cover (a long press or a secondary click), offered
    // outside selection mode.
    void setBookMenu(std::function<QList<LongPressMenuItem>(const Book&)> menu);
    // The menu of a series tile, given its row; read when the menu opens.
    void setSeriesMenu(std::function<QCoro::Task<QList<LongPressMenuItem>>(QVariantMap)> menu);
    // The series row and rectangle of the series tile at a point of the viewport.
    std::optional<std::pair<QVariantMap, QRect>> seriesCellAt(QPoint viewportPoint) const;
    // The book cover under a viewport point with its rectangle; none outside the book
    // grids and in selection mode.
    std::optional<std::pair<Book, QRect>> bookCellAt(QPoint viewportPoint) const;
    LongPressMenuHolder* menuHolder() const { return menuHolder_; }
    // The shuffle button's rectangle in viewport coordinates; empty when not shown.
    QRect shuffleRect() const;
    // The "Edit home" button's rectangle in viewport coordinates; empty when not shown.
    QRect editHomeRect() const;
    // The header piece's rectangle in viewport coordinates; empty when not shown.
    QRect pieceRect(const QString& key) const;
    // The recent cards row on top of the home; nullptr when there is none.
    QWidget* recentRow() const
    {
        ensureBuilt();
        return recentRow_.widget();
    }

    const QList<Piece>& pieces() const
    {
        ensureBuilt();
        return pieces_;
    }
    const Piece* piece(const QString& key) const;
    // The grid metrics of the loose books at the last layout.
    int gridCrossAxisCount() const
    {
        ensureBuilt();
        return gridCrossAxisCount_;
    }
    double gridItemWidth() const
    {
        ensureBuilt();
        return gridItemWidth_;
    }
    double gridItemHeight() const
    {
        ensureBuilt();
        return gridItemHeight_;
    }
    // The cell under a viewport point; none between cells.
    std::optional<Cell> cellAt(QPoint viewportPoint) const;
    // The cell's rectangle in viewport coordinates.
    QRect cellRect(Cell cell) const;
    // Acts as a tap on the cell: toggles selection in selection mode, else opens.
    void activate(Cell cell);
    CoverImageCache& covers() const { return *covers_; }

    // Drag selection over the loose books: in selection mode a press on a cover and a
    // mostly horizontal move toggle every cover from the pressed one to the one under
    // the pointer, against the selection the drag began with.
    static constexpr double dragThreshold = 25;
    static constexpr double autoScrollBand = 80;
    static constexpr double autoScrollMaxStep = 8;
    bool isDragSelecting() const { return dragSelecting_; }
    double autoScrollSpeed() const { return autoScrollSpeed_; }
    bool isAutoScrolling() const;
    // One tick of the edge scroll (the timer runs it every 16 ms).
    void stepAutoScroll();
    bool isLarge() const;

    // Asks for the pieces to be made again: once, posted, for any number of asks before
    // the event loop comes back, and not until the view is shown while it is hidden.
    void requestRebuild();
    // How often the pieces were made (a start counts them).
    int rebuildCount() const { return rebuildCount_; }

public slots:
    // Makes the pieces again now.
    void rebuild();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // A rebuild asked for and not yet made is made now: whatever reads the pieces sees
    // the last change.
    void ensureBuilt() const;
    void postRebuild();
    // Makes the pieces from the lists as they are now; counted.
    void build();
    // On the home, has the reading lists loaded for the scope in force when it is asked for.
    void askForReadingLists();
    // Finds the reading lists once they are registered and has their scope loaded.
    void followReadingLists();
    Piece makeGrid(const QString& key, PieceKind kind, std::optional<HomeLibrarySection> section, QList<Book> books,
                   int count, double width, QMarginsF padding, double coverWidth) const;
    // Puts the body's pieces in the order of the home layout, or of a one-section page.
    QList<Piece> arrange(QList<Piece> body) const;
    bool sectionHasContent(HomeLibrarySection section) const;
    void rebuildRecentRow();
    // The header and the row of cards, or nothing while the scope has no lists.
    QList<Piece> homeReadingLists(double width, QMarginsF padding);
    // What the recent cards show: books, texts, progress, colours and cover keys.
    QStringList recentSignature();
    // A one-row home section: its covers in a sideways-scrolling row.
    Piece makeRow(const QString& key, HomeLibrarySection section, QList<Book> books, double width, QMarginsF padding,
                  double coverWidth);
    void placeWidgets();
    bool headerOpens(const Piece& piece) const;
    // Marks a cover as the start of the flight into the book's details.
    void markLeavingCover(QWidget* surface, QRect rect, qint64 bookId);
    void paintBookCell(QPainter& painter, const QRectF& rect, const Book& book, bool highlighted);
    // Draws the cover cell from its tile, made once while nothing in it changes; answers
    // the rectangle the cover took.
    QRectF paintCoverTile(QPainter& painter, const QRectF& inner, const BookCover& tile, const ColorScheme& scheme);
    void paintSeriesCell(QPainter& painter, const QRectF& rect, const QVariantMap& row, bool highlighted);
    void paintCover(QPainter& painter, const QRectF& rect, const QString& imageKey, qint64 coverId,
                    const QString& name, QColor fill);
    void updateScrollRange();
    // How far a cell's drawing (shadow, hover growth, ring) reaches past its rectangle.
    static constexpr int kCellOverflow = 16;
    // The cover cache's tag of a cell, and back; none for a cell no longer there.
    static qint64 cellTag(Cell cell) { return (qint64(cell.piece) << 32) | quint32(cell.index); }
    std::optional<Cell> cellOfTag(qint64 tag) const;
    bool cellShown(qint64 tag) const;
    void moveFocus(int step);
    QString setting(const QString& key, const QString& fallback) const;
    int bookIndexAt(QPoint viewportPoint, bool strict) const;
    void dragMoved(QPoint viewportPoint);
    void updateDragSelection(int index);
    void handleAutoScroll(QPoint viewportPoint);
    void endDragSelect();

    BookRoomPageController& library_;
    std::optional<HomeLibrarySection> section_;
    HomeLibraryLayout homeLayout_ = HomeLibraryLayout::defaults();
    bool supportsCustomHome_ = true;
    CoverImageCache* covers_;
    // The cover settings read at the start of a paint.
    std::optional<CoverCellSettings> cellSettings_;
    // What every tile of a paint shares: settings, colours, font and pixel ratio.
    QString tileStyle_;
    struct CellTile {
        QImage image;
        QRectF cover; // from the cell's inner top left
    };
    // Drawn cover cells by their bytes (KiB): a few screens of them.
    QCache<QString, CellTile> tiles_{16 * 1024};
    QIcon emptyIcon_;
    std::function<void(const Book&)> openBook_;
    std::function<void(const QVariantMap&)> openSeries_;
    std::function<void(HomeLibrarySection)> openSection_;
    std::function<void()> editHome_;
    std::function<QList<LongPressMenuItem>(const Book&)> bookMenu_;
    std::function<QCoro::Task<QList<LongPressMenuItem>>(QVariantMap)> seriesMenu_;
    LongPressMenuHolder* menuHolder_ = nullptr;
    LibraryRecentRow recentRow_;
    QList<QPointer<QWidget>> sectionRows_;
    QList<Piece> pieces_;
    QList<Piece> readingListPieces_;
    QPointer<ReadingListsController> readingLists_;
    QList<QVariantMap> series_;
    double contentHeight_ = 0;
    int gridCrossAxisCount_ = 3;
    double gridItemWidth_ = LibraryCoverGrid::defaultCoverWidth;
    double gridItemHeight_ = 182;
    std::optional<Cell> pressed_;
    std::optional<Cell> hovered_;
    std::optional<Cell> focused_;

    std::optional<QPoint> dragStart_;
    std::optional<QPoint> dragCurrent_;
    bool dragAxisDecided_ = false;
    bool dragSelecting_ = false;
    int dragStartIndex_ = -1;
    int dragLastIndex_ = -1;
    QHash<qint64, bool> dragBaseSelection_;
    int pointerDownScrollOffset_ = 0;
    QTimer* autoScrollTimer_;
    double autoScrollSpeed_ = 0;
    double autoScrollOffset_ = 0;
    bool rebuildPending_ = false;
    bool rebuildPosted_ = false;
    bool building_ = false;
    int rebuildCount_ = 0;
};
