/*
 * Answers a text request from the registry's table for the default locale, and hands back the
 * caller's own default text at each miss: no registry, no table or no entry.
 */
#include "platform/message_localization.h"

MessageLocalization& MessageLocalization::global()
{
    static MessageLocalization instance;
    return instance;
}

QString MessageLocalization::defaultLocale()
{
    if (!defaultLocale_) {
        defaultLocale_ = QStringLiteral("en_US");
    }
    return *defaultLocale_;
}

MessageRegistry& MessageLocalization::initializeLookup()
{
    if (!lookup_) {
        lookup_ = std::make_unique<MessageRegistry>();
    }
    return *lookup_;
}

QString MessageLocalization::message(const QString& defaultText, const QString& key, const QStringList& arguments)
{
    if (!lookup_) {
        return defaultText;
    }
    const MessageLookup* table = lookup_->resolve(defaultLocale());
    const MessageLookup::Value* value = table ? table->entry(key) : nullptr;
    return value ? value->apply(arguments) : defaultText;
}

// Pointers and references taken from lookup() or initializeLookup() dangle after this.
void MessageLocalization::reset()
{
    defaultLocale_.reset();
    lookup_.reset();
}
