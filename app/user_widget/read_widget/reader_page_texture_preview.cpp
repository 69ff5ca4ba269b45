/*
 * Draws sample text on the background colour and lets a child overlay draw the texture above it.
 * Qt paints a parent before its children, which gives that order without extra work in
 * paintEvent(). The overlay also holds the chosen texture, so texture() asks it and no second copy
 * can drift.
 */
#include "app/user_widget/read_widget/reader_page_texture_preview.h"

#include "app/generated/l10n.h"
#include "app/user_widget/read_widget/reader_page_texture_overlay.h"

#include <QPainter>

namespace {
constexpr int stripHeight = 64;
}

ReaderPageTexturePreview::ReaderPageTexturePreview(ReaderPageTexture texture, QColor background, QColor text,
                                                   QWidget* parent)
    : QWidget(parent), background_(background), text_(text), overlay_(new ReaderPageTextureOverlay(texture, this))
{
    setObjectName(QStringLiteral("readerPageTexturePreview"));
    setFixedHeight(stripHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(S::texts().pageTexturePreview());
}

ReaderPageTexture ReaderPageTexturePreview::texture() const
{
    return overlay_->texture();
}

QSize ReaderPageTexturePreview::sizeHint() const
{
    // The width is just a wish, as the policy lets it grow; the height is fixed.
    return {240, stripHeight};
}

void ReaderPageTexturePreview::paintEvent(QPaintEvent*)
{
    QPainter canvas(this);
    canvas.fillRect(rect(), background_);
    QFont font = canvas.font();
    font.setPixelSize(16);
    canvas.setFont(font);
    canvas.setPen(text_);
    canvas.drawText(rect(), Qt::AlignCenter, S::texts().pageTexturePreview());
}

// No layout manages the overlay, so it gets its size here.
void ReaderPageTexturePreview::resizeEvent(QResizeEvent*)
{
    // The texture lies over the text as it does over a page.
    overlay_->setGeometry(rect());
    overlay_->raise();
}
