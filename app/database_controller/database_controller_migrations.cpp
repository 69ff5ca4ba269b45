/*
 * Builds and upgrades the SQLite schema, taking column definitions from databaseTableSchema and
 * index texts from the shared index definitions. A new database goes through createSchema, an
 * older one through the numbered steps of upgradeSchema, and both end in
 * repairCurrentDatabaseStructure, which fills remaining gaps and throws if the result is still
 * incomplete. The ensure methods are written to be run again: they test for a column or use IF NOT
 * EXISTS, so an upgrade step, a new database and the repair can share them. Some of them treat a
 * missing column or table as the signal to seed or renumber data, so they must run before the
 * repair adds it. No transaction is opened here, so statements already executed are not undone
 * here when a later one throws.
 */
#include "app/database_controller/database_controller_migrations.h"
#include "app/model/cloud_mount_library.h"

#include "app/database_controller/database_table_schema.h"
#include "app/database_controller/sql_batch.h"
#include "platform/tarvo_error.h"

#include <QRegularExpression>
#include <QSet>

namespace detail {

namespace {

QString lit(const char* text)
{
    return QString::fromUtf8(text);
}

// Lists are built outside the coroutines' full expressions: a braced list inside a
// statement that suspends breaks the compiler's coroutine frame.
template <typename... Texts>
QStringList names(const Texts&... texts)
{
    return QStringList{QString::fromUtf8(texts)...};
}

// Adds each listed column of the schema that the table lacks, testing against one
// reading of the table's columns.
QCoro::Task<void> addMissingColumns(SqlExecutor& db, QString table, QStringList columns)
{
    // SQLite has no ADD COLUMN IF NOT EXISTS, hence the test against the column list. The
    // definition comes from the current schema, so an old step adds a column in its present form.
    // Since the table is read once, a name listed twice would be added twice and the second ALTER
    // would fail.
    const auto& schema = databaseTableSchema(table);
    const QStringList existing = co_await db.tableColumns(table);
    for (const QString& column : columns) {
        if (!existing.contains(column)) {
            co_await db.execute(QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" ADD COLUMN ") + column
                                + QLatin1Char(' ') + schema.definitionOf(column));
        }
    }
}

// CREATE TABLE IF NOT EXISTS with the listed columns of the schema and all its constraints.
QCoro::Task<void> createWithColumns(SqlExecutor& db, QString table, QStringList columns)
{
    // The arguments are taken by value so that the coroutine frame owns them across each
    // suspension; only the executor is a reference and must outlive the task.
    const auto& full = databaseTableSchema(table);
    DatabaseTableSchema partial;
    for (const QString& column : columns) {
        partial.columns.append({column, full.definitionOf(column)});
    }
    // The constraints are copied whole, even for a partial column list, so the list has to include
    // each column that a constraint names, or the CREATE statement fails.
    partial.constraints = full.constraints;
    co_await db.execute(partial.createStatement(table));
}

// Creates the table in schema order minus the excluded columns, which a later step or the final
// repair adds. A name in the excluded list that the schema lacks matches nothing and is silently
// ignored. A table that already exists stays as it is.
QCoro::Task<void> createWithout(SqlExecutor& db, QString table, QStringList excluded)
{
    QStringList columns;
    for (const auto& column : databaseTableSchema(table).columns) {
        if (!excluded.contains(column.first)) {
            columns.append(column.first);
        }
    }
    co_await createWithColumns(db, table, columns);
}

// Creates the table in its full current form, but does nothing to one that already exists. Where
// an older table may lack a column, callers follow this with addMissingColumns.
QCoro::Task<void> createFromSchema(SqlExecutor& db, QString table)
{
    co_await db.execute(databaseTableSchema(table).createStatement(table));
}

// Turns "CREATE UNIQUE INDEX idx_a ON T(x)" into "CREATE UNIQUE INDEX IF NOT EXISTS idx_a ON T(x)"
// by replacing the six characters of the first "INDEX ". The search is case-sensitive, and a text
// without a match comes back unchanged. The input must not already hold the clause, since it would
// then appear twice and be invalid SQL.
QString withIfNotExists(QString indexText)
{
    const int at = indexText.indexOf(QStringLiteral("INDEX "));
    if (at >= 0) {
        indexText.replace(at, 6, QStringLiteral("INDEX IF NOT EXISTS "));
    }
    return indexText;
}

// An index already stored under this name is kept even if its definition differs; the comparison
// that replaces outdated ones happens in repairCurrentDatabaseStructure.
QCoro::Task<void> createIndex(SqlExecutor& db, QString name)
{
    co_await db.execute(withIfNotExists(databaseIndexDefinition(name)));
}

// Builds a trigger that removes member rows when their parent row goes. For Books and
// ReadingListBooks it runs DELETE FROM ReadingListBooks WHERE book_id = OLD.book_id. The trigger
// name holds only the parent table, so a second trigger for the same parent would be skipped by IF
// NOT EXISTS. The names are joined into the SQL unquoted and must be plain identifiers.
QString readingListDeleteTrigger(const QString& parent, const QString& parentKey, const QString& member,
                                 const QString& memberColumn)
{
    return QStringLiteral("CREATE TRIGGER IF NOT EXISTS reading_list_delete_") + parent + QStringLiteral(" AFTER DELETE ON ")
        + parent + QStringLiteral(" BEGIN DELETE FROM ") + member + QStringLiteral(" WHERE ") + memberColumn
        + QStringLiteral(" = OLD.") + parentKey + QStringLiteral("; END");
}

// Step 12: the mount and stream tables of the first streaming release.
QCoro::Task<void> ensureMountAndStreamTables(SqlExecutor& db)
{
    const QStringList mountColumns = co_await db.tableColumns(QStringLiteral("CloudMounts"));
    const auto& mounts = databaseTableSchema(QStringLiteral("CloudMounts"));
    // Each column is tested on its own: a table holding some of the credential columns
    // (an interrupted earlier release) must still get the others.
    for (const QString& column : names("streamEnabled", "streamCacheSize", "useBackupUrl", "stable_id", "enc_url", "enc_account",
                               "enc_password", "enc_backupUrl", "enc_backupAccount", "enc_backupPassword", "libraryMode")) {
        const QString name = column;
        if (!mountColumns.contains(name)) {
            co_await db.execute(QStringLiteral("ALTER TABLE CloudMounts ADD COLUMN ") + name + QLatin1Char(' ')
                                + mounts.definitionOf(name));
        }
    }
    // Step 18 calls the same method for databases that were already past step 12; after this call
    // it finds nothing left to add.
    co_await DatabaseControllerMigrations::ensureCloudMountOAuthColumns(db);
    // Only part of the current StreamBooks columns is listed. Others, such as finishedDate and
    // bookStyle, come from later steps, which test for them first.
    co_await createWithColumns(db, QStringLiteral("StreamBooks"),
                               names("stream_book_id", "unique_id", "mount_id", "name", "author", "describe", "remote_path", "type", "open_mode", "readPercent", "lastRead", "lastTime", "readTime", "readStatus", "themeColor", "fileSize", "joinTime", "md5"));
    for (const QString& table : names("StreamBookmarks", "StreamAnnotations", "StreamDimensionCache", "ReadingLog")) {
        co_await createFromSchema(db, table);
    }
}

// Numbers the sub-series from 0 within each series, the default one first and the rest by id. If
// series 1 has ids 2, 5 (default) and 7, and series 2 has id 3, then 5, 2 and 7 get 0, 1 and 2,
// and 3 gets 0.
QCoro::Task<void> renumberSubSeries(SqlExecutor& db, QString table)
{
    // The counter below relies on this order: rows of one series must be adjacent, because a
    // change of series_id is what resets it.
    const SqlRows rows = co_await db.rawQuery(QStringLiteral("SELECT sub_series_id, series_id FROM ") + table
                                              + QStringLiteral(" ORDER BY series_id ASC, is_default DESC, sub_series_id ASC"));
    SqlBatch batch;
    QVariant previousSeries;
    int counter = 0;
    bool first = true;
    for (const SqlRow& row : rows) {
        const QVariant series = row.value(QStringLiteral("series_id"));
        // The first flag makes the first row open a group whatever its series_id holds, so a null
        // there is not mistaken for a continuation of the empty previousSeries.
        if (first || series != previousSeries) {
            counter = 0;
        } else {
            ++counter;
        }
        first = false;
        previousSeries = series;
        batch.rawUpdate(QStringLiteral("UPDATE ") + table + QStringLiteral(" SET sort_order = ? WHERE sub_series_id = ?"),
                        {counter, row.value(QStringLiteral("sub_series_id"))});
    }
    // The updates are collected and sent together; an empty table produces no batch, so nothing is
    // run.
    if (!batch.isEmpty()) {
        co_await db.run(batch.statements());
    }
}

QCoro::Task<void> insertDefaultRecognitionRules(SqlExecutor& db)
{
    SqlBatch batch;
    for (const QVariantMap& rule : DatabaseControllerMigrations::defaultRecognitionRegexRules()) {
        SqlValues values;
        // The key list fixes which map entries are stored and in what order, so a new key in
        // rule() must be added here too, or it never reaches the table.
        for (const QString& key : names("rule_id", "target", "source", "pattern", "groupIndex", "enabled", "caseSensitive", "sortOrder")) {
            values.append({key, rule.value(key)});
        }
        // With the ignore algorithm, a default that clashes with a stored row on a unique key is
        // skipped, and the stored row keeps its values.
        batch.insert(QStringLiteral("RecognitionRegexRules"), values, ConflictAlgorithm::ignore);
    }
    co_await db.run(batch.statements());
}

// Builds one default rule, enabled and not case-sensitive. The two integers are easy to swap:
// groupIndex comes first, then sortOrder, which counts from 0 separately for title, author and
// chapter.
QVariantMap rule(const char* id, const char* target, const char* source, int groupIndex, int sortOrder, QString pattern)
{
    return QVariantMap{{lit("rule_id"), lit(id)},         {lit("target"), lit(target)}, {lit("source"), lit(source)},
                       {lit("pattern"), pattern},          {lit("groupIndex"), groupIndex}, {lit("enabled"), 1},
                       {lit("caseSensitive"), 0},          {lit("sortOrder"), sortOrder}};
}

} // namespace

