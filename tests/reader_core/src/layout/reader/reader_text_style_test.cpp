/*
 * Feeds CSS declarations as plain strings through ReaderTextStyle::fromCss and parseReaderColor,
 * and compares the resolved values. The helper computed() builds the style and settings() supplies
 * the base values against which relative units and fallbacks resolve. The cases pair valid input
 * with unreadable input, since a bad declaration has to end in a setting, a default or an unset
 * field. Font family lookups go through a small fake, and the tests that don't need one pass
 * nullptr.
 */
#include "reader_core/src/layout/reader/reader_color.h"
#include "reader_core/src/layout/reader/reader_text_style.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace {

// Values stay unparsed text, so the code under test does the reading. The decoration lines travel
// beside the map, not in it, and are combined with the element's own text-decoration later.
CssComputedStyle computed(std::initializer_list<std::pair<const char*, const char*>> values,
                          QStringList decorationLines = {})
{
    CssValueMap map;
    for (const auto& [name, value] : values)
        map.set(QString::fromUtf8(name), std::make_shared<CssValue>(QString::fromUtf8(value)));
    return CssComputedStyle(map, {}, std::move(decorationLines));
}

// Expected numbers below follow from these values: with size 20, 2em is 40; with width 400, 10% is
// 40; 1.2 is the line height that bad values fall back to.
ReaderTextStyleSettings settings()
{
    ReaderTextStyleSettings s;
    s.fontSize = 20;
    s.lineHeight = 1.2;
    s.textColor = QColor(0x11, 0x22, 0x33);
    s.contentWidth = 400;
    return s;
}

// Renames one family and passes other names through unchanged. Fallback families exist for the
// renamed family, not for the name used in the CSS, so a lookup with the unmapped name would find
// none.
class FakeFamilies : public ReaderFontFamilies {
public:
    QString family(const QString& name) const override
    {
        return name == u"Book Serif" ? QStringLiteral("tarvo_abc") : name;
    }
    QStringList fallbackFamilies(const QString& family) const override
    {
        return family == u"tarvo_abc" ? QStringList{QStringLiteral("Hand One"), QStringLiteral("Hand Two")}
                                      : QStringList();
    }
};

}  // namespace

TEST(ReaderColor, ParsesTheKnownFormsAndFallsBackOnTheRest)
{
    // An alpha of 4 makes this 0x04010203, a result no readable row gives, so a row that expects
    // it means the text was rejected.
    const QColor fallback(1, 2, 3, 4);
    struct Case {
        const char* value;
        QRgb expected;  // ARGB
    };
    // In the four and eight digit forms alpha comes last in the text but first in QRgb: #abcd
    // becomes 0xDDAABBCC. Channels are clamped, so 300 gives FF and -5 gives 00, and 50% of 255
    // rounds up to 0x80. A bad percentage counts as zero, whereas a bad plain number rejects the
    // whole colour.
    const Case cases[] = {
        {"#abc", 0xFFAABBCC},
        {"#abcd", 0xDDAABBCC},
        {"#A0B1C2", 0xFFA0B1C2},
        {"#11223344", 0x44112233},
        {"#abcde", 0x04010203},
        {"#GGG", 0x04010203},
        {"#", 0x04010203},
        {"rgb(255 0 0 / 50%)", 0x80FF0000},
        {"rgba(300,-5,10)", 0xFFFF000A},
        {"rgba(0, 0, 255, 0.5)", 0x800000FF},
        {"rgb(50%, 0%, x%)", 0xFF800000},
        {"rgb(1,2)", 0x04010203},
        {"rgb(a,2,3)", 0x04010203},
        {"hsl(0,100%,50%)", 0x04010203},
        {"  Transparent ", 0x00000000},
        {"GREY", 0xFF808080},
        {"orange", 0xFFFFA500},
        {"currentColor", 0x04010203},
        {"cyan", 0x04010203},
    };
    for (const Case& c : cases) {
        const auto color = parseReaderColor(QString::fromUtf8(c.value), fallback);
        ASSERT_TRUE(color) << c.value;
        EXPECT_EQ(color->rgba(), c.expected) << c.value << " gave " << std::hex << color->rgba();
    }
    // Without a fallback, both a missing value and an unreadable one yield no colour.
    EXPECT_FALSE(parseReaderColor(std::nullopt, std::nullopt));
    EXPECT_FALSE(parseReaderColor(u"bogus", std::nullopt));
}

