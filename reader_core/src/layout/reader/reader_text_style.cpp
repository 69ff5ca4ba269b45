/*
 * Converts a computed CSS style plus the reader's settings into the text style, alignment, stroke,
 * indent and white-space flags used for a run of text. The font size is resolved first, because
 * line height, spacing, shadows, stroke and indent are all measured with it. The text colour comes
 * before the fill, background and stroke colours for the same reason: fill and stroke fall back to
 * it. Values that cannot be parsed mostly give way to the settings or to a neutral default, so a
 * bad declaration does not stop the conversion.
 */
#include "reader_core/src/layout/reader/reader_text_style.h"

#include "reader_core/src/css/css_length.h"
#include "reader_core/src/css/css_words.h"
#include "reader_core/src/layout/reader/reader_color.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/layout/reader_style/reader_layout_settings.h"


#include <algorithm>
#include <array>

namespace {

// The view borrows the caller's string, so it must not outlive it. Callers pass it straight to
// parseReaderColor, which returns a colour by value.
std::optional<QStringView> view(const std::optional<QString>& text)
{
    return text ? std::optional<QStringView>(*text) : std::nullopt;
}

int snappedWeight(const std::optional<QString>& value)
{
    const QString v = value.value_or(QStringLiteral("normal")).trimmed();
    if (v == u"bold" || v == u"bolder")
        return 700;
    if (v == u"lighter")
        return 300;
    bool ok = false;
    const int n = v.toInt(&ok);
    if (!ok)
        return 400;
    // Weights round down to a whole hundred between 100 and 900: 650 gives index 5 and so 600, 50
    // gives 100, and 1000 gives 900.
    const int index = std::clamp(n / 100 - 1, 0, 8);
    return (index + 1) * 100;
}

QStringList families(const CssComputedStyle& style, const ReaderTextStyleSettings& settings,
                     const ReaderFontFamilies* assets)
{
    // Without assets, names stay as declared and no fallbacks are added.
    const auto mapped = [&](const QString& name) { return assets ? assets->family(name) : name; };
    QStringList names;
    const QString declared = style[u"font-family"].value_or(QString());
    for (const QString& piece : splitCssWords(declared, QChar(u','))) {
        const QString name = cssUnquote(piece);
        if (!name.isEmpty())
            names.append(mapped(name));
    }
    // This must run before the reader's own font is added, since the count is meant to cover
    // declared names only. A declared list of two or more gets no extra fallbacks.
    if (names.size() == 1 && assets)
        names.append(assets->fallbackFamilies(names.first()));
    if (settings.fontFamily) {
        const QString own = mapped(*settings.fontFamily);
        // The reader's font either takes precedence over the book's fonts or serves as the last
        // resort after them.
        if (settings.coverFont)
            names.prepend(own);
        else
            names.append(own);
    }
    return names;
}

double lineHeight(const CssComputedStyle& style, const ReaderTextStyleSettings& settings, double size)
{
    const auto value = style[u"line-height"];
    double height = settings.lineHeight;
    if (value && value->trimmed() != u"normal") {
        bool ok = false;
        const double number = value->trimmed().toDouble(&ok);
        if (ok) {
            // A bare number is already a multiple of the font size. A length is divided by the
            // size to become one, so 24 pixels at size 16 gives 1.5; the size check avoids
            // dividing by zero.
            height = number;
        } else if (const auto length = CssLength::resolve(QStringView(*value), settings.environment, size, size); length && size > 0) {
            height = *length / size;
        }
    }
    // Zero, negative, infinite and NaN heights all give way to the setting.
    return height > 0 && std::isfinite(height) ? height : settings.lineHeight;
}

// Separates lengths from colour words: "-.5em" and "2px" count as numbers, while a lone "-" does
// not.
bool startsLikeNumber(const QString& word)
{
    const qsizetype at = word.startsWith(u'-') ? 1 : 0;
    return at < word.size() && (word[at] == u'.' || (word[at] >= u'0' && word[at] <= u'9'));
}

QList<TextShadow> shadows(const CssComputedStyle& style, const ReaderTextStyleSettings& settings, double size)
{
    const QString value = style[u"text-shadow"].value_or(QStringLiteral("none"));
    QList<TextShadow> out;
    // Most text has none: skip splitting and matching the keyword for every style.
    if (value == u"none") {
        return out;
    }
    // A style cannot usefully carry more shadows than this; the rest are ignored.
    constexpr qsizetype maxShadows = 64;
    for (const QString& shadow : splitCssWords(value, QChar(u','))) {
        QList<double> numbers;
        std::optional<QString> colorWord;
        for (const QString& word : splitCssWords(shadow)) {
            if (startsLikeNumber(word))
                numbers.append(CssLength::resolve(QStringView(word), settings.environment, size, size).value_or(0));
            else if (!colorWord)
                colorWord = word;
        }
        // Both offsets are required; a shadow without them is dropped and does not count towards
        // the limit.
        if (numbers.size() < 2)
            continue;
        TextShadow s;
        s.offset = QPointF(numbers[0], numbers[1]);
        const double blur = numbers.size() > 2 ? std::max(numbers[2], 0.0) : 0.0;
        // The lower bound keeps a small blur from becoming zero or negative: a blur of 1 gives
        // 0.000001, and a blur of 4 gives about 2.6. Only a blur of exactly 0 yields radius 0.
        s.blurRadius = blur == 0 ? 0 : std::max((blur / 2 - 0.5) / 0.57735, 0.000001);
        const auto own = parseReaderColor(view(style[u"color"]), settings.textColor);
        // A shadow without a usable colour takes the element's text colour, which is also what
        // currentColor means here.
        s.color = parseReaderColor(view(colorWord), own).value_or(settings.textColor);
        out.append(s);
        if (out.size() >= maxShadows)
            break;
    }
    // CSS puts the first shadow on top, so reversing leaves it last in the list. The limit applies
    // before this, so the first declared shadows are the ones kept.
    std::reverse(out.begin(), out.end());
    return out;
}

// Returns 0 for a missing or unresolvable width, which fromCss takes as no stroke.
double strokeWidth(const std::optional<QString>& value, const ReaderTextStyleSettings& settings, double size)
{
    if (!value)
        return 0;
    const QString v = value->trimmed();
    if (v == u"thin")
        return 1;
    if (v == u"medium")
        return 3;
    if (v == u"thick")
        return 5;
    return CssLength::resolve(QStringView(v), settings.environment, size, size).value_or(0);
}

ReaderTextAlign alignment(const std::optional<QString>& value)
{
    const QString v = value.value_or(QString()).trimmed();
    if (v == u"center")
        return ReaderTextAlign::center;
    if (v == u"right")
        return ReaderTextAlign::right;
    if (v == u"left")
        return ReaderTextAlign::left;
    if (v == u"justify")
        return ReaderTextAlign::justify;
    if (v == u"end")
        return ReaderTextAlign::end;
    return ReaderTextAlign::start;
}

}  // namespace

