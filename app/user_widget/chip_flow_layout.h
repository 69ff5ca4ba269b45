/*
 * Places items line by line at their size hints, with one routine, place(), serving both measuring
 * and moving. heightForWidth() runs it dry to learn the height for a width, and setGeometry() runs
 * it for real, so the two cannot disagree.
 */
#pragma once

#include <QLayout>
#include <QList>
#include <QWidget>

#include <algorithm>

// Chips (or tiles) left to right, wrapping to a new line when the width runs out, `spacing`
// apart in both directions.
class ChipFlowLayout : public QLayout {
public:
    explicit ChipFlowLayout(QWidget* parent, int spacing = 8) : QLayout(parent), spacing_(spacing) { setContentsMargins(0, 0, 0, 0); }
    // The layout owns its items, and takeAt() ends the loop by returning null once the list is
    // empty. Widgets behind the items belong to their parent and are not deleted here.
    ~ChipFlowLayout() override
    {
        while (QLayoutItem* item = takeAt(0)) {
            delete item;
        }
    }
    void addItem(QLayoutItem* item) override { items_.append(item); }
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override { return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr; }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        place(rect, true);
    }
    QSize sizeHint() const override { return minimumSize(); }
    // The widest and the tallest minimum among the items, which is enough for one item per line;
    // the real height comes from heightForWidth().
    QSize minimumSize() const override
    {
        QSize size;
        for (const QLayoutItem* item : items_) {
            size = size.expandedTo(item->minimumSize());
        }
        return size;
    }

private:
    int place(const QRect& rect, bool apply) const
    {
        int x = rect.x();
        int y = rect.y();
        int line = 0;
        for (QLayoutItem* item : items_) {
            const QSize hint = item->sizeHint();
            // QRect::right() is x + width - 1, so the 1 restores the true edge. In a width of 100,
            // chips of 46 and 46 with spacing 8 end at exactly 100 and share a line; one pixel
            // more wraps. The first test keeps an item wider than the line from wrapping off an
            // empty line.
            if (x > rect.x() && x + hint.width() > rect.right() + 1) {
                x = rect.x();
                y += line + spacing_;
                line = 0;
            }
            if (apply) {
                item->setGeometry(QRect(QPoint(x, y), hint));
            }
            x += hint.width() + spacing_;
            line = std::max(line, hint.height());
        }
        // The last line's height is added without spacing after it; no items give 0.
        return y + line - rect.y();
    }
    int spacing_;
    QList<QLayoutItem*> items_;
};