// The list is built on the first call and shared by later ones through the returned reference.
// Title and author rules try labelled text in the content at lower sortOrder values than the file
// name. Chapter rules carry groupIndex 0, the number of the whole match.
const QList<QVariantMap>& DatabaseControllerMigrations::defaultRecognitionRegexRules()
{
    static const QList<QVariantMap> rules = [] {
        // One pattern serves two rules: the title rule carries groupIndex 1 and the author rule 2.
        // "Title - Writer" splits into "Title" and "Writer". The first group is lazy, so the first
        // separator decides: "A-B-C" gives "A" and "B-C".
        const QString fileNamePattern = QString::fromUtf8(R"(^(.*?)(?:\s*[-_]\s*|\s+by\s+|作者[：:\s])(.*)$)");
        return QList<QVariantMap>{
            rule("default_title_label", "title", "content", 1, 0, QString::fromUtf8(R"(^(?:书名|标题|小说名|作品名|名称)[：:]\s*(.+)$)")),
            rule("default_title_brackets", "title", "content", 1, 1, QString::fromUtf8(R"(^《(.+)》\s*$)")),
            rule("default_title_file_name", "title", "fileName", 1, 2, fileNamePattern),
            rule("default_author_label", "author", "content", 1, 0, QString::fromUtf8(R"(^(?:作者|著|作\s*者)[：:]\s*(.+)$)")),
            rule("default_author_english", "author", "content", 1, 1, QString::fromUtf8(R"(^(?:by|author)\s*[:：]\s*(.+)$)")),
            rule("default_author_file_name", "author", "fileName", 2, 2, fileNamePattern),
            rule("default_chapter_cn_number", "chapter", "content", 0, 0,
                 QString::fromUtf8(R"(^\s*=*\s*第[零一二三四五六七八九十百千万\d]+[章节卷部集回话]\s*.*?=*\s*$)")),
            rule("default_chapter_english", "chapter", "content", 0, 1,
                 QString::fromUtf8(R"(^\s*(?:chapter|chap|section|sec|part)\s*[\dIVXLCDM]+\s*[-:.\s].*$)")),
            rule("default_chapter_equals", "chapter", "content", 0, 2, QString::fromUtf8(R"(^\s*={2,}\s*(.+?)\s*={2,}\s*$)")),
            rule("default_chapter_stars", "chapter", "content", 0, 3, QString::fromUtf8(R"(^\s*[*]{3,}\s*(.*?)\s*[*]{3,}\s*$)")),
            rule("default_chapter_symbols", "chapter", "content", 0, 4,
                 QString::fromUtf8(R"(^\s*(?:◆|◇|■|□|○|●|◎|※|§|▣|▤)\s*(.*?)\s*$)")),
        };
    }();
    return rules;
}

