/*
 * Loads up to five covers and paints them as a fan with the first in front. The constructor
 * decodes the images once and fixes the height; painting then only scales and crops. boxSize() and
 * coverRect() work in unscaled coordinates, and paintEvent() fits that box into the widget.
 */
#include "app/user_widget/series_widget/stacked_image_preview.h"

#include "app/ui/library/cover_style_settings.h"

#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

int stackedSideCount(int n)
{
    // The number of covers on the fuller side of the front one: 1 for two or three covers, 2 for
    // four or five.
    return n <= 1 ? 0 : (n - 1 + 1) / 2;
}

} // namespace

StackedImagePreview::StackedImagePreview(QStringList paths, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("stackedImagePreview"));
    paths_ = paths.mid(0, 5);
    // Books without a cover yet share the placeholder: each path is decoded once.
    QHash<QString, QImage> decoded;
    for (const QString& path : paths_) {
        if (const auto found = decoded.constFind(path); found != decoded.cend()) {
            images_.append(*found);
            continue;
        }
        QImage image;
        // Remote paths are not read: their image stays null and is painted as a pale rectangle.
        if (!path.startsWith(QStringLiteral("http"))) {
            QImageReader reader(path);
            reader.setAutoTransform(true);
            const QSize size = reader.size();
            if (size.isValid()) {
                // Decodes no larger than needed to cover 300 x 400; a 600 x 1000 file becomes 300
                // x 500.
                reader.setScaledSize(size.scaled(QSize(300, 400), Qt::KeepAspectRatioByExpanding));
            }
            image = reader.read();
            if (image.isNull()) {
                image = QImage(QStringLiteral(":/assets/book_cover.jpg"));
            }
        }
        // Null images are stored too, so a repeated path is never tried twice.
        decoded.insert(path, image);
        images_.append(image);
    }
    const QSizeF box = boxSize(int(paths_.size()));
    setMinimumSize(0, 0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(int(box.height()));
}

QSizeF StackedImagePreview::boxSize(int n)
{
    n = std::min(n, 5);
    if (n <= 0) {
        return {0, 0};
    }
    return {2 * sideStep * stackedSideCount(n) + frontWidth, frontHeight};
}

QRectF StackedImagePreview::coverRect(int j, int n)
{
    const QSizeF box = boxSize(n);
    // Covers 1 and 2 have depth 1, covers 3 and 4 depth 2. Each step back is 20 shorter, at a
    // width of three quarters of the height.
    const int depth = (j + 1) / 2;
    const double height = frontHeight - 20.0 * depth;
    const double width = 0.75 * height;
    const double top = (box.height() - height) / 2;
    if (j == 0) {
        return {(box.width() - width) / 2, top, width, height};
    }
    const double offset = sideStep * stackedSideCount(n) + 60.0 * depth;
    if (j % 2 == 1) {
        // Odd covers fan out to the left: the right edge sits `offset` from the box's right.
        const double right = box.width() - offset;
        return {right - width, top, width, height};
    }
    // Even covers mirror the odd ones: here the left edge sits `offset` from the box's left.
    return {offset, top, width, height};
}

QSize StackedImagePreview::sizeHint() const
{
    return boxSize(int(paths_.size())).toSize();
}

void StackedImagePreview::paintEvent(QPaintEvent*)
{
    const int n = int(paths_.size());
    // The box is 0 x 0 without covers, and the scale below would divide by it.
    if (n == 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF box = boxSize(n);
    // Scaled down to fit, never up, and centred.
    const double scale = std::min({1.0, width() / box.width(), height() / box.height()});
    painter.translate((width() - box.width() * scale) / 2, (height() - box.height() * scale) / 2);
    painter.scale(scale, scale);
    const Qt::Alignment crop = CoverStyleSettings::imageAlignment();
    // Back to front, so that nearer covers and their shadows overlap the farther ones.
    for (int j = n - 1; j >= 0; --j) {
        const QRectF target = coverRect(j, n);
        for (const QPointF shift : {QPointF(5, 10), QPointF(-5, 0)}) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 0, 0, 40));
            painter.drawRoundedRect(target.translated(shift).adjusted(-2, -2, 2, 2), 4, 4);
        }
        QPainterPath clip;
        clip.addRoundedRect(target, 2, 2);
        // The clip must end with this cover, or it would cut off the ones painted next.
        painter.save();
        painter.setClipPath(clip);
        const QImage& image = images_.value(j);
        if (!image.isNull()) {
            // Fills the target completely, so one side may stick out and is clipped. The alignment
            // setting picks the part that stays visible; without an edge flag the image is centred
            // on that axis.
            const QSizeF scaled = QSizeF(image.size()).scaled(target.size(), Qt::KeepAspectRatioByExpanding);
            double x = target.center().x() - scaled.width() / 2;
            double y = target.center().y() - scaled.height() / 2;
            if (crop & Qt::AlignTop) {
                y = target.top();
            } else if (crop & Qt::AlignBottom) {
                y = target.bottom() - scaled.height();
            }
            if (crop & Qt::AlignLeft) {
                x = target.left();
            } else if (crop & Qt::AlignRight) {
                x = target.right() - scaled.width();
            }
            painter.drawImage(QRectF(QPointF(x, y), scaled), image);
        } else {
            painter.fillRect(target, QColor(255, 255, 255, 97));
        }
        painter.restore();
    }
}
