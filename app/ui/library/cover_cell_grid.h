#pragma once

#include "app/model/book.h"
#include "app/ui/library/library_cover_grid.h"
#include "app/user_widget/long_press_menu_item.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class ColorScheme;
class LongPressMenuHolder;
class QPainter;
struct CoverCellSettings;

// A grid of book and series covers that lays out all its cells at once (an enclosing
// scroll view scrolls it), on the library grid's arithmetic: a book as its cover, a series
// as its series tile (the cover book's picture, the series name, mark and book count). A tap, Enter or Space on
// the focused cell opens it; a long press or a right click opens the cell's menu.
class CoverCellGrid : public QWidget {
    Q_OBJECT
public:
    struct Cell {
        // The book drawn; for a series its cover book, named as the series.
        Book book;
        // Set for a series cell: its number of books, shown on the cover.
        std::optional<qsizetype> seriesBookCount;
        // Distinct per cell kind, so one book in two sections keeps two covers apart.
        QString imageKey;
        // A series tile (`SeriesCover`), whether or not its count is known.
        bool series = false;
        // A series cover that is not a local book's (a stream series' cover book).
        std::optional<QString> readyCoverPath;

        static Cell forBook(const Book& book, const QString& kind);
        static Cell forSeries(qint64 seriesId, const QString& name, Book coverBook,
                              std::optional<qsizetype> bookCount);
    };
    using OpenAction = std::function<void(int index)>;
    using MenuBuilder = std::function<QCoro::Task<QList<LongPressMenuItem>>(int index)>;
    // Draws cell `index` in its own way into `rect`; false leaves it to the grid.
    using CellPainter = std::function<bool(int index, QPainter& painter, const QRectF& rect, const CoverCellSettings& settings,
                                           const ColorScheme& scheme)>;

    explicit CoverCellGrid(QMarginsF padding = QMarginsF(28, 12, 28, 32), QWidget* parent = nullptr);

    void setCells(QList<Cell> cells, QString appPath);
    // A cell of `kind` per book. The list is shared, not copied, and a cell is made only
    // when it is drawn: a search that matches a whole library costs nothing a book here.
    void setBooks(QList<Book> books, QString kind, QString appPath);
    Cell cell(int index) const;
    int count() const { return int(books_.isEmpty() ? cells_.size() : books_.size()); }
    // The centre of cell `index`, for a click.
    QPoint cellCenter(int index) const { return grid().cellRect(index).center().toPoint(); }
    void setOpenAction(OpenAction open) { open_ = std::move(open); }
    // No builder, or one that gives no entries: the cell is a plain tap target.
    void setMenuBuilder(MenuBuilder builder) { menu_ = std::move(builder); }
    LongPressMenuHolder* menuHolder() const { return holder_; }
    void setCellPainter(CellPainter paint) { painter_ = std::move(paint); }

    LibraryCoverGrid grid() const;
    int focusedIndex() const { return focused_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void open(int index);
    void updateCell(int index);
    void cellsReplaced();

    QMarginsF padding_;
    QList<Cell> cells_;
    // Or the books of setBooks and their cells' kind.
    QList<Book> books_;
    QString kind_;
    QString appPath_;
    OpenAction open_;
    MenuBuilder menu_;
    CellPainter painter_;
    LongPressMenuHolder* holder_;
    int hovered_ = -1;
    int focused_ = -1;
    bool keyboardFocus_ = false;
};
