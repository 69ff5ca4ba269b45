#include "platform/ecma_reg_exp.h"

#include "platform/tarvo_error.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

struct EcmaRegExp::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

// ECMAScript's meanings of the shorthand classes, as ICU sets.
const QString kDigit = QStringLiteral("[0-9]");
const QString kNotDigit = QStringLiteral("[^0-9]");
const QString kWord = QStringLiteral("[A-Za-z0-9_]");
const QString kNotWord = QStringLiteral("[^A-Za-z0-9_]");
const QString kSpaceBody = QStringLiteral(
    "\\t\\n\\x{0B}\\f\\r\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}");
const QString kLineTerminators = QStringLiteral("\\n\\r\\x{2028}\\x{2029}");
const QString kAnything = QStringLiteral("[\\x{0}-\\x{10FFFF}]");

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

[[noreturn]] void invalid(const QString& pattern, const QString& why)
{
    throw FormatError(QStringLiteral("Invalid regular expression: /") + pattern + QStringLiteral("/: ") + why);
}

bool isHex(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

QString codePoint(char32_t value)
{
    return QStringLiteral("\\x{") + QString::number(static_cast<uint>(value), 16) + QLatin1Char('}');
}

class Translator {
public:
    Translator(const QString& pattern, EcmaRegExp::Options options) : p_(pattern), options_(options) {}

    QString run()
    {
        while (i_ < p_.size()) {
            const QChar c = p_.at(i_);
            if (c == QLatin1Char('\\')) {
                escape();
            } else if (inClass_) {
                classChar(c);
            } else if (c == QLatin1Char('[')) {
                openClass();
            } else if (c == QLatin1Char('.')) {
                out_ += options_.dotAll ? kAnything : QStringLiteral("[^") + kLineTerminators + QLatin1Char(']');
                ++i_;
            } else if (c == QLatin1Char('^')) {
                out_ += options_.multiLine
                    ? QStringLiteral("(?:\\A|(?<=[") + kLineTerminators + QStringLiteral("]))")
                    : QStringLiteral("\\A");
                ++i_;
            } else if (c == QLatin1Char('$')) {
                out_ += options_.multiLine
                    ? QStringLiteral("(?=[") + kLineTerminators + QStringLiteral("]|\\z)")
                    : QStringLiteral("\\z");
                ++i_;
            } else if (c == QLatin1Char('#') || c.isSpace()) {
                // Literal in ECMAScript; quoted so no ICU flag can make them syntax.
                out_ += QLatin1Char('\\');
                out_ += c;
                ++i_;
            } else {
                out_ += c;
                ++i_;
            }
        }
        if (inClass_) {
            invalid(p_, QStringLiteral("Unterminated character class"));
        }
        return out_;
    }

private:
    void openClass()
    {
        ++i_;
        if (p_.mid(i_, 2) == QLatin1String("^]")) {
            out_ += kAnything;
            i_ += 2;
            return;
        }
        if (p_.mid(i_, 1) == QLatin1String("]")) {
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
        i_ += 2;
        switch (e.unicode()) {
        case 'd': out_ += kDigit; return;
        case 'D': out_ += kNotDigit; return;
        case 'w': out_ += kWord; return;
        case 'W': out_ += kNotWord; return;
        case 's': out_ += QLatin1Char('[') + kSpaceBody + QLatin1Char(']'); return;
        case 'S': out_ += QStringLiteral("[^") + kSpaceBody + QLatin1Char(']'); return;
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
            if (i_ < p_.size() && p_.at(i_).isDigit()) {
                invalid(p_, QStringLiteral("Invalid decimal escape"));
            }
            out_ += QStringLiteral("\\x{0}");
            return;
        case 'x': {
            if (i_ + 2 > p_.size() || !isHex(p_.at(i_)) || !isHex(p_.at(i_ + 1))) {
                invalid(p_, QStringLiteral("Invalid escape"));
            }
            out_ += codePoint(p_.mid(i_, 2).toUInt(nullptr, 16));
            i_ += 2;
            return;
        }
        case 'u': unicodeEscape(); return;
        case 'c': {
            if (i_ >= p_.size() || !p_.at(i_).isLetter() || p_.at(i_).unicode() > 0x7f) {
                invalid(p_, QStringLiteral("Invalid unicode escape"));
            }
            out_ += codePoint(p_.at(i_).unicode() % 32);
            ++i_;
            return;
        }
        case 'k': case 'p': case 'P':
            // Same syntax in ICU: \k<name>, \p{Script=Han}, \P{L}.
            out_ += QLatin1Char('\\');
            out_ += e;
            return;
        default:
            break;
        }
        if (e >= QLatin1Char('1') && e <= QLatin1Char('9')) {
            if (inClass_) {
                invalid(p_, QStringLiteral("Invalid class escape"));
            }
            out_ += QLatin1Char('\\');
            out_ += e;
            while (i_ < p_.size() && p_.at(i_).isDigit()) {
                out_ += p_.at(i_++);
            }
            return;
        }
        static const QString syntax = QStringLiteral("^$\\.*+?()[]{}|/");
        if (syntax.contains(e) || (inClass_ && e == QLatin1Char('-'))) {
            out_ += QLatin1Char('\\');
            out_ += e;
            return;
        }
        if (!options_.unicode) {
            out_ += codePoint(e.unicode());
            return;
        }
        invalid(p_, QStringLiteral("Invalid escape"));
    }

    void unicodeEscape()
    {
        if (i_ < p_.size() && p_.at(i_) == QLatin1Char('{')) {
            const qsizetype close = p_.indexOf(QLatin1Char('}'), i_);
            bool ok = false;
            const uint value = close > i_ + 1 ? p_.mid(i_ + 1, close - i_ - 1).toUInt(&ok, 16) : 0;
            if (!ok || value > 0x10FFFF) {
                invalid(p_, QStringLiteral("Invalid Unicode escape"));
            }
            out_ += codePoint(value);
            i_ = close + 1;
            return;
        }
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
            out_ += codePoint(QChar::surrogateToUcs4(static_cast<char16_t>(high), static_cast<char16_t>(low)));
            return;
        }
        out_ += codePoint(high);
    }

    const QString& p_;
    EcmaRegExp::Options options_;
    QString out_;
    qsizetype i_ = 0;
    bool inClass_ = false;
};

icu::UnicodeString alias(const QString& text)
{
    return icu::UnicodeString(false, reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size()));
}

