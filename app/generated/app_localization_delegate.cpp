/*
 * Tells a localization scope which languages S takes, how it is loaded and whether a rebuild
 * replaces it; the loading itself is passed on to S::load.
 */
#include "app/generated/app_localization_delegate.h"

const std::vector<LocaleCode>& AppLocalizationDelegate::supportedLocales()
{
    static const std::vector<LocaleCode> locales = {
        LocaleCode(QStringLiteral("en")),
        LocaleCode(QStringLiteral("ja")),
        LocaleCode(QStringLiteral("zh")),
        LocaleCode(QStringLiteral("zh"), std::nullopt, QStringLiteral("TW")),
    };
    return locales;
}

bool AppLocalizationDelegate::isSupported(const LocaleCode& locale) const
{
    for (const LocaleCode& supported : supportedLocales()) {
        // Script and country are not compared, so en_GB is accepted through en and zh_HK through
        // zh.
        if (supported.languageCode() == locale.languageCode()) {
            return true;
        }
    }
    return false;
}

SharedFuture<std::shared_ptr<const S>> AppLocalizationDelegate::load(const LocaleCode& locale) const
{
    return S::load(locale);
}

bool AppLocalizationDelegate::shouldReload(const LocalizationsDelegate<S>&) const
{
    return false;
}
