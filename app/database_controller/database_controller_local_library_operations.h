/*
 * Gives the rest of the program static calls on the local library's tables, with no object to
 * create and no fields in the class. Apart from three plain helpers, the methods are coroutines
 * that return a QCoro task, so a caller has the rows, id or success flag only after co_await.
 * Reads hand back row sets and writes take ids or column maps, so a typical flow reads a row,
 * takes its id and passes that id to an update or delete. Work that must succeed or fail as a
 * whole uses a method that spans one transaction, or one that joins the caller's.
 */
#pragma once

#include "app/database_controller/sql_executor.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Table operations of the local library: books, fonts, series, tags and search, and the
// records around reading (themes, style presets, notes, bookmarks, reading time, the
// password library, recognition rules). Reads answer row maps keyed by column name.
class SqliteTransaction;
// The coroutines take strings, lists and maps by value because a suspended coroutine can outlive
// the caller's temporaries; a const reference would then dangle. deleteBookRows() is the
// exception: its transaction is taken by reference and must stay alive until the task has
// finished.
class DatabaseControllerLocalLibraryOperations {
public:
    // Books
    static QCoro::Task<SqlRows> queryAllBook();
    // Only "book_id", "type" and "syncStatus" of the same books: what finding their files needs.
    static QCoro::Task<SqlTable> queryAllBookFiles();
    static QCoro::Task<SqlRows> queryAllReadBook();
    static QCoro::Task<SqlRows> queryAllDefault();
    // Lookups by id also answer a row set, not a single row, so check for an empty result before
    // reading the first row.
    static QCoro::Task<SqlRows> queryData(qint64 bookId);
    static QCoro::Task<SqlRows> queryBookByTag();
    static QCoro::Task<SqlRows> getLocalBooks();
    static QCoro::Task<SqlRows> getRemoteBooks();
    static QCoro::Task<SqlRows> getSyncedLocalBooks();
    static QCoro::Task<SqlRows> getMd5NullBooks();
    // All eight arguments are QString, so two swapped ones still compile. Note that type comes
    // before md5 here, while saveBookWordCount() takes md5 first.
    static QCoro::Task<qint64> insertData(QString name, QString author, QString joinTime, QString describe,
                                          QString themeColor, QString type, QString md5, QString filePassword = {});
    // `values` holds the synced book's columns (see `syncedBookColumns`).
    static QCoro::Task<void> insertBookById(qint64 bookId, QVariantMap values);
    static QCoro::Task<void> updateBookData(qint64 bookId, QVariantMap values, QString syncStatus);
    // Has no separate sync status argument; use updateBookData() when the status has to be given
    // along with the values.
    static QCoro::Task<void> updateData(qint64 bookId, QVariantMap values);
    // Takes no transaction. A deletion that must commit or roll back together with other work goes
    // through deleteBookRows() instead.
    static QCoro::Task<void> deleteBook(qint64 bookId);
    // When books are to be deleted as well, use deleteBooksAndResetAllStatus(): with two separate
    // calls, a failure in between could leave the books gone and the others still marked "both".
    static QCoro::Task<void> resetAllStatus();
    // A first upload: deletes these books, then every "both" book becomes "local", in one transaction.
    static QCoro::Task<void> deleteBooksAndResetAllStatus(QList<qint64> bookIds);
    static QCoro::Task<bool> saveBookWordCount(qint64 bookId, QString md5, QString type, qint64 wordCount);
    // An SQL parameter can't stand for a table name, so this string names part of the schema, not
    // a value as the other string arguments do.
    static QCoro::Task<void> clearTable(QString tableName);
    // Returns a reference to a shared list, not a copy. The map given to insertBookById() is keyed
    // by these columns, so a change to the list also concerns the code that builds that map.
    static const QStringList& syncedBookColumns();

    // Fonts
    static QCoro::Task<SqlRows> queryAllFonts();
    static QCoro::Task<bool> insertFont(QString name, QString fileId);
    static QCoro::Task<void> deleteFont(QString name, QString fileId);

