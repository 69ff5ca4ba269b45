/*
 * Checks the two ways of handling locale names. LocaleName works on strings: it gives a canonical
 * and a short form, and looks for the first form that a caller's predicate accepts. LocaleCode
 * holds language, script and country as separate parts, built by hand or from a QLocale, and
 * writes them back as one name.
 */
#include "platform/locale_code.h"
#include "platform/locale_name.h"

#include <QLocale>

#include <gtest/gtest.h>

TEST(LocaleName, CanonicalAndShortForms)
{
    struct Case {
        QString name;
        QString canonical;
        QString shortForm;
    };
    // For "zh-tw" the dash becomes an underscore and the region is put in capitals, and the short
    // form is what stands before the separator. Names with a script keep it in the canonical form
    // and lose it in the short one.
    const std::vector<Case> cases = {
        {"en_us", "en_US", "en"},
        {"en_US", "en_US", "en"},
        {"zh-tw", "zh_TW", "zh"},
        {"zh_Hans", "zh_Hans", "zh"},
        {"zh_Hans_CN", "zh_Hans_CN", "zh"},
        {"zh_Hant_TW", "zh_Hant_TW", "zh"},
        {"fil_ph", "fil_PH", "fil"},   // separator at the fourth character
        {"ja", "ja", "ja"},
        {"JA", "JA", "ja"},            // short: three characters or less are lower-cased
        {"zh_t", "zh_t", "zh"},        // under five characters: canonical form unchanged
        {"english", "english", "english"}, // no separator, longer than three: unchanged
        {"x", "x", "x"},
        {"", "", ""},
        {"en__us", "en__US", "en"},    // only the first separator counts
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LocaleName::canonicalized(c.name), c.canonical) << c.name.toStdString();
        EXPECT_EQ(LocaleName::shortLocale(c.name), c.shortForm) << c.name.toStdString();
    }
}

TEST(LocaleName, VerificationTriesNameThenCanonicalThenShortForm)
{
    // zh_Hant_TW is left out on purpose: its canonical form is the same name, so the search goes
    // on to "zh" and does not try zh_TW, although that is known.
    const QStringList known = {"en", "zh", "zh_TW"};
    const auto isKnown = [&known](const QString& name) { return known.contains(name); };
    EXPECT_EQ(LocaleName::verified("zh_TW", isKnown), "zh_TW");
    EXPECT_EQ(LocaleName::verified("zh-tw", isKnown), "zh_TW");
    EXPECT_EQ(LocaleName::verified("zh_Hant_TW", isKnown), "zh");
    EXPECT_EQ(LocaleName::verified("en_US", isKnown), "en");
    // Neither fr_FR nor fr is known, so there is no value, and no default steps in.
    EXPECT_EQ(LocaleName::verified("fr_FR", isKnown), std::nullopt);

    QStringList asked;
    // Refusing every name makes verified() go through all its forms, which records their order.
    // The result itself is not needed.
    LocaleName::verified("en_us", [&asked](const QString& name) {
        asked << name;
        return false;
    });
    EXPECT_EQ(asked, QStringList({"en_us", "en_US", "en"}));
}

TEST(LocaleCode, ReplacesDeprecatedCodesAndWritesItsName)
{
    EXPECT_EQ(LocaleCode("iw").languageCode(), "he");
    // The arguments are language, script and country, so the country needs the explicit nullopt
    // before it.
    EXPECT_EQ(LocaleCode("my", std::nullopt, QString("BU")).countryCode(), "MM");
    EXPECT_EQ(LocaleCode("zh", QString("Hant"), QString("TW")).toString(), "zh_Hant_TW");
    // Empty parts count as absent and leave no trailing underscores.
    EXPECT_EQ(LocaleCode("zh", QString(""), QString("")).toString(), "zh");
    EXPECT_EQ(LocaleCode("en").toString(), "en");
}

TEST(LocaleCode, TakesLanguageTerritoryAndAnExplicitScriptFromQtLocales)
{
    struct Case {
        QLocale locale;
        LocaleCode expected;
    };
    // A QLocale always has a script, so the conversion has to decide whether it is worth keeping.
    // Serbian in Serbia implies Cyrillic, so Latin is kept as Latn; Chinese in Hong Kong implies
    // the traditional script, so it is dropped.
    const std::vector<Case> cases = {
        {QLocale(QLocale::English, QLocale::UnitedStates), LocaleCode("en", std::nullopt, QString("US"))},
        {QLocale(QLocale::Japanese, QLocale::Japan), LocaleCode("ja", std::nullopt, QString("JP"))},
        // A script the language and territory imply is no script of the locale's own.
        {QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::HongKong),
         LocaleCode("zh", std::nullopt, QString("HK"))},
        {QLocale(QLocale::Serbian, QLocale::LatinScript, QLocale::Serbia),
         LocaleCode("sr", QString("Latn"), QString("RS"))},
    };
    for (const Case& c : cases) {
        const LocaleCode code = LocaleCode::fromQLocale(c.locale);
        EXPECT_EQ(code, c.expected) << code.toString().toStdString();
    }
}
