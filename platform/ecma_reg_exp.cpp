/*
 * Rewrites an ECMAScript pattern into ICU syntax that keeps the ECMAScript meaning, compiles it,
 * and runs searches over QString text. The Translator first scans the pattern to number its
 * groups, then walks it again to emit the ICU form. The compiled pattern is shared, while each
 * match call builds a matcher of its own and a Searcher keeps one for many subjects. Subjects are
 * aliased rather than copied, so a subject must stay alive and unchanged during a search. Match
 * results are UTF-16 offsets into the subject.
 */
#include "platform/ecma_reg_exp.h"

#include "platform/tarvo_error.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <QHash>

#include <optional>
#include <vector>

struct EcmaRegExp::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

// ECMAScript's meanings of the shorthand classes, as ICU sets.
const QString kDigit = QStringLiteral("[0-9]");
// The sets are spelled out because ICU's own \d and \w follow Unicode properties: its \d also
// matches Arabic-Indic digits, which ECMAScript's does not.
const QString kNotDigit = QStringLiteral("[^0-9]");
const QString kWord = QStringLiteral("[A-Za-z0-9_]");
const QString kNotWord = QStringLiteral("[^A-Za-z0-9_]");
// Kept without brackets so that \s can wrap it in [...] and \S in [^...].
const QString kSpaceBody = QStringLiteral(
    "\\t\\n\\x{0B}\\f\\r\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}");
const QString kLineTerminators = QStringLiteral("\\n\\r\\x{2028}\\x{2029}");
const QString kAnything = QStringLiteral("[\\x{0}-\\x{10FFFF}]");

// Builds \b, or \B when negated, from look-arounds over ASCII word characters. In "café" there is
// a boundary between f and é, because é is no word character here. The negated form matches where
// both sides agree, so also between two spaces.
QString wordBoundary(bool negated)
{
    const QString before = QStringLiteral("(?<=[A-Za-z0-9_])");
    const QString notBefore = QStringLiteral("(?<![A-Za-z0-9_])");
    const QString after = QStringLiteral("(?=[A-Za-z0-9_])");
    const QString notAfter = QStringLiteral("(?![A-Za-z0-9_])");
    if (negated) {
        return QStringLiteral("(?:") + before + after + QLatin1Char('|') + notBefore + notAfter + QLatin1Char(')');
    }
    return QStringLiteral("(?:") + before + notAfter + QLatin1Char('|') + notBefore + after + QLatin1Char(')');
}

// Does not return, so code after a failed check may rely on the check having passed.
[[noreturn]] void invalid(const QString& pattern, const QString& why)
{
    throw FormatError(QStringLiteral("Invalid regular expression: /") + pattern + QStringLiteral("/: ") + why);
}

