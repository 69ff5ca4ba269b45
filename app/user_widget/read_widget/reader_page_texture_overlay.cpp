/*
 * Lays a painted texture over a page without getting in the way of input. The texture painter held
 * here is the one state: visibility, size hint and painting follow from it, so a new texture is
 * stored first and applyKind() run after.
 */
#include "app/user_widget/read_widget/reader_page_texture_overlay.h"

#include <QPainter>

ReaderPageTextureOverlay::ReaderPageTextureOverlay(ReaderPageTexture texture, QWidget* parent)
    : QWidget(parent), painter_(texture)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QString());
    applyKind();
}

void ReaderPageTextureOverlay::setTexture(ReaderPageTexture texture)
{
    // An equal-looking texture ends here, with no layout pass and no repaint.
    const ReaderPageTexturePainter next(texture);
    if (!next.shouldRepaint(painter_)) {
        return;
    }
    painter_ = next;
    applyKind();
    update();
}

QSize ReaderPageTextureOverlay::sizeHint() const
{
    return painter_.texture == ReaderPageTexture::none ? QSize(0, 0) : QWidget::sizeHint();
}

void ReaderPageTextureOverlay::applyKind()
{
    // An empty box: hidden widgets take no room in a layout and never paint.
    setVisible(painter_.texture != ReaderPageTexture::none);
    // The size hint depends on the texture, so layouts have to ask for it again.
    updateGeometry();
}

void ReaderPageTextureOverlay::paintEvent(QPaintEvent*)
{
    QPainter canvas(this);
    painter_.paint(canvas, size());
}
