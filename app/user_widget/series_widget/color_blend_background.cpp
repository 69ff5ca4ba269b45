/*
 * Paints a wave-patterned field of colour squares into an image, blurs it and keeps the result for
 * later repaints. A paint event asks blurredField() for a picture larger than the widget; on a
 * cache miss that calls paintField(), which colours each square through interpolate(). The image
 * work is static and takes its inputs as arguments.
 */
#include "app/user_widget/series_widget/color_blend_background.h"

#include "app/ui/image_blur.h"

#include <QCache>
#include <QPainter>

#include <cmath>

ColorBlendBackground::ColorBlendBackground(QList<QColor> colors, int cellSize, double blur, int overscan, QWidget* parent)
    : QWidget(parent), colors_(std::move(colors)), cellSize_(std::max(1, cellSize)), blur_(blur), overscan_(overscan)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QColor ColorBlendBackground::interpolate(const QList<QColor>& colors, double t)
{
    if (colors.isEmpty()) {
        return QColor(Qt::gray);
    }
    if (colors.size() == 1 || t <= 0) {
        return colors.front();
    }
    if (t >= 1) {
        return colors.back();
    }
    // Three colours with t = 0.75 give s = 1.5, so k = 1 and f = 0.5: halfway between the second
    // and third colour.
    const double s = t * double(colors.size() - 1);
    const int k = int(std::floor(s));
    const double f = s - k;
    const QColor a = colors[k];
    const QColor b = colors[std::min<int>(k + 1, int(colors.size()) - 1)];
    const auto mix = [f](double x, double y) { return x + (y - x) * f; };
    return QColor::fromRgbF(float(mix(a.redF(), b.redF())), float(mix(a.greenF(), b.greenF())),
                            float(mix(a.blueF(), b.blueF())), float(mix(a.alphaF(), b.alphaF())));
}

QImage ColorBlendBackground::paintField(const QList<QColor>& colors, QSize size, int cellSize)
{
    QImage field(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    field.fill(Qt::transparent);
    QPainter painter(&field);
    const int columns = int(std::ceil(double(size.width()) / cellSize));
    const int rows = int(std::ceil(double(size.height()) / cellSize));
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            // Halving the sum of the two waves gives -1 to 1, so t runs from -0.5 to 1.5;
            // interpolate() turns what falls outside 0 to 1 into flat patches of the end colours.
            const double t = (std::sin(j * cellSize * 0.01) + std::cos(i * cellSize * 0.01)) / 2 + 0.5;
            painter.fillRect(QRect(j * cellSize, i * cellSize, cellSize, cellSize), interpolate(colors, t));
        }
    }
    return field;
}

QImage ColorBlendBackground::blurredField(const QList<QColor>& colors, QSize size, int cellSize, double blur)
{
    // Shared by all instances and not locked, so calls belong on one thread. Whatever changes the
    // picture must be part of the key.
    static QCache<QString, QImage> cache(8);
    QString key = QStringLiteral("%1x%2/%3/%4").arg(size.width()).arg(size.height()).arg(cellSize).arg(blur);
    for (const QColor& c : colors) {
        key += QLatin1Char('/') + QString::number(c.rgba(), 16);
    }
    if (const QImage* found = cache.object(key)) {
        return *found;
    }
    QImage image = paintField(colors, size, cellSize);
    if (blur > 0) {
        image = ImageBlur::gaussian(image, blur);
    }
    // The cache owns this copy and may delete it on a later insert, so callers get an image by
    // value.
    cache.insert(key, new QImage(image));
    return image;
}

void ColorBlendBackground::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // With an overscan of 30, a 400 x 300 widget draws a 460 x 360 field from (-30, -30), leaving
    // its rim outside.
    const QRect field = rect().adjusted(-overscan_, -overscan_, overscan_, overscan_);
    painter.drawImage(field.topLeft(), blurredField(colors_, field.size(), cellSize_, blur_));
}