// Builds a new database by creating tables and then calling the same ensure methods that upgrades
// use. What is left out here, such as the reading lists, the sub-series tables and the excluded
// columns, is supplied by the repair at the end.
QCoro::Task<void> DatabaseControllerMigrations::createSchema(SqlExecutor& db)
{
    co_await createWithout(db, lit("Books"), names("sub_series_id"));
    for (const QString& table : names("Bookmarks", "Tags", "TagGroups", "Series", "ReadTime", "Fonts")) {
        co_await createFromSchema(db, table);
    }
    // isDefault must be left out, because ensureDefaultReaderThemes takes its presence to mean
    // that the built-in themes were already inserted. With the column in place from the start, a
    // new database would have no default themes.
    co_await createWithout(db, lit("Themes"), names("isDefault"));
    co_await ensureDefaultReaderThemes(db);
    co_await ensureStylePresets(db);
    for (const QString& table : names("AppColorThemes", "NativeTextRuleSettings", "StreamSortSettings", "Book_Tags", "Annotations",
                              "CloudMounts")) {
        co_await createFromSchema(db, table);
    }
    co_await createWithout(db, lit("CloudMountLibraries"), names("import_metadata_options"));
    co_await createFromSchema(db, lit("StreamBooks"));
    co_await db.execute(lit("CREATE INDEX IF NOT EXISTS idx_stream_books_mount_path ON StreamBooks(mount_id, remote_path)"));
    for (const QString& table : names("StreamBookmarks", "StreamAnnotations", "StreamDimensionCache")) {
        co_await createFromSchema(db, table);
    }
    // Has to follow the creation of StreamBooks and CloudMountLibraries, as it checks both for
    // missing columns.
    co_await ensureStreamFlatModeSchema(db);
    for (const QString& table : names("ReadingLog", "StreamFolderCovers", "PasswordLibrary")) {
        co_await createFromSchema(db, table);
    }
    // Creates and seeds the rules table before the repair looks at the table list, so the repair
    // sees it as existing and does not seed it again.
    co_await ensureRecognitionRegexRules(db);
    co_await ensureCloudMountLibraryColumns(db);
    co_await db.execute(lit("CREATE INDEX IF NOT EXISTS idx_books_seriesId ON Books(seriesId)"));
    co_await repairCurrentDatabaseStructure(db);
}

