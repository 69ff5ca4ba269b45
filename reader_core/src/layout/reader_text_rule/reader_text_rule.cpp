/*
 * Turns reader rules from JSON into values and back, and works out what a rule does to a text:
 * where it applies, which style it adds and what replaces a match. Reading goes through typed
 * field helpers that throw FormatError; writing goes through one ordered field list, so `toJson`
 * and `encode` agree. The expression is compiled on first need, and the outcome, error included,
 * is kept in a state that later copies of the rule share.
 */
#include "reader_core/src/layout/reader_text_rule/reader_text_rule.h"

#include "platform/tarvo_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <mutex>

namespace {

[[noreturn]] void failField(const QString& key)
{
    throw FormatError(QStringLiteral("Text rule field \"%1\" has the wrong type").arg(key));
}

QString requiredText(const QJsonObject& json, const QString& key)
{
    const QJsonValue value = json.value(key);
    if (!value.isString()) {
        throw FormatError(QStringLiteral("Text rule field \"%1\" is missing or not text").arg(key));
    }
    return value.toString();
}

// A missing key and an explicit null both give the fallback. Other types throw, so 0 or the text
// "true" is not taken for a flag.
bool optionalBool(const QJsonObject& json, const QString& key, bool fallback)
{
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull()) {
        return fallback;
    }
    if (!value.isBool()) {
        failField(key);
    }
    return value.toBool();
}

std::optional<QString> optionalText(const QJsonObject& json, const QString& key)
{
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    if (!value.isString()) {
        failField(key);
    }
    return value.toString();
}

// Accepts whole numbers from 0 to 4294967295: 4278190080 becomes 0xFF000000, while -1, 1.5 and
// 4294967296 throw.
std::optional<std::uint32_t> optionalColor(const QJsonObject& json, const QString& key)
{
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    const double number = value.toDouble(-1);
    // The range tests stand before the cast, since casting a double too large for qint64 is
    // undefined. The cast drops the fraction, so 1.5 differs from its cast value 1 and fails.
    if (!value.isDouble() || number < 0 || number > 4294967295.0 || number != static_cast<double>(static_cast<qint64>(number))) {
        failField(key);
    }
    return static_cast<std::uint32_t>(static_cast<qint64>(number));
}

QJsonValue textOrNull(const std::optional<QString>& text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

QJsonValue colorOrNull(const std::optional<std::uint32_t>& color)
{
    // A colour such as 0xFF000000 does not fit a signed 32-bit int, so it is widened before it
    // becomes a JSON number.
    return color ? QJsonValue(static_cast<qint64>(*color)) : QJsonValue(QJsonValue::Null);
}

// QJsonObject sorts its keys; stored and compared forms keep the order given here.
class OrderedJsonObject {
public:
    void add(const char* key, const QJsonValue& value)
    {
        if (!text_.isEmpty()) {
            text_ += ',';
        }
        // QJsonDocument holds an array or an object, not a bare value, so the key is wrapped in an
        // array and the brackets are cut off again: ["id"] becomes "id". This leaves the escaping
        // to Qt.
        text_ += QJsonDocument(QJsonArray{QString::fromLatin1(key)}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
        text_ += ':';
        text_ += QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    }
    QByteArray text() const { return '{' + text_ + '}'; }

private:
    QByteArray text_;
};

// The order of these calls is the key order of the stored text, and the rule worker compares such
// texts as strings, so moving a line changes the form. Unset optionals are written as null, which
// `fromJson` reads back as unset.
QByteArray orderedRuleJson(const ReaderTextRule& rule)
{
    OrderedJsonObject object;
    object.add("id", rule.id);
    object.add("name", rule.name);
    object.add("pattern", rule.pattern);
    object.add("regex", rule.regex);
    object.add("caseSensitive", rule.caseSensitive);
    object.add("scope", rule.scope);
    object.add("bookOnly", rule.bookOnly);
    object.add("replacement", textOrNull(rule.replacement));
    object.add("textColor", colorOrNull(rule.textColor));
    object.add("highlightColor", colorOrNull(rule.highlightColor));
    object.add("bold", rule.bold);
    object.add("italic", rule.italic);
    object.add("underline", rule.underline);
    object.add("fontFile", textOrNull(rule.fontFile));
    return object.text();
}

QColor argbColor(std::uint32_t argb)
{
    // fromRgba keeps the alpha byte, which fromRgb would ignore.
    return QColor::fromRgba(argb);
}

// Null for "none" and for a text not named here; `applyStyle` then leaves the decoration as it
// was.
std::optional<TextDecorationStyle> underlineKind(const QString& underline)
{
    if (underline == u"solid") {
        return TextDecorationStyle::solid;
    }
    if (underline == u"dashed") {
        return TextDecorationStyle::dashed;
    }
    if (underline == u"wavy") {
        return TextDecorationStyle::wavy;
    }
    return std::nullopt;
}

} // namespace

// Two flags are needed because `patternError` calls `expression` inside its own call_once, and
// entering the same flag again from there would deadlock.
struct ReaderTextRule::Compiled {
    std::once_flag expressionOnce;
    std::optional<EcmaRegExp> expression;
    std::exception_ptr expressionError;
    std::once_flag errorOnce;
    std::optional<QString> patternError;
};

// A rule with just an id, a name and a pattern reads as a literal, case-sensitive search over all
// text, without replacement or style.
ReaderTextRule ReaderTextRule::fromJson(const QJsonObject& json)
{
    ReaderTextRule rule;
    rule.id = requiredText(json, QStringLiteral("id"));
    rule.name = requiredText(json, QStringLiteral("name"));
    rule.pattern = requiredText(json, QStringLiteral("pattern"));
    rule.regex = optionalBool(json, QStringLiteral("regex"), false);
    rule.caseSensitive = optionalBool(json, QStringLiteral("caseSensitive"), true);
    rule.scope = optionalText(json, QStringLiteral("scope")).value_or(QStringLiteral("all"));
    rule.bookOnly = optionalBool(json, QStringLiteral("bookOnly"), false);
    rule.replacement = optionalText(json, QStringLiteral("replacement"));
    rule.textColor = optionalColor(json, QStringLiteral("textColor"));
    rule.highlightColor = optionalColor(json, QStringLiteral("highlightColor"));
    rule.bold = optionalBool(json, QStringLiteral("bold"), false);
    rule.italic = optionalBool(json, QStringLiteral("italic"), false);
    rule.underline = optionalText(json, QStringLiteral("underline")).value_or(QStringLiteral("none"));
    rule.fontFile = optionalText(json, QStringLiteral("fontFile"));
    return rule;
}

QJsonObject ReaderTextRule::toJson() const
{
    return QJsonDocument::fromJson(orderedRuleJson(*this)).object();
}

// One bad element fails the whole list; no partial result is returned.
QList<ReaderTextRule> ReaderTextRule::decode(const QString& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        throw FormatError(QStringLiteral("Text rules are not JSON: ") + error.errorString());
    }
    if (!document.isArray()) {
        throw FormatError(QStringLiteral("Text rules are not a JSON array"));
    }
    QList<ReaderTextRule> rules;
    const QJsonArray array = document.array();
    rules.reserve(array.size());
    for (const QJsonValue& element : array) {
        if (!element.isObject()) {
            throw FormatError(QStringLiteral("Text rule is not a JSON object"));
        }
        rules.append(fromJson(element.toObject()));
    }
    return rules;
}

