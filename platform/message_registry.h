#pragma once

#include "platform/message_lookup.h"

#include <QHash>
#include <QString>

#include <functional>
#include <optional>

// The tables registered so far, by locale name, and the one a lookup resolves to. It
// remembers its last resolution, so texts read in an unchanged language skip the
// verification of the name.
class MessageRegistry {
public:
    using Finder = std::function<const MessageLookup*(const QString& localeName)>;

    bool holds(const QString& localeName) const { return tables_.contains(localeName); }

    // Stores the table that `find` gives for the canonical form of the name, under the
    // name and under that form; a name already held, or one without table, is ignored.
    void addLocale(const QString& localeName, const Finder& find);

    // The table for a locale name: the first of the name, its canonical and its short form
    // that is held; null when none is.
    const MessageLookup* resolve(const QString& localeName);

private:
    QHash<QString, const MessageLookup*> tables_;
    std::optional<QString> lastLocale_;
    const MessageLookup* lastTable_ = nullptr;
};
