#pragma once

#include "app/generated/l10n.h"
#include "platform/locale_code.h"
#include "platform/localizations_delegate.h"

#include <vector>

// Loads S for a localization scope: every locale whose language has a table is
// supported, whatever its script or country. S::delegate is the one instance.
class AppLocalizationDelegate final : public LocalizationsDelegate<S> {
public:
    constexpr AppLocalizationDelegate() = default;

    // en; ja; zh; zh_TW, in this order, none with a script.
    static const std::vector<LocaleCode>& supportedLocales();

    bool isSupported(const LocaleCode& locale) const override;
    SharedFuture<std::shared_ptr<const S>> load(const LocaleCode& locale) const override;
    // Once loaded for a locale, S is not loaded again because the scope is rebuilt.
    bool shouldReload(const LocalizationsDelegate<S>& previous) const override;
};
