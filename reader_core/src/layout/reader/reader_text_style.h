#pragma once

#include "reader_core/src/css/css_computed_style.h"
#include "reader_core/src/css/css_environment.h"
#include "reader_core/src/layout/paragraph/text_style.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class ReaderAssets;
struct ReaderLayoutSettings;

// The text outline of -webkit-text-stroke. Neighbouring runs merge only with equal strokes.
struct ReaderTextStroke {
    double width = 0;  // above 0
    QColor color;

    bool operator==(const ReaderTextStroke&) const = default;
};

// What the text style reads of the section's layout settings.
struct ReaderTextStyleSettings {
    CssEnvironment environment;
    double fontSize = 16;
    double lineHeight = 1;
    std::optional<QString> fontFamily;  // the reader's own font, a registered family
    bool coverFont = false;             // the reader's font goes before the book's families
    QColor textColor = Qt::black;
    QString globalUnderline = QStringLiteral("none");
    double contentWidth = 0;  // percentage base of text-indent

    // What a section's layout settings say of text.
    static ReaderTextStyleSettings of(const ReaderLayoutSettings& settings);
};

// Maps font names to the families they are registered under; the publication's assets
// give book fonts their private family and the handwriting fallbacks.
class ReaderFontFamilies {
public:
    virtual ~ReaderFontFamilies() = default;
    virtual QString family(const QString& name) const = 0;
    virtual QStringList fallbackFamilies(const QString& family) const = 0;
};

enum class ReaderTextAlign { start, end, left, right, center, justify };
enum class ReaderTextDirection { ltr, rtl };

// The paint style of an element's text, built from its computed style. Never fails:
// values that do not parse fall back to the settings or to defaults.
struct ReaderTextStyle {
    TextStyle textStyle;
    ReaderTextAlign textAlign = ReaderTextAlign::start;
    ReaderTextDirection textDirection = ReaderTextDirection::ltr;
    double indent = 0;
    bool preserveSpaces = false;
    bool preserveLineBreaks = false;
    bool wraps = true;
    std::optional<ReaderTextStroke> stroke;
    // `textStyle` once more, for the runs and spans made with this style to share; none
    // unless the maker sets it, and worth nothing once `textStyle` changes.
    std::shared_ptr<const TextStyle> sharedTextStyle;

    // The layout's entry: the section's settings, and the publication's assets for its
    // font families.
    static ReaderTextStyle fromCss(const CssComputedStyle& style, const ReaderLayoutSettings& settings,
                                   const ReaderAssets& assets);
    // Keeps no cache: every call builds a new style. `families` may be null (names map
    // to themselves).
    static ReaderTextStyle fromCss(const CssComputedStyle& style, const ReaderTextStyleSettings& settings,
                                   const ReaderFontFamilies* families);
};