// Gathers the settings that text conversion reads. environment() and contentWidth() are evaluated
// here, so a caller converting many styles can do this once and use the other fromCss overload.
ReaderTextStyleSettings ReaderTextStyleSettings::of(const ReaderLayoutSettings& settings)
{
    ReaderTextStyleSettings out;
    out.environment = settings.environment();
    out.fontSize = settings.fontSize;
    out.lineHeight = settings.lineHeight;
    out.fontFamily = settings.fontFamily;
    out.coverFont = settings.coverFont;
    out.textColor = settings.textColor;
    out.globalUnderline = settings.globalUnderline;
    out.contentWidth = settings.contentWidth();
    return out;
}

ReaderTextStyle ReaderTextStyle::fromCss(const CssComputedStyle& style, const ReaderLayoutSettings& settings,
                                         const ReaderAssets& assets)
{
    return fromCss(style, ReaderTextStyleSettings::of(settings), &assets);
}

ReaderTextStyle ReaderTextStyle::fromCss(const CssComputedStyle& style, const ReaderTextStyleSettings& settings,
                                         const ReaderFontFamilies* assets)
{
    ReaderTextStyle out;
    TextStyle& text = out.textStyle;

    // The font size itself is measured against the reader's font size; every later length uses the
    // result.
    const double size = CssLength::resolve(style[u"font-size"], settings.environment, settings.fontSize,
                                           settings.fontSize)
                            .value_or(settings.fontSize);
    text.fontSize = size;

    const QStringList names = families(style, settings, assets);
    if (!names.isEmpty())
        text.fontFamilies = names;

    text.fontWeight = snappedWeight(style[u"font-weight"]);
    text.height = lineHeight(style, settings, size);

    const QColor color = parseReaderColor(view(style[u"color"]), settings.textColor).value_or(settings.textColor);
    const QColor fill = parseReaderColor(view(style[u"-webkit-text-fill-color"]), color).value_or(color);
    text.color = fill;
    // A block's background is left off its text. On other elements an unparsable colour leaves the
    // field unset, while "transparent" sets it with alpha 0.
    if (!style.isBlock()) {
        if (const auto background = parseReaderColor(view(style[u"background-color"]), std::nullopt))
            text.backgroundColor = *background;
    }

    QString words = style.decorationLines().join(u' ');
    // The longhand wins over the shorthand. Its words are added to those from decorationLines(),
    // so a "none" here does not cancel a line found there.
    const auto ownLine = style[u"text-decoration-line"] ? style[u"text-decoration-line"] : style[u"text-decoration"];
    if (ownLine)
        words += u' ' + *ownLine;
    std::optional<TextDecorationStyle> global;
    if (settings.globalUnderline == u"solid")
        global = TextDecorationStyle::solid;
    else if (settings.globalUnderline == u"dashed")
        global = TextDecorationStyle::dashed;
    else if (settings.globalUnderline == u"wavy")
        global = TextDecorationStyle::wavy;
    TextDecoration decoration;
    if (global || words.contains(u"underline"))
        decoration.lines |= TextDecoration::underline;
    if (words.contains(u"line-through"))
        decoration.lines |= TextDecoration::lineThrough;
    if (words.contains(u"overline"))
        decoration.lines |= TextDecoration::overline;
    // Set even when no line was found, so merging this style over a parent replaces the parent's
    // decoration.
    text.decoration = decoration;
    // Only the reader's global underline chooses a style and colour. They belong to the whole
    // decoration, so a line-through on the same text takes them too.
    if (global) {
        text.decorationStyle = *global;
        text.decorationColor = fill;
    }

    out.textDirection = style[u"direction"] == QLatin1String("rtl") ? ReaderTextDirection::rtl : ReaderTextDirection::ltr;
    out.textAlign = alignment(style[u"text-align"]);

    const QList<TextShadow> collected = shadows(style, settings, size);
    if (!collected.isEmpty())
        text.shadows = collected;

    const double width = strokeWidth(style[u"-webkit-text-stroke-width"], settings, size);
    if (width > 0 && std::isfinite(width)) {
        // The stroke falls back to the text colour, not to the fill colour, so text with a
        // transparent fill can still show its outline.
        out.stroke = ReaderTextStroke{
            width, parseReaderColor(view(style[u"-webkit-text-stroke-color"]), color).value_or(color)};
    }

    const auto slant = style[u"font-style"];
    text.italic = slant == QLatin1String("italic") || slant == QLatin1String("oblique");
    // A spacing that does not resolve stays unset, so a merge keeps the parent's value.
    if (const auto spacing = CssLength::resolve(style[u"letter-spacing"], settings.environment, size, size))
        text.letterSpacing = *spacing;
    if (const auto spacing = CssLength::resolve(style[u"word-spacing"], settings.environment, size, size))
        text.wordSpacing = *spacing;

    // CSS measures a percentage indent against the width of the block, hence the content width
    // where the other lengths pass the font size.
    out.indent = CssLength::resolve(style[u"text-indent"], settings.environment, size, settings.contentWidth).value_or(0);

    const QString whiteSpace = style[u"white-space"].value_or(QStringLiteral("normal")).trimmed();
    out.preserveSpaces = whiteSpace == u"pre" || whiteSpace == u"pre-wrap" || whiteSpace == u"break-spaces";
    // "pre-line" collapses spaces but keeps line breaks. "pre" keeps both and does not wrap, and
    // "nowrap" keeps neither and does not wrap.
    out.preserveLineBreaks = out.preserveSpaces || whiteSpace == u"pre-line";
    out.wraps = whiteSpace != u"pre" && whiteSpace != u"nowrap";
    return out;
}