    // Series
    static QCoro::Task<SqlRows> queryAllSeries();
    static QCoro::Task<SqlRows> getSeries(qint64 seriesId);
    static QCoro::Task<SqlRows> querySeriesData(qint64 seriesId, bool includeAllStates = false);
    static QCoro::Task<bool> insertSeries(QString name, QList<qint64> bookIds, bool isPrivate);
    // Unlike insertSeries(), which reports only success, this can yield an id. Test the optional
    // before using it.
    static QCoro::Task<std::optional<qint64>> insertEmptySeries(QString name, bool isPrivate);
    static QCoro::Task<void> deleteSeries(qint64 seriesId);
    // The book id comes first here, whereas the other series calls start with the series id. Both
    // are qint64, so the compiler won't notice a swap.
    static QCoro::Task<void> setSeriesCover(qint64 bookId, qint64 seriesId);
    static QCoro::Task<void> updateSeriesSortMethod(qint64 seriesId, QString sortMethod, QString sortAscending);
    static QCoro::Task<void> updateSeriesTagSettings(qint64 seriesId, QList<qint64> tagIds, bool autoAddTags,
                                                     bool overrideBookTags);
    // The argument is a copy, so the caller's own list stays as it was; go on with the returned
    // list.
    static QCoro::Task<QList<qint64>> cleanSeriesTagIds(qint64 seriesId, QList<qint64> tagIds);
    static QCoro::Task<void> applySeriesAutoTagsToBooks(qint64 seriesId, QList<qint64> bookIds);
    // Expects the difference between two tag sets, not the new set: going from {1, 2, 3} to {2, 3,
    // 4} means added {4} and removed {1}.
    static QCoro::Task<void> applySeriesTagDiffToBooks(qint64 seriesId, QList<qint64> addedTagIds, QList<qint64> removedTagIds);
    // The optionals keep "no value" apart from real values such as series number 0 or an empty
    // name. Tags are given by name here, not by id as in the series calls.
    static QCoro::Task<void> applyBookMetadataAssociations(qint64 bookId, bool isPrivate, std::optional<double> seriesNumber,
                                                           std::optional<QString> seriesName, QStringList tagNames);

    // Tags and tag groups
    static QCoro::Task<SqlRows> queryAllTags();
    static QCoro::Task<SqlRows> queryAllTagGroups();
    static QCoro::Task<bool> insertTag(QString name);
    static QCoro::Task<bool> updateTag(QString name, qint64 tagId, QList<qint64> bookIds);
    static QCoro::Task<bool> updateTagFull(qint64 tagId, QString name, QString color, qint64 groupId, QString description);
    static QCoro::Task<void> deleteTag(qint64 tagId);
    static QCoro::Task<bool> insertTagGroup(QString name);
    static QCoro::Task<bool> updateTagGroup(QString name, qint64 groupId);
    static QCoro::Task<void> deleteTagGroup(qint64 groupId);
    static QCoro::Task<void> insertBookTag(qint64 bookId, qint64 tagId);
    // The tag id comes first, the reverse of insertBookTag(). Swapped ids compile and would
    // address another pair.
    static QCoro::Task<void> deleteBookTag(qint64 tagId, qint64 bookId);
    static QCoro::Task<SqlRows> getTagsByBookId(qint64 bookId);
    static QCoro::Task<SqlRows> getBooksByTagId(qint64 tagId);
    static QCoro::Task<SqlRows> getBooksNotInTag(qint64 tagId);

    // Search: the text is found literally, wildcards and backslashes included.
    static QString escapeLikeText(const QString& text);
    static QCoro::Task<SqlRows> searchBooks(QString text);
    static QCoro::Task<SqlRows> searchAuthors(QString text);
    // Both in one pass: the books whose name or author holds the text, in the order each
    // search gives them, with two more columns, "matchesName" and "matchesAuthor" (1 or 0).
    static QCoro::Task<SqlTable> searchBooksOrAuthors(QString text);
    static QCoro::Task<SqlRows> searchSeries(QString text);
    static QCoro::Task<SqlRows> getBooksByAuthor(QString author);

    // Reader colour themes
    static QCoro::Task<SqlRows> queryAllThemes();
    static QCoro::Task<SqlRows> queryTheme(QString uniqueId);
    static QCoro::Task<void> insertTheme(QString uniqueId, QString bgColor, QString fontColor, QString fontOpacity,
                                         QString backgroundImage, QString pageTexture,
                                         QString backgroundImageTransparency = QStringLiteral("0"));
    // The image and its transparency are optional here but plain strings in insertTheme(), so an
    // update can tell "not given" from an empty string.
    static QCoro::Task<void> updateThemes(QString uniqueId, QString bgColor, QString fontColor, QString fontOpacity,
                                          std::optional<QString> backgroundImage, QString pageTexture,
                                          std::optional<QString> backgroundImageTransparency = std::nullopt);
    static QCoro::Task<void> deleteTheme(QString uniqueId);