bool isHex(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// The braced hex form, as in \x{1f600}, has a clear end, so a digit that follows in the pattern
// cannot be read as part of it.
QString codePoint(char32_t value)
{
    return QStringLiteral("\\x{") + QString::number(static_cast<uint>(value), 16) + QLatin1Char('}');
}

// Serves a single run: i_ moves forward through the pattern while out_ grows. The constructor
// scans the groups first, because a reference can only be judged once the total count and all
// names are known.
class Translator {
public:
    Translator(const QString& pattern, EcmaRegExp::Options options) : p_(pattern), options_(options) { scanGroups(); }

    QString run()
    {
        while (i_ < p_.size()) {
            const QChar c = p_.at(i_);
            // Escapes are tested before the class state because they occur in both places. Inside
            // a class the other characters skip the syntax branches below, so the parenthesis in
            // [(] opens no group.
            if (c == QLatin1Char('\\')) {
                escape();
            } else if (inClass_) {
                classChar(c);
            } else if (c == QLatin1Char('[')) {
                openClass();
            } else if (c == QLatin1Char('(')) {
                openGroup();
            } else if (c == QLatin1Char(')')) {
                // A surplus parenthesis has nothing to pop but is still copied, which leaves its
                // rejection to ICU's compile.
                if (!open_.empty()) {
                    open_.pop_back();
                }
                out_ += c;
                ++i_;
            } else if (c == QLatin1Char('.')) {
                // ICU's own dot also stops at characters such as U+0085, which are no line
                // terminators in ECMAScript.
                out_ += options_.dotAll ? kAnything : QStringLiteral("[^") + kLineTerminators + QLatin1Char(']');
                ++i_;
            } else if (c == QLatin1Char('^')) {
                out_ += options_.multiLine
                    ? QStringLiteral("(?:\\A|(?<=[") + kLineTerminators + QStringLiteral("]))")
                    : QStringLiteral("\\A");
                ++i_;
            } else if (c == QLatin1Char('$')) {
                // ICU's $ would also match before a line terminator at the very end of the text;
                // \z matches at the end alone.
                out_ += options_.multiLine
                    ? QStringLiteral("(?=[") + kLineTerminators + QStringLiteral("]|\\z)")
                    : QStringLiteral("\\z");
                ++i_;
            } else if (c == QLatin1Char('#') || c.isSpace()) {
                // Literal in ECMAScript; quoted so no ICU flag can make them syntax.
                out_ += QLatin1Char('\\');
                out_ += c;
                ++i_;
            } else if (c.isHighSurrogate() && i_ + 1 < p_.size() && p_.at(i_ + 1).isLowSurrogate()) {
                // Both halves go in as one code point, so that case closure and a following
                // quantifier apply to the whole character.
                literal(QChar::surrogateToUcs4(c, p_.at(i_ + 1)), p_.mid(i_, 2));
                i_ += 2;
            } else {
                // Quantifiers, braces and the alternation bar also arrive here. They have no case,
                // so literal() copies them unchanged and they keep their role as syntax.
                literal(c.unicode(), QString(c));
                ++i_;
            }
        }
        if (inClass_) {
            invalid(p_, QStringLiteral("Unterminated character class"));
        }
        return out_;
    }

private:
    // The capture groups the pattern has, in order, and the numbers of the named ones: a
    // back-reference may come before its group.
    void scanGroups()
    {
        bool inClass = false;
        for (qsizetype k = 0; k < p_.size(); ++k) {
            const QChar c = p_.at(k);
            if (c == QLatin1Char('\\')) {
                // Skips the escaped character, so \( is not counted as a group and \[ opens no
                // class.
                ++k;
            } else if (inClass) {
                inClass = c != QLatin1Char(']');
            } else if (c == QLatin1Char('[')) {
                inClass = true;
                if (options_.unicode) {
                    // Only the check looks ahead; k itself goes on through the class one character
                    // at a time.
                    checkClassRanges(k + 1);
                }
            } else if (c == QLatin1Char('(')) {
                // Numbers follow the opening parentheses, named groups included: (a)(?:b)(?<n>c)
                // gives a count of 2 and maps n to 2.
                if (p_.mid(k + 1, 1) != QLatin1String("?")) {
                    ++groupCount_;
                } else if (const QString name = groupName(k); !name.isEmpty()) {
                    names_.insert(name, ++groupCount_);
                }
            }
        }
    }

    // In Unicode mode a range may not have a class escape (\d, \w, \s, \p...) at either end.
    void checkClassRanges(qsizetype k) const
    {
        std::optional<bool> previous;  // the last atom, and whether it is a set
        bool dash = false;
        for (; k < p_.size() && p_.at(k) != QLatin1Char(']'); ++k) {
            bool set = false;
            const QChar c = p_.at(k);
            if (c == QLatin1Char('\\') && k + 1 < p_.size()) {
                // The pre-increment steps over the escaped character, so an escaped ] does not end
                // the loop.
                set = QStringLiteral("dDwWsSpP").contains(p_.at(++k));
            } else if (c == QLatin1Char('-') && previous && !dash && p_.mid(k + 1, 1) != QLatin1String("]")) {
                dash = true;
                continue;
            }
            // A dash is only recorded when previous holds a value, so the dereference is valid. In
            // [\d-z] previous is true when z arrives, and the pattern is rejected.
            if (dash && (set || *previous)) {
                invalid(p_, QStringLiteral("Invalid character class"));
            }
            // A finished range cannot start another one, so previous is emptied. In [a-z-9] the
            // second dash is therefore an atom of its own, not a range from z to 9.
            previous = dash ? std::nullopt : std::optional<bool>(set);
            dash = false;
        }
    }

    // The name of a group "(?<name>" opening at `at`; empty for any other parenthesis.
    QString groupName(qsizetype at) const
    {
        // "(?<=" and "(?<!" share the first three characters with a named group but are
        // look-behinds.
        if (p_.mid(at, 3) != QLatin1String("(?<") || p_.mid(at + 3, 1) == QLatin1String("=")
            || p_.mid(at + 3, 1) == QLatin1String("!")) {
            return {};
        }
        const qsizetype close = p_.indexOf(QLatin1Char('>'), at + 3);
        return close > at + 3 ? p_.mid(at + 3, close - at - 3) : QString();
    }

    void openGroup()
    {
        if (p_.mid(i_ + 1, 1) != QLatin1String("?")) {
            // Counts in the same order as scanGroups, so both passes give a group the same number.
            open_.push_back(++groupsSeen_);
            out_ += QLatin1Char('(');
            ++i_;
            return;
        }
        const QString name = groupName(i_);
        if (name.isEmpty()) {
            // Non-capturing or a look-around: "(?", and what follows is syntax.
            open_.push_back(0);
            out_ += QStringLiteral("(?");
            i_ += 2;
            return;
        }
        open_.push_back(++groupsSeen_);
        // The four extra characters are "(?<" and ">": for (?<year> the length is 8.
        const qsizetype length = 4 + name.size();
        out_ += p_.mid(i_, length);
        i_ += length;
    }

    // A back-reference to a group that has not closed yet at this point (it comes later,
    // or this is inside it) matches the empty string in ECMAScript; in ICU it fails.
    void backReference(int group, const QString& icuForm)
    {
        // groupCount_ covers the whole pattern, so a reference to a later group passes this test
        // and is settled below.
        if (group < 1 || group > groupCount_) {
            invalid(p_, QStringLiteral("Invalid back-reference"));
        }
        // A group has closed when its opening was seen and it is no longer in open_. In (a\1)
        // group 1 is still open, and in \1(a) none has been seen yet, so both references become
        // (?:). In (a)\1 the ICU form is used.
        const bool closed = group <= groupsSeen_ && std::find(open_.begin(), open_.end(), group) == open_.end();
        out_ += closed ? icuForm : QStringLiteral("(?:)");
    }

    // A literal character. ECMAScript folds case one character at a time (so "ß" never
    // matches "SS"); ICU folds literal strings fully, sets only per character.
    void literal(char32_t cp, const QString& icuForm)
    {
        // The character goes out as it is when case does not matter for it, or inside a class,
        // which is already a set. The caller supplies icuForm, because escapes need the \x{...}
        // form while plain characters are copied from the pattern.
        if (options_.caseSensitive || inClass_ || !u_hasBinaryProperty(UChar32(cp), UCHAR_CASE_SENSITIVE)) {
            out_ += icuForm;
            return;
        }
        // Collects everything ICU would treat as equal to the character when ignoring case;
        // strings in it show that a folding to several characters is involved.
        icu::UnicodeSet closure{UChar32(cp), UChar32(cp)};
        closure.closeOver(USET_CASE_INSENSITIVE);
        if (!closure.hasStrings()) {
            // A set of one, so that neighbouring letters do not join into a string: "ss" becomes
            // [s][s], which needs two characters and cannot match a single "ß".
            out_ += QLatin1Char('[') + icuForm + QLatin1Char(']');
            return;
        }
        // Its full folding has several characters ("ﬀ" is "ff"), which ICU would match even
        // in a set: spell out the characters of the same simple folding, case-sensitively.
        const UChar32 folded = u_foldCase(UChar32(cp), U_FOLD_CASE_DEFAULT);
        // For "ß" the result is (?-i:[\x{df}\x{1e9e}]): the capital sharp s has the same simple
        // folding, while the string "ss" is left out. Case folding is switched off for this group
        // because the set already lists each accepted form.
        out_ += QStringLiteral("(?-i:[");
        for (int32_t r = 0; r < closure.getRangeCount(); ++r) {
            for (UChar32 c = closure.getRangeStart(r); c <= closure.getRangeEnd(r); ++c) {
                if (u_foldCase(c, U_FOLD_CASE_DEFAULT) == folded) {
                    out_ += codePoint(char32_t(c));
                }
            }
        }
        out_ += QStringLiteral("])");
    }

    void openClass()
    {
        ++i_;
        // "[^]" matches any character, line terminators included. It is tested before the general
        // case, where the bracket would be taken for the end of an already opened set.
        if (p_.mid(i_, 2) == QLatin1String("^]")) {
            out_ += kAnything;
            i_ += 2;
            return;
        }
        if (p_.mid(i_, 1) == QLatin1String("]")) {
            // "[]" matches nothing, which an empty negative look-ahead expresses: it fails at each
            // position.
            out_ += QStringLiteral("(?!)");
            ++i_;
            return;
        }
        inClass_ = true;
        out_ += QLatin1Char('[');
        if (p_.mid(i_, 1) == QLatin1String("^")) {
            out_ += QLatin1Char('^');
            ++i_;
        }
    }

    void classChar(QChar c)
    {
        if (c == QLatin1Char(']')) {
            inClass_ = false;
            out_ += c;
        } else if (c == QLatin1Char('[') || c == QLatin1Char('&') || c == QLatin1Char('$') || c == QLatin1Char('{')
                   || c == QLatin1Char('}') || c == QLatin1Char(':') || c == QLatin1Char('#') || c == QLatin1Char(' ')) {
            // Set syntax in ICU (nested sets, &&, POSIX names); plain characters in ECMAScript.
            out_ += QLatin1Char('\\');
            out_ += c;
        } else {
            out_ += c;
        }
        ++i_;
    }

    void escape()
    {
        if (i_ + 1 >= p_.size()) {
            invalid(p_, QStringLiteral("\\ at end of pattern"));
        }
        const QChar e = p_.at(i_ + 1);
        // From here on i_ stands after the escape letter, so the cases below read their operands
        // at i_ and have only those left to skip.
        i_ += 2;
        switch (e.unicode()) {
        case 'd': out_ += kDigit; return;
        case 'D': out_ += kNotDigit; return;
        case 'w': out_ += kWord; return;
        case 'W': out_ += kNotWord; return;
        // Inside a class this yields a nested set, as in [a[...]], which ICU reads as a union.
        case 's': out_ += QLatin1Char('[') + kSpaceBody + QLatin1Char(']'); return;
        case 'S': out_ += QStringLiteral("[^") + kSpaceBody + QLatin1Char(']'); return;
        // Inside a class \b means the backspace character, not a word boundary.
        case 'b': out_ += inClass_ ? QStringLiteral("\\x{8}") : wordBoundary(false); return;
        case 'B':
            if (inClass_) {
                invalid(p_, QStringLiteral("Invalid class escape"));
            }
            out_ += wordBoundary(true);
            return;
        case 'v': out_ += QStringLiteral("\\x{0B}"); return;
        case 'n': case 'r': case 't': case 'f':
            out_ += QLatin1Char('\\');
            out_ += e;
            return;
        case '0':
            // A digit after \0 would make it an octal escape, which is refused in both modes.
            if (i_ < p_.size() && p_.at(i_).isDigit()) {
                invalid(p_, QStringLiteral("Invalid decimal escape"));
            }
            out_ += QStringLiteral("\\x{0}");
            return;
        case 'x': {
            if (i_ + 2 > p_.size() || !isHex(p_.at(i_)) || !isHex(p_.at(i_ + 1))) {
                invalid(p_, QStringLiteral("Invalid escape"));
            }
            const char32_t value = p_.mid(i_, 2).toUInt(nullptr, 16);
            // Goes through literal() so that an escaped letter ignores case like a plain one: \x41
            // also matches "a" when the search is case-insensitive.
            literal(value, codePoint(value));
            i_ += 2;
            return;
        }
        case 'u': unicodeEscape(); return;
        case 'c': {
            if (i_ >= p_.size() || !p_.at(i_).isLetter() || p_.at(i_).unicode() > 0x7f) {
                invalid(p_, QStringLiteral("Invalid unicode escape"));
            }
            // The low five bits give the control character: for \cJ, 74 % 32 is 10, a line feed,
            // and \cj gives the same since 106 % 32 is also 10.
            out_ += codePoint(p_.at(i_).unicode() % 32);
            ++i_;
            return;
        }
        case 'k': {
            const qsizetype close = p_.indexOf(QLatin1Char('>'), i_);
            if (p_.mid(i_, 1) != QLatin1String("<") || close < 0) {
                invalid(p_, QStringLiteral("Invalid named reference"));
            }
            const QString name = p_.mid(i_ + 1, close - i_ - 1);
            // names_ was filled by the scan, so a name whose group comes later is known here as
            // well.
            if (!names_.contains(name)) {
                invalid(p_, QStringLiteral("Invalid named capture referenced"));
            }
            backReference(names_.value(name), QStringLiteral("\\k<") + name + QLatin1Char('>'));
            i_ = close + 1;
            return;
        }
        case 'p': case 'P': {
            // Same syntax in ICU: \p{Script=Han}, \P{L}; the name is copied as written.
            const qsizetype close = p_.indexOf(QLatin1Char('}'), i_);
            if (p_.mid(i_, 1) != QLatin1String("{") || close < 0) {
                invalid(p_, QStringLiteral("Invalid property name"));
            }
            out_ += QLatin1Char('\\');
            out_ += e;
            out_ += p_.mid(i_, close + 1 - i_);
            i_ = close + 1;
            return;
        }
        default:
            break;
        }
        if (e >= QLatin1Char('1') && e <= QLatin1Char('9')) {
            if (inClass_) {
                invalid(p_, QStringLiteral("Invalid class escape"));
            }
            // Takes all following digits as one number: with fewer than 12 groups \12 is an error,
            // not group 1 followed by a 2. A number too large for an int converts to 0, which
            // backReference rejects too.
            QString digits(e);
            while (i_ < p_.size() && p_.at(i_).isDigit() && p_.at(i_).unicode() < 0x80) {
                digits += p_.at(i_++);
            }
            // Closed off, so digits after the reference stay literal in ICU too.
            backReference(digits.toInt(), QStringLiteral("(?:\\") + digits + QLatin1Char(')'));
            return;
        }
        // These are the characters that may be escaped in both modes. EcmaRegExp::escape puts a
        // backslash before the same ones, so the two lists must stay equal for its output to be
        // accepted in Unicode mode.
        static const QString syntax = QStringLiteral("^$\\.*+?()[]{}|/");
        if (syntax.contains(e) || (inClass_ && e == QLatin1Char('-'))) {
            out_ += QLatin1Char('\\');
            out_ += e;
            return;
        }
        if (!options_.unicode) {
            // Outside Unicode mode an unknown escape stands for the character itself. The code
            // point form matters here, because \A copied as written would be ICU's start-of-input
            // anchor instead of the letter A.
            literal(e.unicode(), codePoint(e.unicode()));
            return;
        }
        invalid(p_, QStringLiteral("Invalid escape"));
    }

    void unicodeEscape()
    {
        if (i_ < p_.size() && p_.at(i_) == QLatin1Char('{')) {
            const qsizetype close = p_.indexOf(QLatin1Char('}'), i_);
            bool ok = false;
            // With empty braces or no closing brace, ok keeps its false value and the escape is
            // refused below.
            const uint value = close > i_ + 1 ? p_.mid(i_ + 1, close - i_ - 1).toUInt(&ok, 16) : 0;
            if (!ok || value > 0x10FFFF) {
                invalid(p_, QStringLiteral("Invalid Unicode escape"));
            }
            literal(value, codePoint(value));
            i_ = close + 1;
            return;
        }
        // Reads exactly four hex digits at the given place. On failure it leaves value untouched,
        // so it can also be used to probe whether a second escape follows.
        auto hex4 = [this](qsizetype at, uint* value) {
            if (at + 4 > p_.size()) {
                return false;
            }
            for (qsizetype k = at; k < at + 4; ++k) {
                if (!isHex(p_.at(k))) {
                    return false;
                }
            }
            *value = p_.mid(at, 4).toUInt(nullptr, 16);
            return true;
        };
        uint high = 0;
        if (!hex4(i_, &high)) {
            invalid(p_, QStringLiteral("Invalid Unicode escape"));
        }
        i_ += 4;
        uint low = 0;
        // An escaped surrogate pair is one code point in Unicode mode.
        if (QChar::isHighSurrogate(high) && p_.mid(i_, 2) == QLatin1String("\\u") && hex4(i_ + 2, &low)
            && QChar::isLowSurrogate(low)) {
            i_ += 6;
            const char32_t pair = QChar::surrogateToUcs4(static_cast<char16_t>(high), static_cast<char16_t>(low));
            literal(pair, codePoint(pair));
            return;
        }
        // When no low half followed, i_ still stands right after the first escape, and the next
        // one is translated on its own.
        literal(high, codePoint(high));
    }

    // A reference, so the pattern must outlive the translator; translate() creates and finishes
    // one within a single call.
    const QString& p_;
    EcmaRegExp::Options options_;
    QString out_;
    qsizetype i_ = 0;
    bool inClass_ = false;
    int groupCount_ = 0;
    int groupsSeen_ = 0;
    QHash<QString, int> names_;
    std::vector<int> open_;  // the groups open here; 0 for a non-capturing one
};

// Wraps the QString's buffer without copying it; the false says that no terminating zero is
// promised. Both classes index by UTF-16 unit, so offsets from ICU fit the QString directly.
icu::UnicodeString alias(const QString& text)
{
    return icu::UnicodeString(false, reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size()));
}