std::unique_ptr<icu::RegexMatcher> newMatcher(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                                              int timeLimitSteps)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    if (U_FAILURE(status) || !matcher) {
        throw StateError(QStringLiteral("Cannot create regular expression matcher"));
    }
    if (timeLimitSteps > 0) {
        matcher->setTimeLimit(timeLimitSteps, status);
    }
    return matcher;
}

EcmaMatch readMatch(icu::RegexMatcher& matcher, int groupCount)
{
    EcmaMatch found;
    found.groups.reserve(static_cast<size_t>(groupCount) + 1);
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
    std::unique_ptr<icu::RegexMatcher> probe(compiled->matcher(status));
    if (U_FAILURE(status) || !probe) {
        invalid(pattern_, QString::fromLatin1(u_errorName(status)));
    }
    captureCount_ = probe->groupCount();
    auto holder = std::make_shared<Compiled>();
    holder->pattern = std::move(compiled);
    compiled_ = std::move(holder);
}

std::optional<EcmaMatch> EcmaRegExp::match(const QString& subject, qsizetype from) const
{
    bool timedOut = false;
    return match(subject, from, timedOut);
}

std::optional<EcmaMatch> EcmaRegExp::match(const QString& subject, qsizetype from, bool& timedOut) const
{
    timedOut = false;
    if (from < 0 || from > subject.size()) {
        return std::nullopt;
    }
    const icu::UnicodeString text = alias(subject);
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher = newMatcher(*compiled_->pattern, text, options_.timeLimitSteps);
    if (!matcher->find(static_cast<int64_t>(from), status) || U_FAILURE(status)) {
        timedOut = status == U_REGEX_TIME_OUT;
        return std::nullopt;
    }
    return readMatch(*matcher, captureCount_);
}

std::vector<EcmaMatch> EcmaRegExp::allMatches(const QString& subject, qsizetype from) const
{
    std::vector<EcmaMatch> matches;
    if (from < 0 || from > subject.size()) {
        return matches;
    }
    const icu::UnicodeString text = alias(subject);
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher = newMatcher(*compiled_->pattern, text, options_.timeLimitSteps);
    // ICU moves one code point on after an empty match, as a global ECMAScript search does.
    bool found = matcher->find(static_cast<int64_t>(from), status);
    while (found && U_SUCCESS(status)) {
        matches.push_back(readMatch(*matcher, captureCount_));
        found = matcher->find(status);
    }
    return matches;
}

QString EcmaRegExp::escape(const QString& literal)
{
    static const QString syntax = QStringLiteral("^$\\.*+?()[]{}|/");
    QString escaped;
    escaped.reserve(literal.size() * 2);
    for (const QChar c : literal) {
        if (syntax.contains(c)) {
            escaped += QLatin1Char('\\');
        }
        escaped += c;
    }
    return escaped;
}
