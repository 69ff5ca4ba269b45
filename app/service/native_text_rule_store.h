#pragma once

#include "app/model/native_text_rule_settings.h"

#include <qcoro/qcorotask.h>

class PreferencesStore;

// The global text rules. Until the text rules keep them in their own table, they live
// under their two preference keys; nothing stored reads as empty lists.
class NativeTextRuleStore {
public:
    static QCoro::Task<NativeTextRuleSettings> read(PreferencesStore& preferences);
    // The value is validated first; a bad one is a format error and stores nothing.
    static QCoro::Task<> write(PreferencesStore& preferences, QString key, QString value);
};
