#include "app/ui/library/cover_cell_grid.h"

#include "app/ui/library/book_cover.h"
#include "app/ui/library/cover_image.h"
#include "app/ui/library/cover_style_settings.h"
#include "app/ui/library/library_cover_painter.h"
#include "app/ui/library/library_page_settings.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/long_press_menu_holder.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>

CoverCellGrid::Cell CoverCellGrid::Cell::forBook(const Book& book, const QString& kind)
{
    return {book, std::nullopt, QStringLiteral("%1-book:%2").arg(kind).arg(book.bookId), false, std::nullopt};
}

CoverCellGrid::Cell CoverCellGrid::Cell::forSeries(qint64 seriesId, const QString& name, Book coverBook,
                                                   std::optional<qsizetype> bookCount)
{
    coverBook.name = name;
    const QString key = QStringLiteral("series:%1:%2").arg(seriesId).arg(coverBook.bookId);
    return {std::move(coverBook), bookCount, key, true, std::nullopt};
}

CoverCellGrid::CoverCellGrid(QMarginsF padding, QWidget* parent) : QWidget(parent), padding_(padding)
{
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    connect(&CoverImageCache::shared(), &CoverImageCache::ready, this, qOverload<>(&QWidget::update));
    holder_ = new LongPressMenuHolder(this);
    QPointer<CoverCellGrid> self(this);
    holder_->setCellFinder([self](QPoint at) -> QRect {
        if (!self) {
            return {};
        }
        const LibraryCoverGrid layout = self->grid();
        const int index = layout.indexAt(at);
        return index < 0 ? QRect() : layout.cellRect(index).toAlignedRect();
    });
    holder_->setOnTap([self](QPoint at) {
        if (self) {
            self->open(self->grid().indexAt(at));
        }
    });
    holder_->setItemsBuilder([self](QPoint at) -> QCoro::Task<QList<LongPressMenuItem>> {
        QList<LongPressMenuItem> items;
        if (!self || !self->menu_) {
            co_return items;
        }
        const int index = self->grid().indexAt(at);
        if (index < 0) {
            co_return items;
        }
        const MenuBuilder builder = self->menu_;
        items = co_await builder(index);
        co_return items;
    });
}

void CoverCellGrid::setCells(QList<Cell> cells, QString appPath)
{
    cells_ = std::move(cells);
    books_.clear();
    appPath_ = std::move(appPath);
    cellsReplaced();
}

void CoverCellGrid::setBooks(QList<Book> books, QString kind, QString appPath)
{
    cells_.clear();
    books_ = std::move(books);
    kind_ = std::move(kind);
    appPath_ = std::move(appPath);
    cellsReplaced();
}

CoverCellGrid::Cell CoverCellGrid::cell(int index) const
{
    return books_.isEmpty() ? cells_.at(index) : Cell::forBook(books_.at(index), kind_);
}

void CoverCellGrid::cellsReplaced()
{
    hovered_ = -1;
    focused_ = hasFocus() && count() > 0 ? std::clamp(focused_, 0, count() - 1) : -1;
    setMinimumHeight(int(std::ceil(grid().height())));
    updateGeometry();
    update();
}

LibraryCoverGrid CoverCellGrid::grid() const
{
    const double coverWidth =
        LibraryCoverGrid::coverWidthFromSetting(LibraryPageSettings::text(QStringLiteral("coverWidth"), QStringLiteral("130")));
    return LibraryCoverGrid(count(), std::max(1, width()), padding_, coverWidth, CoverStyleSettings::gridChildAspectRatio());
}

QSize CoverCellGrid::sizeHint() const
{
    return {std::max(1, width()), int(std::ceil(grid().height()))};
}

void CoverCellGrid::open(int index)
{
    if (index >= 0 && index < count() && open_) {
        // The action may replace the cells: it gets its own copy.
        const OpenAction action = open_;
        action(index);
    }
}

