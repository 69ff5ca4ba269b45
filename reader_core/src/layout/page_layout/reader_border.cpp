/*
 * Turns an element's computed style into its four border sides. The property names come from one
 * shared table, built on first use and kept in the order top, right, bottom, left, which side()
 * and both readers rely on. of() yields width and colour, styles() the keyword, so a painter needs
 * both to draw a side.
 */
#include "reader_core/src/layout/page_layout/reader_border.h"

#include "reader_core/src/css/css_length.h"
#include "reader_core/src/layout/reader/reader_color.h"

#include <array>
#include <cmath>

namespace {

constexpr const char16_t* kSides[] = {u"top", u"right", u"bottom", u"left"};

// The longhand names of each side, made once: an element's border is read for every
// block the layout opens, and building the names per read was most of its cost.
struct SideNames {
    QString width, style, color;
};

const std::array<SideNames, 4>& sideNames()
{
    static const std::array<SideNames, 4> names = [] {
        std::array<SideNames, 4> out;
        for (size_t i = 0; i < out.size(); ++i) {
            const QString prefix = QStringLiteral("border-") + QString::fromUtf16(kSides[i]) + u'-';
            out[i] = {prefix + QStringLiteral("width"), prefix + QStringLiteral("style"), prefix + QStringLiteral("color")};
        }
        return out;
    }();
    return names;
}

} // namespace

const ReaderBorderSide& ReaderBorder::side(int index) const
{
    // The mask wraps the index, so a caller may pass k + 2 for the opposite side: 3 + 2 = 5
    // becomes 1, right opposite left.
    switch (index & 3) {
    case 0:
        return top;
    case 1:
        return right;
    case 2:
        return bottom;
    default:
        return left;
    }
}

ReaderBorder ReaderBorder::of(const CssComputedStyle& style, const QColor& textColor, double fontSize,
                              const CssEnvironment& environment, double reference)
{
    const auto sideOf = [&](const SideNames& names) {
        // The line style first: a side without one has no width to resolve.
        const CssValue* lineStyle = style.value(names.style);
        if (!lineStyle || lineStyle->text() == u"none" || lineStyle->text() == u"hidden") {
            return ReaderBorderSide{};
        }
        const std::optional<QString> width = style[names.width];
        // This value stands when no width is set, the same as for medium.
        double pixels = 3;
        if (width == QLatin1String("thin")) {
            pixels = 1;
        } else if (width == QLatin1String("medium")) {
            pixels = 3;
        } else if (width == QLatin1String("thick")) {
            pixels = 5;
        } else if (width) {
            const auto resolved = CssLength::resolve(width, environment, fontSize, reference);
            // A length that cannot be resolved, or is not finite, becomes 0 and so drops the side
            // below.
            pixels = resolved && std::isfinite(*resolved) ? *resolved : 0;
        }
        // Negative widths end here too, so a side returned as solid has a width above zero.
        if (!(pixels > 0)) {
            return ReaderBorderSide{};
        }
        const std::optional<QString> color = style[names.color];
        return ReaderBorderSide{parseReaderColor(color ? std::optional<QStringView>(*color) : std::nullopt, textColor)
                                    .value_or(textColor),
                                pixels, true};
    };
    const auto& names = sideNames();
    return {sideOf(names[0]), sideOf(names[1]), sideOf(names[2]), sideOf(names[3])};
}

QHash<QString, QString> ReaderBorder::styles(const CssComputedStyle& style)
{
    QHash<QString, QString> out;
    const auto& names = sideNames();
    for (size_t i = 0; i < names.size(); ++i) {
        // An unset side reads as "solid" here although of() gives it no border, so the keyword
        // alone does not tell whether a side is drawn.
        out.insert(QString::fromUtf16(kSides[i]), style[names[i].style].value_or(QStringLiteral("solid")));
    }
    return out;
}
