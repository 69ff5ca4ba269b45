/*
 * Picks a built-in message table for a locale name and registers it with the process-wide lookup.
 * initializeMessages settles on one of the listed names, runs that name's loader and hands the
 * lookup findGeneratedMessagesFor, which turns names into tables when called. The list holds
 * functions, so matching a name against it builds no table.
 */
#include "app/generated/intl/messages_all.h"

#include "app/generated/intl/messages_en.h"
#include "app/generated/intl/messages_ja.h"
#include "app/generated/intl/messages_zh.h"
#include "app/generated/intl/messages_zh_TW.h"
#include "platform/locale_name.h"
#include "platform/message_localization.h"

#include <map>

namespace messages_all {
namespace detail {

namespace {

struct Table {
    const char16_t* localeName;
    const MessageLookup& (*messages)();
};

// Tested in this order.
constexpr Table tables[] = {
    {u"en", &messages_en::messages},
    {u"ja", &messages_ja::messages},
    {u"zh", &messages_zh::messages},
    {u"zh_TW", &messages_zh_TW::messages},
};

std::map<QString, const MessageLookup*>& standIns()
{
    static std::map<QString, const MessageLookup*> tables;
    return tables;
}

} // namespace

void setStandInTableForTesting(const QString& localeName, const MessageLookup* table)
{
    if (table) {
        standIns()[localeName] = table;
    } else {
        standIns().erase(localeName);
    }
}

const std::vector<std::pair<QString, LibraryLoader>>& deferredLibraries()
{
    static const std::vector<std::pair<QString, LibraryLoader>> libraries = [] {
        std::vector<std::pair<QString, LibraryLoader>> all;
        for (const Table& table : tables) {
            all.emplace_back(QString::fromUtf16(table.localeName), [] { return SharedFuture<void>::ready(); });
        }
        return all;
    }();
    return libraries;
}

const MessageLookup* findExact(const QString& localeName)
{
    for (const Table& table : tables) {
        if (localeName == QStringView(table.localeName)) {
            const auto standIn = standIns().find(localeName);
            return standIn != standIns().end() ? standIn->second : &table.messages();
        }
    }
    return nullptr;
}

bool messagesExistFor(const QString& localeName)
{
    // Looking a table up may build it; an exception from that counts as no table for the name.
    try {
        return findExact(localeName) != nullptr;
    } catch (...) {
        return false;
    }
}

const MessageLookup* findGeneratedMessagesFor(const QString& localeName)
{
    // The name that passes the check can differ from the one asked for: en_GB has no row of its
    // own and can end at its short form, en.
    const std::optional<QString> actual = LocaleName::verified(localeName, &messagesExistFor);
    return actual ? findExact(*actual) : nullptr;
}

} // namespace detail

SharedFuture<bool> initializeMessages(const QString& localeName)
{
    const auto& libraries = detail::deferredLibraries();
    const auto loadable = [&libraries](const QString& name) {
        return std::any_of(libraries.begin(), libraries.end(), [&name](const auto& entry) { return entry.first == name; });
    };
    // This check compares names alone, so no table is built yet.
    const std::optional<QString> availableLocale = LocaleName::verified(localeName, loadable);
    if (!availableLocale) {
        return SharedFuture<bool>::ready(false);
    }
    for (const auto& [name, loader] : libraries) {
        if (name == *availableLocale) {
            loader();
        }
    }
    // Registration uses the name that was found, not the requested one.
    MessageLocalization::global().initializeLookup().addLocale(*availableLocale, &detail::findGeneratedMessagesFor);
    return SharedFuture<bool>::ready(true);
}

} // namespace messages_all
