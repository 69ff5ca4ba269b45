/*
 * Turns the text of a length into pixels. The public calls trim the text and lower its case, then
 * resolveLower reads it either as one number with a unit or as a calc() sum, whose terms go
 * through resolveLower again. Anything unreadable gives none, and one such term makes its whole
 * sum none, so a caller can tell a bad length from zero.
 */
#include "reader_core/src/css/css_length.h"

#include <algorithm>
#include <vector>

namespace {

bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// "12", "-0.75": at most 15 digits, a digit on each side of any point. Those convert
// exactly as a correctly rounded parse would: the digits make an exact integer below 2^53
// and the power of ten is exact, so the one division rounds once. Every element's lengths
// pass here, and the general parse costs a string conversion each time.
std::optional<double> shortDecimal(QStringView s)
{
    static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    qsizetype i = 0;
    const bool negative = i < s.size() && s[i] == u'-';
    if (negative) {
        ++i;
    }
    quint64 digits = 0;
    int count = 0;
    // -1 until the point is met, then the number of digits after it.
    int fraction = -1;
    bool leading = true;
    for (; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == u'.') {
            // A second point, or one with no digit before it as in ".5", is left to the general
            // parse.
            if (fraction >= 0 || leading) {
                return std::nullopt;
            }
            fraction = 0;
            continue;
        }
        if (!isAsciiDigit(c) || ++count > 15) {
            return std::nullopt;
        }
        leading = false;
        digits = digits * 10 + quint64(c.unicode() - u'0');
        if (fraction >= 0) {
            ++fraction;
        }
    }
    // A lone "-" has no digits and "12." none after its point; both end here.
    if (count == 0 || fraction == 0) {
        return std::nullopt;
    }
    // For "-0.75" the digits make 75 and fraction is 2, so 75 / 100 gives 0.75 and the sign comes
    // last.
    const double value = double(digits) / kPowers[std::max(fraction, 0)];
    return negative ? -value : value;
}

// The number and the unit of "12.5px", "-.5em" or "50%"; none for anything else,
// exponents included.
std::optional<double> plainLength(QStringView s, const CssEnvironment& env, double fontSize, double reference)
{
    qsizetype i = 0;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
        ++i;
    }
    const qsizetype digitsStart = i;
    while (i < s.size() && isAsciiDigit(s[i])) {
        ++i;
    }
    const bool intDigits = i > digitsStart;
    if (i < s.size() && s[i] == u'.') {
        ++i;
        const qsizetype fraction = i;
        while (i < s.size() && isAsciiDigit(s[i])) {
            ++i;
        }
        // A point needs a digit on at least one side: "5." and ".5" pass, "." does not.
        if (!intDigits && i == fraction) {
            return std::nullopt;
        }
    } else if (!intDigits) {
        return std::nullopt;
    }
    // The rest must be lower-case letters or %. In "1e3" the rest is "e3", and its digit rejects
    // the text.
    const QStringView unit = s.mid(i);
    for (QChar c : unit) {
        if (!((c >= u'a' && c <= u'z') || c == u'%')) {
            return std::nullopt;
        }
    }
    double n = 0;
    if (const auto exact = shortDecimal(s.left(i))) {
        n = *exact;
    } else {
        bool ok = false;
        // Reached by "+5", ".5" and numbers of more than 15 digits.
        n = s.left(i).toDouble(&ok);
        if (!ok) {
            return std::nullopt;
        }
    }
    // A number without a unit counts as pixels.
    if (unit.isEmpty() || unit == u"px") return n;
    if (unit == u"%") return n * reference / 100;
    if (unit == u"em") return n * fontSize;
    if (unit == u"rem") return n * env.fontSize;
    // Both are taken as half the font size: "2ex" at 16 pixels gives 16.
    if (unit == u"ex" || unit == u"ch") return n * fontSize * 0.5;
    // 96 pixels and 72 points make an inch, so "12pt" gives 16.
    if (unit == u"pt") return n * 96 / 72;
    if (unit == u"pc") return n * 16;
    if (unit == u"in") return n * 96;
    if (unit == u"cm") return n * 96 / 2.54;
    if (unit == u"mm") return n * 96 / 25.4;
    if (unit == u"vw") return n * env.width / 100;
    if (unit == u"vh") return n * env.height / 100;
    if (unit == u"vmin") return n * std::min(env.width, env.height) / 100;
    if (unit == u"vmax") return n * std::max(env.width, env.height) / 100;
    return std::nullopt;
}

std::optional<double> resolveLower(QStringView s, const CssEnvironment& env, double fontSize, double reference,
                                   int depth)
{
    s = s.trimmed();
    if (auto plain = plainLength(s, env, fontSize, reference)) {
        return plain;
    }
    // Each calc() inside another adds one to the depth; the limit keeps deep nesting from using up
    // the call stack.
    if (depth > 16 || !s.startsWith(u"calc(") || !s.endsWith(u')')) {
        return std::nullopt;
    }
    // A sum only: cut at every + or - with white space on both sides.
    const QStringView inside = s.mid(5, s.size() - 6);
    // With a reference of 200 and a font size of 16, "100% - 2em" adds 200 to 0, then takes 32
    // away: 168.
    double total = 0;
    QChar op = u'+';
    qsizetype partStart = 0;
    for (qsizetype i = 0; i <= inside.size(); ++i) {
        // The end of the text counts as a cut, so the last term is added too. In "1px + -2px" the
        // minus has no space after it and stays with its number.
        const bool cut = i == inside.size()
            || ((inside[i] == u'+' || inside[i] == u'-') && i > 0 && inside[i - 1].isSpace()
                && i + 1 < inside.size() && inside[i + 1].isSpace());
        if (!cut) {
            continue;
        }
        // An empty term, as in "calc()", has no number and makes the result none.
        const auto part = resolveLower(inside.mid(partStart, i - partStart), env, fontSize, reference, depth + 1);
        if (!part) {
            return std::nullopt;
        }
        total = op == u'+' ? total + *part : total - *part;
        if (i < inside.size()) {
            op = inside[i];
        }
        partStart = i + 1;
    }
    return total;
}

} // namespace

std::optional<double> CssLength::resolve(const std::optional<QString>& text, const CssEnvironment& environment,
                                         double fontSize, double reference)
{
    if (!text) {
        return std::nullopt;
    }
    return resolve(QStringView(*text), environment, fontSize, reference);
}

std::optional<double> CssLength::resolve(QStringView text, const CssEnvironment& environment, double fontSize,
                                         double reference)
{
    const QStringView trimmed = text.trimmed();
    bool lower = true;
    for (QChar c : trimmed) {
        if (c.isUpper()) {
            lower = false;
            break;
        }
    }
    if (lower) {
        return resolveLower(trimmed, environment, fontSize, reference, 0);
    }
    // Units are compared in lower case, so only a text such as "12PX" pays for a copy.
    const QString lowered = trimmed.toString().toLower();
    return resolveLower(lowered, environment, fontSize, reference, 0);
}
