/*
 * Paints list items as cover tiles by asking a callback for the cover at each paint, so no cover
 * is kept here. An item for which the callback gives nothing falls back to the standard item
 * drawing. Covers that finish loading repaint the whole viewport, which runs the callback again.
 */
#include "app/ui/library/stream_tile_delegate.h"

#include "app/ui/library/cover_image.h"
#include "app/ui/library/cover_style_settings.h"
#include "app/ui/library/library_cover_painter.h"
#include "app/user_widget/desktop_theme.h"

#include <QListWidget>
#include <QPainter>

StreamTileDelegate::StreamTileDelegate(QListWidget* list, CoverOf coverOf)
    : QStyledItemDelegate(list), list_(list), coverOf_(std::move(coverOf))
{
    list->setItemDelegate(this);
    list->setMouseTracking(true);
    connect(&CoverImageCache::shared(), &CoverImageCache::ready, list->viewport(), qOverload<>(&QWidget::update));
}

void StreamTileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // An item without a `Qt::UserRole` value reads as 0 and so asks for index 0.
    const std::optional<StreamBookCover> cover = coverOf_ ? coverOf_(index.data(Qt::UserRole).toInt()) : std::nullopt;
    if (!cover) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const CoverCellSettings settings = CoverCellSettings::current();
    const ColorScheme scheme = DesktopTheme::of(list_);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF cell = QRectF(option.rect);
    StreamBookCover shown = *cover;
    // The current setting replaces whatever the callback put in this field.
    shown.reduceEffects = settings.reduceVisualEffects;
    // The 3 pixel inset keeps the cover off the cell's edge: a 160 wide cell gives a 154 wide
    // cover.
    shown.paint(*painter, cell.adjusted(3, 3, -3, -3), settings, StreamCoverMarks::current(), scheme,
                list_->devicePixelRatioF(), CoverImageCache::shared());
    if (option.state & QStyle::State_MouseOver) {
        LibraryCoverPainter::paintRing(*painter, cell, scheme.primary());
    }
    painter->restore();
}

QSize StreamTileDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QVariant size = index.data(Qt::SizeHintRole);
    return size.isValid() ? size.toSize() : QStyledItemDelegate::sizeHint(option, index);
}