// Runs the steps whose number is above v, in ascending order. For v = 44 these are 45, 46, 47, 48,
// 49 and 51, followed by the repair. The tests are separate ifs without else, so one call crosses
// several versions. A new step belongs after the last one and before the repair, since later steps
// build on tables and columns from earlier ones.
QCoro::Task<void> DatabaseControllerMigrations::upgradeSchema(SqlExecutor& db, int v)
{
    const QString books = lit("Books");
    const QString streamBooks = lit("StreamBooks");
    const QString series = lit("Series");
    if (v < 2) {
        co_await addMissingColumns(db, books, names("md5"));
    }
    if (v < 3) {
        co_await addMissingColumns(db, books, names("setCover"));
    }
    if (v < 4) {
        co_await addMissingColumns(db, books, names("readStatus", "readTime"));
    }
    if (v < 5) {
        co_await createFromSchema(db, lit("Fonts"));
    }
    if (v < 6) {
        co_await addMissingColumns(db, books, names("seriesLevel"));
    }
    if (v < 7) {
        co_await addMissingColumns(db, books, names("syncStatus"));
    }
    if (v < 8) {
        co_await createWithout(db, lit("Themes"), names("isDefault"));
    }
    if (v < 9) {
        co_await createFromSchema(db, lit("Annotations"));
    }
    if (v < 10) {
        co_await addMissingColumns(db, books, names("isPrivate"));
        co_await addMissingColumns(db, series, names("isPrivate"));
    }
    if (v < 11) {
        // Starts CloudMounts with three columns only; step 12 directly below adds the stream and
        // credential columns, and also serves databases that stopped at version 11.
        co_await createWithColumns(db, lit("CloudMounts"), names("mount_id", "alias", "type"));
    }
    if (v < 12) {
        co_await ensureMountAndStreamTables(db);
    }
    if (v < 13) {
        co_await createWithColumns(db, lit("StreamFolderCovers"),
                                   names("folder_unique_id", "mount_id", "book_unique_id", "cover_ext"));
    }
    if (v < 14) {
        co_await addMissingColumns(db, books, names("finishedDate"));
        co_await addMissingColumns(db, streamBooks, names("finishedDate"));
    }
    if (v < 15) {
        co_await createFromSchema(db, lit("TagGroups"));
        co_await addMissingColumns(db, lit("Tags"), names("tag_color", "group_id"));
        co_await addMissingColumns(db, lit("StreamFolderCovers"), names("is_standalone", "is_manual"));
        co_await addMissingColumns(db, series, names("sort_method", "sort_ascending"));
        co_await addMissingColumns(db, books, names("bookStyle"));
        co_await addMissingColumns(db, streamBooks, names("bookStyle"));
    }
    if (v < 16) {
        co_await db.execute(lit("CREATE INDEX IF NOT EXISTS idx_books_seriesId ON Books(seriesId)"));
    }
    // Versions 16 and 17 both enter here, as there is no separate branch for 17.
    if (v < 18) {
        co_await ensureCloudMountOAuthColumns(db);
    }
    if (v < 19) {
        co_await addMissingColumns(db, books, names("filePassword"));
        co_await addMissingColumns(db, streamBooks, names("filePassword"));
    }
    if (v < 20) {
        co_await addMissingColumns(db, series, names("series_tag_ids", "auto_add_tags", "override_book_tags"));
    }
    if (v < 21) {
        co_await addMissingColumns(db, lit("CloudMounts"), names("multiThreadScan", "scanThreadCount"));
    }
    if (v < 22) {
        co_await createFromSchema(db, lit("PasswordLibrary"));
    }
    if (v < 23) {
        co_await ensureCloudMountLibraries(db);
    }
    if (v < 24) {
        co_await ensureDescriptionColumns(db);
    }
    if (v < 25) {
        co_await ensureRecognitionRegexRules(db);
    }
    if (v < 26) {
        co_await ensureCloudMountLibraryColumns(db);
    }
    if (v < 27) {
        co_await ensureThemeOpacityColumn(db);
    }
    if (v < 28) {
        co_await ensureStreamBookDiscoveryColumns(db);
    }
    if (v < 29) {
        co_await ensureCloudMountScanMetadataColumn(db);
    }
    if (v < 30) {
        co_await ensureStreamFlatModeSchema(db);
    }
    if (v < 31) {
        co_await ensureStreamSeriesTagColumns(db);
        // Shifts stored positions up by one, so 0, 1, 2 become 1, 2, 3 and 0 is free. Unlike the
        // column steps around it, this statement changes the data again each time it runs, so it
        // must stay behind the version test and out of the repair. When step 30 has just created
        // the table in the same call, there are no rows to shift.
        co_await db.execute(lit("UPDATE StreamBookSeries SET sort_order = sort_order + 1"));
    }
    if (v < 32) {
        co_await ensureStylePresets(db);
    }
    if (v < 33) {
        co_await ensureSeriesStylePresetColumns(db);
    }
    if (v < 34) {
        co_await ensureStreamBookMetadataLockedColumn(db);
    }
    if (v < 35) {
        co_await ensureStreamSeriesCoverSchema(db);
    }
    if (v < 36) {
        co_await ensureBookRatingColumns(db);
    }
    if (v < 37) {
        co_await ensureStreamBookCustomCoverColumn(db);
    }
    if (v < 38) {
        co_await ensureAppColorThemes(db);
    }
    if (v < 39) {
        co_await ensureNativeTextRuleSettings(db);
    }
    if (v < 40) {
        co_await ensureBookWordCountColumn(db);
    }
    if (v < 41) {
        co_await ensureThemeBackgroundImageColumn(db);
    }
    if (v < 42) {
        co_await ensureThemePageTextureColumn(db);
    }
    if (v < 43) {
        co_await ensureStreamSortSettings(db);
    }
    if (v < 44) {
        co_await ensureBookTextRulesColumns(db);
    }
    if (v < 45) {
        co_await ensureSubSeriesSchema(db);
    }
    if (v < 46) {
        co_await ensureReadingListSchema(db);
    }
    if (v < 47) {
        co_await ensureSubSeriesOrderColumn(db);
    }
    if (v < 48) {
        co_await ensureThemeBackgroundImageTransparencyColumn(db);
    }
    if (v < 49) {
        co_await ensureMetadataSeriesIndexColumns(db);
    }
    // Versions 49 and 50 both enter here. This must come before the repair, which would add
    // isDefault itself and thereby make the method return without inserting the themes.
    if (v < 51) {
        co_await ensureDefaultReaderThemes(db);
    }
    // Runs for any v, even when no step applied, so a database already at the newest version is
    // still checked and completed.
    co_await repairCurrentDatabaseStructure(db);
}

QCoro::Task<void> DatabaseControllerMigrations::ensureCloudMountOAuthColumns(SqlExecutor& db)
{
    co_await addMissingColumns(db, lit("CloudMounts"),
                               names("mount_path", "account_display", "account_avatar_url", "provider_uid", "binding_id", "enc_credentials", "credential_schema_version"));
}

QString DatabaseControllerMigrations::normalizeCloudLibraryPath(const QString& path)
{
    return CloudMountLibrary::normalizePath(path);
}

