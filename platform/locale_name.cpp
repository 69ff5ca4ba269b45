/*
 * Normalises locale names by position alone: a separator at index 2 or 3 splits the language from
 * the rest, and lookups try the full spellings before the bare language.
 */
#include "platform/locale_name.h"

namespace {

bool isSeparator(QChar c)
{
    return c == u'-' || c == u'_';
}

// Index of the separator, or -1.
qsizetype separatorIndex(const QString& name)
{
    if (name.size() >= 3 && isSeparator(name[2])) {
        return 2;
    }
    if (name.size() >= 4 && isSeparator(name[3])) {
        return 3;
    }
    return -1;
}

} // namespace

namespace LocaleName {

QString canonicalized(const QString& name)
{
    const qsizetype separator = separatorIndex(name);
    // Shorter names come back untouched, so "en-u" keeps its hyphen.
    if (name.size() < 5 || separator < 0) {
        return name;
    }
    const QString region = name.mid(separator + 1);
    // The separator changes either way: "en-us" becomes "en_US", while "zh-hant" becomes
    // "zh_hant".
    return name.left(separator) + u'_' + (region.size() <= 3 ? region.toUpper() : region);
}

QString shortLocale(const QString& name)
{
    if (name.size() < 2) {
        return name;
    }
    const qsizetype separator = separatorIndex(name);
    if (separator >= 0) {
        return name.left(separator).toLower();
    }
    // Without a separator, "JA" becomes "ja" but a longer word keeps its case.
    return name.size() <= 3 ? name.toLower() : name;
}

std::optional<QString> verified(const QString& name, const std::function<bool(const QString&)>& isKnown)
{
    for (const QString& candidate : {name, canonicalized(name), shortLocale(name)}) {
        if (isKnown(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

} // namespace LocaleName