const QString stoppedMessage = QStringLiteral("Regular expression search stopped");

UBool askStop(const void* context, int32_t)
{
    // ICU goes on while the callback returns true, whereas a StopCheck returns true to stop, hence
    // the negation.
    return !(*static_cast<const EcmaRegExp::StopCheck*>(context))();
}

// The matcher keeps referring to the text and to the stop check by address, so both must outlive
// it. An already requested stop throws before any matching, which also covers searches too short
// to reach a callback.
std::unique_ptr<icu::RegexMatcher> newMatcher(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                                              int timeLimitSteps, const EcmaRegExp::StopCheck& stop)
{
    if (stop && stop()) {
        throw EcmaSearchStoppedError(stoppedMessage);
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    if (U_FAILURE(status) || !matcher) {
        throw StateError(QStringLiteral("Cannot create regular expression matcher"));
    }
    // Without a positive value no limit is set, and the search may take as many steps as it needs.
    if (timeLimitSteps > 0) {
        matcher->setTimeLimit(timeLimitSteps, status);
    }
    if (stop) {
        // ICU calls back once per time-limit step, whether or not a limit is set.
        matcher->setMatchCallback(askStop, &stop, status);
    }
    return matcher;
}

// Turns only the caller's stop into an exception; other failures, a time-out among them, stay in
// status for the caller to handle.
void throwIfStopped(UErrorCode status)
{
    if (status == U_REGEX_STOPPED_BY_CALLER) {
        throw EcmaSearchStoppedError(stoppedMessage);
    }
}

EcmaMatch readMatch(icu::RegexMatcher& matcher, int groupCount)
{
    EcmaMatch found;
    found.groups.reserve(static_cast<size_t>(groupCount) + 1);
    // Entry 0 is the whole match. A group that took no part has start -1 and becomes an empty
    // optional, so the positions in groups still equal the capture numbers: (a)|(b) on "b" gives
    // the match, nothing, then the span of b.
    for (int g = 0; g <= groupCount; ++g) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t start = matcher.start(g, status);
        const int32_t end = matcher.end(g, status);
        if (U_FAILURE(status) || start < 0) {
            found.groups.emplace_back(std::nullopt);
        } else {
            found.groups.emplace_back(EcmaMatch::Span{start, end});
        }
    }
    return found;
}

} // namespace