// Joins the trimmed id and the path: " abc " with "/" gives "abc|/". A null or blank id leaves the
// path alone as the result, so such mounts with the same path share the same value.
QString DatabaseControllerMigrations::cloudLibraryStableId(const QVariant& stableId, const QString& normalizedPath)
{
    const QString trimmed = stableId.isNull() ? QString() : stableId.toString().trimmed();
    return trimmed.isEmpty() ? normalizedPath : trimmed + QLatin1Char('|') + normalizedPath;
}

// Gives each mount that has no library one default library and returns how many were inserted.
// OPDS mounts are skipped. Mounts that own a library are left alone, so a second run normally
// returns 0, but a mount whose libraries were all deleted gets a new one on the next repair.
QCoro::Task<int> DatabaseControllerMigrations::ensureCloudMountLibraries(SqlExecutor& db)
{
    co_await createFromSchema(db, lit("CloudMountLibraries"));
    // The table may already exist in an older form, and the inserts below write library_type, so
    // the column has to be there first.
    co_await ensureCloudMountLibraryColumns(db);
    const SqlRows mounts = co_await db.query(lit("CloudMounts"));
    int created = 0;
    for (const SqlRow& mount : mounts) {
        const QVariant typeValue = mount.value(lit("type"));
        // A mount without a type counts as WebDAV and therefore gets the root path.
        const QString type = typeValue.isNull() ? lit("webdav") : typeValue.toString();
        if (type == lit("opds")) {
            continue;
        }
        const QVariant mountId = mount.value(lit("mount_id"));
        const SqlRows existing = co_await db.query(lit("CloudMountLibraries"), lit("mount_id = ?"), sqlArgs(mountId), {}, 1,
                                                   names("library_id"));
        if (!existing.isEmpty()) {
            continue;
        }
        QString path = lit("/");
        // Only these two types take the path from mount_path. A null or empty value falls back to
        // "/", as for the other types.
        if (type == lit("komga") || type == lit("kavita")) {
            const QVariant mountPath = mount.value(lit("mount_path"));
            const QString candidate = mountPath.isNull() ? lit("/") : mountPath.toString();
            if (!candidate.isEmpty()) {
                path = candidate;
            }
        }
        // Normalised before the row is built, so the path column and the path inside stable_id
        // hold the same text.
        path = normalizeCloudLibraryPath(path);
        const QVariant alias = mount.value(lit("alias"));
        SqlValues values{{lit("mount_id"), mountId},
                         {lit("alias"), alias.isNull() ? QString() : alias.toString()},
                         {lit("path"), path},
                         {lit("sort_order"), 0},
                         {lit("stable_id"), cloudLibraryStableId(mount.value(lit("stable_id")), path)},
                         {lit("library_type"), lit("mixed")}};
        // The first attempt reuses the mount id as library id. If another library already holds
        // that number, the insert is ignored and id stays 0; the second attempt omits library_id
        // so that the database assigns one. For mount 3 with library 3 taken, the new library gets
        // a different id.
        SqlValues withId = values;
        withId.prepend({lit("library_id"), mountId});
        qint64 id = co_await db.insert(lit("CloudMountLibraries"), withId, ConflictAlgorithm::ignore);
        if (id == 0) {
            id = co_await db.insert(lit("CloudMountLibraries"), values, ConflictAlgorithm::ignore);
        }
        if (id != 0) {
            ++created;
        }
    }
    co_return created;
}

QCoro::Task<void> DatabaseControllerMigrations::ensureDescriptionColumns(SqlExecutor& db)
{
    co_await addMissingColumns(db, lit("Tags"), names("description"));
    co_await addMissingColumns(db, lit("Series"), names("description"));
}

QCoro::Task<void> DatabaseControllerMigrations::ensureRecognitionRegexRules(SqlExecutor& db)
{
    co_await createFromSchema(db, lit("RecognitionRegexRules"));
    // groupIndex must exist before seeding, because the default rules write it and an older table
    // may lack it.
    co_await addMissingColumns(db, lit("RecognitionRegexRules"), names("groupIndex"));
    const SqlRows rows = co_await db.rawQuery(lit("SELECT COUNT(*) AS count FROM RecognitionRegexRules"));
    const qint64 count = rows.isEmpty() ? 0 : rows.front().value(lit("count")).toLongLong();
    // The defaults go in only when the table is empty. A single stored rule, even a disabled one,
    // is enough to leave the table untouched.
    if (count < 1) {
        co_await insertDefaultRecognitionRules(db);
    }
}

// Returns quietly when the table does not exist, since ALTER TABLE on it would fail. This lets
// callers use the method without knowing whether the libraries table has been created yet.
QCoro::Task<void> DatabaseControllerMigrations::ensureCloudMountLibraryColumns(SqlExecutor& db)
{
    const SqlRows found = co_await db.rawQuery(
        lit("SELECT name FROM sqlite_master WHERE type='table' AND name='CloudMountLibraries'"));
    if (found.isEmpty()) {
        co_return;
    }
    co_await addMissingColumns(db, lit("CloudMountLibraries"),
                               names("library_type", "flat_mode", "scan_metadata_enabled"));
}

// Creates Themes if it is absent so that the ALTER has a table to work on, and again leaves out
// isDefault so that the default themes can still be seeded later.
QCoro::Task<void> DatabaseControllerMigrations::ensureThemeOpacityColumn(SqlExecutor& db)
{
    co_await createWithout(db, lit("Themes"), names("isDefault"));
    co_await addMissingColumns(db, lit("Themes"), names("fontOpacity"));
}

QCoro::Task<void> DatabaseControllerMigrations::ensureStreamBookDiscoveryColumns(SqlExecutor& db)
{
    co_await addMissingColumns(db, lit("StreamBooks"), names("metadata_status", "last_seen_at"));
    co_await db.execute(lit("CREATE INDEX IF NOT EXISTS idx_stream_books_mount_path ON StreamBooks(mount_id, remote_path)"));
}

