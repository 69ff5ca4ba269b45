/*
 * Lays a widget over the whole parent view and shows a rounded card with a tail inside it. Each
 * call to place() asks the layout for a position, moves the caller's content into the card's
 * scroll area, then limits the widget's mask to the card and tail. The stored placement links the
 * steps: paintEvent() draws the tail from it, and card() reports nothing without it. The card
 * paints its own face with the bubble's colours, so face and tail match.
 */
#include "app/user_widget/read_widget/reader_selection_bubble.h"

#include "app/user_widget/read_widget/reader_bubble_tail.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The card's rounded face; its content is clipped to the rounded shape by the scroll
// area's mask.
class BubbleCard : public QWidget {
public:
    BubbleCard(ReaderSelectionBubble* bubble) : QWidget(bubble), bubble_(bubble) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(bubble_->borderColor(), 1));
        painter.setBrush(bubble_->fillColor());
        // The half-pixel inset keeps the one-pixel outline inside the widget: at width 100 the
        // path runs from 0.5 to 99.5, so the stroke covers 0 to 100 unclipped.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }

private:
    ReaderSelectionBubble* bubble_;
};

} // namespace

ReaderSelectionBubble::ReaderSelectionBubble(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    card_ = new BubbleCard(this);
    card_->setObjectName(QStringLiteral("reader-selection-bubble"));
    auto* shadow = new QGraphicsDropShadowEffect(card_);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(0, 0, 0, 70));
    card_->setGraphicsEffect(shadow);
    scroll_ = new QScrollArea(card_);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The card's entries take no keyboard: a click on one must not hand the keyboard to the
    // card, which would pass it on to the window's next widget when the card hides.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    hide();
}

ReaderSelectionBubble::~ReaderSelectionBubble()
{
    // A scroll area deletes the widget it holds, so the content must be taken out before the child
    // widgets are destroyed. The check skips content that has already been deleted or moved to
    // another parent.
    if (content_ && scroll_->widget() == content_) {
        scroll_->takeWidget();
        content_->hide();
        content_->setParent(nullptr);
    }
}

QColor ReaderSelectionBubble::fillColor() const
{
    return palette().color(QPalette::Base);
}

QColor ReaderSelectionBubble::borderColor() const
{
    return palette().color(QPalette::Mid);
}

std::optional<QRectF> ReaderSelectionBubble::card() const
{
    if (!isVisible() || !placement_) {
        return std::nullopt;
    }
    return QRectF(card_->geometry());
}

void ReaderSelectionBubble::place(const std::vector<QRectF>& rects, const QMarginsF& padding, QWidget* content)
{
    const QSizeF view = parentWidget() ? QSizeF(parentWidget()->size()) : QSizeF(size());
    const auto layout = ReaderSelectionBubbleLayout::make(rects, view, padding);
    if (!layout || !content) {
        placement_.reset();
        hide();
        return;
    }
    // Replaced content is detached first, because setWidget() would delete it. The same content
    // placed again stays where it is.
    if (content_ != content) {
        if (content_ && scroll_->widget() == content_) {
            scroll_->takeWidget();
            content_->hide();
            content_->setParent(nullptr);
        }
        content_ = content;
        scroll_->setWidget(content);
    }
    setGeometry(QRect(QPoint(0, 0), view.toSize()));
    const QSizeF max = layout->maxCardSize();
    const QSize hint = content->sizeHint();
    // The extra 8 makes up for the 4-pixel margin on each side of the scroll area: a 200 by 40
    // hint gives a 208 by 48 card. Content taller than the maximum scrolls vertically.
    const QSizeF cardSize(std::min<double>(hint.width() + 8, max.width()), std::min<double>(hint.height() + 8, max.height()));
    placement_ = layout->place(cardSize);
    // Rounds outwards to whole pixels: x 10.4 with width 208 becomes 10 to 219.
    const QRect cardRect = QRectF(placement_->position, cardSize).toAlignedRect();
    card_->setGeometry(cardRect);
    scroll_->setGeometry(card_->rect().adjusted(4, 4, -4, -4));
    QPolygonF tail;
    // The tail's points are relative to the card's position, while the mask needs them in view
    // coordinates.
    for (const QPointF& p : ReaderSelectionBubbleLayout::tail(*placement_, cardSize)) {
        tail << p + placement_->position;
    }
    setMask(QRegion(cardRect.adjusted(-1, -1, 1, 1)) + QRegion(tail.toPolygon().boundingRect()));
    show();
    raise();
    update();
}

void ReaderSelectionBubble::paintEvent(QPaintEvent*)
{
    if (!placement_) {
        return;
    }
    const auto triangle = ReaderSelectionBubbleLayout::tail(*placement_, card_->size());
    QPainter painter(this);
    painter.translate(placement_->position);
    ReaderBubbleTail{triangle[0], triangle[1], triangle[2]}.paint(painter, fillColor(), borderColor());
}