QString EcmaMatch::groupText(const QString& subject, int index) const
{
    // The match holds offsets only, so subject must be the string that was searched. A group that
    // took no part and one that matched nothing both give an empty string.
    const auto span = group(index);
    return span ? subject.mid(span->start, span->length()) : QString();
}

EcmaRegExp::EcmaRegExp(const QString& pattern) : EcmaRegExp(pattern, Options{}) {}

EcmaRegExp::EcmaRegExp(const QString& pattern, Options options) : pattern_(pattern), options_(options)
{
    compile();
}

EcmaRegExp::EcmaRegExp(const EcmaRegExp& other) = default;
EcmaRegExp& EcmaRegExp::operator=(const EcmaRegExp& other) = default;
EcmaRegExp::EcmaRegExp(EcmaRegExp&&) noexcept = default;
EcmaRegExp& EcmaRegExp::operator=(EcmaRegExp&&) noexcept = default;
EcmaRegExp::~EcmaRegExp() = default;

QString EcmaRegExp::translate(const QString& pattern, Options options)
{
    return Translator(pattern, options).run();
}

// Translates and compiles in one go, and reports errors from either step as a FormatError that
// names the pattern as the caller wrote it.
void EcmaRegExp::compile()
{
    const QString translated = translate(pattern_, options_);
    uint32_t flags = 0;
    if (!options_.caseSensitive) {
        flags |= UREGEX_CASE_INSENSITIVE;
    }
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const icu::UnicodeString source(reinterpret_cast<const char16_t*>(translated.utf16()),
                                    static_cast<int32_t>(translated.size()));
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(source, flags, parseError, status));
    if (U_FAILURE(status) || !compiled) {
        invalid(pattern_, QString::fromLatin1(u_errorName(status)));
    }
    // Made only to ask for the number of groups, which readMatch needs later.
    std::unique_ptr<icu::RegexMatcher> probe(compiled->matcher(status));
    if (U_FAILURE(status) || !probe) {
        invalid(pattern_, QString::fromLatin1(u_errorName(status)));
    }
    captureCount_ = probe->groupCount();
    auto holder = std::make_shared<Compiled>();
    holder->pattern = std::move(compiled);
    compiled_ = std::move(holder);
}