// Joined by hand, because a QJsonArray of QJsonObjects would lose the key order.
QString ReaderTextRule::encode(const QList<ReaderTextRule>& rules)
{
    QByteArray text = "[";
    for (qsizetype i = 0; i < rules.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        text += orderedRuleJson(rules[i]);
    }
    text += ']';
    return QString::fromUtf8(text);
}

QString ReaderTextRule::effectSignature(const QList<ReaderTextRule>& rules, bool pagination)
{
    QByteArray text = "[";
    bool first = true;
    for (const ReaderTextRule& rule : rules) {
        if (!rule.replacement) {
            const bool moves = rule.bold || rule.italic || rule.fontFile.has_value();
            // A rule without a replacement is left out when it has no effect that counts. A rule
            // that just sets a highlight is skipped for pagination but listed otherwise.
            if (pagination ? !moves : !rule.hasStyle()) {
                continue;
            }
        }
        // The id, name and bookOnly are not written, so renaming a rule keeps the signature and
        // whatever was keyed by it.
        OrderedJsonObject object;
        object.add("pattern", rule.pattern);
        object.add("regex", rule.regex);
        object.add("caseSensitive", rule.caseSensitive);
        object.add("scope", rule.scope);
        object.add("replacement", textOrNull(rule.replacement));
        object.add("bold", rule.bold);
        object.add("italic", rule.italic);
        if (rule.fontFile) {
            object.add("fontFile", *rule.fontFile);
        }
        // Colours and underline do not move lines, so recolouring a replacement rule leaves its
        // pagination signature alone.
        if (!pagination) {
            object.add("textColor", colorOrNull(rule.textColor));
            object.add("highlightColor", colorOrNull(rule.highlightColor));
            object.add("underline", rule.underline);
        }
        if (!first) {
            text += ',';
        }
        first = false;
        text += object.text();
    }
    text += ']';
    return QString::fromUtf8(text);
}

bool ReaderTextRule::appliesTo(bool inHeading) const
{
    if (scope == u"all") {
        return true;
    }
    if (scope == u"heading") {
        return inHeading;
    }
    // A scope other than "all" and "heading" counts as body text.
    return !inHeading;
}

bool ReaderTextRule::hasStyle() const
{
    return fontFile || textColor || highlightColor || bold || italic || underline != u"none";
}

