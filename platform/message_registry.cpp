/*
 * Maps locale names to tables it does not own and remembers the last name resolved with its
 * result.
 */
#include "platform/message_registry.h"

#include "platform/locale_name.h"

void MessageRegistry::addLocale(const QString& localeName, const Finder& find)
{
    if (holds(localeName)) {
        return;
    }
    const QString canonical = LocaleName::canonicalized(localeName);
    const MessageLookup* table = find(canonical);
    if (!table) {
        return;
    }
    tables_.insert(localeName, table);
    tables_.insert(canonical, table);
    if (lastLocale_ == localeName) {
        lastLocale_.reset();
        lastTable_ = nullptr;
    }
}

const MessageLookup* MessageRegistry::resolve(const QString& localeName)
{
    if (lastLocale_ == localeName) {
        return lastTable_;
    }
    const QString name = LocaleName::verified(localeName, [this](const QString& candidate) { return holds(candidate); })
                             .value_or(localeName);
    // The name is remembered as asked, not as verified, so that the same request matches next
    // time; a null result is remembered too.
    lastLocale_ = localeName;
    lastTable_ = tables_.value(name, nullptr);
    return lastTable_;
}