TEST(ReaderTextStyle, SnapsWeightsAndResolvesLineHeight)
{
    struct Case {
        const char* weight;
        int expected;
    };
    // Weights land on whole hundreds from 100 to 900: 550 gives 500, while 50 and 1000 go to the
    // two ends. The relative words map to fixed weights here, and an unknown word gives 400.
    for (const Case& c : {Case{"normal", 400}, Case{"bold", 700}, Case{"bolder", 700}, Case{"lighter", 300},
                          Case{"550", 500}, Case{"50", 100}, Case{"950", 900}, Case{"1000", 900}, Case{"x", 400}}) {
        const auto style = ReaderTextStyle::fromCss(computed({{"font-weight", c.weight}}), settings(), nullptr);
        EXPECT_EQ(style.textStyle.fontWeight, c.expected) << c.weight;
    }
    struct Height {
        const char* value;
        double expected;
    };
    // The height is stored as a multiple of the font size, so 30px over 20 is 1.5. Zero, negative
    // and unreadable values take the 1.2 from the settings, as normal does.
    for (const Height& c : {Height{"150%", 1.5}, Height{"0", 1.2}, Height{"normal", 1.2}, Height{"2", 2.0},
                            Height{"30px", 1.5}, Height{"2em", 2.0}, Height{"-1", 1.2}, Height{"junk", 1.2}}) {
        const auto style = ReaderTextStyle::fromCss(computed({{"line-height", c.value}}), settings(), nullptr);
        EXPECT_DOUBLE_EQ(*style.textStyle.height, c.expected) << c.value;
    }
    // The font size has to be resolved first: 150% of 20 is 30, and 30px over that is 1.0.
    // Dividing by the size in the settings would give 1.5.
    const auto sized = ReaderTextStyle::fromCss(computed({{"font-size", "150%"}, {"line-height", "30px"}}), settings(), nullptr);
    EXPECT_DOUBLE_EQ(*sized.textStyle.fontSize, 30);
    EXPECT_DOUBLE_EQ(*sized.textStyle.height, 1.0);
    EXPECT_DOUBLE_EQ(*ReaderTextStyle::fromCss(computed({{"font-size", "huge?"}}), settings(), nullptr).textStyle.fontSize, 20);
}

TEST(ReaderTextStyle, MapsFamiliesThroughTheAssetsAndPlacesTheReaderFont)
{
    FakeFamilies assets;
    auto s = settings();
    // The quotes are stripped before the lookup, and the fallbacks follow the mapped name. The
    // list that goes on to serif gets no such additions.
    EXPECT_EQ(ReaderTextStyle::fromCss(computed({{"font-family", "\"Book Serif\""}}), s, &assets).textStyle.fontFamilies,
              (QStringList{"tarvo_abc", "Hand One", "Hand Two"}));
    EXPECT_EQ(ReaderTextStyle::fromCss(computed({{"font-family", "'Book Serif', serif"}}), s, &assets).textStyle.fontFamilies,
              (QStringList{"tarvo_abc", "serif"}));
    // With neither a CSS family nor a reader font the list stays unset, so a style merged over a
    // parent can still inherit one.
    EXPECT_FALSE(ReaderTextStyle::fromCss(computed({}), s, &assets).textStyle.fontFamilies);
    s.fontFamily = QStringLiteral("tarvo_user_my.ttf");
    // The blank entry between the commas is dropped. The reader font goes last as a fallback,
    // until coverFont moves it to the front.
    EXPECT_EQ(ReaderTextStyle::fromCss(computed({{"font-family", "A, ,B"}}), s, &assets).textStyle.fontFamilies,
              (QStringList{"A", "B", "tarvo_user_my.ttf"}));
    s.coverFont = true;
    EXPECT_EQ(ReaderTextStyle::fromCss(computed({{"font-family", "A, B"}}), s, &assets).textStyle.fontFamilies,
              (QStringList{"tarvo_user_my.ttf", "A", "B"}));
}

