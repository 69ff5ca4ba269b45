/*
 * Works out where a header or footer band lies on the page and paints its bar and divider there.
 * New values enter through setParams, which moves the widget onto the band from areaFor and
 * schedules a repaint. The paint takes the bar inside that band from barFor, in page coordinates,
 * and shifts it into the widget's own. Both rectangle functions depend on their argument alone.
 */
#include "app/user_widget/read_widget/native_reader_info_bar.h"

#include <QPainter>

#include <cmath>

namespace {

QString sideKey(const NativeReaderInfoBar::Params& params, const char* side)
{
    return (params.bottom ? QStringLiteral("nativeFooter") : QStringLiteral("nativeHeader")) + QLatin1String(side);
}

} // namespace

NativeReaderInfoBar::NativeReaderInfoBar(bool bottom, QWidget* parent)
    : QWidget(parent)
{
    params_.bottom = bottom;
    setObjectName(bottom ? QStringLiteral("native-reader-bottom-info-bar") : QStringLiteral("native-reader-top-info-bar"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    hide();
}

void NativeReaderInfoBar::setParams(Params params)
{
    if (params == params_) {
        return;
    }
    params_ = std::move(params);
    // Aligning grows the band outwards to whole pixels, so the widget can be slightly larger than
    // areaFor's result.
    setGeometry(areaFor(params_).toAlignedRect());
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

QRectF NativeReaderInfoBar::areaFor(const Params& params)
{
    const NativeReaderPadding& padding = params.padding;
    const double pageWidth = params.pageSize.width();
    // Side paddings are percentages of the full page width, added to the safe inset: a 400 px
    // page, an inset of 10 and a padding of 5 start the band at 30.
    const double left = params.safeInsets.left() + pageWidth * padding.number(sideKey(params, "Left")) / 100;
    const double right =
        pageWidth - params.safeInsets.right() - pageWidth * padding.number(sideKey(params, "Right")) / 100;
    // Paddings that meet or cross leave a band of width zero instead of a negative one.
    const double width = std::max(0.0, right - left);
    if (!params.bottom) {
        return QRectF(left, params.safeInsets.top(), width, padding.headerExtent());
    }
    // Without autoFooterBottom the footer band reaches down to the page edge and covers the safe
    // inset.
    const double bottom = params.pageSize.height() - (padding.autoFooterBottom() ? params.safeInsets.bottom() : 0);
    return QRectF(left, bottom - padding.footerExtent(), width, padding.footerExtent());
}

QRectF NativeReaderInfoBar::barFor(const Params& params)
{
    const QRectF area = areaFor(params);
    if (!params.bottom) {
        return QRectF(area.left(), area.top() + params.padding.number(QStringLiteral("nativeHeaderTop")), area.width(),
                      barHeight);
    }
    // The padding counts upwards from the band's lower edge: a band ending at 800 with a padding
    // of 6 puts the 20 px bar at 774 to 794.
    const double bottom = area.bottom() - params.padding.number(QStringLiteral("nativeFooterBottom"));
    return QRectF(area.left(), bottom - barHeight, area.width(), barHeight);
}

ReaderInfoBar::Config NativeReaderInfoBar::barConfig() const
{
    ReaderInfoBar::Config config;
    config.items = params_.items;
    config.data = params_.data;
    config.color = params_.color;
    config.lowColor = params_.lowColor;
    config.fontSize = params_.bottom ? 13 : 12;
    config.bottomAligned = params_.bottom && !params_.padding.autoFooterBottom();
    return config;
}

bool NativeReaderInfoBar::hasDivider() const
{
    return params_.bottom ? params_.padding.footerDivider() : params_.padding.headerDivider();
}

void NativeReaderInfoBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPointF origin = geometry().topLeft();
    ReaderInfoBar::paint(painter, barFor(params_).translated(-origin), barConfig(), font());
    if (hasDivider()) {
        QColor line = params_.color;
        line.setAlphaF(0.35);
        // The line sits on the side facing the text: the footer's top row or the header's last
        // one.
        const double y = params_.bottom ? 0 : height() - 1;
        painter.fillRect(QRectF(0, y, width(), 1), line);
    }
}
