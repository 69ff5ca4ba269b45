#pragma once

#include "platform/message_lookup.h"
#include "platform/shared_future.h"

#include <QString>

#include <functional>
#include <utility>
#include <vector>

// The registry of the built-in tables: which locale names have one, and registering
// the one that fits a locale name with the process-wide message lookup.
namespace messages_all {

// Registers the table that fits the name (by itself, its canonical or its short form);
// true when one fits. Complete when it returns.
SharedFuture<bool> initializeMessages(const QString& localeName);

namespace detail {

using LibraryLoader = std::function<SharedFuture<void>()>;

// The loadable tables by locale name: "en", "ja", "zh", "zh_TW". The tables are built in,
// so every loader completes at once and does nothing.
const std::vector<std::pair<QString, LibraryLoader>>& deferredLibraries();

// The table whose locale name is exactly this one, built on first use; null for others.
const MessageLookup* findExact(const QString& localeName);
bool messagesExistFor(const QString& localeName);

// Tests: a small table answering for a language in place of its built-in one; null
// takes it away again.
void setStandInTableForTesting(const QString& localeName, const MessageLookup* table);
const MessageLookup* findGeneratedMessagesFor(const QString& localeName);

} // namespace detail
} // namespace messages_all
