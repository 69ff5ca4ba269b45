#pragma once

#include "app/model/book.h"

#include <QList>
#include <QWidget>

#include <functional>

// The covers of a one-row home section side by side, for a sideways-scrolling row.
// Cells are painted by the library view that owns the strip, so they look as in its
// grids; a tap opens the book; the owner gives it the long-press menu.
class HomeCoverStrip : public QWidget {
    Q_OBJECT
public:
    using PaintCell = std::function<void(QPainter&, const QRectF&, const Book&)>;

    HomeCoverStrip(QList<Book> books, double itemWidth, double itemHeight, QMargins padding, PaintCell paint,
                   QWidget* parent = nullptr);

    void setOpenBook(std::function<void(const Book&)> open) { openBook_ = std::move(open); }
    const QList<Book>& books() const { return books_; }
    // The cell of `index` in the strip's coordinates.
    QRectF cellRect(int index) const;
    int indexAt(QPointF point) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QList<Book> books_;
    double itemWidth_;
    double itemHeight_;
    QMargins padding_;
    PaintCell paint_;
    std::function<void(const Book&)> openBook_;
};
