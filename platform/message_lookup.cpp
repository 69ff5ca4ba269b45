/*
 * Builds a key-to-value table over static strings and turns an entry into display text, writing
 * arguments into it only if it was marked as taking them.
 */
#include "platform/message_lookup.h"

#include <string>

namespace {

QString staticText(const char16_t* text)
{
    // Borrows the characters without copying, so the text must end in a null and outlive the
    // strings made from it.
    return QString::fromRawData(reinterpret_cast<const QChar*>(text),
                                static_cast<qsizetype>(std::char_traits<char16_t>::length(text)));
}

} // namespace

QString MessageLookup::Value::apply(const QStringList& arguments) const
{
    return takesArguments_ ? MessageLookup::format(text_, arguments) : text_;
}

MessageLookup::MessageLookup(QString localeName, std::span<const Source> sources) : localeName_(std::move(localeName))
{
    messages_.reserve(static_cast<qsizetype>(sources.size()));
    for (const Source& source : sources) {
        // A repeated key replaces the earlier entry.
        messages_.insert(staticText(source.key), Value(staticText(source.text), source.takesArguments));
    }
}

const MessageLookup::Value* MessageLookup::entry(const QString& key) const
{
    const auto found = messages_.constFind(key);
    return found == messages_.constEnd() ? nullptr : &found.value();
}

QString MessageLookup::format(QStringView pattern, const QStringList& arguments)
{
    QString result;
    result.reserve(pattern.size() + 16 * arguments.size());
    qsizetype i = 0;
    while (i < pattern.size()) {
        if (pattern[i] == u'{') {
            qsizetype end = i + 1;
            qsizetype index = 0;
            // Takes at most three digits, which keeps the index below 1000: "{12}" gives 1, then
            // 12, while "{1234}" stops at the 4, finds no brace and stays literal.
            while (end < pattern.size() && end - i <= 3 && pattern[end] >= u'0' && pattern[end] <= u'9') {
                index = index * 10 + (pattern[end].unicode() - u'0');
                ++end;
            }
            if (end > i + 1 && end < pattern.size() && pattern[end] == u'}' && index < arguments.size()) {
                result += arguments[index];
                i = end + 1;
                continue;
            }
        }
        // Only one character is copied, so "{{0}" with the argument "x" becomes "{x".
        result += pattern[i];
        ++i;
    }
    return result;
}
