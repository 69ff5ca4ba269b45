#pragma once

#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

// Where the selection's action card goes: of six places around the selection, the one
// that covers the least of the selected text once kept inside the usable area, with the
// tail that points back at the text.
class ReaderSelectionBubbleLayout {
public:
    enum class TailDirection { up, down, left, right };

    struct Placement {
        QPointF position;
        QPointF tailAnchor;
        TailDirection tailDirection = TailDirection::up;
    };

    // The selection's rectangles cut to the view, empty ones dropped, and the usable area;
    // none when either is empty (no card is shown).
    static std::optional<ReaderSelectionBubbleLayout> make(const std::vector<QRectF>& rects, QSizeF view,
                                                           const QMarginsF& padding);

    const std::vector<QRectF>& rects() const { return rects_; }
    const QRectF& area() const { return area_; }
    // The largest card the area takes.
    QSizeF maxCardSize() const;
    Placement place(QSizeF card) const;

    // The tail triangle in card coordinates: base corner, tip, base corner.
    static std::vector<QPointF> tail(const Placement& placement, QSizeF card);

    static constexpr double areaMargin = 12.0;
    static constexpr double gap = 24.0;
    static constexpr double textMargin = 18.0;
    static constexpr double maxCardWidth = 350.0;
    static constexpr double tailHalfBase = 8.0;
    static constexpr double tailLength = 8.0;
    static constexpr double tailCornerMargin = 18.0;

private:
    ReaderSelectionBubbleLayout(std::vector<QRectF> rects, QRectF area) : rects_(std::move(rects)), area_(area) {}

    std::vector<QRectF> rects_;
    QRectF area_;
};
