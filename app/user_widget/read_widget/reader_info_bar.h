#pragma once

#include "app/model/reader_info_bar_data.h"
#include "app/model/reader_info_bar_item.h"

#include <QColor>
#include <QFont>
#include <QRectF>

#include <array>
#include <vector>

class QPainter;

// One information bar: up to three items (left, centre, right) measured, fitted into the
// bar's width and drawn. The clock and the battery keep their width while text items
// shrink; a centre item stays centred on the bar as long as it clears its neighbours.
class ReaderInfoBar {
public:
    struct Config {
        std::array<ReaderInfoBarItem, 3> items{};
        ReaderInfoBarData data;
        QColor color;
        QColor lowColor; // the battery charge at 20 % or less
        double fontSize = 12;
        bool bottomAligned = false;
    };
    struct Placed {
        int slot = 0;
        ReaderInfoBarItem item = ReaderInfoBarItem::empty;
        double left = 0;
        double width = 0;
    };

    static constexpr double batterySymbolWidth = 24;
    static constexpr double batterySymbolHeight = 10;
    static constexpr double batteryGap = 5;

    static QFont itemFont(const QFont& base, const Config& config);
    // 0 leaves the slot free.
    static double desiredWidth(const Config& config, ReaderInfoBarItem item, const QFont& font);
    // Fitted widths of the entries (time and battery kept while the others can give way).
    static std::vector<double> fitWidths(const std::vector<ReaderInfoBarItem>& items, const std::vector<double>& desired,
                                         double available);
    static std::vector<Placed> layout(const Config& config, const QFont& font, double available);
    static void paint(QPainter& painter, const QRectF& bar, const Config& config, const QFont& base);
};

namespace detail {

// The battery symbol: an outlined body, its terminal and the charge bar.
struct ReaderBatteryPainter {
    int level = 0;
    QColor color;
    QColor lowColor;

    void paint(QPainter& painter, const QRectF& area) const;
};

} // namespace detail