TEST(ReaderTextStyle, DecorationsFollowTheCascadeAndTheGlobalUnderline)
{
    auto s = settings();
    const auto plain = ReaderTextStyle::fromCss(computed({{"text-decoration", "line-through"}}, {"overline"}), s, nullptr);
    // The element's own line-through and the overline passed beside it are both kept.
    EXPECT_EQ(plain.textStyle.decoration->lines, TextDecoration::lineThrough | TextDecoration::overline);
    EXPECT_FALSE(plain.textStyle.decorationColor);
    EXPECT_FALSE(plain.textStyle.decorationStyle);

    s.globalUnderline = QStringLiteral("wavy");
    // The underline takes the fill colour, not the value of color, so it matches the glyphs as
    // painted.
    const auto global = ReaderTextStyle::fromCss(
        computed({{"color", "red"}, {"-webkit-text-fill-color", "#00ff00"}}), s, nullptr);
    EXPECT_EQ(global.textStyle.decoration->lines, TextDecoration::underline);
    EXPECT_EQ(global.textStyle.decorationStyle, TextDecorationStyle::wavy);
    EXPECT_EQ(global.textStyle.decorationColor->rgba(), 0xFF00FF00);
    EXPECT_EQ(global.textStyle.color->rgba(), 0xFF00FF00);
}

TEST(ReaderTextStyle, ShadowsStrokeAndBackground)
{
    const auto s = settings();
    // A shadow that names no colour takes the text colour, and a missing blur is zero. Without
    // offsets, as in the lone "red" below, there is no shadow.
    const auto one = ReaderTextStyle::fromCss(computed({{"color", "blue"}, {"text-shadow", "2px 2px"}}), s, nullptr);
    ASSERT_TRUE(one.textStyle.shadows);
    ASSERT_EQ(one.textStyle.shadows->size(), 1);
    EXPECT_EQ(one.textStyle.shadows->first().offset, QPointF(2, 2));
    EXPECT_EQ(one.textStyle.shadows->first().blurRadius, 0);
    EXPECT_EQ(one.textStyle.shadows->first().color.rgba(), 0xFF0000FF);
    EXPECT_FALSE(ReaderTextStyle::fromCss(computed({{"text-shadow", "red"}}), s, nullptr).textStyle.shadows);

    // The colour may stand before or after the lengths. At size 20, -1em is -20 and .5em is 10.
    const auto two = ReaderTextStyle::fromCss(computed({{"text-shadow", "1px 0 4px red, white -1em .5em"}}), s, nullptr);
    ASSERT_EQ(two.textStyle.shadows->size(), 2);
    // Reverse order: the last declared paints first.
    EXPECT_EQ(two.textStyle.shadows->at(0).offset, QPointF(-20, 10));
    EXPECT_EQ(two.textStyle.shadows->at(0).color.rgba(), 0xFFFFFFFF);
    // The stored radius differs from the CSS 4px: it is about 2.598, a computed fraction, hence
    // the tolerance.
    EXPECT_NEAR(two.textStyle.shadows->at(1).blurRadius, 1.5 / 0.57735, 1e-9);
    EXPECT_EQ(two.textStyle.shadows->at(1).color.rgba(), 0xFFFF0000);

    const auto stroked = ReaderTextStyle::fromCss(
        computed({{"color", "red"}, {"-webkit-text-fill-color", "white"}, {"-webkit-text-stroke-width", "medium"}}), s,
        nullptr);
    ASSERT_TRUE(stroked.stroke);
    // The keyword medium gives a width of 3. With no stroke colour set, the stroke uses color,
    // which is red, and not the white fill.
    EXPECT_EQ(*stroked.stroke, (ReaderTextStroke{3, QColor(255, 0, 0)}));
    EXPECT_FALSE(ReaderTextStyle::fromCss(computed({{"-webkit-text-stroke-width", "0"}}), s, nullptr).stroke);
    // A tenth of size 20 is 2, and an explicit stroke colour is used as given.
    EXPECT_EQ(ReaderTextStyle::fromCss(computed({{"-webkit-text-stroke-width", "0.1em"}, {"-webkit-text-stroke-color", "blue"}}), s, nullptr).stroke,
              (ReaderTextStroke{2, QColor(0, 0, 255)}));

    // A block's background stays out of the text style, while the same declaration on an inline
    // element goes into it.
    EXPECT_FALSE(ReaderTextStyle::fromCss(computed({{"display", "block"}, {"background-color", "red"}}), s, nullptr)
                     .textStyle.backgroundColor);
    EXPECT_EQ(ReaderTextStyle::fromCss(computed({{"display", "inline"}, {"background-color", "red"}}), s, nullptr)
                  .textStyle.backgroundColor->rgba(),
              0xFFFF0000);
    EXPECT_EQ(ReaderTextStyle::fromCss(computed({{"color", "nonsense"}}), s, nullptr).textStyle.color->rgba(),
              s.textColor.rgba());
}

