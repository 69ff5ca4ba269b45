/*
 * Measures, fits and paints the items of an information bar. paint() derives the font and calls
 * layout(), which asks desiredWidth() for each slot, drops the slots that need no room, shrinks
 * the rest with fitWidths() and gives them positions. Measuring and drawing must use the same font
 * and battery dimensions, or texts would be cut or overlap. The functions keep no state;
 * everything comes in through the configuration.
 */
#include "app/user_widget/read_widget/reader_info_bar.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// These items are short and lose their meaning when cut, so fitWidths() takes the missing room
// from the others first.
bool keepsWidth(ReaderInfoBarItem item)
{
    return item == ReaderInfoBarItem::time || item == ReaderInfoBarItem::battery;
}

// Used for both measuring and drawing, so the two agree. The level is held within 0..100; an
// absent level would read "0%", but desiredWidth() returns 0 for it and layout() leaves the
// battery out.
QString batteryText(const ReaderInfoBarData& data)
{
    return QString::number(std::clamp(data.batteryLevel.value_or(0), 0, 100)) + QLatin1Char('%');
}

} // namespace

QFont ReaderInfoBar::itemFont(const QFont& base, const Config& config)
{
    QFont font = base;
    // Pixel sizes are whole numbers in QFont, so 12.5 becomes 13.
    font.setPixelSize(static_cast<int>(std::lround(config.fontSize)));
    return font;
}

double ReaderInfoBar::desiredWidth(const Config& config, ReaderInfoBarItem item, const QFont& font)
{
    const QFontMetricsF metrics(font);
    if (item == ReaderInfoBarItem::empty) {
        return 0;
    }
    if (item == ReaderInfoBarItem::battery) {
        if (!config.data.batteryLevel) {
            return 0;
        }
        return std::ceil(metrics.horizontalAdvance(batteryText(config.data))) + batterySymbolWidth + batteryGap;
    }
    const QString text = config.data.text(item);
    if (text.isEmpty()) {
        return 0;
    }
    // Rounds up and adds 2 pixels, so an item that gets its desired width is not elided for a
    // fraction of a pixel.
    return std::ceil(metrics.horizontalAdvance(text)) + 2;
}

// `items` and `desired` run in parallel. For the time at 40 and two texts at 100 and 60 in 120
// pixels, the time keeps 40 and the texts share the other 80 in proportion: 50 and 30.
std::vector<double> ReaderInfoBar::fitWidths(const std::vector<ReaderInfoBarItem>& items, const std::vector<double>& desired,
                                             double available)
{
    const double total = std::accumulate(desired.begin(), desired.end(), 0.0);
    if (total <= available) {
        return desired;
    }
    double fixed = 0;
    double flexible = 0;
    bool anyFlexible = false;
    for (size_t i = 0; i < items.size(); ++i) {
        if (keepsWidth(items[i])) {
            fixed += desired[i];
        } else {
            flexible += desired[i];
            anyFlexible = true;
        }
    }
    std::vector<double> fitted(desired.size());
    // With nothing to shrink, or no room left beside the fixed items, all entries are scaled
    // alike, the clock and the battery included.
    if (!anyFlexible || available <= fixed) {
        const double scale = total > 0 ? available / total : 0;
        std::transform(desired.begin(), desired.end(), fitted.begin(), [scale](double w) { return w * scale; });
        return fitted;
    }
    for (size_t i = 0; i < items.size(); ++i) {
        // `flexible` cannot be 0 here: the total exceeds `available`, and `available` exceeds
        // `fixed`.
        fitted[i] = keepsWidth(items[i]) ? desired[i] : (available - fixed) * desired[i] / flexible;
    }
    return fitted;
}