QCoro::Task<void> DatabaseControllerMigrations::ensureCloudMountScanMetadataColumn(SqlExecutor& db)
{
    co_await addMissingColumns(db, lit("CloudMounts"), names("scanMetadataEnabled"));
}

QCoro::Task<void> DatabaseControllerMigrations::ensureStreamFlatModeSchema(SqlExecutor& db)
{
    co_await ensureCloudMountLibraryColumns(db);
    co_await addMissingColumns(db, lit("StreamBooks"), names("modified_at"));
    for (const QString& table : names("StreamSeries", "StreamTagGroups", "StreamTags", "StreamBookTags")) {
        co_await createFromSchema(db, table);
    }
    // sub_series_id arrives later, through ensureSubSeriesSchema in an upgrade or through the
    // final repair in a new database.
    co_await createWithout(db, lit("StreamBookSeries"), names("sub_series_id"));
    // Must follow the loop above, because it alters StreamSeries.
    co_await ensureStreamSeriesCoverSchema(db);
    for (const QString& index : names("idx_stream_series_library", "idx_stream_tags_library", "idx_stream_tag_groups_library")) {
        co_await createIndex(db, index);
    }
}

QCoro::Task<void> DatabaseControllerMigrations::ensureStreamSeriesTagColumns(SqlExecutor& db)
{
    co_await addMissingColumns(db, lit("StreamSeries"),
                               names("series_tag_ids", "auto_add_tags", "override_book_tags"));
}

QCoro::Task<void> DatabaseControllerMigrations::ensureStylePresets(SqlExecutor& db)
{
    co_await createFromSchema(db, lit("StylePresets"));
}

// Local and stream series receive the same three columns from one list, which keeps the two tables
// in step.
QCoro::Task<void> DatabaseControllerMigrations::ensureSeriesStylePresetColumns(SqlExecutor& db)
{
    const QStringList columns = names("novel_style_preset_id", "comic_style_preset_id", "pdf_style_preset_id");
    co_await addMissingColumns(db, lit("Series"), columns);
    co_await addMissingColumns(db, lit("StreamSeries"), columns);
}

QCoro::Task<void> DatabaseControllerMigrations::ensureStreamBookMetadataLockedColumn(SqlExecutor& db)
{
    co_await addMissingColumns(db, lit("StreamBooks"), names("metadata_locked"));
}

QCoro::Task<void> DatabaseControllerMigrations::ensureStreamSeriesCoverSchema(SqlExecutor& db)
{
    co_await addMissingColumns(db, lit("StreamSeries"), names("cover_id"));
    co_await createIndex(db, lit("idx_stream_book_series_series_sort"));
}

QCoro::Task<void> DatabaseControllerMigrations::ensureBookRatingColumns(SqlExecutor& db)
{
    co_await addMissingColumns(db, lit("Books"), names("rating", "review"));
    co_await addMissingColumns(db, lit("StreamBooks"), names("rating", "review"));
}

QCoro::Task<void> DatabaseControllerMigrations::ensureStreamBookCustomCoverColumn(SqlExecutor& db)
{
    co_await addMissingColumns(db, lit("StreamBooks"), names("custom_cover_hash"));
}

QCoro::Task<void> DatabaseControllerMigrations::ensureAppColorThemes(SqlExecutor& db)
{
    co_await createFromSchema(db, lit("AppColorThemes"));
}

QCoro::Task<void> DatabaseControllerMigrations::ensureNativeTextRuleSettings(SqlExecutor& db)
{
    co_await createFromSchema(db, lit("NativeTextRuleSettings"));
}

QCoro::Task<void> DatabaseControllerMigrations::ensureBookWordCountColumn(SqlExecutor& db)
{
    co_await addMissingColumns(db, lit("Books"), names("wordCount"));
}

QCoro::Task<void> DatabaseControllerMigrations::ensureThemeBackgroundImageColumn(SqlExecutor& db)
{
    co_await addMissingColumns(db, lit("Themes"), names("backgroundImage"));
}

QCoro::Task<void> DatabaseControllerMigrations::ensureThemePageTextureColumn(SqlExecutor& db)
{
    co_await addMissingColumns(db, lit("Themes"), names("pageTexture"));
}

QCoro::Task<void> DatabaseControllerMigrations::ensureStreamSortSettings(SqlExecutor& db)
{
    co_await createFromSchema(db, lit("StreamSortSettings"));
}

QCoro::Task<void> DatabaseControllerMigrations::ensureBookTextRulesColumns(SqlExecutor& db)
{
    co_await addMissingColumns(db, lit("Books"), names("bookTextRules"));
    co_await addMissingColumns(db, lit("StreamBooks"), names("bookTextRules"));
}

// Columns and tables come before the indexes, because creating an index fails when a table or
// column it names is absent.
QCoro::Task<void> DatabaseControllerMigrations::ensureSubSeriesSchema(SqlExecutor& db)
{
    co_await addMissingColumns(db, lit("Books"), names("sub_series_id"));
    co_await addMissingColumns(db, lit("StreamBookSeries"), names("sub_series_id"));
    co_await createFromSchema(db, lit("SubSeries"));
    co_await createFromSchema(db, lit("StreamSubSeries"));
    for (const QString& index : names("idx_sub_series_default", "idx_stream_sub_series_default", "idx_books_sub_series",
                              "idx_stream_books_sub_series")) {
        co_await createIndex(db, index);
    }
}