TEST(ReaderTextStyle, AlignmentDirectionIndentSpacingAndWhiteSpace)
{
    const auto s = settings();
    // The indent is 10% of the content width 400, but letter spacing is 0.1 of the font size 20.
    // Oblique counts as italic, and unreadable word spacing stays unset instead of becoming zero.
    const auto style = ReaderTextStyle::fromCss(
        computed({{"text-align", "justify"}, {"direction", "rtl"}, {"text-indent", "10%"}, {"font-style", "oblique"},
                  {"letter-spacing", "0.1em"}, {"word-spacing", "junk"}}),
        s, nullptr);
    EXPECT_EQ(style.textAlign, ReaderTextAlign::justify);
    EXPECT_EQ(style.textDirection, ReaderTextDirection::rtl);
    EXPECT_DOUBLE_EQ(style.indent, 40);
    EXPECT_TRUE(*style.textStyle.italic);
    EXPECT_DOUBLE_EQ(*style.textStyle.letterSpacing, 2);
    EXPECT_FALSE(style.textStyle.wordSpacing);
    EXPECT_EQ(ReaderTextStyle::fromCss(computed({{"text-align", "-webkit-center"}}), s, nullptr).textAlign,
              ReaderTextAlign::start);
    EXPECT_DOUBLE_EQ(ReaderTextStyle::fromCss(computed({{"text-indent", "2em"}}), s, nullptr).indent, 40);

    struct Case {
        const char* value;
        // Three independent flags: pre-line keeps line breaks but not runs of spaces, and nowrap
        // differs from normal in wrapping alone.
        bool spaces, breaks, wraps;
    };
    for (const Case& c : {Case{"normal", false, false, true}, Case{"pre", true, true, false},
                          Case{"pre-wrap", true, true, true}, Case{"pre-line", false, true, true},
                          Case{"nowrap", false, false, false}, Case{"break-spaces", true, true, true}}) {
        const auto ws = ReaderTextStyle::fromCss(computed({{"white-space", c.value}}), s, nullptr);
        EXPECT_EQ(ws.preserveSpaces, c.spaces) << c.value;
        EXPECT_EQ(ws.preserveLineBreaks, c.breaks) << c.value;
        EXPECT_EQ(ws.wraps, c.wraps) << c.value;
    }
}