// The empty result covers no match, a start outside the subject, a time-out and other ICU errors;
// only a stop asked for by the caller is thrown. The start may equal the subject's size, where an
// empty match is still possible.
std::optional<EcmaMatch> EcmaRegExp::match(const QString& subject, qsizetype from, const StopCheck& stop) const
{
    if (from < 0 || from > subject.size()) {
        return std::nullopt;
    }
    const icu::UnicodeString text = alias(subject);
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher =
        newMatcher(*compiled_->pattern, text, options_.timeLimitSteps, stop);
    // Only the start of the search moves: look-behinds still see the text before it, and a ^
    // without multiLine still means offset 0.
    const bool found = matcher->find(static_cast<int64_t>(from), status);
    throwIfStopped(status);
    if (!found || U_FAILURE(status)) {
        return std::nullopt;
    }
    return readMatch(*matcher, captureCount_);
}

std::optional<EcmaMatch> EcmaRegExp::match(const QString& subject, qsizetype from, bool& timedOut) const
{
    timedOut = false;
    if (from < 0 || from > subject.size()) {
        return std::nullopt;
    }
    const icu::UnicodeString text = alias(subject);
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher = newMatcher(*compiled_->pattern, text, options_.timeLimitSteps, {});
    if (!matcher->find(static_cast<int64_t>(from), status) || U_FAILURE(status)) {
        // Tells a search that hit the step limit from one that found nothing.
        timedOut = status == U_REGEX_TIME_OUT;
        return std::nullopt;
    }
    return readMatch(*matcher, captureCount_);
}

