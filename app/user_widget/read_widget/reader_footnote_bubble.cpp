/*
 * Lays a see-through widget over its parent, with a card on it that holds a close button and a
 * scrolling note. All geometry comes from place(), which asks ReaderFootnoteBubbleLayout for a
 * placement, arranges the children by it and keeps it for paintEvent() to draw the tail. Presses
 * that reach the overlay itself dismiss, while the card accepts its own. Dismissing only calls
 * onDismiss: the bubble neither hides nor deletes itself.
 */
#include "app/user_widget/read_widget/reader_footnote_bubble.h"

#include "app/user_widget/read_widget/reader_bubble_tail.h"

#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>

namespace {

// Takes the pointer over its area, so only taps outside it dismiss.
class FootnoteCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    bool event(QEvent* event) override
    {
        // An accepted TouchBegin does not go on to the parent, where the bubble's event() would
        // take it for a tap outside the card.
        if (event->type() == QEvent::TouchBegin) {
            event->accept();
            return true;
        }
        return QWidget::event(event);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor::fromRgba(ReaderFootnoteBubble::borderColor), 1));
        painter.setBrush(QColor::fromRgba(ReaderFootnoteBubble::fillColor));
        // The half-pixel inset keeps the whole 1-pixel border inside the widget: at width 200 its
        // centre line runs from 0.5 to 199.5.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

// The note at its scale: 16 from the left, 8 from the top.
class FootnoteNote : public QWidget {
public:
    FootnoteNote(std::shared_ptr<const ReaderLayoutPage> page, QRectF content, double scale, QWidget* parent)
        : QWidget(parent), page_(std::move(page)), content_(content), scale_(scale)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!page_) {
            return;
        }
        QPainter canvas(this);
        canvas.setRenderHint(QPainter::Antialiasing);
        canvas.setClipRect(rect());
        canvas.translate(16, 8);
        canvas.scale(scale_, scale_);
        // Applied to points first, before the scale and the margin. With content at (40, 100) and
        // scale 0.5, the page point (60, 120) lands at (16 + 10, 8 + 10) = (26, 18).
        canvas.translate(-content_.topLeft());
        page_->paintBackground(canvas, QRectF(QPointF(), page_->size));
        page_->paint(canvas);
    }

private:
    std::shared_ptr<const ReaderLayoutPage> page_;
    QRectF content_;
    double scale_;
};

} // namespace

ReaderFootnoteBubble::ReaderFootnoteBubble(Params params, QWidget* parent) : QWidget(parent), params_(std::move(params))
{
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);
    content_ = params_.page ? ReaderFootnoteBubbleLayout::contentBounds(params_.page->fragments) : QRectF(0, 0, 0, 0);
    card_ = new FootnoteCard(this);
    auto* shadow = new QGraphicsDropShadowEffect(card_);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(0, 0, 0, 70));
    card_->setGraphicsEffect(shadow);
    close_ = new QToolButton(card_);
    close_->setAutoRaise(true);
    close_->setText(QStringLiteral("\u2715"));
    close_->setToolTip(params_.closeTooltip);
    close_->setAccessibleName(params_.closeTooltip);
    connect(close_, &QToolButton::clicked, this, &ReaderFootnoteBubble::dismiss);
    scroll_ = new QScrollArea(card_);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    // place() creates the note when it finds this pointer null, so it must be set before the first
    // call.
    note_ = nullptr;
    if (parent) {
        setGeometry(parent->rect());
    }
    // Qt holds back the resize event of a hidden widget until it is shown, so the first placement
    // is made here.
    place();
    show();
    raise();
    // Without the focus, Escape would not reach keyPressEvent().
    setFocus(Qt::OtherFocusReason);
}

void ReaderFootnoteBubble::place()
{
    placement_ = ReaderFootnoteBubbleLayout::place(QSizeF(size()), params_.padding, params_.anchor, content_);
    // Rounds outward to whole pixels, so the widget covers the computed card: 10.3 to 210.7
    // becomes 10 to 211.
    const QRect card = placement_.card.toAlignedRect();
    card_->setGeometry(card);
    const int row = int(ReaderFootnoteBubbleLayout::closeRowHeight);
    close_->setGeometry(card.width() - row, 0, row, row);
    // A card shorter than the close row leaves the scroll area a height of 0, not a negative one.
    scroll_->setGeometry(0, row, card.width(), std::max(0, card.height() - row));
    if (!note_) {
        note_ = new FootnoteNote(params_.page, content_, placement_.scale, scroll_);
        scroll_->setWidget(note_);
        scroll_->viewport()->setAutoFillBackground(false);
    }
    // Rounded up so that a fraction of a pixel at the end of the note is not cut off. The scroll
    // area scrolls when this height exceeds its own.
    note_->setFixedSize(card.width(), int(std::ceil(placement_.contentHeight)));
    // The overlay paints the tail itself, so it must be redrawn when the card moves.
    update();
}

void ReaderFootnoteBubble::dismiss()
{
    if (params_.onDismiss) {
        params_.onDismiss();
    }
}

bool ReaderFootnoteBubble::event(QEvent* event)
{
    // Touches outside the card dismiss too; none reaches the page below.
    if (event->type() == QEvent::TouchBegin) {
        event->accept();
        dismiss();
        return true;
    }
    return QWidget::event(event);
}

void ReaderFootnoteBubble::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void ReaderFootnoteBubble::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    dismiss();
}

void ReaderFootnoteBubble::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        dismiss();
        return;
    }
    event->ignore();
}

void ReaderFootnoteBubble::paintEvent(QPaintEvent*)
{
    // The tail over the card's top edge when it lies below the anchor, else its bottom edge.
    const QRectF card = placement_.card;
    // tipX counts from the card's left edge. For a card below the anchor with left 40, top 200 and
    // tipX 60, the base runs from (91, 200) to (109, 200) and the tip is at (100, 190).
    const double yb = placement_.below ? card.top() : card.bottom();
    const double yt = placement_.below ? yb - 10 : yb + 10;
    const double x = card.left() + placement_.tipX;
    QPainter painter(this);
    ReaderBubbleTail{{x - 9, yb}, {x, yt}, {x + 9, yb}}.paint(painter, QColor::fromRgba(fillColor),
                                                             QColor::fromRgba(borderColor));
}