std::vector<ReaderInfoBar::Placed> ReaderInfoBar::layout(const Config& config, const QFont& font, double available)
{
    std::vector<Placed> placed;
    std::vector<ReaderInfoBarItem> items;
    std::vector<double> desired;
    for (int slot = 0; slot < 3; ++slot) {
        const ReaderInfoBarItem item = config.items[static_cast<size_t>(slot)];
        const double width = desiredWidth(config, item, font);
        if (width > 0) {
            // The slot number travels with the entry, because after a dropped slot the index in
            // `placed` no longer tells left, centre and right apart.
            placed.push_back(Placed{slot, item, 0, width});
            items.push_back(item);
            desired.push_back(width);
        }
    }
    const std::vector<double> fitted = fitWidths(items, desired, available);
    double used = 0;
    for (size_t i = 0; i < placed.size(); ++i) {
        placed[i].width = fitted[i];
        used += fitted[i];
    }
    // Never negative, which keeps the lower bound of the clamps below from passing the upper one.
    const double freeRoom = std::max(0.0, available - used);
    const Placed* leftEntry = nullptr;
    // The pointer stays valid because nothing is added to `placed` after this point.
    for (const Placed& entry : placed) {
        if (entry.slot == 0) {
            leftEntry = &entry;
        }
    }
    const double leftWidth = leftEntry ? leftEntry->width : 0;
    const bool hasRight = std::any_of(placed.begin(), placed.end(), [](const Placed& p) { return p.slot == 2; });
    for (Placed& entry : placed) {
        if (entry.slot == 0) {
            entry.left = 0;
        } else if (entry.slot == 2) {
            entry.left = available - entry.width;
        } else {
            const double centred = (available - entry.width) / 2;
            if (leftEntry) {
                // Moves the centre item only as far as its neighbours force it. In 300 pixels with
                // widths 120, 100 and 50 the free room is 30: centred would be 100, the left item
                // pushes it to 120, and at most it could start at 150, where it would end exactly
                // at the right item.
                entry.left = std::clamp(centred, leftWidth, leftWidth + freeRoom);
            } else if (hasRight) {
                // With no left item the upper bound is the position where the centre item touches
                // the right one.
                entry.left = std::clamp(centred, 0.0, freeRoom);
            } else {
                entry.left = centred;
            }
        }
    }
    return placed;
}

void ReaderInfoBar::paint(QPainter& painter, const QRectF& bar, const Config& config, const QFont& base)
{
    const QFont font = itemFont(base, config);
    const QFontMetricsF metrics(font);
    painter.save();
    painter.setFont(font);
    const Qt::Alignment horizontal[3] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight};
    const Qt::Alignment vertical = config.bottomAligned ? Qt::AlignBottom : Qt::AlignVCenter;
    for (const Placed& entry : layout(config, font, bar.width())) {
        const QRectF box(bar.left() + entry.left, bar.top(), entry.width, bar.height());
        if (entry.item != ReaderInfoBarItem::battery) {
            painter.setPen(config.color);
            // Has an effect only when fitting made the entry narrower than its text.
            const QString text = metrics.elidedText(config.data.text(entry.item), Qt::ElideRight, box.width());
            painter.drawText(box, int(horizontal[entry.slot] | vertical) | Qt::TextSingleLine, text);
            continue;
        }
        const QString text = batteryText(config.data);
        const double content = batterySymbolWidth + batteryGap + std::ceil(metrics.horizontalAdvance(text));
        // The symbol and its text are placed as one block along the side of the slot, since
        // drawText() can align only the text.
        const double x = entry.slot == 0   ? box.left()
                         : entry.slot == 2 ? box.right() - content
                                           : box.left() + (box.width() - content) / 2;
        // Gives the symbol the same line as the text. For a bottom-aligned bar that is the lowest
        // text line: at a line height of 14 the 10 pixel symbol starts 2 pixels below the line's
        // top.
        const double lineHeight = config.bottomAligned ? metrics.ascent() + metrics.descent() : box.height();
        const double lineTop = config.bottomAligned ? box.bottom() - lineHeight : box.top();
        const QRectF symbol(x, lineTop + (lineHeight - batterySymbolHeight) / 2, batterySymbolWidth, batterySymbolHeight);
        detail::ReaderBatteryPainter{std::clamp(config.data.batteryLevel.value_or(0), 0, 100), config.color, config.lowColor}
            .paint(painter, symbol);
        painter.setPen(config.color);
        const QRectF label(x + batterySymbolWidth + batteryGap, box.top(), content - batterySymbolWidth - batteryGap,
                           box.height());
        painter.drawText(label, int(Qt::AlignLeft | vertical) | Qt::TextSingleLine, text);
    }
    painter.restore();
}

// Draws in coordinates relative to the area's corner. The last 2 pixels of the width belong to the
// terminal, the rest to the body.
void detail::ReaderBatteryPainter::paint(QPainter& painter, const QRectF& area) const
{
    const double w = area.width();
    const double h = area.height();
    painter.save();
    painter.translate(area.topLeft());
    painter.setRenderHint(QPainter::Antialiasing);
    QPen outline(color, 1.2);
    painter.setPen(outline);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(0, 0, w - 2, h), 2, 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(QRectF(w - 2, 0.25 * h, 2, 0.5 * h), 1, 1);
    // The charge bar keeps 1.5 pixels from both ends of the body. At a width of 24 a full charge
    // is 19 long and a level of 50 gives 9.5; at level 0 no bar is drawn.
    const double charge = (w - 2 - 3) * level / 100.0;
    if (charge > 0) {
        painter.setBrush(level <= 20 ? lowColor : color);
        painter.drawRoundedRect(QRectF(1.5, 1.5, charge, h - 3), 1, 1);
    }
    painter.restore();
}
