/*
 * Builds locale values whose deprecated language and country codes are swapped for their
 * successors on construction, and joins the parts with underscores on request. Since the
 * replacement sits in the constructor, which fromQLocale also goes through, "iw" and "he" compare
 * equal whichever way the value was made.
 */
#include "platform/locale_code.h"

#include <QLocale>

namespace {

QString replaceDeprecatedLanguage(QString code)
{
    // No successor is itself a key, so one lookup suffices. Matching is case-sensitive: "IW"
    // passes through unchanged.
    static const QHash<QString, QString> replacements = {
        {QStringLiteral("in"), QStringLiteral("id")}, {QStringLiteral("iw"), QStringLiteral("he")},
        {QStringLiteral("ji"), QStringLiteral("yi")}, {QStringLiteral("jw"), QStringLiteral("jv")},
        {QStringLiteral("mo"), QStringLiteral("ro")}, {QStringLiteral("tl"), QStringLiteral("fil")},
    };
    return replacements.value(code, code);
}

// An absent code stays absent and an empty one stays empty, so callers can still tell the two
// apart.
std::optional<QString> replaceDeprecatedCountry(std::optional<QString> code)
{
    static const QHash<QString, QString> replacements = {
        {QStringLiteral("BU"), QStringLiteral("MM")}, {QStringLiteral("DD"), QStringLiteral("DE")},
        {QStringLiteral("FX"), QStringLiteral("FR")}, {QStringLiteral("TP"), QStringLiteral("TL")},
        {QStringLiteral("YD"), QStringLiteral("YE")}, {QStringLiteral("ZR"), QStringLiteral("CD")},
    };
    if (code) {
        return replacements.value(*code, *code);
    }
    return code;
}

} // namespace

LocaleCode::LocaleCode(QString languageCode, std::optional<QString> scriptCode, std::optional<QString> countryCode)
    : languageCode_(replaceDeprecatedLanguage(std::move(languageCode))),
      scriptCode_(std::move(scriptCode)),
      countryCode_(replaceDeprecatedCountry(std::move(countryCode)))
{
}

LocaleCode LocaleCode::fromQLocale(const QLocale& locale)
{
    // bcp47Name drops subtags implied by the language, so it tells whether a script was
    // asked for; the territory is taken whole, since "en" alone would lose "US".
    const QStringList subtags = locale.bcp47Name().split(u'-');
    std::optional<QString> script;
    for (qsizetype i = 1; i < subtags.size(); ++i) {
        // Among the subtags after the language, a length of four marks a script such as "Latn";
        // regions have two letters or three digits.
        if (subtags[i].size() == 4) {
            script = subtags[i];
        }
    }
    std::optional<QString> country;
    if (locale.territory() != QLocale::AnyTerritory) {
        country = QLocale::territoryToCode(locale.territory());
    }
    return LocaleCode(QLocale::languageToCode(locale.language()), script, country);
}

QString LocaleCode::toString() const
{
    QString name = languageCode_;
    if (scriptCode_ && !scriptCode_->isEmpty()) {
        name += u'_' + *scriptCode_;
    }
    if (countryCode_ && !countryCode_->isEmpty()) {
        name += u'_' + *countryCode_;
    }
    return name;
}