void CoverCellGrid::updateCell(int index)
{
    if (index >= 0 && index < count()) {
        update(grid().cellRect(index).toAlignedRect().adjusted(-2, -2, 2, 2));
    }
}

void CoverCellGrid::resizeEvent(QResizeEvent*)
{
    setMinimumHeight(int(std::ceil(grid().height())));
    update();
}

void CoverCellGrid::mouseMoveEvent(QMouseEvent* event)
{
    const int index = grid().indexAt(event->position());
    if (index != hovered_) {
        updateCell(hovered_);
        hovered_ = index;
        updateCell(hovered_);
        setCursor(index >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    QWidget::mouseMoveEvent(event);
}

void CoverCellGrid::leaveEvent(QEvent* event)
{
    updateCell(hovered_);
    hovered_ = -1;
    QWidget::leaveEvent(event);
}

void CoverCellGrid::focusInEvent(QFocusEvent* event)
{
    // The ring marks where the keys act: a click or a page change shows none.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    if (focused_ < 0 && count() > 0) {
        focused_ = 0;
    }
    updateCell(focused_);
    QWidget::focusInEvent(event);
}

void CoverCellGrid::focusOutEvent(QFocusEvent* event)
{
    updateCell(focused_);
    QWidget::focusOutEvent(event);
}

void CoverCellGrid::keyPressEvent(QKeyEvent* event)
{
    if (count() == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int columns = grid().crossAxisCount();
    int next = focused_ < 0 ? 0 : focused_;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        keyboardFocus_ = true;
        open(focused_);
        return;
    case Qt::Key_Left:
        next -= 1;
        break;
    case Qt::Key_Right:
        next += 1;
        break;
    case Qt::Key_Up:
        next -= columns;
        break;
    case Qt::Key_Down:
        next += columns;
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    next = std::clamp(next, 0, count() - 1);
    keyboardFocus_ = true;
    updateCell(focused_);
    focused_ = next;
    updateCell(focused_);
}

void CoverCellGrid::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const LibraryCoverGrid layout = grid();
    const CoverCellSettings settings = CoverCellSettings::current();
    const ColorScheme scheme = DesktopTheme::of(this);
    const bool showSeriesCount = SeriesCover::shouldShowBookCount();
    const bool showSeriesTitle = SeriesCover::shouldShowCoverTitle();
    // Only the rows the dirty area meets: a grid of a whole library's results stays cheap.
    const auto [first, last] = layout.cellsInBand(event->rect().top(), event->rect().bottom() + 1);
    for (int i = first; i < std::min<int>(last, count()); ++i) {
        const QRectF cell = layout.cellRect(i);
        if (!cell.intersects(event->rect())) {
            continue;
        }
        if (painter_ && painter_(i, painter, cell, settings, scheme)) {
            // drawn by the page
        } else if (const Cell item = this->cell(i); item.series) {
            SeriesCover tile;
            tile.appPath = appPath_;
            tile.name = item.book.name;
            tile.coverId = item.book.bookId;
            if (item.seriesBookCount) {
                tile.bookCount = qint64(*item.seriesBookCount);
            }
            tile.imageKey = item.imageKey;
            tile.readyCoverPath = item.readyCoverPath;
            tile.reduceVisualEffects = settings.reduceVisualEffects;
            tile.showBookCount = showSeriesCount;
            tile.showTitle = showSeriesTitle;
            tile.paint(painter, cell, settings, scheme, devicePixelRatioF(), CoverImageCache::shared());
        } else {
            BookCover cover;
            cover.appPath = appPath_;
            cover.book = item.book;
            cover.imageKey = item.imageKey;
            cover.paint(painter, cell, settings, scheme, devicePixelRatioF(), CoverImageCache::shared());
        }
        if (i == hovered_ || (i == focused_ && hasFocus() && keyboardFocus_)) {
            LibraryCoverPainter::paintRing(painter, cell, scheme.primary());
        }
    }
}
