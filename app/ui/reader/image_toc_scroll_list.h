#pragma once

#include "app/ui/reader/image_toc_layout.h"
#include "app/ui/reader/image_toc_painter.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QRectF>
#include <QScrollBar>
#include <QSet>
#include <QString>

// The scrolling list under the image readers' thumbnail contents: lines of varying height
// stacked from the top, painted by the subclass. A new width is a new list, scrolled once
// more to the line the subclass names.
class ImageTocScrollList : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr double kTopSpace = 8;
    static constexpr double kBottomSpace = 24;

    ImageTocScrollList(double thumbnailWidth, QWidget* parent);

    ImageTocLayout layout() const { return ImageTocLayout(viewport()->width(), thumbnailWidth_); }
    double itemTop(int item) const { return tops_.value(item); }
    virtual double itemHeight(int item) const = 0;
    // Puts the line `scrollTarget` names 0.3 of the way down the view.
    void scrollToCurrent();
    // Opens a closed header line or closes an open one.
    void toggleExpanded(const QString& key);

protected:
    virtual int itemCount() const = 0;
    // The line to open on; -1 for the top.
    virtual int scrollTarget() const = 0;
    // Makes the lines again for the present width, then `placeLines`.
    virtual void rebuild() = 0;
    virtual void widthChanged() {}
    void placeLines();
    // The line under a point of the viewport, or -1; `content` gets the point in list coordinates.
    int itemAt(QPointF viewportPoint, QPointF* content) const;
    // The first line that reaches below the top of the view.
    int firstVisibleItem() const;
    // The "No Table of Contents" placeholder when there are no lines; answers whether it did.
    bool paintEmpty(QPainter& painter);
    // A left click on a line, with the point in list coordinates.
    virtual void lineTapped(int item, QPointF content) = 0;

    // One thumbnail as a line shows it.
    struct Cell {
        QRectF picture;
        QImage thumbnail;
        QString label;
        bool current = false;
        // The page could not be read: a broken mark instead of the grey of one to come.
        bool broken = false;
    };
    // Paints the lines in view, or the placeholder when there are none (answering false).
    // Header lines are drawn here; `cellOf(line, column, left, top, width)` gives each
    // thumbnail of the others, placed at `left`/`top` with the line's thumbnail width.
    template <typename Line, typename CellOf>
    bool paintLines(QPainter& painter, const QList<Line>& lines, CellOf&& cellOf)
    {
        if (paintEmpty(painter)) {
            return false;
        }
        const ImageTocPainter draw(this);
        const double top = verticalScrollBar()->value();
        const double bottom = top + viewport()->height();
        const ImageTocLayout geometry = layout();
        painter.setRenderHint(QPainter::Antialiasing);
        for (int i = firstVisibleItem(); i < lines.size() && tops_[i] < bottom; ++i) {
            const Line& line = lines[i];
            const double y = tops_[i] - top;
            if (line.type == Line::Type::header) {
                draw.header(painter, y, viewport()->width(), line.depth, line.title, line.expanded, line.current,
                            line.trailing);
                continue;
            }
            const double w = geometry.widthAtDepth(line.depth);
            for (int c = 0; c < line.images.size(); ++c) {
                const double left = ImageTocLayout::leftPadding(line.depth) + c * (w + ImageTocLayout::spacing);
                const Cell cell = cellOf(line, c, left, y + ImageTocPainter::rowPadding, w);
                draw.thumbnail(painter, cell.picture, cell.thumbnail, cell.label, cell.current, cell.broken);
            }
        }
        return true;
    }

    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    QList<double> tops_;
    QSet<QString> expanded_;

private:
    void updateScrollRange();

    double thumbnailWidth_;
    double contentHeight_ = 0;
    int lastWidth_ = 0;
    bool scrolled_ = false;
};
