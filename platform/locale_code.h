#pragma once

#include <QString>

#include <optional>

class QLocale;

// A locale as the toolkit hands it to the localization delegates: a language code and
// optional script and country codes. "Present but empty" differs from "absent" for the
// country: a locale name built from an empty country is the language alone.
class LocaleCode {
public:
    explicit LocaleCode(QString languageCode, std::optional<QString> scriptCode = std::nullopt,
                        std::optional<QString> countryCode = std::nullopt);

    // Language and territory of a Qt locale; the script only when the locale names one.
    static LocaleCode fromQLocale(const QLocale& locale);

    // Deprecated codes read as their successors ("iw" as "he", "BU" as "MM").
    const QString& languageCode() const { return languageCode_; }
    const std::optional<QString>& scriptCode() const { return scriptCode_; }
    const std::optional<QString>& countryCode() const { return countryCode_; }

    // "zh_Hant_TW"; absent or empty parts are left out.
    QString toString() const;

    bool operator==(const LocaleCode& other) const = default;

private:
    QString languageCode_;
    std::optional<QString> scriptCode_;
    std::optional<QString> countryCode_;
};
