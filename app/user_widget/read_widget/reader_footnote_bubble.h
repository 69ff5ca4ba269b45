#pragma once

#include "reader_core/src/layout/page_layout/reader_layout_page.h"
#include "reader_core/src/layout/reader_footnote_bubble/reader_footnote_bubble_layout.h"

#include <QWidget>

#include <functional>
#include <memory>

class QScrollArea;
class QToolButton;

// One footnote in a card beside the tapped link, laid over the whole reading area: a tap
// outside the card, its close button or Escape dismisses it. The note is painted straight
// from its laid-out page, scaled down when wider than the card may be, and scrolls inside
// the card when tall.
class ReaderFootnoteBubble : public QWidget {
    Q_OBJECT
public:
    struct Params {
        // The note laid out as one tall page; the caller keeps its layout alive.
        std::shared_ptr<const ReaderLayoutPage> page;
        QPointF anchor;
        QMarginsF padding;
        QString closeTooltip;
        std::function<void()> onDismiss;
    };

    explicit ReaderFootnoteBubble(Params params, QWidget* parent = nullptr);

    const ReaderFootnoteBubbleLayout& placement() const { return placement_; }
    QToolButton* closeButton() const { return close_; }

    static constexpr QRgb fillColor = 0xFFFAFAFA;
    static constexpr QRgb borderColor = 0xFFDEDEDE;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void place();
    void dismiss();

    Params params_;
    QRectF content_;
    ReaderFootnoteBubbleLayout placement_;
    QWidget* card_;
    QToolButton* close_;
    QScrollArea* scroll_;
    QWidget* note_;
};
