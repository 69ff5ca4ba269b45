#pragma once

#include "app/database_controller/sql_executor.h"

#include <QList>
#include <QVariantMap>

namespace detail {

// Creation, upgrade and repair of the library schema. Every step works on the connection
// or transaction it is given and keeps no state; the stored version decides which run.
class DatabaseControllerMigrations {
public:
    static constexpr int currentVersion = 51;

    // The create hook: a new file gets the whole schema, ending with the repair pass.
    static QCoro::Task<void> createSchema(SqlExecutor& db);
    // The upgrade hook: every step above the stored version, then the repair pass.
    static QCoro::Task<void> upgradeSchema(SqlExecutor& db, int storedVersion);

    // The repair pass: completes and verifies the schema; answers the number of repairs.
    static QCoro::Task<int> repairCurrentDatabaseStructure(SqlExecutor& db);
    static bool canSafelyAddColumn(const QString& definition);
    static QString normalizeSchemaSql(const QString& sql);
    static QString normalizeCloudLibraryPath(const QString& path);
    static QString cloudLibraryStableId(const QVariant& stableId, const QString& normalizedPath);
    static const QList<QVariantMap>& defaultRecognitionRegexRules();

    // Steps that other parts (the mount operations, the sync) run on their own.
    static QCoro::Task<void> ensureCloudMountOAuthColumns(SqlExecutor& db);
    static QCoro::Task<int> ensureCloudMountLibraries(SqlExecutor& db);
    static QCoro::Task<void> ensureDescriptionColumns(SqlExecutor& db);
    static QCoro::Task<void> ensureRecognitionRegexRules(SqlExecutor& db);
    static QCoro::Task<void> ensureCloudMountLibraryColumns(SqlExecutor& db);
    static QCoro::Task<void> ensureThemeOpacityColumn(SqlExecutor& db);
    static QCoro::Task<void> ensureStreamBookDiscoveryColumns(SqlExecutor& db);
    static QCoro::Task<void> ensureCloudMountScanMetadataColumn(SqlExecutor& db);
    static QCoro::Task<void> ensureStreamFlatModeSchema(SqlExecutor& db);
    static QCoro::Task<void> ensureStreamSeriesTagColumns(SqlExecutor& db);
    static QCoro::Task<void> ensureStylePresets(SqlExecutor& db);
    static QCoro::Task<void> ensureSeriesStylePresetColumns(SqlExecutor& db);
    static QCoro::Task<void> ensureStreamBookMetadataLockedColumn(SqlExecutor& db);
    static QCoro::Task<void> ensureStreamSeriesCoverSchema(SqlExecutor& db);
    static QCoro::Task<void> ensureBookRatingColumns(SqlExecutor& db);
    static QCoro::Task<void> ensureStreamBookCustomCoverColumn(SqlExecutor& db);
    static QCoro::Task<void> ensureAppColorThemes(SqlExecutor& db);
    static QCoro::Task<void> ensureNativeTextRuleSettings(SqlExecutor& db);
    static QCoro::Task<void> ensureBookWordCountColumn(SqlExecutor& db);
    static QCoro::Task<void> ensureThemeBackgroundImageColumn(SqlExecutor& db);
    static QCoro::Task<void> ensureThemePageTextureColumn(SqlExecutor& db);
    static QCoro::Task<void> ensureStreamSortSettings(SqlExecutor& db);
    static QCoro::Task<void> ensureBookTextRulesColumns(SqlExecutor& db);
    static QCoro::Task<void> ensureSubSeriesSchema(SqlExecutor& db);
    static QCoro::Task<void> ensureReadingListSchema(SqlExecutor& db);
    static QCoro::Task<void> ensureSubSeriesOrderColumn(SqlExecutor& db);
    static QCoro::Task<void> ensureThemeBackgroundImageTransparencyColumn(SqlExecutor& db);
    static QCoro::Task<void> ensureMetadataSeriesIndexColumns(SqlExecutor& db);
    static QCoro::Task<void> ensureDefaultReaderThemes(SqlExecutor& db);
};

} // namespace detail
