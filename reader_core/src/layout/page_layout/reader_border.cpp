#include "reader_core/src/layout/page_layout/reader_border.h"

#include "reader_core/src/css/css_length.h"
#include "reader_core/src/layout/reader/reader_color.h"

#include <cmath>

namespace {

constexpr const char16_t* kSides[] = {u"top", u"right", u"bottom", u"left"};

QString property(QStringView side, QStringView what)
{
    return QStringLiteral("border-") + side.toString() + u'-' + what.toString();
}

} // namespace

const ReaderBorderSide& ReaderBorder::side(int index) const
{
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
    const auto sideOf = [&](QStringView name) {
        const std::optional<QString> width = style[property(name, u"width")];
        double pixels = 3;
        if (width == QLatin1String("thin")) {
            pixels = 1;
        } else if (width == QLatin1String("medium")) {
            pixels = 3;
        } else if (width == QLatin1String("thick")) {
            pixels = 5;
        } else if (width) {
            const auto resolved = CssLength::resolve(width, environment, fontSize, reference);
            pixels = resolved && std::isfinite(*resolved) ? *resolved : 0;
        }
        const std::optional<QString> lineStyle = style[property(name, u"style")];
        if (!lineStyle || *lineStyle == u"none" || *lineStyle == u"hidden" || !(pixels > 0)) {
            return ReaderBorderSide{};
        }
        const std::optional<QString> color = style[property(name, u"color")];
        return ReaderBorderSide{parseReaderColor(color ? std::optional<QStringView>(*color) : std::nullopt, textColor)
                                    .value_or(textColor),
                                pixels, true};
    };
    return {sideOf(kSides[0]), sideOf(kSides[1]), sideOf(kSides[2]), sideOf(kSides[3])};
}

QHash<QString, QString> ReaderBorder::styles(const CssComputedStyle& style)
{
    QHash<QString, QString> out;
    for (const char16_t* side : kSides) {
        const QString name = QString::fromUtf16(side);
        out.insert(name, style[property(name, u"style")].value_or(QStringLiteral("solid")));
    }
    return out;
}
