/*
 * Holds the database layout as data and builds or checks SQL names against it. One static list
 * describes the tables, each as ordered columns with their SQL definitions plus table constraints,
 * and a second one holds the index statements. createStatement turns a table description into SQL.
 * The lookup functions go through a hash built once from the table list, and the require functions
 * throw ArgumentError for a name the list lacks. Nothing here touches a database: callers run the
 * statements themselves, and both lists stay unchanged once built.
 */
#include "app/database_controller/database_table_schema.h"

#include "platform/tarvo_error.h"

#include <QHash>

namespace detail {

// Joins the columns and then the constraints into one statement. ReadTime, with two columns and no
// constraints, becomes CREATE TABLE IF NOT EXISTS "ReadTime" ("date" TEXT UNIQUE, "time" INTEGER
// NOT NULL). The table name is passed in because the schema does not know its own, which also lets
// a caller create the same layout under another name.
QString DatabaseTableSchema::createStatement(const QString& tableName) const
{
    QStringList items;
    // The list order becomes the column order of the table, and so the order in which SELECT *
    // returns the columns of a newly created one.
    for (const auto& [name, definition] : columns) {
        // Quoting keeps a name from being read as an SQL keyword. The definition is pasted as it
        // stands, since it is SQL itself: type, NOT NULL, default and so on. Names must hold no
        // double quote, as none is escaped here.
        items.append(QLatin1Char('"') + name + QStringLiteral("\" ") + definition);
    }
    // SQLite accepts table constraints only after the last column, so they are appended here. An
    // empty list adds no item, and the join then leaves no stray comma.
    items.append(constraints);
    // IF NOT EXISTS makes the statement do nothing when the table is there, even if its columns
    // differ. Adding a column to the list below therefore reaches new tables only; a database that
    // already has the table needs an upgrade step that alters it.
    return QStringLiteral("CREATE TABLE IF NOT EXISTS \"") + tableName + QStringLiteral("\" (")
        + items.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// Compares exactly, letter case included, although SQLite itself ignores case in column names:
// "lastRead" is found in Books, "lastread" is not. The scan is linear, which is cheap for tables
// of this size.
bool DatabaseTableSchema::hasColumn(const QString& name) const
{
    for (const auto& column : columns) {
        if (column.first == name) {
            return true;
        }
    }
    return false;
}

// Returns the SQL that follows the column name, without the name: for rating in Books that is REAL
// NOT NULL DEFAULT 0. The caller has to put the quoted name in front to get a full column clause.
QString DatabaseTableSchema::definitionOf(const QString& column) const
{
    for (const auto& [name, definition] : columns) {
        if (name == column) {
            return definition;
        }
    }
    // Throws instead of returning empty text, because SQLite accepts a column without any
    // definition. A misspelt name would then pass unnoticed and give a column with no type,
    // default or constraint.
    throw ArgumentError(QStringLiteral("Unknown column: ") + column);
}

} // namespace detail

// The single description of the tables, as pairs of name and schema. Local books and books of
// remote libraries have separate tables with separate ids, so a book_id and a stream_book_id of
// equal value are different books. Names of series, tags and tag groups are unique across the
// whole database for local books, but only within a library_id for remote ones. Reading lists are
// unique by name within is_private, so a private and a public list may share a name.
const QList<std::pair<QString, detail::DatabaseTableSchema>>& databaseTableSchemas()
{
    // Built on the first call; C++ makes that initialisation thread-safe. Tables need not come
    // after those they refer to: ReadingListBooks stands before Books, which SQLite allows because
    // it looks up the parent table when rows change, not when the table is created. Several
    // defaults are the text 'null', as in Books.seriesId, lastRead and md5. These columns are NOT
    // NULL, so IS NULL never finds them and a query must compare with the string.
    // NativeTextRuleSettings can hold one row at most, through its CHECK on settings_id.
    static const QList<std::pair<QString, detail::DatabaseTableSchema>> schemas{
        {QStringLiteral("ReadingLists"),
         {{{QStringLiteral("list_id"), QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")},
           {QStringLiteral("name"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("is_private"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("created_at"), QStringLiteral("TEXT NOT NULL")}},
          {QStringLiteral("UNIQUE(is_private, name)")}}},
        {QStringLiteral("StreamReadingLists"),
         {{{QStringLiteral("list_id"), QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")},
           {QStringLiteral("name"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("library_id"), QStringLiteral("INTEGER NOT NULL")},
           {QStringLiteral("created_at"), QStringLiteral("TEXT NOT NULL")}},
          {QStringLiteral("UNIQUE(library_id, name)")}}},
        {QStringLiteral("ReadingListBooks"),
         {{{QStringLiteral("list_id"), QStringLiteral("INTEGER NOT NULL")},
           {QStringLiteral("book_id"), QStringLiteral("INTEGER NOT NULL")},
           {QStringLiteral("added_at"), QStringLiteral("TEXT NOT NULL")}},
          {QStringLiteral("PRIMARY KEY(list_id, book_id)"), QStringLiteral("FOREIGN KEY(list_id) REFERENCES ReadingLists(list_id) ON DELETE CASCADE"), QStringLiteral("FOREIGN KEY(book_id) REFERENCES Books(book_id) ON DELETE CASCADE")}}},
        {QStringLiteral("StreamReadingListBooks"),
         {{{QStringLiteral("list_id"), QStringLiteral("INTEGER NOT NULL")},
           {QStringLiteral("stream_book_id"), QStringLiteral("INTEGER NOT NULL")},
           {QStringLiteral("added_at"), QStringLiteral("TEXT NOT NULL")}},
          {QStringLiteral("PRIMARY KEY(list_id, stream_book_id)"), QStringLiteral("FOREIGN KEY(list_id) REFERENCES StreamReadingLists(list_id) ON DELETE CASCADE"), QStringLiteral("FOREIGN KEY(stream_book_id) REFERENCES StreamBooks(stream_book_id) ON DELETE CASCADE")}}},
        {QStringLiteral("Books"),
         {{{QStringLiteral("book_id"), QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")},
           {QStringLiteral("name"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("author"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("describe"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("lastRead"), QStringLiteral("TEXT NOT NULL DEFAULT 'null'")},
           {QStringLiteral("readPercent"), QStringLiteral("INTEGER DEFAULT 0")},
           {QStringLiteral("joinTime"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("type"), QStringLiteral("TEXT NOT NULL DEFAULT 'null'")},
           {QStringLiteral("lastTime"), QStringLiteral("TEXT NOT NULL DEFAULT '000000'")},
           {QStringLiteral("seriesId"), QStringLiteral("TEXT NOT NULL DEFAULT 'null'")},
           {QStringLiteral("sub_series_id"), QStringLiteral("INTEGER")},
           {QStringLiteral("state"), QStringLiteral("TEXT NOT NULL DEFAULT 'default'")},
           {QStringLiteral("themeColor"), QStringLiteral("TEXT NOT NULL DEFAULT 'null'")},
           {QStringLiteral("md5"), QStringLiteral("TEXT NOT NULL DEFAULT 'null'")},
           {QStringLiteral("setCover"), QStringLiteral("TEXT NOT NULL DEFAULT 'false'")},
           {QStringLiteral("readStatus"), QStringLiteral("TEXT NOT NULL DEFAULT 'unread'")},
           {QStringLiteral("finishedDate"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("readTime"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("seriesLevel"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("seriesIndex"), QStringLiteral("REAL")},
           {QStringLiteral("syncStatus"), QStringLiteral("TEXT NOT NULL DEFAULT 'local'")},
           {QStringLiteral("isPrivate"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("bookStyle"), QStringLiteral("TEXT")},
           {QStringLiteral("bookTextRules"), QStringLiteral("TEXT")},
           {QStringLiteral("filePassword"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("rating"), QStringLiteral("REAL NOT NULL DEFAULT 0")},
           {QStringLiteral("review"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("wordCount"), QStringLiteral("INTEGER")}},
          {}}},
        {QStringLiteral("Bookmarks"),
         {{{QStringLiteral("bookmark_cfi"), QStringLiteral("TEXT")},
           {QStringLiteral("book_id"), QStringLiteral("INTEGER")},
           {QStringLiteral("percent"), QStringLiteral("REAL NOT NULL")},
           {QStringLiteral("title"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("describe"), QStringLiteral("TEXT NOT NULL DEFAULT ''")}},
          {QStringLiteral("PRIMARY KEY(bookmark_cfi, book_id)")}}},
        {QStringLiteral("Tags"),
         {{{QStringLiteral("tag_id"), QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")},
           {QStringLiteral("tag_name"), QStringLiteral("TEXT UNIQUE")},
           {QStringLiteral("tag_color"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("group_id"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("description"), QStringLiteral("TEXT NOT NULL DEFAULT ''")}},
          {}}},
        {QStringLiteral("TagGroups"),
         {{{QStringLiteral("group_id"), QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")},
           {QStringLiteral("group_name"), QStringLiteral("TEXT UNIQUE")}},
          {}}},
        {QStringLiteral("Series"),
         {{{QStringLiteral("series_id"), QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")},
           {QStringLiteral("cover_id"), QStringLiteral("INTEGER NOT NULL")},
           {QStringLiteral("series_name"), QStringLiteral("TEXT UNIQUE")},
           {QStringLiteral("description"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("isPrivate"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("sort_method"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("sort_ascending"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("series_tag_ids"), QStringLiteral("TEXT NOT NULL DEFAULT '[]'")},
           {QStringLiteral("auto_add_tags"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("override_book_tags"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("novel_style_preset_id"), QStringLiteral("INTEGER")},
           {QStringLiteral("comic_style_preset_id"), QStringLiteral("INTEGER")},
           {QStringLiteral("pdf_style_preset_id"), QStringLiteral("INTEGER")}},
          {}}},
        {QStringLiteral("SubSeries"),
         {{{QStringLiteral("sub_series_id"), QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")},
           {QStringLiteral("series_id"), QStringLiteral("INTEGER NOT NULL")},
           {QStringLiteral("name"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("description"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("cover_id"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("is_default"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("sort_order"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("sort_method"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("sort_ascending"), QStringLiteral("TEXT NOT NULL DEFAULT ''")}},
          {QStringLiteral("UNIQUE(series_id, name)"), QStringLiteral("FOREIGN KEY(series_id) REFERENCES Series(series_id) ON DELETE CASCADE")}}},
        {QStringLiteral("StreamSubSeries"),
         {{{QStringLiteral("sub_series_id"), QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")},
           {QStringLiteral("series_id"), QStringLiteral("INTEGER NOT NULL")},
           {QStringLiteral("name"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("description"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("cover_id"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("is_default"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("sort_order"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("sort_method"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("sort_ascending"), QStringLiteral("TEXT NOT NULL DEFAULT ''")}},
          {QStringLiteral("UNIQUE(series_id, name)"), QStringLiteral("FOREIGN KEY(series_id) REFERENCES StreamSeries(series_id) ON DELETE CASCADE")}}},
        {QStringLiteral("ReadTime"),
         {{{QStringLiteral("date"), QStringLiteral("TEXT UNIQUE")},
           {QStringLiteral("time"), QStringLiteral("INTEGER NOT NULL")}},
          {}}},
        {QStringLiteral("Fonts"),
         {{{QStringLiteral("name"), QStringLiteral("TEXT UNIQUE")},
           {QStringLiteral("fileId"), QStringLiteral("TEXT NOT NULL")}},
          {}}},
        {QStringLiteral("Themes"),
         {{{QStringLiteral("isDefault"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("uniqueId"), QStringLiteral("TEXT UNIQUE")},
           {QStringLiteral("fontColor"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("bgColor"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("fontOpacity"), QStringLiteral("TEXT NOT NULL DEFAULT '100'")},
           {QStringLiteral("backgroundImage"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("backgroundImageTransparency"), QStringLiteral("TEXT NOT NULL DEFAULT '0'")},
           {QStringLiteral("pageTexture"), QStringLiteral("TEXT NOT NULL DEFAULT 'none'")}},
          {}}},
        {QStringLiteral("StreamSortSettings"),
         {{{QStringLiteral("scope_id"), QStringLiteral("TEXT PRIMARY KEY")},
           {QStringLiteral("sort_mode"), QStringLiteral("TEXT NOT NULL DEFAULT 'global'")},
           {QStringLiteral("sort_method"), QStringLiteral("TEXT NOT NULL DEFAULT 'name'")},
           {QStringLiteral("sort_ascending"), QStringLiteral("INTEGER NOT NULL DEFAULT 1")},
           {QStringLiteral("local_only"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")}},
          {}}},
        {QStringLiteral("NativeTextRuleSettings"),
         {{{QStringLiteral("settings_id"), QStringLiteral("INTEGER PRIMARY KEY CHECK(settings_id = 1)")},
           {QStringLiteral("rules"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("enabled"), QStringLiteral("TEXT NOT NULL")}},
          {}}},
        {QStringLiteral("AppColorThemes"),
         {{{QStringLiteral("theme_id"), QStringLiteral("TEXT PRIMARY KEY")},
           {QStringLiteral("name"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("palette_data"), QStringLiteral("TEXT NOT NULL")}},
          {}}},
        {QStringLiteral("StylePresets"),
         {{{QStringLiteral("preset_id"), QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")},
           {QStringLiteral("name"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("reader_type"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("style_data"), QStringLiteral("TEXT NOT NULL")}},
          {}}},
        {QStringLiteral("Book_Tags"),
         {{{QStringLiteral("book_id"), QStringLiteral("INTEGER")},
           {QStringLiteral("tag_id"), QStringLiteral("INTEGER")}},
          {QStringLiteral("PRIMARY KEY(book_id, tag_id)"), QStringLiteral("FOREIGN KEY(book_id) REFERENCES Books(book_id) ON DELETE CASCADE"), QStringLiteral("FOREIGN KEY(tag_id) REFERENCES Tags(tag_id) ON DELETE CASCADE")}}},
        {QStringLiteral("Annotations"),
         {{{QStringLiteral("annotation_id"), QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")},
           {QStringLiteral("book_id"), QStringLiteral("INTEGER NOT NULL")},
           {QStringLiteral("cfi"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("type"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("color"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("description"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("note"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("title"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("percent"), QStringLiteral("REAL NOT NULL DEFAULT 0")},
           {QStringLiteral("createTime"), QStringLiteral("TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP")}},
          {QStringLiteral("FOREIGN KEY(book_id) REFERENCES Books(book_id) ON DELETE CASCADE")}}},
        {QStringLiteral("CloudMounts"),
         {{{QStringLiteral("mount_id"), QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")},
           {QStringLiteral("alias"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("type"), QStringLiteral("TEXT NOT NULL DEFAULT 'webdav'")},
           {QStringLiteral("stable_id"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("useBackupUrl"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("streamEnabled"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("streamCacheSize"), QStringLiteral("INTEGER NOT NULL DEFAULT 512")},
           {QStringLiteral("libraryMode"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("multiThreadScan"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("scanThreadCount"), QStringLiteral("INTEGER NOT NULL DEFAULT 2")},
           {QStringLiteral("scanMetadataEnabled"), QStringLiteral("INTEGER NOT NULL DEFAULT 1")},
           {QStringLiteral("enc_url"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("enc_account"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("enc_password"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("enc_backupUrl"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("enc_backupAccount"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("enc_backupPassword"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("mount_path"), QStringLiteral("TEXT NOT NULL DEFAULT '/'")},
           {QStringLiteral("account_display"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("account_avatar_url"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("provider_uid"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("binding_id"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("enc_credentials"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("credential_schema_version"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")}},
          {}}},
        {QStringLiteral("CloudMountLibraries"),
         {{{QStringLiteral("library_id"), QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")},
           {QStringLiteral("mount_id"), QStringLiteral("INTEGER NOT NULL")},
           {QStringLiteral("alias"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("path"), QStringLiteral("TEXT NOT NULL DEFAULT '/'")},
           {QStringLiteral("sort_order"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("stable_id"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("library_type"), QStringLiteral("TEXT NOT NULL DEFAULT 'mixed'")},
           {QStringLiteral("flat_mode"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("scan_metadata_enabled"), QStringLiteral("INTEGER")},
           {QStringLiteral("import_metadata_options"), QStringLiteral("INTEGER")}},
          {}}},
        {QStringLiteral("StreamBooks"),
         {{{QStringLiteral("stream_book_id"), QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")},
           {QStringLiteral("unique_id"), QStringLiteral("TEXT NOT NULL UNIQUE")},
           {QStringLiteral("mount_id"), QStringLiteral("INTEGER NOT NULL")},
           {QStringLiteral("name"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("author"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("describe"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("remote_path"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("type"), QStringLiteral("TEXT NOT NULL DEFAULT 'epub'")},
           {QStringLiteral("open_mode"), QStringLiteral("TEXT NOT NULL DEFAULT 'novel'")},
           {QStringLiteral("readPercent"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("lastRead"), QStringLiteral("TEXT NOT NULL DEFAULT 'null'")},
           {QStringLiteral("lastTime"), QStringLiteral("TEXT NOT NULL DEFAULT '000000'")},
           {QStringLiteral("readTime"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("readStatus"), QStringLiteral("TEXT NOT NULL DEFAULT 'unread'")},
           {QStringLiteral("finishedDate"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("themeColor"), QStringLiteral("TEXT NOT NULL DEFAULT 'null'")},
           {QStringLiteral("fileSize"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("joinTime"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("md5"), QStringLiteral("TEXT NOT NULL DEFAULT 'null'")},
           {QStringLiteral("bookStyle"), QStringLiteral("TEXT")},
           {QStringLiteral("bookTextRules"), QStringLiteral("TEXT")},
           {QStringLiteral("filePassword"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("metadata_status"), QStringLiteral("TEXT NOT NULL DEFAULT 'ready'")},
           {QStringLiteral("metadata_locked"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("custom_cover_hash"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("last_seen_at"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("modified_at"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("rating"), QStringLiteral("REAL NOT NULL DEFAULT 0")},
           {QStringLiteral("review"), QStringLiteral("TEXT NOT NULL DEFAULT ''")}},
          {}}},
        {QStringLiteral("StreamBookmarks"),
         {{{QStringLiteral("bookmark_cfi"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("stream_book_id"), QStringLiteral("INTEGER NOT NULL")},
           {QStringLiteral("percent"), QStringLiteral("REAL NOT NULL")},
           {QStringLiteral("title"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("describe"), QStringLiteral("TEXT NOT NULL DEFAULT ''")}},
          {QStringLiteral("PRIMARY KEY(bookmark_cfi, stream_book_id)"), QStringLiteral("FOREIGN KEY(stream_book_id) REFERENCES StreamBooks(stream_book_id) ON DELETE CASCADE")}}},
        {QStringLiteral("StreamAnnotations"),
         {{{QStringLiteral("annotation_id"), QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")},
           {QStringLiteral("stream_book_id"), QStringLiteral("INTEGER NOT NULL")},
           {QStringLiteral("cfi"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("type"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("color"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("description"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("note"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("title"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("percent"), QStringLiteral("REAL NOT NULL DEFAULT 0")},
           {QStringLiteral("createTime"), QStringLiteral("TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP")}},
          {QStringLiteral("FOREIGN KEY(stream_book_id) REFERENCES StreamBooks(stream_book_id) ON DELETE CASCADE")}}},
        {QStringLiteral("StreamDimensionCache"),
         {{{QStringLiteral("stream_book_id"), QStringLiteral("INTEGER PRIMARY KEY")},
           {QStringLiteral("dimensions"), QStringLiteral("TEXT NOT NULL")}},
          {QStringLiteral("FOREIGN KEY(stream_book_id) REFERENCES StreamBooks(stream_book_id) ON DELETE CASCADE")}}},
        {QStringLiteral("StreamSeries"),
         {{{QStringLiteral("series_id"), QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")},
           {QStringLiteral("library_id"), QStringLiteral("INTEGER NOT NULL")},
           {QStringLiteral("series_name"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("cover_id"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("description"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("sort_method"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("sort_ascending"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("series_tag_ids"), QStringLiteral("TEXT NOT NULL DEFAULT '[]'")},
           {QStringLiteral("auto_add_tags"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("override_book_tags"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("novel_style_preset_id"), QStringLiteral("INTEGER")},
           {QStringLiteral("comic_style_preset_id"), QStringLiteral("INTEGER")},
           {QStringLiteral("pdf_style_preset_id"), QStringLiteral("INTEGER")}},
          {QStringLiteral("UNIQUE(library_id, series_name)")}}},
        {QStringLiteral("StreamTagGroups"),
         {{{QStringLiteral("group_id"), QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")},
           {QStringLiteral("library_id"), QStringLiteral("INTEGER NOT NULL")},
           {QStringLiteral("group_name"), QStringLiteral("TEXT NOT NULL")}},
          {QStringLiteral("UNIQUE(library_id, group_name)")}}},
        {QStringLiteral("StreamTags"),
         {{{QStringLiteral("tag_id"), QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")},
           {QStringLiteral("library_id"), QStringLiteral("INTEGER NOT NULL")},
           {QStringLiteral("tag_name"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("tag_color"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
           {QStringLiteral("group_id"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("description"), QStringLiteral("TEXT NOT NULL DEFAULT ''")}},
          {QStringLiteral("UNIQUE(library_id, tag_name)")}}},
        {QStringLiteral("StreamBookTags"),
         {{{QStringLiteral("stream_book_id"), QStringLiteral("INTEGER NOT NULL")},
           {QStringLiteral("tag_id"), QStringLiteral("INTEGER NOT NULL")}},
          {QStringLiteral("PRIMARY KEY(stream_book_id, tag_id)"), QStringLiteral("FOREIGN KEY(stream_book_id) REFERENCES StreamBooks(stream_book_id) ON DELETE CASCADE"), QStringLiteral("FOREIGN KEY(tag_id) REFERENCES StreamTags(tag_id) ON DELETE CASCADE")}}},
        {QStringLiteral("StreamBookSeries"),
         {{{QStringLiteral("stream_book_id"), QStringLiteral("INTEGER PRIMARY KEY")},
           {QStringLiteral("series_id"), QStringLiteral("INTEGER NOT NULL")},
           {QStringLiteral("sub_series_id"), QStringLiteral("INTEGER")},
           {QStringLiteral("sort_order"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("seriesIndex"), QStringLiteral("REAL")}},
          {QStringLiteral("FOREIGN KEY(stream_book_id) REFERENCES StreamBooks(stream_book_id) ON DELETE CASCADE"), QStringLiteral("FOREIGN KEY(series_id) REFERENCES StreamSeries(series_id) ON DELETE CASCADE")}}},
        {QStringLiteral("ReadingLog"),
         {{{QStringLiteral("log_id"), QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")},
           {QStringLiteral("book_id"), QStringLiteral("INTEGER NOT NULL")},
           {QStringLiteral("book_name"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("book_type"), QStringLiteral("TEXT NOT NULL DEFAULT 'local'")},
           {QStringLiteral("start_time"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("end_time"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("duration"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("date"), QStringLiteral("TEXT NOT NULL")}},
          {}}},
        {QStringLiteral("StreamFolderCovers"),
         {{{QStringLiteral("folder_unique_id"), QStringLiteral("TEXT PRIMARY KEY")},
           {QStringLiteral("mount_id"), QStringLiteral("INTEGER NOT NULL")},
           {QStringLiteral("book_unique_id"), QStringLiteral("TEXT")},
           {QStringLiteral("cover_ext"), QStringLiteral("TEXT")},
           {QStringLiteral("is_standalone"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("is_manual"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")}},
          {}}},
        {QStringLiteral("PasswordLibrary"),
         {{{QStringLiteral("password_id"), QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")},
           {QStringLiteral("password"), QStringLiteral("TEXT NOT NULL UNIQUE")},
           {QStringLiteral("createTime"), QStringLiteral("TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP")}},
          {}}},
        {QStringLiteral("RecognitionRegexRules"),
         {{{QStringLiteral("rule_id"), QStringLiteral("TEXT PRIMARY KEY")},
           {QStringLiteral("target"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("source"), QStringLiteral("TEXT NOT NULL DEFAULT 'content'")},
           {QStringLiteral("pattern"), QStringLiteral("TEXT NOT NULL")},
           {QStringLiteral("groupIndex"), QStringLiteral("INTEGER NOT NULL DEFAULT 1")},
           {QStringLiteral("enabled"), QStringLiteral("INTEGER NOT NULL DEFAULT 1")},
           {QStringLiteral("caseSensitive"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("sortOrder"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
           {QStringLiteral("createTime"), QStringLiteral("TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP")}},
          {}}},
    };
    // Returns the static list itself, not a copy. schemaIndex keeps pointers to its elements, so
    // the list has to stay const and in place for the rest of the run. Columns such as cover_id,
    // group_id, library_id and sub_series_id carry no foreign key in it: SQLite neither checks nor
    // clears them, and the code that deletes the row they name has to deal with them, as
    // ungroupAndDelete does for tag groups.
    return schemas;
}

namespace {

// Maps a table name to its schema, so that checking a name does not scan the whole list. It stores
// pointers rather than copies, which is valid because the list they point into is static and never
// changes. The name lookups for tables go through this index, so a table added to the list is
// known to them without further work.
const QHash<QString, const detail::DatabaseTableSchema*>& schemaIndex()
{
    // The lambda is called on the spot, so the hash is filled within the static initialisation and
    // can be const afterwards; threads arriving meanwhile wait for it. It calls
    // databaseTableSchemas, so the list is complete before the index is. Statics are destroyed in
    // reverse order, so the index also goes before the list it points into.
    static const QHash<QString, const detail::DatabaseTableSchema*> index = [] {
        QHash<QString, const detail::DatabaseTableSchema*> byName;
        // The reference matters: without it each pair would be a copy that dies at the end of its
        // turn, and the stored addresses would dangle.
        for (const auto& [name, schema] : databaseTableSchemas()) {
            // QHash keeps one value per key, so a name listed twice would leave only its later
            // schema reachable here, while a walk over the list would still meet both. Table names
            // must therefore stay unique in the list.
            byName.insert(name, &schema);
        }
        return byName;
    }();
    return index;
}

} // namespace

// Finds the schema of a table by its exact name, or throws. The reference stays valid until the
// program ends, so callers may keep it. Use isDatabaseTable where an unknown name is a normal case
// and not a mistake.
const detail::DatabaseTableSchema& databaseTableSchema(const QString& tableName)
{
    // QHash::value returns a default-made value for a missing key, which for a pointer is null.
    // That makes one lookup enough to both test and fetch.
    const auto* schema = schemaIndex().value(tableName);
    if (!schema) {
        throw ArgumentError(QStringLiteral("Unknown table: ") + tableName);
    }
    return *schema;
}

// Answers without throwing. The match is exact in letter case, so "books" is unknown although
// SQLite would accept it for Books. Tables that SQLite keeps for itself, such as sqlite_master or
// sqlite_sequence, are not in the list and give false too.
bool isDatabaseTable(const QString& tableName)
{
    return schemaIndex().contains(tableName);
}

// Index names with the full statement that creates each. The name appears twice, as the key and
// inside the SQL, and the two must be kept equal, or a search by name would find a statement that
// creates some other index. The statements lack IF NOT EXISTS, unlike those of createStatement:
// running one for an index that exists is an error, so a caller has to know that it is absent. The
// table must exist first.
const QList<std::pair<QString, QString>>& databaseIndexDefinitions()
{
    // The two unique indexes cover only rows with is_default = 1, so a series can have many
    // sub-series but at most one default. ReadingListBooks is keyed by list and then book, which
    // does not help a search by book alone; its index does, and so speeds up the cascade when a
    // book is deleted. In indexes of several columns the order counts: series_id before sort_order
    // lets queryStreamSeriesBooks pick one series and read it already sorted by level, leaving
    // only ties to be ordered by name.
    static const QList<std::pair<QString, QString>> indices{
        {QStringLiteral("idx_reading_list_book"), QStringLiteral("CREATE INDEX idx_reading_list_book ON ReadingListBooks(book_id)")},
        {QStringLiteral("idx_stream_reading_list_book"), QStringLiteral("CREATE INDEX idx_stream_reading_list_book ON StreamReadingListBooks(stream_book_id)")},
        {QStringLiteral("idx_sub_series_default"), QStringLiteral("CREATE UNIQUE INDEX idx_sub_series_default ON SubSeries(series_id) WHERE is_default = 1")},
        {QStringLiteral("idx_stream_sub_series_default"), QStringLiteral("CREATE UNIQUE INDEX idx_stream_sub_series_default ON StreamSubSeries(series_id) WHERE is_default = 1")},
        {QStringLiteral("idx_books_sub_series"), QStringLiteral("CREATE INDEX idx_books_sub_series ON Books(sub_series_id)")},
        {QStringLiteral("idx_stream_books_sub_series"), QStringLiteral("CREATE INDEX idx_stream_books_sub_series ON StreamBookSeries(sub_series_id)")},
        {QStringLiteral("idx_books_seriesId"), QStringLiteral("CREATE INDEX idx_books_seriesId ON Books(seriesId)")},
        {QStringLiteral("idx_stream_books_mount_path"), QStringLiteral("CREATE INDEX idx_stream_books_mount_path ON StreamBooks(mount_id, remote_path)")},
        {QStringLiteral("idx_stream_series_library"), QStringLiteral("CREATE INDEX idx_stream_series_library ON StreamSeries(library_id)")},
        {QStringLiteral("idx_stream_tags_library"), QStringLiteral("CREATE INDEX idx_stream_tags_library ON StreamTags(library_id)")},
        {QStringLiteral("idx_stream_tag_groups_library"), QStringLiteral("CREATE INDEX idx_stream_tag_groups_library ON StreamTagGroups(library_id)")},
        {QStringLiteral("idx_stream_book_series_series_sort"), QStringLiteral("CREATE INDEX idx_stream_book_series_series_sort ON StreamBookSeries(series_id, sort_order)")},
        {QStringLiteral("idx_reading_log_day"), QStringLiteral("CREATE INDEX idx_reading_log_day ON ReadingLog(book_type, date, book_id, duration)")}
    };
    return indices;
}

// Looks up one statement by the exact index name, for instance to create a single index in an
// upgrade step. The name does not always tell the table: idx_stream_books_sub_series is on
// StreamBookSeries, not on StreamBooks, because the sub-series of a remote book is stored with its
// series link.
QString databaseIndexDefinition(const QString& indexName)
{
    // A plain scan is enough for so short a list, so indexes have no hash of their own as tables
    // do.
    for (const auto& [name, text] : databaseIndexDefinitions()) {
        if (name == indexName) {
            return text;
        }
    }
    // An unknown name throws, as for tables and columns, so that a misspelt index is reported by
    // name and no empty statement reaches SQLite.
    throw ArgumentError(QStringLiteral("Unknown index: ") + indexName);
}

// A check for callers that put a table name into SQL text. SQLite can bind values but not names,
// so a name has to be pasted in, and matching it against the fixed list first ensures that it is
// one of the known tables and not arbitrary text. It returns nothing: coming back without an
// exception is the success.
void requireDatabaseTable(const QString& tableName)
{
    if (!isDatabaseTable(tableName)) {
        throw ArgumentError(QStringLiteral("Unknown table: ") + tableName);
    }
}

// Checks column names against one table before they are used as SQL text. For Tags with tag_name,
// colour and size it throws "Unknown column of Tags: colour": the first name passes, the second
// stops the check, and the third is never looked at. An empty column list passes if the table is
// known.
void requireDatabaseColumns(const QString& tableName, const QStringList& columns)
{
    // An unknown table throws here, before any column is looked at, so the error names the table
    // and not its first column.
    const auto& schema = databaseTableSchema(tableName);
    for (const QString& column : columns) {
        // Only plain column names in their exact spelling pass. A star, an expression such as
        // COUNT(*), a name with a table prefix such as b.name, or SQLite's built-in rowid is
        // refused, even where SQLite itself would take it. Queries that need those have to be
        // written as raw SQL, as the joins over stream series are.
        if (!schema.hasColumn(column)) {
            // The message holds both table and column, because the same column name can be right
            // in one table and wrong in another: sort_order exists in SubSeries but not in Series.
            throw ArgumentError(QStringLiteral("Unknown column of ") + tableName + QStringLiteral(": ") + column);
        }
    }
}
