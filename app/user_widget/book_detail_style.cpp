/*
 * Derives the page, panel, button and text colours from one page colour, and looks up fixed
 * colours for file types and tags. isLight on the colour passed in picks the dark or light
 * variant, and readablePageColor supplies the base that the panel, bar and gradient shift in HSL
 * lightness. Text laid on the panel or button is then checked against that ground. No state is
 * kept between calls apart from the constant tables.
 */
#include "app/user_widget/book_detail_style.h"

#include "app/model/readable_colour.h"
#include "app/service/reader_theme_service.h"

#include <QHash>

#include <algorithm>

namespace BookDetailStyle {

bool isLight(const QColor& colour)
{
    // Luminance is not lightness: the middle grey 0x808080 has about 0.22 and so counts as dark.
    return ReaderThemeService::relativeLuminance(colour) > 0.5;
}

QColor dividerColor(const QColor& pageColour)
{
    // The values are 0xAARRGGBB; fromRgba keeps the alpha that fromRgb would drop.
    return isLight(pageColour) ? QColor::fromRgba(0x64000000) : QColor::fromRgba(0x64FFFFFF);
}

QColor contrastingTextColor(const QColor& pageColour)
{
    return isLight(pageColour) ? QColor(0x1C, 0x1B, 0x1F) : QColor(Qt::white);
}

QColor readablePageColor(const QColor& pageColour)
{
    // The side is settled once, so the text colour cannot flip while the loop moves the colour.
    const bool light = isLight(pageColour);
    const QColor text = contrastingTextColor(pageColour);
    QColor colour = pageColour.toRgb();
    // The panel moves furthest from the colour towards the text: it is the hardest ground.
    for (int step = 0; step < 100; ++step) {
        // Contrast is measured on the panel's shade, so these two shifts must stay equal to those
        // in progressPanelColor. A colour that passes at once is not shifted, and 100 steps of
        // 0.01 span the whole lightness range.
        if (ReadableColour::contrast(text, shiftLightness(colour, light ? -0.07 : 0.08)) >= 4.5) {
            break;
        }
        colour = shiftLightness(colour, light ? 0.01 : -0.01);
    }
    return colour;
}

QColor panelTextColor(const QColor& pageColour)
{
    const QColor text = isLight(pageColour) ? QColor(0, 0, 0, 0x96) : QColor(255, 255, 255, 0xC8);
    return ReadableColour::readableOn(text, progressPanelColor(pageColour));
}

QColor startLabelColor(const QColor& pageColour)
{
    // The button's fill is translucent, so the label is judged against the fill blended with the
    // panel beneath.
    const QColor fill = ReadableColour::over(contrastingButtonColor(pageColour), progressPanelColor(pageColour));
    return ReadableColour::readableOn(readablePageColor(pageColour), fill);
}

QColor contrastingButtonColor(const QColor& pageColour)
{
    return isLight(pageColour) ? QColor(0, 0, 0, 0x64) : QColor(255, 255, 255, 0xC8);
}

QColor progressPanelColor(const QColor& pageColour)
{
    // The side comes from the original colour, the shift is applied to the adjusted one.
    return shiftLightness(readablePageColor(pageColour), isLight(pageColour) ? -0.07 : 0.08);
}

QColor buttonProgressColor(const QColor& pageColour)
{
    const QColor hsl = readablePageColor(pageColour).toHsl();
    const double saturation = std::clamp(double(hsl.hslSaturationF()), 0.35, 0.78);
    // The bar goes darker on light pages and lighter on dark ones: lightness 0.70 gives 0.36, 0.80
    // would give 0.46 and is held at 0.40, and a dark 0.20 gives 0.62.
    const double lightness = isLight(pageColour) ? std::clamp(double(hsl.lightnessF()) - 0.34, 0.18, 0.40)
                                                 : std::clamp(double(hsl.lightnessF()) + 0.42, 0.60, 0.84);
    // Grey has no hue; red keeps the clamped saturation meaningful.
    return QColor::fromHslF(std::max(0.0f, hsl.hslHueF()), float(saturation), float(lightness), hsl.alphaF());
}

QColor shiftLightness(const QColor& colour, double delta)
{
    const QColor hsl = colour.toHsl();
    // Near the ends the shift comes out smaller than asked: 0.98 plus 0.05 stops at 1.
    const double lightness = std::clamp(hsl.lightnessF() + delta, 0.0, 1.0);
    // A grey has hue -1, which fromHslF accepts, so greys stay grey.
    QColor shifted = QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), float(lightness), hsl.alphaF());
    return shifted.toRgb();
}

QLinearGradient backgroundGradient(const QColor& pageColour, const QRectF& rect)
{
    const QColor colour = readablePageColor(pageColour);
    QLinearGradient gradient(rect.bottomLeft(), rect.topRight());
    gradient.setColorAt(0.0, shiftLightness(colour, -0.04));
    gradient.setColorAt(0.58, colour);
    gradient.setColorAt(1.0, shiftLightness(colour, 0.05));
    return gradient;
}

QColor colorForExtension(const QString& extension)
{
    // Keys must be upper case, as the lookup upper-cases the extension. They carry no dot, so
    // ".pdf" gets the grey.
    static const QHash<QString, QRgb> colours = {
        {QStringLiteral("EPUB"), 0xFF4A90D9},   {QStringLiteral("MOBI"), 0xFF6B8E23},
        {QStringLiteral("AZW3"), 0xFF6B8E23},   {QStringLiteral("AZW4"), 0xFF6B8E23},
        {QStringLiteral("PDF"), 0xFFD9534F},    {QStringLiteral("CBZ"), 0xFF9B59B6},
        {QStringLiteral("ZIP"), 0xFF9B59B6},    {QStringLiteral("7Z"), 0xFF9B59B6},
        {QStringLiteral("FOLDER"), 0xFF9B59B6}, {QStringLiteral("TXT"), 0xFF5DADE2},
    };
    return QColor::fromRgba(colours.value(extension.toUpper(), 0xFF888888));
}

QColor tagColorFromName(const QString& name, const QColor& primary)
{
    static const QHash<QString, QRgb> colours = {
        {QStringLiteral("blue"), 0xFF2196F3},   {QStringLiteral("red"), 0xFFF44336},
        {QStringLiteral("green"), 0xFF4CAF50},  {QStringLiteral("purple"), 0xFF9C27B0},
        {QStringLiteral("pink"), 0xFFFF4081},   {QStringLiteral("teal"), 0xFF009688},
        {QStringLiteral("amber"), 0xFFFFC107},  {QStringLiteral("indigo"), 0xFF3F51B5},
        {QStringLiteral("cyan"), 0xFF00BCD4},   {QStringLiteral("orange"), 0xFFFF9800},
    };
    // Unlike the extensions, names are matched exactly: "Blue" gives the primary colour.
    const auto found = colours.find(name);
    return found == colours.end() ? primary : QColor::fromRgba(*found);
}

} // namespace BookDetailStyle
