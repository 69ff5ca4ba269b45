#pragma once

#include "app/model/stream_sort_setting.h"

#include <qcoro/qcorotask.h>

class PreferencesStore;

// The global sort setting of the stream library. Until the stream library keeps it in
// its own table, it lives under its two preference keys, which that table's migration
// takes over.
class StreamSortStore {
public:
    static QCoro::Task<StreamSortSetting> readGlobal(PreferencesStore& preferences);
    // "streamSortMethod" takes one of the four methods, "streamSortAscending" "true" or
    // "false"; anything else is a format error and stores nothing.
    static QCoro::Task<> writeGlobalField(PreferencesStore& preferences, QString key, QString value);
};
