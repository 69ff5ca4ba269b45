#pragma once

#include "platform/locale_code.h"
#include "platform/localizations_delegate.h"

#include <QObject>

#include <memory>
#include <typeindex>
#include <unordered_map>
#include <vector>

// The localized resources of one part of the widget tree: a child of the part's root
// object, holding what its delegates loaded for its locale. Widgets below the root find
// it through their parents. UI thread only.
class LocalizationsScope : public QObject {
    Q_OBJECT
public:
    using Delegates = std::vector<const LocalizationsDelegateBase*>;

    // The delegates must outlive the scope.
    LocalizationsScope(QObject* root, LocaleCode locale, Delegates delegates);

    const LocaleCode& locale() const { return locale_; }
    // Loads every delegate's resource again that supports the new locale, drops the others.
    void setLocale(LocaleCode locale);
    // Loads the resources of new types and of delegates that ask to reload; keeps the rest.
    void setDelegates(Delegates delegates);

    template <typename T>
    std::shared_ptr<const T> resource() const
    {
        const auto found = resources_.find(std::type_index(typeid(T)));
        return found == resources_.end() ? nullptr : std::static_pointer_cast<const T>(found->second);
    }

    // The nearest scope at or above the context, or null.
    static const LocalizationsScope* of(const QObject* context);

    template <typename T>
    static std::shared_ptr<const T> resourceOf(const QObject* context)
    {
        const LocalizationsScope* scope = of(context);
        return scope ? scope->resource<T>() : nullptr;
    }

private:
    void load(const LocalizationsDelegateBase* delegate);

    LocaleCode locale_;
    Delegates delegates_;
    std::unordered_map<std::type_index, std::shared_ptr<const void>> resources_;
    quint64 generation_ = 0;
};
