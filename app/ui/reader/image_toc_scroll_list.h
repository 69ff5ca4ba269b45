#pragma once

#include "app/ui/reader/image_toc_layout.h"

#include <QAbstractScrollArea>
#include <QList>
#include <QSet>
#include <QString>

class QPainter;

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
