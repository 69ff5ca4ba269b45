/*
 * Paints single contents lines from plain values, without knowing the list they come from. Colours
 * and fonts are taken from the widget once, at construction, so a painter made before a theme or
 * font change keeps the old look. A header takes its horizontal position from the layout's padding
 * for its depth, while a thumbnail is drawn wherever the caller places it. Pen and font are left
 * changed on the caller's painter.
 */
#include "app/ui/reader/image_toc_painter.h"

#include "app/ui/reader/image_toc_layout.h"
#include "app/user_widget/broken_image_mark.h"
#include "app/user_widget/desktop_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <algorithm>

ImageTocPainter::ImageTocPainter(const QWidget* widget)
{
    const ColorScheme scheme = DesktopTheme::of(widget);
    primary_ = scheme.primary();
    text_ = scheme.onSurface();
    secondary_ = DesktopTheme::roleOr(scheme, QStringLiteral("onSurfaceVariant"), QStringLiteral("onSurface"));
    labelFont_ = widget->font();
    labelFont_.setPixelSize(11);
    headerFont_ = widget->font();
    headerFont_.setPixelSize(14);
    headerFont_.setBold(true);
}

// At depth 1 the box runs from x 22 to 42. Its y is relative to the line, so header shifts it by
// the line's top.
QRectF ImageTocPainter::chevronBox(int depth)
{
    return {ImageTocLayout::leftPadding(depth), 10, 20, 20};
}

void ImageTocPainter::header(QPainter& painter, double y, double width, int depth, const QString& title, bool expanded,
                             bool current, const QString& trailing) const
{
    const QRectF chevron = chevronBox(depth).translated(0, y);
    painter.setPen(QPen(current ? primary_ : secondary_, 2));
    const QPointF c = chevron.center();
    if (expanded) {
        // Points down for an open folder; the other branch points right.
        painter.drawPolyline(QPolygonF{c + QPointF(-5, -2.5), c + QPointF(0, 2.5), c + QPointF(5, -2.5)});
    } else {
        painter.drawPolyline(QPolygonF{c + QPointF(-2.5, -5), c + QPointF(2.5, 0), c + QPointF(-2.5, 5)});
    }
    painter.setFont(headerFont_);
    painter.setPen(current ? primary_ : text_);
    // Leaves 4 after the chevron and 10 at the right edge: at depth 0 and width 300 it starts at
    // 34 and is 256 wide, ending at 290.
    QRectF line(chevron.right() + 4, y + 10, width - chevron.right() - 14, 20);
    if (!trailing.isEmpty()) {
        painter.setFont(labelFont_);
        // Measured with the label font just set, as the metrics follow the painter's current font.
        const double room = painter.fontMetrics().horizontalAdvance(trailing) + 8;
        painter.setPen(current ? primary_ : secondary_);
        painter.drawText(QRectF(line.right() - room, line.top(), room, line.height()), Qt::AlignRight | Qt::AlignVCenter,
                         trailing);
        // The trailing text takes its room first and the title is shortened to what remains, so
        // the two do not overlap.
        line.setRight(line.right() - room - 4);
        // The title's font must be back before its text is measured and elided below.
        painter.setFont(headerFont_);
        painter.setPen(current ? primary_ : text_);
    }
    painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(title, Qt::ElideRight, static_cast<int>(line.width())));
}

void ImageTocPainter::thumbnail(QPainter& painter, const QRectF& picture, const QImage& image, const QString& label,
                                bool current, bool broken) const
{
    QPainterPath clip;
    clip.addRoundedRect(picture.adjusted(1, 1, -1, -1), 6, 6);
    // The saved state confines the clip to the picture; without the restore, the label below would
    // be clipped away.
    painter.save();
    painter.setClipPath(clip);
    painter.fillRect(picture, secondary_.lighter(170));
    if (!image.isNull()) {
        // Scales until both sides are covered and centres the result: a square image in a 70 by
        // 100 picture becomes 100 by 100, losing 15 on each side.
        const QSizeF fitted = QSizeF(image.size()).scaled(picture.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(picture.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, image);
    } else if (broken) {
        paintBrokenImageMark(painter, picture, std::min(picture.width(), picture.height()) * 0.35, secondary_);
    }
    painter.restore();
    if (current) {
        painter.setPen(QPen(primary_, 2.5));
        // Without this, a brush already set on the painter would fill the frame and cover the
        // picture.
        painter.setBrush(Qt::NoBrush);
        // Inset by half the pen width, so the whole 2.5 stroke stays inside the picture's bounds.
        painter.drawRoundedRect(picture.adjusted(1.25, 1.25, -1.25, -1.25), 8, 8);
    }
    QFont font = labelFont_;
    // Set before measuring, because bold text is wider and must be elided by its own width.
    font.setBold(current);
    painter.setFont(font);
    painter.setPen(current ? primary_ : text_);
    const QRectF area(picture.left(), picture.bottom() + 4, picture.width(), 14);
    painter.drawText(area, Qt::AlignHCenter | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(label, Qt::ElideRight, static_cast<int>(picture.width())));
}
