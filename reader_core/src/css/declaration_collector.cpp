/*
 * Turns each parsed declaration into a run of name and value entries, with the written property
 * first and the longhands it implies after it. visitDeclaration settles letter case, skips
 * declarations without a value and negative font sizes, and renames two writing-mode aliases
 * before it calls expand, which picks a branch by property name. The helpers sort the words of a
 * value by their form and write through one Longhands object, so a default set early gives way to
 * a word found later. The finished run is appended to the caller's vector, each entry with the
 * base path and the importance of its source declaration.
 */
#include "reader_core/src/css/declaration_collector.h"

#include "reader_core/src/css/css_words.h"

#include <QRegularExpression>

namespace detail {

namespace {

// Writes into an expansion it only refers to, so that vector must outlive it. The longest
// expansion, that of "border", has 18 entries, which keeps the linear search in set short.
class Longhands {
public:
    explicit Longhands(DeclarationCollector::Expansion& out) : out_(out) {}

    void set(const QString& property, const QString& value)
    {
        // Replacing in place keeps one entry per name, at its first position: font sets the weight
        // to "normal", and a "bold" found later takes over that same entry.
        for (auto& entry : out_) {
            if (entry.first == property) {
                entry.second = value;
                return;
            }
        }
        out_.emplace_back(property, value);
    }

private:
    DeclarationCollector::Expansion& out_;
};

// Tells a number from a keyword or colour by the first character alone. The empty check must come
// first, as word[0] needs a character to read.
bool startsWithDigitOrDot(const QString& word)
{
    return !word.isEmpty() && ((word[0] >= u'0' && word[0] <= u'9') || word[0] == u'.');
}

// "-2px", "-.5em", "-10%": a length or percentage below zero.
bool isNegativeLength(const QString& value)
{
    if (!value.startsWith(u'-') || value.size() < 2) {
        return false;
    }
    // A minus sign is not enough; a digit ahead of the unit must be non-zero. "-0.5em" turns true
    // at the 5, while "-0px" stops at the p with nothing found and counts as zero.
    bool any = false;
    for (qsizetype i = 1; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c.isDigit()) {
            any = any || c != u'0';
        } else if (c != u'.') {
            break;
        }
    }
    return any;
}

bool isBorderWidthKeyword(const QString& word)
{
    return word == QLatin1String("thin") || word == QLatin1String("medium") || word == QLatin1String("thick");
}

bool isBorderStyle(const QString& word)
{
    static const QStringList styles{QStringLiteral("none"),   QStringLiteral("hidden"), QStringLiteral("solid"),
                                    QStringLiteral("dashed"), QStringLiteral("dotted"), QStringLiteral("double"),
                                    QStringLiteral("groove"), QStringLiteral("ridge"),  QStringLiteral("inset"),
                                    QStringLiteral("outset")};
    return styles.contains(word);
}

// Top, right, bottom, left from one to four words.
void box(Longhands& out, const QStringList& words, const QString& prefix, const QString& suffix)
{
    // With no words or more than four, no side is set and only the shorthand entry made by expand
    // remains.
    if (words.isEmpty() || words.size() > 4) {
        return;
    }
    // A missing side copies its counterpart: "1px 2px 3px" has no fourth word, so left takes the
    // 2px of right; for "1px 2px", bottom takes 1px and left 2px.
    const QString& top = words[0];
    const QString& right = words.size() > 1 ? words[1] : top;
    const QString& bottom = words.size() > 2 ? words[2] : top;
    const QString& left = words.size() > 3 ? words[3] : right;
    out.set(prefix + QLatin1String("top") + suffix, top);
    out.set(prefix + QLatin1String("right") + suffix, right);
    out.set(prefix + QLatin1String("bottom") + suffix, bottom);
    out.set(prefix + QLatin1String("left") + suffix, left);
}

// Sorts one word of a border value into width, style or colour. Colour is the fallback, so colour
// names, hashes and rgb() need no list of their own.
void borderWord(Longhands& out, const QString& side, const QString& word)
{
    if (startsWithDigitOrDot(word) || isBorderWidthKeyword(word)) {
        out.set(side + QLatin1String("-width"), word);
    } else if (isBorderStyle(word)) {
        out.set(side + QLatin1String("-style"), word);
    } else {
        out.set(side + QLatin1String("-color"), word);
    }
}

// CSS has the border shorthand reset the border image as well, so expand calls this for "border";
// borderImage calls it so that omitted parts have their defaults.
void resetBorderImage(Longhands& out)
{
    out.set(QStringLiteral("border-image-source"), QStringLiteral("none"));
    out.set(QStringLiteral("border-image-slice"), QStringLiteral("100%"));
    out.set(QStringLiteral("border-image-width"), QStringLiteral("1"));
    out.set(QStringLiteral("border-image-outset"), QStringLiteral("0"));
    out.set(QStringLiteral("border-image-repeat"), QStringLiteral("stretch"));
}

void borderImage(Longhands& out, const QString& value)
{
    resetBorderImage(out);
    // The slashes separate slice, width and outset: "url(a.png) 30 fill / 10px / 2 round" gives
    // slice "30 fill", width "10px", outset "2" and repeat "round". Source and repeat words are
    // accepted in any part.
    const QStringList parts = splitCssWords(value, QChar(u'/'));
    QStringList repeats;
    static const QStringList repeatWords{QStringLiteral("stretch"), QStringLiteral("repeat"), QStringLiteral("round"),
                                         QStringLiteral("space")};
    static const char* const numbered[] = {"border-image-slice", "border-image-width", "border-image-outset"};
    for (qsizetype p = 0; p < parts.size(); ++p) {
        QStringList numbers;
        for (const QString& word : splitCssWords(parts[p])) {
            if (word.startsWith(QLatin1String("url(")) || word == QLatin1String("none")) {
                out.set(QStringLiteral("border-image-source"), word);
            } else if (repeatWords.contains(word)) {
                repeats.append(word);
            } else if (word == QLatin1String("fill") || word == QLatin1String("auto") || startsWithDigitOrDot(word)) {
                numbers.append(word);
            }
        }
        // The array has three names, so the test on p keeps a fourth part from reading past its
        // end. A part without numbers leaves the default from the reset.
        if (p < 3 && !numbers.isEmpty()) {
            out.set(QString::fromLatin1(numbered[p]), numbers.join(u' '));
        }
    }
    if (!repeats.isEmpty()) {
        out.set(QStringLiteral("border-image-repeat"), repeats.join(u' '));
    }
}

void background(Longhands& out, const QString& value)
{
    static const QRegularExpression url(QStringLiteral(R"(url\(.*?\))"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression numberLike(QStringLiteral(R"(^[+-]?[\d.])"));
    // The word loop below has no branch for url(), so the image is taken here from the whole
    // value.
    const auto image = url.match(value);
    if (image.hasMatch()) {
        out.set(QStringLiteral("background-image"), image.captured(0));
    }
    static const QStringList colors{QStringLiteral("transparent"), QStringLiteral("white"), QStringLiteral("black"),
                                    QStringLiteral("red"),         QStringLiteral("blue"),  QStringLiteral("green")};
    static const QStringList repeats{QStringLiteral("repeat"), QStringLiteral("repeat-x"), QStringLiteral("repeat-y"),
                                     QStringLiteral("no-repeat")};
    static const QStringList positionWords{QStringLiteral("top"), QStringLiteral("bottom"), QStringLiteral("left"),
                                           QStringLiteral("right"), QStringLiteral("center")};
    static const QStringList sizeWords{QStringLiteral("auto"), QStringLiteral("cover"), QStringLiteral("contain")};
    QStringList positions;
    QStringList sizes;
    // A number is a position before the slash and a size after it: "no-repeat 50% 0 / cover" gives
    // position "50% 0" and size "cover".
    bool afterSlash = false;
    for (const QString& word : splitCssWords(value)) {
        if (word == QLatin1String("/")) {
            afterSlash = true;
        } else if (word.startsWith(u'#') || word.startsWith(QLatin1String("rgb")) || word.startsWith(QLatin1String("hsl"))
                   || colors.contains(word)) {
            out.set(QStringLiteral("background-color"), word);
        } else if (repeats.contains(word)) {
            out.set(QStringLiteral("background-repeat"), word);
        } else if (numberLike.match(word).hasMatch() || word.startsWith(QLatin1String("calc("))) {
            (afterSlash ? sizes : positions).append(word);
        } else if (!afterSlash && positionWords.contains(word)) {
            positions.append(word);
        } else if (afterSlash && sizeWords.contains(word)) {
            sizes.append(word);
        }
    }
    if (!positions.isEmpty()) {
        out.set(QStringLiteral("background-position"), positions.join(u' '));
    }
    if (!sizes.isEmpty()) {
        out.set(QStringLiteral("background-size"), sizes.join(u' '));
    }
}

// These words stand for a whole value, so textStroke and font test for them before they look at
// single parts.
bool isWideKeyword(const QString& value)
{
    return value == QLatin1String("inherit") || value == QLatin1String("initial") || value == QLatin1String("unset");
}

void textStroke(Longhands& out, const QString& value)
{
    if (isWideKeyword(value)) {
        out.set(QStringLiteral("-webkit-text-stroke-width"), value);
        out.set(QStringLiteral("-webkit-text-stroke-color"), value);
        return;
    }
    // An omitted part gets its default: "2px" gives width 2px with currentColor, and "red" gives
    // width 0 with red.
    QString width = QStringLiteral("0");
    QString color = QStringLiteral("currentColor");
    for (const QString& word : splitCssWords(value)) {
        if (startsWithDigitOrDot(word) || isBorderWidthKeyword(word)) {
            width = word;
        } else {
            color = word;
        }
    }
    out.set(QStringLiteral("-webkit-text-stroke-width"), width);
    out.set(QStringLiteral("-webkit-text-stroke-color"), color);
}

// The family keeps its case; the rest of the value is keywords.
void font(Longhands& out, const QString& value)
{
    if (const QString lowered = cssLowerKeywords(value); isWideKeyword(lowered)) {
        out.set(QStringLiteral("font-weight"), lowered);
        return;
    }
    // The size is the anchor: the first number with one of these units that has white space and a
    // family after it, and perhaps a line height between. In "italic 700 12px/1.5 Serif" the
    // captures are 12px, 1.5 and Serif; 700 is passed over for want of a unit.
    static const QRegularExpression sized(
        QStringLiteral(R"((\d+(?:\.\d+)?(?:px|pt|em|rem|%))(?:\s*/\s*([\d.\w%]+))?\s+(.+)$)"),
        QRegularExpression::CaseInsensitiveOption);
    const auto match = sized.match(value);
    // Without a size the other parts cannot be placed, so a value such as "caption" yields no
    // longhands.
    if (!match.hasMatch()) {
        return;
    }
    // Set before the words are read, so that a weight ahead of the size can replace it.
    out.set(QStringLiteral("font-weight"), QStringLiteral("normal"));
    out.set(QStringLiteral("font-size"), cssLowerKeywords(match.captured(1)));
    out.set(QStringLiteral("font-family"), match.captured(3));
    if (match.hasCaptured(2) && !match.captured(2).isEmpty()) {
        out.set(QStringLiteral("line-height"), cssLowerKeywords(match.captured(2)));
    }
    static const QRegularExpression wholeNumber(QStringLiteral(R"(^\d+$)"));
    static const QRegularExpression spaces(QStringLiteral(R"(\s+)"));
    // Style and weight are looked for only ahead of the size, so a family called "Bold Sans" does
    // not change the weight. For the value above this text is "italic 700 ".
    const QString before = cssLowerKeywords(value.left(match.capturedStart(0)));
    for (const QString& word : before.split(spaces, Qt::SkipEmptyParts)) {
        if (word == QLatin1String("italic") || word == QLatin1String("oblique")) {
            out.set(QStringLiteral("font-style"), word);
        } else if (word == QLatin1String("bold") || word == QLatin1String("bolder") || word == QLatin1String("lighter")
                   || wholeNumber.match(word).hasMatch()) {
            out.set(QStringLiteral("font-weight"), word);
        }
    }
}

} // namespace

// Compares names and keywords exactly, so it expects them in lower case, as visitDeclaration
// supplies them. A property without a branch comes back as a single entry.
DeclarationCollector::Expansion DeclarationCollector::expand(const QString& property, const QString& value)
{
    Expansion result;
    // The prefixed flex keyword is replaced here, so the standard spelling is the one that gets
    // stored.
    result.emplace_back(property, property == QLatin1String("display") && value == QLatin1String("-webkit-flex")
                                      ? QStringLiteral("flex")
                                      : value);
    Longhands out(result);
    if (property == QLatin1String("margin") || property == QLatin1String("padding")) {
        box(out, splitCssWords(value), property + u'-', QString());
    } else if (property == QLatin1String("border-width") || property == QLatin1String("border-style")
               || property == QLatin1String("border-color")) {
        // mid(6) cuts off "border" and leaves "-width", "-style" or "-color" as the suffix, which
        // gives names such as "border-top-width".
        box(out, splitCssWords(value), QStringLiteral("border-"), property.mid(6));
    } else if (property == QLatin1String("border")) {
        // Each word goes to all four sides: "1px solid red" adds 12 side entries to the shorthand
        // and the five border image entries.
        resetBorderImage(out);
        for (const QString& word : splitCssWords(value)) {
            for (const char* side : {"border-top", "border-left", "border-right", "border-bottom"}) {
                borderWord(out, QString::fromLatin1(side), word);
            }
        }
    } else if (property == QLatin1String("border-top") || property == QLatin1String("border-left")
               || property == QLatin1String("border-right") || property == QLatin1String("border-bottom")) {
        // The property name is itself the side prefix here, and the border image is left alone.
        for (const QString& word : splitCssWords(value)) {
            borderWord(out, property, word);
        }
    } else if (property == QLatin1String("border-image")) {
        borderImage(out, value);
    } else if (property == QLatin1String("background")) {
        background(out, value);
    } else if (property == QLatin1String("-webkit-text-stroke")) {
        textStroke(out, value);
    } else if (property == QLatin1String("font")) {
        font(out, value);
    } else if (property == QLatin1String("list-style")) {
        // Position and type in any order; an image is not drawn, its type stands in.
        for (const QString& word : splitCssWords(value)) {
            // Any word that is neither a position nor a url() counts as the type: "square inside"
            // gives type square and position inside. Of two type words the last one stays.
            if (word == QLatin1String("inside") || word == QLatin1String("outside")) {
                out.set(QStringLiteral("list-style-position"), word);
            } else if (!word.startsWith(QLatin1String("url("))) {
                out.set(QStringLiteral("list-style-type"), word);
            }
        }
    }
    return result;
}

// Appends one run of entries for an accepted declaration; a skipped one leaves out_ as it was.
void DeclarationCollector::visitDeclaration(const CssSyntaxDeclaration& declaration)
{
    if (!declaration.hasValue) {
        return;
    }
    // Custom property names are case-sensitive; every other name and keyword is not.
    const bool custom = declaration.property.startsWith(QLatin1String("--"));
    QString property = custom ? declaration.property : declaration.property.toLower();
    const QString trimmed = declaration.value.trimmed();
    // Lowered ahead of the comparisons below and in expand, which know lower-case words only: an
    // unlowered "SOLID" would be taken for a border colour.
    const QString text = cssValueKeepsCase(property) ? trimmed : cssLowerKeywords(trimmed);
    if (property == QLatin1String("font-size") && isNegativeLength(text)) {
        // Invalid, so the declarations beneath it still apply.
        return;
    }
    // Has to happen before expand, which copies the name into its first entry.
    if (property == QLatin1String("-webkit-writing-mode") || property == QLatin1String("-epub-writing-mode")) {
        property = QStringLiteral("writing-mode");
    }
    // The longhands share the importance flag of the declaration they came from, and each gets a
    // value object of its own.
    for (auto& [name, value] : expand(property, text)) {
        out_.push_back({name, std::make_shared<const CssValue>(value, basePath_, false), declaration.important});
    }
}

} // namespace detail
