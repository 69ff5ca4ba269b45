#include "app/user_widget/read_widget/native_reader_info_bar.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

NativeReaderInfoBar::NativeReaderInfoBar(bool bottom, QWidget* parent)
    : QWidget(parent)
{
    params_.bottom = bottom;
    setObjectName(bottom ? QStringLiteral("native-reader-bottom-info-bar") : QStringLiteral("native-reader-top-info-bar"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    QFont small = font();
    small.setPixelSize(bottom ? 13 : 12);
    setFont(small);
    hide();
}

void NativeReaderInfoBar::setParams(Params params)
{
    if (params == params_) {
        return;
    }
    params_ = std::move(params);
    setGeometry(placeFor(params_));
    update();
}

std::array<QString, 3> NativeReaderInfoBar::texts() const
{
    std::array<QString, 3> texts;
    for (size_t i = 0; i < texts.size(); ++i) {
        texts[i] = params_.data.text(params_.items[i]);
    }
    return texts;
}

QRect NativeReaderInfoBar::placeFor(const Params& params)
{
    const QSizeF page = params.pageSize;
    const QMarginsF& safe = params.safeInsets;
    const double left = safe.left() + page.width() * sideShare;
    const double right = page.width() - safe.right() - page.width() * sideShare;
    const double top = params.bottom ? page.height() - safe.bottom() - params.padding.footerBottom - barHeight
                                     : safe.top() + params.padding.headerTop;
    return QRectF(QPointF(left, top), QSizeF(std::max(0.0, right - left), barHeight)).toAlignedRect();
}

void NativeReaderInfoBar::paintEvent(QPaintEvent*)
{
    const std::array<QString, 3> shown = texts();
    const QFontMetricsF metrics(font());
    std::array<double, 3> widths{};
    double total = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        widths[i] = shown[i].isEmpty() ? 0 : std::ceil(metrics.horizontalAdvance(shown[i])) + 2;
        total += widths[i];
    }
    if (total <= 0) {
        return;
    }
    // Too narrow for all: every item gives up the same share and ends in an ellipsis.
    const double room = width();
    const double scale = total > room ? room / total : 1.0;
    QPainter painter(this);
    painter.setPen(params_.color);
    const Qt::Alignment alignments[3] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight};
    for (size_t i = 0; i < shown.size(); ++i) {
        if (widths[i] <= 0) {
            continue;
        }
        const double w = widths[i] * scale;
        const double x = i == 0 ? 0 : i == 2 ? room - w : std::clamp((room - w) / 2, widths[0] * scale, room - widths[2] * scale - w);
        const QRectF box(x, 0, w, height());
        painter.drawText(box, alignments[i] | Qt::AlignVCenter, metrics.elidedText(shown[i], Qt::ElideRight, w));
    }
}