struct EcmaRegExp::Searcher::State {
    // Shares ownership, so the pattern stays valid for the matcher even after the expression that
    // made the searcher is gone.
    std::shared_ptr<const Compiled> compiled;
    int captureCount = 0;
    // Aliases the current subject; the matcher reads it through this object.
    icu::UnicodeString text;
    // Declared last so that it is destroyed first, before the text and the pattern it refers to.
    std::unique_ptr<icu::RegexMatcher> matcher;
};

EcmaRegExp::Searcher::Searcher(const EcmaRegExp& expression) : state_(std::make_unique<State>())
{
    state_->compiled = expression.compiled_;
    state_->captureCount = expression.captureCount_;
    state_->matcher = newMatcher(*state_->compiled->pattern, state_->text, expression.options_.timeLimitSteps, {});
}

// Moving hands over the pointer to State, so the text keeps its address and the matcher's
// reference to it stays valid.
EcmaRegExp::Searcher::Searcher(Searcher&&) noexcept = default;
EcmaRegExp::Searcher& EcmaRegExp::Searcher::operator=(Searcher&&) noexcept = default;
EcmaRegExp::Searcher::~Searcher() = default;

// Changes the one matcher held in State, so a searcher can run only one search at a time;
// expressions themselves build a matcher per call.
std::optional<EcmaMatch> EcmaRegExp::Searcher::match(const QString& subject, qsizetype from, bool& timedOut)
{
    timedOut = false;
    if (from < 0 || from > subject.size()) {
        return std::nullopt;
    }
    state_->text.setTo(false, reinterpret_cast<const char16_t*>(subject.utf16()), static_cast<int32_t>(subject.size()));
    // Each search starts afresh: a new region, a new step count.
    state_->matcher->reset(state_->text);
    UErrorCode status = U_ZERO_ERROR;
    if (!state_->matcher->find(static_cast<int64_t>(from), status) || U_FAILURE(status)) {
        timedOut = status == U_REGEX_TIME_OUT;
        return std::nullopt;
    }
    return readMatch(*state_->matcher, state_->captureCount);
}

