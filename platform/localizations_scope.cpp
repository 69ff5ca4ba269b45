/*
 * Keeps the loaded resource of each delegate type for one locale and lets objects find the scope
 * through their parents. A locale change drops everything and loads again, while a delegate change
 * keeps what the new delegates accept. Loads already done are stored before the call returns; the
 * others arrive later by callback, and until then a cleared type has no entry.
 */
#include "platform/localizations_scope.h"

#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <QPointer>

LocalizationsScope::LocalizationsScope(QObject* root, LocaleCode locale, Delegates delegates)
    : QObject(root), locale_(std::move(locale)), delegates_(std::move(delegates))
{
    setLocale(locale_);
}

void LocalizationsScope::setLocale(LocaleCode locale)
{
    locale_ = std::move(locale);
    // Callbacks of loads still running for the former locale hold the old number and will discard
    // their result.
    ++generation_;
    resources_.clear();
    for (const LocalizationsDelegateBase* delegate : delegates_) {
        load(delegate);
    }
}

void LocalizationsScope::setDelegates(Delegates delegates)
{
    // The old delegates are still used below through shouldReloadFrom, so they must be alive
    // during this call.
    std::unordered_map<std::type_index, const LocalizationsDelegateBase*> previous;
    for (const LocalizationsDelegateBase* delegate : delegates_) {
        previous.emplace(delegate->type(), delegate);
    }
    delegates_ = std::move(delegates);
    std::unordered_map<std::type_index, std::shared_ptr<const void>> kept;
    for (const LocalizationsDelegateBase* delegate : delegates_) {
        const auto old = previous.find(delegate->type());
        const auto loaded = resources_.find(delegate->type());
        if (old != previous.end() && loaded != resources_.end() && !delegate->shouldReloadFrom(*old->second)) {
            kept.emplace(loaded->first, loaded->second);
        }
    }
    resources_ = std::move(kept);
    for (const LocalizationsDelegateBase* delegate : delegates_) {
        if (!resources_.contains(delegate->type())) {
            load(delegate);
        }
    }
}

void LocalizationsScope::load(const LocalizationsDelegateBase* delegate)
{
    if (!delegate->isSupported(locale_)) {
        return;
    }
    const SharedFuture<std::shared_ptr<const void>> loading = delegate->loadErased(locale_);
    const std::type_index type = delegate->type();
    if (loading.isDone() && !loading.hasError()) {
        resources_[type] = loading.await_resume();
        return;
    }
    // The guarded pointer covers a scope destroyed while the load runs.
    loading.then([self = QPointer<LocalizationsScope>(this), generation = generation_, type, loading]() {
        if (!self || self->generation_ != generation) {
            return;
        }
        if (loading.hasError()) {
            debugLog(QStringLiteral("Localized resources failed to load: ") + errorText(loading.error()));
            return;
        }
        self->resources_[type] = loading.await_resume();
    });
}

// At each level the object itself is tried, then its direct children, because a scope is a child
// of the root it was given; the nearest level wins. A null context gives null.
const LocalizationsScope* LocalizationsScope::of(const QObject* context)
{
    for (const QObject* object = context; object; object = object->parent()) {
        if (const auto* scope = qobject_cast<const LocalizationsScope*>(object)) {
            return scope;
        }
        if (const auto* scope = object->findChild<LocalizationsScope*>(QString(), Qt::FindDirectChildrenOnly)) {
            return scope;
        }
    }
    return nullptr;
}
