#pragma once

#include "reader_core/src/layout/reader_selection_bubble/reader_selection_bubble_layout.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QScrollArea;

// The card that carries the selection's actions, laid over the whole view: it hosts the
// caller's content, sits where it covers the least of the selection and points a tail at
// it. Pointer input reaches it only over the card and its tail; elsewhere it passes to
// the page below.
class ReaderSelectionBubble : public QWidget {
    Q_OBJECT
public:
    explicit ReaderSelectionBubble(QWidget* parent = nullptr);
    // Hands the content back to its owner.
    ~ReaderSelectionBubble() override;

    // Places the card for the selection's rectangles (view coordinates); hides it when no
    // rectangle is visible or the usable area is empty. The bubble does not own `content`.
    void place(const std::vector<QRectF>& rects, const QMarginsF& padding, QWidget* content);
    // The card's rectangle in view coordinates, none while hidden.
    std::optional<QRectF> card() const;

    QColor fillColor() const;
    QColor borderColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* card_;
    QScrollArea* scroll_;
    QPointer<QWidget> content_;
    std::optional<ReaderSelectionBubbleLayout::Placement> placement_;
};