std::vector<EcmaMatch> EcmaRegExp::allMatches(const QString& subject, qsizetype from, const StopCheck& stop) const
{
    std::vector<EcmaMatch> matches;
    if (from < 0 || from > subject.size()) {
        return matches;
    }
    const icu::UnicodeString text = alias(subject);
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher =
        newMatcher(*compiled_->pattern, text, options_.timeLimitSteps, stop);
    // ICU moves one code point on after an empty match, as a global ECMAScript search does.
    bool found = matcher->find(static_cast<int64_t>(from), status);
    // A time-out or another ICU error ends the loop as well, and the matches found before it are
    // returned. A stop by the caller throws instead and discards them.
    while (found && U_SUCCESS(status)) {
        matches.push_back(readMatch(*matcher, captureCount_));
        found = matcher->find(status);
    }
    throwIfStopped(status);
    return matches;
}

QString EcmaRegExp::escape(const QString& literal)
{
    static const QString syntax = QStringLiteral("^$\\.*+?()[]{}|/");
    QString escaped;
    // Room for the worst case, where each character needs a backslash.
    escaped.reserve(literal.size() * 2);
    for (const QChar c : literal) {
        if (syntax.contains(c)) {
            escaped += QLatin1Char('\\');
        }
        escaped += c;
    }
    return escaped;
}