std::optional<QString> ReaderTextRule::fontFamily() const
{
    if (!fontFile) {
        return std::nullopt;
    }
    return QStringLiteral("tarvo_user_") + *fontFile;
}

// Works on a copy and leaves fields the rule does not set as they were. Rules therefore stack:
// when two are applied in turn, the second wins where both set a field.
TextStyle ReaderTextRule::applyStyle(const TextStyle& style) const
{
    if (!hasStyle()) {
        return style;
    }
    TextStyle result = style;
    if (textColor) {
        result.color = argbColor(*textColor);
    }
    if (highlightColor) {
        result.backgroundColor = argbColor(*highlightColor);
    }
    if (fontFile) {
        // The book's families stay behind the user font for characters it lacks.
        QStringList families{*fontFamily()};
        families += style.fontFamilies.value_or(QStringList());
        result.fontFamilies = families;
    }
    if (bold) {
        result.fontWeight = 700;
    }
    if (italic) {
        result.italic = true;
    }
    // The underline is added to lines the style already has, so a strike-through stays. Its colour
    // is the rule's text colour or, without one, the colour the text had before the rule.
    if (const auto kind = underlineKind(underline)) {
        TextDecoration decoration = style.decoration.value_or(TextDecoration{});
        decoration.lines |= TextDecoration::underline;
        result.decoration = decoration;
        result.decorationStyle = *kind;
        result.decorationColor = textColor ? argbColor(*textColor) : style.effectiveColor();
    }
    return result;
}

// A copy of the rule taken before the first call gets a state of its own; one taken later shares
// this one. The state does not follow the fields, so pattern, regex and caseSensitive must be
// final before the first call.
const ReaderTextRule::Compiled& ReaderTextRule::compiled() const
{
    if (!compiled_) {
        compiled_ = std::make_shared<Compiled>();
    }
    return *compiled_;
}

const EcmaRegExp& ReaderTextRule::expression() const
{
    auto& state = const_cast<Compiled&>(compiled());
    // An exception leaving call_once would keep the flag unset, and a bad pattern would be
    // compiled again on each call. It is stored instead and rethrown to every caller.
    std::call_once(state.expressionOnce, [&] {
        try {
            EcmaRegExp::Options options;
            options.caseSensitive = caseSensitive;
            options.multiLine = true;
            options.dotAll = false;
            options.unicode = true;
            // A literal pattern is escaped, so "a.b" matches only with a real dot, and both kinds
            // of rule share one search path.
            state.expression.emplace(regex ? pattern : EcmaRegExp::escape(pattern), options);
        } catch (...) {
            state.expressionError = std::current_exception();
        }
    });
    if (state.expressionError) {
        std::rethrow_exception(state.expressionError);
    }
    return *state.expression;
}

std::optional<QString> ReaderTextRule::patternError() const
{
    auto& state = const_cast<Compiled&>(compiled());
    std::call_once(state.errorOnce, [&] {
        if (pattern.isEmpty()) {
            state.patternError = QStringLiteral("empty");
            return;
        }
        try {
            // Tries the expression on an empty text: "a*" matches there and is reported, "a+" does
            // not.
            if (expression().hasMatch(QString())) {
                state.patternError = QStringLiteral("emptyMatch");
            }
        } catch (const FormatError&) {
            state.patternError = QStringLiteral("invalid");
        }
    });
    return state.patternError;
}

// Needs `replacement` to be set, and a match that was found in this same subject. In a literal
// rule "$1" is plain text; the group syntax below holds for regex rules.
QString ReaderTextRule::replace(const QString& subject, const EcmaMatch& match) const
{
    const QString& text = *replacement;
    if (!regex) {
        return text;
    }
    const int groupCount = expression().captureCount();
    QString result;
    result.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        // A "$" at the very end has nothing to refer to and is kept.
        if (c != u'$' || i + 1 >= text.size()) {
            result += c;
            ++i;
            continue;
        }
        if (text[i + 1] == u'$') {
            result += u'$';
            i += 2;
            continue;
        }
        qsizetype digits = 0;
        // At most two digits are read, so "$123" is group 12 followed by "3". QChar::isDigit also
        // accepts digits of other scripts, hence the ASCII bound.
        while (digits < 2 && i + 1 + digits < text.size() && text[i + 1 + digits].isDigit()
               && text[i + 1 + digits].unicode() < 0x80) {
            ++digits;
        }
        if (digits == 0) {
            result += c;
            ++i;
            continue;
        }
        const int group = text.mid(i + 1, digits).toInt();
        // A number past the last group stays as written: with two groups, "$12" gives "$12", not
        // group 1 followed by "2".
        if (group > groupCount) {
            result += text.mid(i, 1 + digits);
        } else {
            result += match.groupText(subject, group);
        }
        i += 1 + digits;
    }
    return result;
}

