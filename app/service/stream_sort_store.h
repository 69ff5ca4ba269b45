#pragma once

#include "app/model/stream_sort_setting.h"

#include <qcoro/qcorotask.h>

#include <optional>

class PreferencesStore;

// The stream library's sort settings in their table ("global", "folder:" and "legacy:"
// scopes). The preference keys that once held them move into the table once: the two
// global keys and every "streamFolderSort…_" key of a folder.
class StreamSortStore {
public:
    // Runs only while old keys remain or the global row is missing.
    static QCoro::Task<> migrateLegacy(PreferencesStore& preferences);
    static QCoro::Task<StreamSortSetting> readGlobal(PreferencesStore& preferences);
    // The global sort the older preference keys hold (the default without them), read
    // without the database: for a caller inside a transaction, which must not wait on it.
    static StreamSortSetting legacyGlobal(PreferencesStore& preferences);
    // The folder's own row; a "legacy:" row becomes its "folder:" row on the first read.
    static QCoro::Task<std::optional<StreamSortSetting>> readFolder(PreferencesStore& preferences, QString folderSortId,
                                                                    std::optional<QString> legacyId, bool localOnly);
    static QCoro::Task<> write(StreamSortSetting setting);
    // "streamSortMethod" takes one of the four methods, "streamSortAscending" "true" or
    // "false"; anything else is a format error and stores nothing.
    static QCoro::Task<> writeGlobalField(PreferencesStore& preferences, QString key, QString value);
};
