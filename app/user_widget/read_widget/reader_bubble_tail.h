#pragma once

#include <QColor>
#include <QPointF>

class QPainter;

// The small triangle by which a card points at its anchor: filled, with a hairline over
// its two slanted sides but not over the base it shares with the card's edge.
struct ReaderBubbleTail {
    QPointF baseStart;
    QPointF tip;
    QPointF baseEnd;

    void paint(QPainter& canvas, QColor fill, QColor border) const;
};
