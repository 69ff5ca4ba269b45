#pragma once

#include "app/model/app_color_theme.h"
#include "app/model/native_text_rule_settings.h"
#include "app/model/stream_sort_setting.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <optional>

// Structured settings kept in the library database, so they travel with it: the global
// and per-book text rules, the stream library's sort settings and the custom colour themes.
class SettingsTableOperations {
public:
    static QCoro::Task<NativeTextRuleSettings> initializeNativeTextRuleSettings(NativeTextRuleSettings initial);
    static QCoro::Task<std::optional<NativeTextRuleSettings>> queryNativeTextRuleSettings();
    static QCoro::Task<void> putNativeTextRuleSetting(QString key, QString value);
    static QCoro::Task<void> replaceNativeTextRuleSettings(NativeTextRuleSettings settings);

    static QCoro::Task<NativeTextRuleSettings> queryBookTextRules(qint64 bookId, bool isStream);
    static QCoro::Task<void> putBookTextRules(qint64 bookId, bool isStream, NativeTextRuleSettings settings);
    // {"settings_id":1,"rules":"...","enabled":"..."}, compact, keys in this order.
    static QString bookTextRulesJson(const NativeTextRuleSettings& settings);

    static QCoro::Task<void> initializeStreamSortSettings(QList<StreamSortSetting> settings);
    static QCoro::Task<std::optional<StreamSortSetting>> queryStreamSortSetting(QString scopeId);
    static QCoro::Task<QList<StreamSortSetting>> queryStreamSortSettings();
    static QCoro::Task<void> updateGlobalStreamSortField(QString column, QVariant value);
    static QCoro::Task<void> putStreamSortSetting(StreamSortSetting setting);
    static QCoro::Task<std::optional<StreamSortSetting>> resolveStreamFolderSortSetting(QString folderScopeId,
                                                                                        QString legacyScopeId,
                                                                                        bool localOnly);
    static QCoro::Task<void> replaceSyncedStreamSortSettings(QList<StreamSortSetting> settings);

    // Ordered by name, then id. A row that cannot be read is logged and left out.
    static QCoro::Task<QList<AppColorTheme>> queryAppColorThemes();
    // The ids of every row, readable or not.
    static QCoro::Task<QStringList> queryAppColorThemeIds();
    static QCoro::Task<void> saveAppColorTheme(AppColorTheme theme);
    static QCoro::Task<void> deleteAppColorTheme(QString themeId);
    static QCoro::Task<void> replaceAppColorThemes(QList<AppColorTheme> themes);
};