    // Style presets and the presets of series
    static QString stylePresetsTableName() { return QStringLiteral("StylePresets"); }
    static QCoro::Task<SqlRows> queryStylePresets(QString readerType);
    static QCoro::Task<SqlRows> queryStylePreset(qint64 presetId, QString readerType);
    static QCoro::Task<void> insertStylePreset(QString name, QString readerType, QString styleData);
    static QCoro::Task<void> updateStylePreset(qint64 presetId, QString styleData);
    static QCoro::Task<void> updateStylePresetName(qint64 presetId, QString name);
    static QCoro::Task<void> deleteStylePreset(qint64 presetId);
    static QCoro::Task<std::optional<QString>> querySeriesStylePresetData(qint64 seriesId, QString readerType,
                                                                         bool isStream = false);
    // isStream must be spelled out here but defaults to false in querySeriesStylePresetData() and
    // cleanSeriesStylePresetIds(). After writing with true, pass true to those as well.
    static QCoro::Task<void> updateSeriesStylePreset(qint64 seriesId, QString readerType, std::optional<qint64> presetId,
                                                     bool isStream);
    static QCoro::Task<void> cleanSeriesStylePresetIds(qint64 seriesId, bool isStream = false);

    // Annotations and bookmarks
    static QCoro::Task<SqlRows> queryAllAnnotations(qint64 bookId);
    static QCoro::Task<SqlRows> queryAnnotationByCfi(qint64 bookId, QString cfi);
    static QCoro::Task<qint64> insertAnnotation(qint64 bookId, QString cfi, QString type, QString color, QString description,
                                                double percent, QString note, QString title);
    static QCoro::Task<void> updateAnnotation(qint64 annotationId, QString type, QString color, QString description,
                                              QString note);
    static QCoro::Task<void> deleteAnnotations(qint64 annotationId);
    static QCoro::Task<void> insertBookmark(QString cfi, qint64 bookId, QString describe, QString title, double percent);
    static QCoro::Task<SqlRows> queryBookmark(qint64 bookId);
    // A book's rows on the caller's transaction: the book (its series covers repaired),
    // its bookmarks and its reading log. Its files are the caller's to delete after the commit.
    static QCoro::Task<void> deleteBookRows(SqliteTransaction& txn, qint64 bookId);
    // A bookmark is addressed by book and cfi, while deleteAnnotations() needs the row's id.
    static QCoro::Task<void> deleteBookmark(qint64 bookId, QString cfi);

    // Reading time
    static QCoro::Task<SqlRows> queryAllReadTime();
    // The date is text, so write it in the same form as the one given to insertReadTime().
    static QCoro::Task<SqlRows> queryReadTime(QString date);
    static QCoro::Task<qint64> insertReadTime(QString date, qint64 time);

    // Password library
    static QCoro::Task<SqlRows> queryAllPasswordLibrary();
    static QCoro::Task<bool> insertPasswordLibraryItem(QString password);
    static QCoro::Task<void> deletePasswordLibraryItem(qint64 passwordId);

    // Recognition rules
    static QCoro::Task<SqlRows> queryRecognitionRegexRules(QString target);
    static QCoro::Task<SqlRows> queryEnabledRecognitionRegexRules(QString target);
    static QCoro::Task<void> insertRecognitionRegexRule(QVariantMap rule);
    static QCoro::Task<void> updateRecognitionRegexRule(QString ruleId, QVariantMap rule);
    static QCoro::Task<void> deleteRecognitionRegexRule(QString ruleId);
    // The list carries no numbers, so the position of each id is what conveys the order.
    static QCoro::Task<void> replaceRecognitionRegexRuleOrders(QStringList ruleIds);

    // Library notes
    static QCoro::Task<SqlRows> queryLibraryNoteBooks(bool isPrivate, std::optional<qint64> mountId);
    // Pass the same isPrivate and mountId as to queryLibraryNoteBooks(), so that the notes belong
    // to the same selection as the listed book.
    static QCoro::Task<SqlRows> queryLibraryNotes(qint64 bookId, bool isPrivate, std::optional<qint64> mountId);
};