// Runs in step 46 and again in each repair, so its statements use IF NOT EXISTS. As a result,
// editing a trigger's text here does not change databases that already hold a trigger of that
// name; it would have to be dropped first.
QCoro::Task<void> DatabaseControllerMigrations::ensureReadingListSchema(SqlExecutor& db)
{
    for (const QString& table : names("ReadingLists", "StreamReadingLists", "ReadingListBooks", "StreamReadingListBooks")) {
        co_await createFromSchema(db, table);
    }
    co_await db.execute(lit("CREATE INDEX IF NOT EXISTS idx_reading_list_book ON ReadingListBooks(book_id)"));
    co_await db.execute(
        lit("CREATE INDEX IF NOT EXISTS idx_stream_reading_list_book ON StreamReadingListBooks(stream_book_id)"));
    co_await db.execute(readingListDeleteTrigger(lit("Books"), lit("book_id"), lit("ReadingListBooks"), lit("book_id")));
    co_await db.execute(readingListDeleteTrigger(lit("StreamBooks"), lit("stream_book_id"), lit("StreamReadingListBooks"),
                                                 lit("stream_book_id")));
    co_await db.execute(readingListDeleteTrigger(lit("ReadingLists"), lit("list_id"), lit("ReadingListBooks"), lit("list_id")));
    co_await db.execute(readingListDeleteTrigger(lit("StreamReadingLists"), lit("list_id"), lit("StreamReadingListBooks"),
                                                 lit("list_id")));
    // Takes a book out of the local lists when its privacy flag changes or its state is anything
    // but 'default'. UPDATE OF reacts to the columns named in the SET clause, so changes to other
    // columns, such as reading progress, do not fire it.
    co_await db.execute(lit("CREATE TRIGGER IF NOT EXISTS reading_list_local_scope AFTER UPDATE OF isPrivate, state ON Books "
                            "WHEN NEW.isPrivate != OLD.isPrivate OR NEW.state != 'default' BEGIN DELETE FROM "
                            "ReadingListBooks WHERE book_id = NEW.book_id; END"));
    // Removing the lists also fires the StreamReadingLists trigger created above, which clears
    // their member rows.
    co_await db.execute(lit("CREATE TRIGGER IF NOT EXISTS reading_list_library_delete AFTER DELETE ON CloudMountLibraries "
                            "BEGIN DELETE FROM StreamReadingLists WHERE library_id = OLD.library_id; END"));
    // BEFORE matters: the subquery finds the lists through CloudMountLibraries, so it has to run
    // ahead of the mount's deletion and of whatever that deletion sets off.
    co_await db.execute(lit("CREATE TRIGGER IF NOT EXISTS reading_list_mount_delete BEFORE DELETE ON CloudMounts BEGIN "
                            "DELETE FROM StreamReadingLists WHERE library_id IN (SELECT library_id FROM "
                            "CloudMountLibraries WHERE mount_id = OLD.mount_id); END"));
}

// The missing column doubles as the sign that rows still need numbering. Once it exists the table
// is skipped, so an order changed later is not overwritten. It must run before the repair, which
// would add the column with 0 in each row and so prevent the numbering.
QCoro::Task<void> DatabaseControllerMigrations::ensureSubSeriesOrderColumn(SqlExecutor& db)
{
    for (const QString& name : names("SubSeries", "StreamSubSeries")) {
        const QString table = name;
        const QStringList columns = co_await db.tableColumns(table);
        if (columns.contains(lit("sort_order"))) {
            continue;
        }
        co_await db.execute(lit("ALTER TABLE ") + table + lit(" ADD COLUMN sort_order INTEGER NOT NULL DEFAULT 0"));
        co_await renumberSubSeries(db, table);
    }
}

QCoro::Task<void> DatabaseControllerMigrations::ensureThemeBackgroundImageTransparencyColumn(SqlExecutor& db)
{
    co_await addMissingColumns(db, lit("Themes"), names("backgroundImageTransparency"));
}

// A local book keeps its index in Books itself, while for stream books it sits in the
// StreamBookSeries row.
QCoro::Task<void> DatabaseControllerMigrations::ensureMetadataSeriesIndexColumns(SqlExecutor& db)
{
    co_await addMissingColumns(db, lit("Books"), names("seriesIndex"));
    co_await addMissingColumns(db, lit("StreamBookSeries"), names("seriesIndex"));
}

// Adds isDefault and inserts three themes, once per database: when the column is there the method
// returns, so a default theme deleted afterwards does not come back.
QCoro::Task<void> DatabaseControllerMigrations::ensureDefaultReaderThemes(SqlExecutor& db)
{
    const QStringList columns = co_await db.tableColumns(lit("Themes"));
    if (columns.contains(lit("isDefault"))) {
        co_return;
    }
    co_await db.execute(lit("ALTER TABLE Themes ADD COLUMN isDefault INTEGER NOT NULL DEFAULT 0"));
    const std::pair<const char*, std::pair<const char*, const char*>> themes[] = {
        {"orange", {"DFC4A1", "light"}}, {"grey", {"444448", "dark"}}, {"white", {"FFFFFF", "light"}}};
    for (const auto& [id, colours] : themes) {
        const SqlValues values{{lit("uniqueId"), lit(id)},
                               {lit("bgColor"), lit(colours.first)},
                               {lit("fontColor"), lit(colours.second)},
                               {lit("isDefault"), 1}};
        // An insert that clashes with a stored theme is ignored; that theme keeps its colours and
        // the isDefault of 0 it got from the ALTER.
        co_await db.insert(lit("Themes"), values, ConflictAlgorithm::ignore);
    }
}

