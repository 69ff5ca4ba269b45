#pragma once

#include "app/model/native_text_rule_settings.h"

#include <qcoro/qcorotask.h>

class PreferencesStore;

// The global text rules in the row of `NativeTextRuleSettings` and a book's own rules in
// its `bookTextRules` column. The two preference keys the rules lived under before are
// moved into the row by the first read, in one transaction, and then removed.
class NativeTextRuleStore {
public:
    NativeTextRuleStore() = delete;

    // A legacy value that does not validate fails before anything is written or removed.
    static QCoro::Task<NativeTextRuleSettings> read(PreferencesStore& preferences);
    // The value is validated first; a bad one is a format error and stores nothing.
    static QCoro::Task<> write(PreferencesStore& preferences, QString key, QString value);
    // StateError "Text rule book no longer exists" for a book without a row.
    static QCoro::Task<NativeTextRuleSettings> readBook(qint64 bookId, bool remote);
    static QCoro::Task<> writeBook(qint64 bookId, bool remote, NativeTextRuleSettings settings);
};
