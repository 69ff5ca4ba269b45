#pragma once

#include <QString>

#include <functional>
#include <optional>

// Forms of a locale name ("en_US", "zh-tw", "zh_Hans_CN") as the message tables are
// registered and found under them. The separator is "-" or "_" at the third or fourth
// character; only the first one counts.
namespace LocaleName {

// en_us -> en_US, zh-tw -> zh_TW; a part after the separator longer than three
// characters (a script) is kept as it is, so zh_Hans_CN stays zh_Hans_CN.
QString canonicalized(const QString& name);

// zh_Hant_TW -> zh, en_US -> en, ja -> ja.
QString shortLocale(const QString& name);

// The first of the name, its canonical form and its short form that `isKnown` accepts;
// nothing when none is.
std::optional<QString> verified(const QString& name, const std::function<bool(const QString&)>& isKnown);

} // namespace LocaleName