// Mirrors what SQLite accepts in ADD COLUMN on a table with rows. "TEXT" and "INTEGER NOT NULL
// DEFAULT 0" pass, while "TEXT NOT NULL" fails because existing rows would have no value. This is
// a plain search in the upper-cased text, so "DEFAULT CURRENT_TIMESTAMP" is found only with a
// single space.
bool DatabaseControllerMigrations::canSafelyAddColumn(const QString& definition)
{
    const QString upper = definition.toUpper();
    if (upper.contains(lit("PRIMARY KEY")) || upper.contains(lit("UNIQUE")) || upper.contains(lit("DEFAULT CURRENT_TIMESTAMP"))) {
        return false;
    }
    if (upper.contains(lit("NOT NULL"))) {
        return upper.contains(lit("DEFAULT"));
    }
    return true;
}

// Reduces index SQL to a form for comparison only; the result is not runnable. 'CREATE INDEX IF
// NOT EXISTS "idx_a" ON T(x);' becomes "createindexidx_aont(x)". White space and case must be
// dealt with before "ifnotexists" is removed, as that search expects joined lower-case text.
QString DatabaseControllerMigrations::normalizeSchemaSql(const QString& sql)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    QString text = sql;
    text.remove(whiteSpace);
    text.remove(QLatin1Char('"'));
    text = text.toLower();
    text.remove(lit("ifnotexists"));
    text.remove(QLatin1Char(';'));
    return text;
}

// Compares the database with the current schema, adds what is missing and returns the number of
// tables, columns, libraries and indexes it created or rebuilt. Triggers and default rules are not
// counted. It throws StateError when a column cannot be added, when columns are still missing at
// the end, or when the integrity check fails.
QCoro::Task<int> DatabaseControllerMigrations::repairCurrentDatabaseStructure(SqlExecutor& db)
{
    // Read before anything is created: the set tells old tables from those made below, both for
    // the count and for the decision to seed recognition rules.
    const SqlRows tableRows = co_await db.query(lit("sqlite_master"), lit("type = ?"), sqlArgs(lit("table")), {}, std::nullopt,
                                                names("name"));
    QSet<QString> existing;
    for (const SqlRow& row : tableRows) {
        existing.insert(row.value(lit("name")).toString());
    }
    int repairs = 0;
    for (const auto& [table, schema] : databaseTableSchemas()) {
        co_await db.execute(schema.createStatement(table));
        if (!existing.contains(table)) {
            ++repairs;
        }
    }
    // Tables created just above already have their full column set, so additions here concern
    // tables that existed before.
    for (const auto& [table, schema] : databaseTableSchemas()) {
        const QStringList columns = co_await db.tableColumns(table);
        for (const auto& [column, definition] : schema.columns) {
            if (columns.contains(column)) {
                continue;
            }
            // Stops with the table and column name rather than sending an ALTER that SQLite would
            // reject.
            if (!canSafelyAddColumn(definition)) {
                throw StateError(lit("Cannot safely restore ") + table + QLatin1Char('.') + column);
            }
            co_await db.execute(lit("ALTER TABLE ") + quoteSqlIdentifier(table) + lit(" ADD COLUMN ")
                                + quoteSqlIdentifier(column) + QLatin1Char(' ') + definition);
            ++repairs;
        }
    }
    // Placed after the column loop because it reads and writes columns that an older table may
    // only just have received.
    repairs += co_await ensureCloudMountLibraries(db);
    co_await ensureReadingListSchema(db);
    for (const auto& [name, text] : databaseIndexDefinitions()) {
        const SqlRows stored = co_await db.query(lit("sqlite_master"), lit("type = ? AND name = ?"), sqlArgs(lit("index"), name), {},
                                                 std::nullopt, names("sql"));
        bool rebuild = stored.isEmpty();
        if (!rebuild) {
            const QVariant sql = stored.front().value(lit("sql"));
            // A missing SQL text is compared as an empty string, which differs from the wanted
            // definition and leads to a rebuild.
            rebuild = normalizeSchemaSql(sql.isNull() ? QString() : sql.toString()) != normalizeSchemaSql(text);
        }
        // An index with the right name but another definition must be dropped first; otherwise IF
        // NOT EXISTS below would keep the old one.
        if (!stored.isEmpty() && rebuild) {
            co_await db.execute(lit("DROP INDEX ") + quoteSqlIdentifier(name));
        }
        // Executed for unchanged indexes too, where IF NOT EXISTS makes it do nothing.
        co_await db.execute(withIfNotExists(text));
        if (rebuild) {
            ++repairs;
        }
    }
    // Seeds only when the table was absent at the start. A rules table that the user has emptied
    // stays empty here.
    if (!existing.contains(lit("RecognitionRegexRules"))) {
        co_await insertDefaultRecognitionRules(db);
    }
    // Reads the columns afresh instead of relying on the steps above, and gathers the gaps of one
    // table into a single message.
    for (const auto& [table, schema] : databaseTableSchemas()) {
        const QStringList columns = co_await db.tableColumns(table);
        QStringList missing;
        for (const auto& column : schema.columns) {
            if (!columns.contains(column.first)) {
                missing.append(column.first);
            }
        }
        if (!missing.isEmpty()) {
            throw StateError(lit("Database table ") + table + lit(" is missing: ") + missing.join(lit(", ")));
        }
    }
    const SqlRows check = co_await db.rawQuery(lit("PRAGMA integrity_check"));
    QStringList lines;
    for (const SqlRow& row : check) {
        for (const QVariant& value : row) {
            lines.append(value.toString());
        }
    }
    // SQLite reports a sound database as one row holding "ok". An empty result therefore also
    // counts as a failure and reaches the throw below.
    if (lines.size() == 1 && lines.front() == lit("ok")) {
        co_return repairs;
    }
    throw StateError(lit("Database integrity check failed: ") + lines.join(lit("; ")));
}

} // namespace detail
