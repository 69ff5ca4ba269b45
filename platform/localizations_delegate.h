#pragma once

#include "platform/locale_code.h"
#include "platform/shared_future.h"

#include <memory>
#include <typeindex>

// Loads one type of localized resource for a locale; a LocalizationsScope asks its
// delegates when its locale changes. Stateless, usually one constant instance per type.
class LocalizationsDelegateBase {
public:
    constexpr LocalizationsDelegateBase() = default;
    virtual ~LocalizationsDelegateBase() = default;

    virtual std::type_index type() const = 0;
    virtual bool isSupported(const LocaleCode& locale) const = 0;
    virtual SharedFuture<std::shared_ptr<const void>> loadErased(const LocaleCode& locale) const = 0;
    // Whether a scope that replaces `previous` by this delegate loads its resource again.
    virtual bool shouldReloadFrom(const LocalizationsDelegateBase& previous) const = 0;
};

template <typename T>
class LocalizationsDelegate : public LocalizationsDelegateBase {
public:
    constexpr LocalizationsDelegate() = default;

    virtual SharedFuture<std::shared_ptr<const T>> load(const LocaleCode& locale) const = 0;
    virtual bool shouldReload(const LocalizationsDelegate<T>& previous) const = 0;

    std::type_index type() const final { return std::type_index(typeid(T)); }

    SharedFuture<std::shared_ptr<const void>> loadErased(const LocaleCode& locale) const final
    {
        const SharedFuture<std::shared_ptr<const T>> loading = load(locale);
        if (loading.isDone() && !loading.hasError()) {
            return SharedFuture<std::shared_ptr<const void>>::ready(loading.await_resume());
        }
        Completer<std::shared_ptr<const void>> completer;
        loading.then([loading, completer]() mutable {
            if (loading.hasError()) {
                completer.completeError(loading.error());
            } else {
                completer.complete(loading.await_resume());
            }
        });
        return completer.future();
    }

    bool shouldReloadFrom(const LocalizationsDelegateBase& previous) const final
    {
        const auto* same = dynamic_cast<const LocalizationsDelegate<T>*>(&previous);
        return !same || shouldReload(*same);
    }
};
