/*
 * Runs the library, settings and sub-series operations against a real, freshly created database
 * file and checks what they return and what they leave in the tables. Tests prepare rows with raw
 * SQL on the controller's connection, call an operation through runTask, then read back either
 * through another operation or through value(), which opens the file separately and so sees
 * committed data. Many tests build on rows left by their earlier steps, so the order of statements
 * inside a test matters. Expected refusals are checked by exception type or by message, often
 * followed by a check that nothing was changed.
 */
#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/settings_table_operations.h"
#include "app/database_controller/sub_series_operations.h"
#include "tests/app/database_controller/database_test_support.h"
#include "tests/support/async_test.h"

using Ops = DatabaseControllerLocalLibraryOperations;

namespace {

class LibraryOperationsTest : public dbtest::DatabaseTest {
protected:
    void SetUp() override
    {
        // The base class has to run first: it closes the controller and removes the old file, so
        // the database opened next starts from a new one.
        dbtest::DatabaseTest::SetUp();
        db = runTask(DatabaseController::instance().database());
    }
    void sql(const QString& text) { runTask(db->execute(text)); }
    // Reads over a second connection, so a change still inside an open transaction on the
    // controller's connection would not show up here.
    QVariant value(const QString& text) { return dbtest::scalar(path(), text); }
    // Sorts the ids, so comparisons made with it check which rows came back and how often, but not
    // their order.
    QList<qlonglong> ids(const SqlRows& rows, const QString& column = QStringLiteral("book_id"))
    {
        QList<qlonglong> out;
        for (const auto& row : rows) {
            out.append(row.value(column).toLongLong());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // Runs a task that is expected to fail and returns the message of its TarvoError. A task that
    // succeeds gives an empty string, so comparing with the expected text fails in that case too.
    // Exceptions of other types pass through to the test.
    template <typename T>
    QString stateErrorOf(QCoro::Task<T> task)
    {
        try {
            runTask(std::move(task));
        } catch (const TarvoError& error) {
            return error.message();
        }
        return {};
    }
    // Books 1..n, all in the normal state, not yet in a series.
    void addBooks(int count)
    {
        for (int i = 1; i <= count; ++i) {
            // QString::arg replaces each %1, so i = 2 gives the row (2, 'b2', ' Ann ', 'j2'). The
            // spaces around the author are there for the lookups that have to trim. Ids always
            // start at 1, so a second call would repeat them.
            sql(QStringLiteral("INSERT INTO Books (book_id, name, author, joinTime) VALUES (%1, 'b%1', ' Ann ', 'j%1')").arg(i));
        }
    }
    std::shared_ptr<SqliteDatabase> db;
};

TEST_F(LibraryOperationsTest, BookListsFilterByStateOpeningAndSyncStatus)
{
    addBooks(3);
    // Gives each book a different role: 1 is unopened, 2 has been opened, and 3 is deleted but
    // synced. The expectations below tell the lists apart by which of these they contain.
    sql(QStringLiteral("UPDATE Books SET lastTime = '20240101' WHERE book_id = 2;"
                       "UPDATE Books SET state = 'deleted', syncStatus = 'both' WHERE book_id = 3"));
    EXPECT_EQ(ids(runTask(Ops::queryAllBook())), (QList<qlonglong>{1, 2}));
    EXPECT_EQ(ids(runTask(Ops::queryAllReadBook())), (QList<qlonglong>{2}));
    EXPECT_EQ(ids(runTask(Ops::getSyncedLocalBooks())), (QList<qlonglong>{3}));
    // Both searches also return deleted book 3, unlike getBooksByAuthor, which leaves it out. The
    // author search ignores case, and the author lookup ignores outer spaces on both sides: "Ann
    // " finds " Ann ".
    EXPECT_EQ(ids(runTask(Ops::searchBooks(QStringLiteral("b")))), (QList<qlonglong>{1, 2, 3}));
    EXPECT_EQ(ids(runTask(Ops::searchAuthors(QStringLiteral("ann")))), (QList<qlonglong>{1, 2, 3}));
    EXPECT_EQ(ids(runTask(Ops::getBooksByAuthor(QStringLiteral("Ann  ")))), (QList<qlonglong>{1, 2}));
    // Book 3 was marked 'both' above and is expected among the local books once the statuses are
    // reset.
    runTask(Ops::resetAllStatus());
    EXPECT_EQ(ids(runTask(Ops::getLocalBooks())), (QList<qlonglong>{1, 2, 3}));
}

TEST_F(LibraryOperationsTest, TheOnePassSearchFindsWhatTheNameAndTheAuthorSearchesFind)
{
    // The rows hold the characters that are special in a LIKE pattern: a percent sign in the name
    // of book 4, an underscore in its author and a backslash in the name of book 5. Frank occurs
    // as a first name, a last name and a whole author, in three different books.
    sql(QStringLiteral(
        "INSERT INTO Books (book_id, name, author, joinTime) VALUES"
        " (1, 'Dune', 'Frank Herbert', 'j'), (2, 'Emma', 'Jane Austen', 'j'), (3, 'Duel', 'Hubert Frank', 'j'),"
        " (4, '100% Dune', 'A_B', 'j'), (5, 'C:\\books', 'Ann', 'j'), (6, 'Hidden', 'Frank', 'j')"));
    sql(QStringLiteral("UPDATE Books SET state = 'deleted' WHERE book_id = 6"));
    // Picks the ids whose flag column is 1, in result order, so one combined table can be compared
    // with each of the two separate searches.
    const auto matches = [](const SqlTable& table, const char* column) {
        QList<qlonglong> out;
        for (qsizetype r = 0; r < table.rowCount(); ++r) {
            if (table.value(r, QString::fromLatin1(column)).toLongLong() == 1) {
                out.append(table.value(r, u"book_id"_qs).toLongLong());
            }
        }
        return out;
    };
    // Unlike ids(), keeps the order of the rows, because the combined search has to list its
    // matches in the same order as the separate ones.
    const auto unsorted = [](const SqlRows& rows) {
        QList<qlonglong> out;
        for (const auto& row : rows) {
            out.append(row.value(u"book_id"_qs).toLongLong());
        }
        return out;
    };
    // Wildcards and the escape are characters to find; case does not matter; order is kept.
    for (const char* key : {"du", "FRANK", "e", "%", "_", "\\", "a_b", "zzz"}) {
        SCOPED_TRACE(key);
        const QString text = QString::fromUtf8(key);
        const SqlTable both = runTask(Ops::searchBooksOrAuthors(text));
        EXPECT_EQ(matches(both, "matchesName"), unsorted(runTask(Ops::searchBooks(text))));
        EXPECT_EQ(matches(both, "matchesAuthor"), unsorted(runTask(Ops::searchAuthors(text))));
        // A row without either flag would go unnoticed in the two comparisons above, since
        // matches() skips it.
        for (qsizetype r = 0; r < both.rowCount(); ++r) {
            EXPECT_TRUE(both.value(r, u"matchesName"_qs).toLongLong() == 1 || both.value(r, u"matchesAuthor"_qs).toLongLong() == 1);
        }
    }
}

TEST_F(LibraryOperationsTest, InsertedAndSyncedBooksTakeTheirDefaults)
{
    const qint64 id = runTask(Ops::insertData(QStringLiteral("n"), QStringLiteral("a"), QStringLiteral("j"), QStringLiteral("d"),
                                              QStringLiteral("c"), QStringLiteral("epub"), QStringLiteral("m")));
    // A book added without a last opening time is expected to store this text, not NULL.
    EXPECT_EQ(value(QStringLiteral("SELECT lastTime FROM Books WHERE book_id = %1").arg(id)), QStringLiteral("000000"));
    QVariantMap synced;
    // Fills each synced column with a placeholder first, then replaces two of them with a bool and
    // a null, so the insert has to cope with mixed value types.
    for (const QString& column : Ops::syncedBookColumns()) {
        synced.insert(column, QStringLiteral("x"));
    }
    synced.insert(QStringLiteral("isPrivate"), true);
    synced.insert(QStringLiteral("wordCount"), QVariant());
    runTask(Ops::insertBookById(42, synced));
    // Joins three columns into one text: remote, 1 for the true flag, and default. In SQLite a
    // NULL in any part would make the whole result NULL, so this also shows that none of them is
    // missing.
    EXPECT_EQ(value(QStringLiteral("SELECT syncStatus || isPrivate || state FROM Books WHERE book_id = 42")),
              QStringLiteral("remote1default"));
}

TEST_F(LibraryOperationsTest, MapKeysOutsideTheSchemaAreRefused)
{
    // Column and table names cannot be bound as SQL parameters, so the operations are expected to
    // accept names of the schema and throw ArgumentError for others. The first key holds quotes
    // that would end a quoted column name and start another assignment.
    addBooks(1);
    QVariantMap bad{{QStringLiteral("name\" = 'x', \"author"), QStringLiteral("y")}};
    EXPECT_THROW(runTask(Ops::updateData(1, bad)), ArgumentError);
    EXPECT_THROW(runTask(Ops::clearTable(QStringLiteral("Books; DROP TABLE Fonts"))), ArgumentError);
    EXPECT_THROW(runTask(Ops::insertRecognitionRegexRule(QVariantMap{{QStringLiteral("nope"), 1}})), ArgumentError);
    EXPECT_THROW(runTask(SettingsTableOperations::updateGlobalStreamSortField(QStringLiteral("sqlite_master"), 1)),
                 ArgumentError);
    // A real table name still works, which shows that clearTable does not simply refuse
    // everything.
    runTask(Ops::clearTable(QStringLiteral("Books")));
    EXPECT_TRUE(runTask(Ops::queryAllBook()).isEmpty());
}

TEST_F(LibraryOperationsTest, MovingAndDeletingBooksKeepsSeriesCoversRight)
{
    addBooks(3);
    sql(QStringLiteral("INSERT INTO Series (series_id, cover_id, series_name) VALUES (1, 0, 'A'), (2, 0, 'B')"));
    // The books join one at a time and in this order, so book 1 finds the series without a cover
    // and becomes it; the later two must not replace it.
    for (qint64 book : {1, 2, 3}) {
        runTask(Ops::updateData(book, QVariantMap{{QStringLiteral("seriesId"), QStringLiteral("1")}}));
    }
    // Written as raw SQL, past the operations, so the cover stays at book 1 even though its level
    // is now the highest.
    sql(QStringLiteral("UPDATE Books SET seriesLevel = 3 WHERE book_id = 1; UPDATE Books SET seriesLevel = 1 WHERE book_id = 3"));
    EXPECT_EQ(value(QStringLiteral("SELECT cover_id FROM Series WHERE series_id = 1")).toInt(), 1);

    // Leaving the series resets its place and hands the cover on by position.
    runTask(Ops::updateData(1, QVariantMap{{QStringLiteral("seriesId"), QStringLiteral("null")}}));
    // IFNULL is needed because joining text with a NULL index would make the whole value NULL.
    EXPECT_EQ(value(QStringLiteral("SELECT seriesLevel || '|' || IFNULL(seriesIndex, 'none') FROM Books WHERE book_id = 1")),
              QStringLiteral("0|none"));
    // Book 2 still has the level it got on joining and is expected ahead of book 3, which was put
    // at level 1.
    EXPECT_EQ(value(QStringLiteral("SELECT cover_id FROM Series WHERE series_id = 1")).toInt(), 2);

    // A missing series fails and changes nothing.
    EXPECT_EQ(stateErrorOf(Ops::updateData(2, QVariantMap{{QStringLiteral("seriesId"), QStringLiteral("99")},
                                                          {QStringLiteral("name"), QStringLiteral("changed")}})),
              QStringLiteral("Series no longer exists"));
    // The name b2 followed by series 1 gives b21. Had the name been written before the series was
    // checked, this would read changed1.
    EXPECT_EQ(value(QStringLiteral("SELECT name || seriesId FROM Books WHERE book_id = 2")), QStringLiteral("b21"));

    // Hiding a book counts as leaving for covers; deleting the last member leaves cover 0.
    runTask(Ops::updateData(2, QVariantMap{{QStringLiteral("state"), QStringLiteral("hidden")}}));
    EXPECT_EQ(value(QStringLiteral("SELECT cover_id FROM Series WHERE series_id = 1")).toInt(), 3);
    runTask(Ops::deleteBook(3));
    // Book 2 is hidden and not deleted, yet it may not serve as cover, so none is left.
    EXPECT_EQ(value(QStringLiteral("SELECT cover_id FROM Series WHERE series_id = 1")).toInt(), 0);
}

TEST_F(LibraryOperationsTest, WordCountsAreStoredOnceForTheFileTheyWereCountedFrom)
{
    addBooks(2);
    // Both books have the same md5 and type; they differ in that book 2 exists only remotely.
    sql(QStringLiteral("UPDATE Books SET md5 = 'm', type = 'txt'; UPDATE Books SET syncStatus = 'remote' WHERE book_id = 2"));
    struct Case {
        qint64 book;
        const char* md5;
        const char* type;
        bool stored;
    };
    // The order matters. The first three cases miss on md5, on type and on sync status, and must
    // run while no count is stored, or the stored count alone could explain the refusal. The
    // fourth matches and stores 100; the fifth repeats it and is refused because a count is now
    // there.
    const Case cases[] = {{1, "other", "txt", false}, {1, "m", "epub", false}, {2, "m", "txt", false},
                          {1, "m", "txt", true},      {1, "m", "txt", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(runTask(Ops::saveBookWordCount(c.book, QString::fromUtf8(c.md5), QString::fromUtf8(c.type), 100)), c.stored)
            << c.book << c.md5 << c.type;
    }
}

TEST_F(LibraryOperationsTest, FontsTagsAndGroupsAnswerFalseForNamesThatExist)
{
    EXPECT_TRUE(runTask(Ops::insertFont(QStringLiteral("Serif"), QStringLiteral("f1"))));
    // The second value differs, so the repeated name alone is the reason for the refusal.
    EXPECT_FALSE(runTask(Ops::insertFont(QStringLiteral("Serif"), QStringLiteral("f2"))));
    EXPECT_TRUE(runTask(Ops::insertTag(QStringLiteral("t"))));
    EXPECT_FALSE(runTask(Ops::insertTag(QStringLiteral("t"))));
    EXPECT_TRUE(runTask(Ops::insertTagGroup(QStringLiteral("g"))));
    // The group just added is the first row of a new table, so its id is 1. Deleting it must
    // release the tag and not delete it.
    sql(QStringLiteral("UPDATE Tags SET group_id = 1"));
    runTask(Ops::deleteTagGroup(1));
    EXPECT_EQ(value(QStringLiteral("SELECT group_id FROM Tags")).toInt(), 0);
    EXPECT_TRUE(runTask(Ops::queryAllTagGroups()).isEmpty());
}

TEST_F(LibraryOperationsTest, CreatingASeriesIsAllOrNothing)
{
    addBooks(2);
    // A series without books is refused here; insertEmptySeries is the call for that.
    EXPECT_FALSE(runTask(Ops::insertSeries(QStringLiteral("S"), {}, false)));
    EXPECT_TRUE(runTask(Ops::insertSeries(QStringLiteral("S"), QList<qint64>{2, 1}, true)));
    const auto series = runTask(Ops::queryAllSeries());
    ASSERT_EQ(series.size(), 1);
    EXPECT_EQ(series[0].value(QStringLiteral("book_count")).toInt(), 2);
    // The cover is the first book of the list passed in, 2, and not the one with the lowest id.
    EXPECT_EQ(series[0].value(QStringLiteral("cover_id")).toInt(), 2);

    // The trigger makes the move of book 4 fail inside SQLite, after book 3 of the same call has
    // been moved. It goes away with the file in TearDown.
    sql(QStringLiteral("INSERT INTO Books (book_id, name, author, joinTime) VALUES (3, 'c', 'a', 'j'), (4, 'd', 'a', 'j');"
                       "CREATE TRIGGER refuse BEFORE UPDATE OF seriesId ON Books WHEN NEW.book_id = 4 BEGIN"
                       " SELECT RAISE(ABORT, 'refused'); END"));
    // A book that cannot move undoes the whole creation, the books moved before it included.
    EXPECT_FALSE(runTask(Ops::insertSeries(QStringLiteral("T"), QList<qint64>{3, 4}, false)));
    EXPECT_EQ(runTask(Ops::queryAllSeries()).size(), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT seriesId FROM Books WHERE book_id = 3")), QStringLiteral("null"));
    // Book 3 is free and the trigger does not apply to it, so what stops this call is the name S,
    // already taken. The call for an empty series reports the same clash with nullopt instead of
    // false.
    EXPECT_FALSE(runTask(Ops::insertSeries(QStringLiteral("S"), QList<qint64>{3}, false)));
    EXPECT_EQ(runTask(Ops::insertEmptySeries(QStringLiteral("S"), false)), std::nullopt);
}

TEST_F(LibraryOperationsTest, ImportedMetadataReusesTrimmedNamesAndOrdersByNumber)
{
    addBooks(3);
    sql(QStringLiteral("INSERT INTO Series (series_id, cover_id, series_name) VALUES (5, 0, 'Saga')"));
    // After trimming, the series name matches the existing Saga, so series 5 is reused. The three
    // tags shrink to one: " x " and "x" are the same once trimmed, and the empty one is dropped.
    runTask(Ops::applyBookMetadataAssociations(1, false, 3.0, QStringLiteral("  Saga "),
                                               QStringList{QStringLiteral(" x "), QStringLiteral("x"), QStringLiteral("")}));
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM Tags")).toInt(), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM Book_Tags")).toInt(), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT cover_id FROM Series WHERE series_id = 5")).toInt(), 1);
    // A member placed by hand without a number follows the numbered ones.
    runTask(Ops::updateData(3, QVariantMap{{QStringLiteral("seriesId"), QStringLiteral("5")}}));
    // Puts book 3 at level 1 by hand, so the import that follows has a placed but unnumbered
    // member to order.
    sql(QStringLiteral("UPDATE Books SET seriesLevel = 1 WHERE book_id = 3"));
    runTask(Ops::applyBookMetadataAssociations(2, false, 1.0, QStringLiteral("Saga"), {}));
    // Book 2 has number 1.0, book 1 has 3.0 and book 3 has none, which gives 2, 1, 3. The series
    // id is compared as text because the column holds text.
    const auto order = dbtest::rows(path(), QStringLiteral("SELECT book_id FROM Books WHERE seriesId = '5' ORDER BY seriesLevel"));
    ASSERT_EQ(order.size(), 3);
    EXPECT_EQ(order[0].value(QStringLiteral("book_id")).toInt(), 2);
    EXPECT_EQ(order[1].value(QStringLiteral("book_id")).toInt(), 1);
    EXPECT_EQ(order[2].value(QStringLiteral("book_id")).toInt(), 3);
}

TEST_F(LibraryOperationsTest, SeriesTagRulesCleanAndOverrideTags)
{
    addBooks(1);
    sql(QStringLiteral("INSERT INTO Tags (tag_id, tag_name) VALUES (3, 'a'), (4, 'b');"
                       "INSERT INTO Series (series_id, cover_id, series_name) VALUES (1, 0, 'S');"
                       "INSERT INTO Book_Tags VALUES (1, 4)"));
    // The repeated 3 is kept once and 9 goes because no such tag exists. The cleaned list is also
    // written back to the series, as the next check shows.
    EXPECT_EQ(runTask(Ops::cleanSeriesTagIds(1, QList<qint64>{3, 3, 9})), (QList<qint64>{3}));
    EXPECT_EQ(value(QStringLiteral("SELECT series_tag_ids FROM Series")), QStringLiteral("[3]"));

    // With an empty tag list and both flags set, applying the rules must strip tag 4, which the
    // book had from the start. The book is not yet in the series here; the ids passed in say which
    // books to change.
    runTask(Ops::updateSeriesTagSettings(1, {}, true, true));
    runTask(Ops::applySeriesAutoTagsToBooks(1, QList<qint64>{1}));
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM Book_Tags")).toInt(), 0);

    runTask(Ops::updateData(1, QVariantMap{{QStringLiteral("seriesId"), QStringLiteral("1")}}));
    // Tag 4 stands in both lists and must end up off the book, while 3 stays on it.
    runTask(Ops::applySeriesTagDiffToBooks(1, QList<qint64>{3, 4}, QList<qint64>{4}));
    EXPECT_EQ(ids(runTask(Ops::getTagsByBookId(1)), QStringLiteral("tag_id")), (QList<qlonglong>{3}));
}

TEST_F(LibraryOperationsTest, SubSeriesMembershipKeepsPlacesOnlyWithinTheSameSubSeries)
{
    addBooks(2);
    // Sub-series 10 and 11 belong to series 1 and 20 belongs to series 2, so 20 can serve as the
    // wrong target further down. Series 1 has 10 as its default.
    sql(QStringLiteral("INSERT INTO Series (series_id, cover_id, series_name) VALUES (1, 0, 'S'), (2, 0, 'T');"
                       "INSERT INTO SubSeries (sub_series_id, series_id, name, is_default) VALUES (10, 1, 'a', 1), (11, 1, 'b', 0),"
                       " (20, 2, 'x', 1)"));
    // Without a sub-series the books go to the default, 10. Book 1 is listed twice, which must not
    // fail.
    runTask(SubSeriesOperations::assignBooksToSeries(1, QList<qint64>{1, 1, 2}, std::nullopt));
    sql(QStringLiteral("UPDATE Books SET seriesLevel = 4, seriesIndex = 2.5 WHERE book_id = 1"));
    // Assigning a book to the sub-series it is already in must not disturb its place, so 4 and 2.5
    // survive. The move to 11 resets both.
    runTask(SubSeriesOperations::assignBooksToSeries(1, QList<qint64>{1}, 10));
    EXPECT_EQ(value(QStringLiteral("SELECT seriesLevel || '|' || seriesIndex FROM Books WHERE book_id = 1")), QStringLiteral("4|2.5"));
    runTask(SubSeriesOperations::assignBooksToSeries(1, QList<qint64>{1}, 11));
    EXPECT_EQ(value(QStringLiteral("SELECT seriesLevel || '|' || IFNULL(seriesIndex, 'none') || '|' || sub_series_id FROM Books "
                                   "WHERE book_id = 1")),
              QStringLiteral("0|none|11"));
    // The move changes two covers: 11 was empty and takes book 1, while 10 has to fall back on
    // book 2.
    EXPECT_EQ(value(QStringLiteral("SELECT cover_id FROM SubSeries WHERE sub_series_id = 11")).toInt(), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT cover_id FROM SubSeries WHERE sub_series_id = 10")).toInt(), 2);

    EXPECT_EQ(stateErrorOf(SubSeriesOperations::assignBooksToSeries(1, QList<qint64>{2}, 20)),
              QStringLiteral("Sub-series does not belong to series"));
    // Book 99 does not exist, so the call fails as a whole; book 2, listed before it, must still
    // be in sub-series 10 afterwards.
    EXPECT_EQ(stateErrorOf(SubSeriesOperations::assignBooksToSeries(1, QList<qint64>{2, 99}, 11)),
              QStringLiteral("Book does not belong to the target library"));
    EXPECT_EQ(value(QStringLiteral("SELECT sub_series_id FROM Books WHERE book_id = 2")).toInt(), 10);
}

TEST_F(LibraryOperationsTest, StreamBooksJoinOnlySeriesOfTheirOwnLibrary)
{
    // A stream book belongs to the library its mount_id names: book 1 to library 7, like the
    // series, and book 2 to library 8.
    sql(QStringLiteral("INSERT INTO StreamBooks (stream_book_id, unique_id, mount_id, name, remote_path, joinTime) VALUES"
                       " (1, 'u1', 7, 'a', '/a', 'j'), (2, 'u2', 8, 'b', '/b', 'j');"
                       "INSERT INTO StreamSeries (series_id, library_id, series_name) VALUES (1, 7, 'S')"));
    // The last argument selects the stream tables. The series has no sub-series at all, so the
    // membership row keeps NULL there, unlike a local series with a default.
    runTask(SubSeriesOperations::assignBooksToSeries(1, QList<qint64>{1}, std::nullopt, true));
    EXPECT_EQ(value(QStringLiteral("SELECT series_id || '|' || sort_order || '|' || IFNULL(sub_series_id, 'none') FROM "
                                   "StreamBookSeries")),
              QStringLiteral("1|0|none"));
    EXPECT_EQ(value(QStringLiteral("SELECT cover_id FROM StreamSeries")).toInt(), 1);
    EXPECT_EQ(stateErrorOf(SubSeriesOperations::assignBooksToSeries(1, QList<qint64>{2}, std::nullopt, true)),
              QStringLiteral("Book does not belong to the target library"));
}

TEST_F(LibraryOperationsTest, DissolvingChecksTheScopeAndPassesTheDefaultOn)
{
    addBooks(2);
    // Sub-series 12 and 11 share sort order 1, and 12 is inserted first, so the id has to settle
    // which comes next and not the order of insertion. Book 2 is hidden to show that hidden
    // members count as well.
    sql(QStringLiteral("INSERT INTO Series (series_id, cover_id, series_name) VALUES (1, 0, 'S');"
                       "INSERT INTO SubSeries (sub_series_id, series_id, name, is_default, sort_order) VALUES"
                       " (10, 1, 'a', 1, 0), (12, 1, 'c', 0, 1), (11, 1, 'b', 0, 1);"
                       "UPDATE Books SET seriesId = '1', sub_series_id = 10; UPDATE Books SET state = 'hidden' WHERE book_id = 2"));
    EXPECT_EQ(stateErrorOf(SubSeriesOperations::dissolveSubSeries(1, std::nullopt)),
              QStringLiteral("Sub-series no longer belongs to series"));
    // The last flag asks for the sub-series to be empty; it still holds two books, so nothing is
    // dissolved and the plain call below finds it intact.
    EXPECT_EQ(stateErrorOf(SubSeriesOperations::dissolveSubSeries(1, 10, false, true)),
              QStringLiteral("Sub-series still contains books"));
    runTask(SubSeriesOperations::dissolveSubSeries(1, 10));
    // The default was 10, so it passes to the next by sort order and then id, which is 11. Both
    // books, the hidden one too, leave the series.
    EXPECT_EQ(value(QStringLiteral("SELECT sub_series_id FROM SubSeries WHERE is_default = 1")).toInt(), 11);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM Books WHERE seriesId = 'null'")).toInt(), 2);
    const auto listed = runTask(SubSeriesOperations::querySubSeries(1));
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].subSeriesId, 11);
    // Sub-series 11 exists but under series 1, so asking for it under series 2 counts as not
    // found.
    EXPECT_EQ(stateErrorOf(SubSeriesOperations::updateSubSeriesSort(2, 11, QStringLiteral("name"), QStringLiteral("true"))),
              QStringLiteral("Sub-series no longer exists"));
}

TEST_F(LibraryOperationsTest, SavingTheSeriesEditorSwapsNamesAndCreatesTheFirstDefault)
{
    addBooks(3);
    // The series starts with a cover and a sort method of its own and with books in no sub-series,
    // the state in which the first default has to be created and take these over.
    sql(QStringLiteral("INSERT INTO Series (series_id, cover_id, series_name, sort_method, sort_ascending) VALUES"
                       " (1, 2, 'S', 'name', 'true');"
                       "UPDATE Books SET seriesId = '1'"));
    SubSeries first;
    // Negative ids stand for sub-series not stored yet. They only need to differ within one save,
    // so that the orders map can refer to them.
    first.subSeriesId = -1;
    first.seriesId = 1;
    first.name = QStringLiteral(" Vol 1 ");
    first.isDefault = true;
    SubSeries second = first;
    second.subSeriesId = -2;
    second.name = QStringLiteral("Vol 2");
    second.isDefault = false;
    // Keyed by the temporary id -1, which the save has to translate to the stored id before it
    // places the books in the order 3, 1, 2.
    QHash<qint64, QList<qint64>> orders{{-1, QList<qint64>{3, 1, 2}}};
    runTask(SubSeriesOperations::saveSeriesDetails(1, QStringLiteral(" S2 "), QStringLiteral("d"),
                                                   QList<SubSeries>{first, second}, orders, false));
    const auto stored = runTask(SubSeriesOperations::querySubSeries(1));
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].name, QStringLiteral("Vol 1"));
    // Cover 2 and the sort method come from the series itself. The second sub-series has no books
    // and so has cover 0.
    EXPECT_EQ(stored[0].coverId, 2);
    EXPECT_EQ(stored[0].sortMethod, QStringLiteral("name"));
    EXPECT_EQ(stored[1].coverId, 0);
    EXPECT_EQ(value(QStringLiteral("SELECT group_concat(book_id) FROM (SELECT book_id FROM Books WHERE sub_series_id = %1 ORDER "
                                   "BY seriesLevel)")
                        .arg(stored[0].subSeriesId)),
              QStringLiteral("3,1,2"));
    EXPECT_EQ(value(QStringLiteral("SELECT series_name FROM Series")), QStringLiteral("S2"));

    // Swap the two names; a bad ordering in the same save undoes all of it.
    SubSeries a = stored[0];
    SubSeries b = stored[1];
    std::swap(a.name, b.name);
    // Book 1 is in the first sub-series, not in b, so this ordering is invalid. The name S2 read
    // back afterwards shows that the series name in the same save was undone too.
    QHash<qint64, QList<qint64>> wrong{{b.subSeriesId, QList<qint64>{1}}};
    EXPECT_EQ(stateErrorOf(SubSeriesOperations::saveSeriesDetails(1, QStringLiteral("S3"), {}, QList<SubSeries>{a, b}, wrong, false)),
              QStringLiteral("Ordering member no longer belongs to sub-series"));
    EXPECT_EQ(value(QStringLiteral("SELECT series_name FROM Series")), QStringLiteral("S2"));
    runTask(SubSeriesOperations::saveSeriesDetails(1, QStringLiteral("S3"), {}, QList<SubSeries>{a, b}, {}, false));
    // The swap changes names only; the first entry is still the same sub-series, now called Vol 2.
    EXPECT_EQ(runTask(SubSeriesOperations::querySubSeries(1))[0].name, QStringLiteral("Vol 2"));

    // The first list holds both sub-series but one name is blank once trimmed. The second has
    // valid names but leaves out b, which is stored, so the save takes it as a change made
    // meanwhile and refuses instead of deleting b.
    SubSeries blank = a;
    blank.name = QStringLiteral("  ");
    EXPECT_EQ(stateErrorOf(SubSeriesOperations::saveSeriesDetails(1, QStringLiteral("S3"), {}, QList<SubSeries>{blank, b}, {}, false)),
              QStringLiteral("Invalid sub-series names or default"));
    EXPECT_EQ(stateErrorOf(SubSeriesOperations::saveSeriesDetails(1, QStringLiteral("S3"), {}, QList<SubSeries>{a}, {}, false)),
              QStringLiteral("Sub-series changed while editing"));
}

TEST_F(LibraryOperationsTest, ReaderRecordsReplaceKeepAndUnlinkAsTheyShould)
{
    // Preset 7 is for comics but is linked from the novel and pdf columns of the local series, and
    // from the comic column of the stream series. Only the last link matches its type.
    sql(QStringLiteral("INSERT INTO StylePresets (preset_id, name, reader_type, style_data) VALUES (7, 'p', 'comic', '{}');"
                       "INSERT INTO Series (series_id, cover_id, series_name, novel_style_preset_id, pdf_style_preset_id) VALUES"
                       " (1, 0, 'S', 7, 7);"
                       "INSERT INTO StreamSeries (series_id, library_id, series_name, comic_style_preset_id) VALUES (1, 1, 'R', 7)"));
    // The link exists, but the preset's reader type is not novel, so no data comes back. Cleaning
    // then removes the link itself.
    EXPECT_EQ(runTask(Ops::querySeriesStylePresetData(1, QStringLiteral("novel"))), std::nullopt);
    runTask(Ops::cleanSeriesStylePresetIds(1));
    EXPECT_TRUE(value(QStringLiteral("SELECT novel_style_preset_id FROM Series")).isNull());
    EXPECT_EQ(runTask(Ops::querySeriesStylePresetData(1, QStringLiteral("comic"), true)), QStringLiteral("{}"));
    // Deleting the preset must clear its links in both the local and the stream table.
    runTask(Ops::deleteStylePreset(7));
    EXPECT_TRUE(value(QStringLiteral("SELECT pdf_style_preset_id FROM Series")).isNull());
    EXPECT_TRUE(value(QStringLiteral("SELECT comic_style_preset_id FROM StreamSeries")).isNull());

    // Both bookmarks have the same position and book, so the second replaces the first and one row
    // with title t2 remains.
    runTask(Ops::insertBookmark(QStringLiteral("c"), 1, QStringLiteral("d1"), QStringLiteral("t1"), 0.1));
    runTask(Ops::insertBookmark(QStringLiteral("c"), 1, QStringLiteral("d2"), QStringLiteral("t2"), 0.2));
    const auto marks = runTask(Ops::queryBookmark(1));
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks[0].value(QStringLiteral("title")), QStringLiteral("t2"));

    runTask(Ops::insertReadTime(QStringLiteral("2024-01-01"), 5));
    runTask(Ops::insertReadTime(QStringLiteral("2024-01-01"), 7));
    // The second time for the same day replaces the first: 7, not the sum 12.
    EXPECT_EQ(value(QStringLiteral("SELECT time FROM ReadTime")).toInt(), 7);

    EXPECT_TRUE(runTask(Ops::insertPasswordLibraryItem(QStringLiteral("pw"))));
    EXPECT_FALSE(runTask(Ops::insertPasswordLibraryItem(QStringLiteral("pw"))));
    EXPECT_EQ(value(QStringLiteral("SELECT password_id FROM PasswordLibrary")).toInt(), 1);

    // Names just two of the built-in rules. The first of them must lead the list, and one that is
    // not named must still get a place after them, here 4.
    runTask(Ops::replaceRecognitionRegexRuleOrders(
        QStringList{QStringLiteral("default_chapter_stars"), QStringLiteral("default_chapter_cn_number")}));
    const auto rules = runTask(Ops::queryRecognitionRegexRules(QStringLiteral("chapter")));
    EXPECT_EQ(rules[0].value(QStringLiteral("rule_id")), QStringLiteral("default_chapter_stars"));
    EXPECT_EQ(value(QStringLiteral("SELECT sortOrder FROM RecognitionRegexRules WHERE rule_id = 'default_chapter_symbols'")).toInt(), 4);

    // Repeats the deletions more often than there are names, as one theme must always remain
    // however often deletion is asked for.
    for (int i = 0; i < 3; ++i) {
        runTask(Ops::deleteTheme(QStringLiteral("white")));
        runTask(Ops::deleteTheme(QStringLiteral("grey")));
        runTask(Ops::deleteTheme(QStringLiteral("orange")));
    }
    EXPECT_EQ(runTask(Ops::queryAllThemes()).size(), 1);
}

TEST_F(LibraryOperationsTest, LibraryNotesListBooksByTheirNewestNote)
{
    addBooks(3);
    // Notes 1 and 3 belong to book 1, note 2 to book 2 and note 4 to private book 3. Note 3 is the
    // newest among the public ones, so book 1 comes first with a count of 2.
    sql(QStringLiteral("UPDATE Books SET isPrivate = 1 WHERE book_id = 3;"
                       "INSERT INTO Annotations (annotation_id, book_id, cfi, type, color) VALUES"
                       " (1, 1, 'a', 'h', 'r'), (2, 2, 'b', 'h', 'r'), (3, 1, 'c', 'h', 'r'), (4, 3, 'd', 'h', 'r')"));
    const auto books = runTask(Ops::queryLibraryNoteBooks(false, std::nullopt));
    ASSERT_EQ(books.size(), 2);
    EXPECT_EQ(books[0].value(QStringLiteral("id")).toInt(), 1);
    EXPECT_EQ(books[0].value(QStringLiteral("note_count")).toInt(), 2);
    // Books from the local library carry no unique_id in this list.
    EXPECT_TRUE(books[0].value(QStringLiteral("unique_id")).isNull());
    EXPECT_EQ(ids(runTask(Ops::queryLibraryNotes(1, false, std::nullopt)), QStringLiteral("annotation_id")),
              (QList<qlonglong>{1, 3}));
    // With the first argument true the list holds private books instead of adding them, so there
    // is one and not three.
    EXPECT_EQ(runTask(Ops::queryLibraryNoteBooks(true, std::nullopt)).size(), 1);
}

TEST_F(LibraryOperationsTest, TextRuleSettingsAreInitializedOnceAndChecked)
{
    EXPECT_EQ(stateErrorOf(SettingsTableOperations::putNativeTextRuleSetting(QStringLiteral("nativeEnabledTextRules"),
                                                                             QStringLiteral("[]"))),
              QStringLiteral("Text rule settings have not been initialized"));
    const NativeTextRuleSettings initial(QStringLiteral("[{\"id\":\"a\"}]"), QStringLiteral("[\"a\"]"));
    runTask(SettingsTableOperations::initializeNativeTextRuleSettings(initial));
    // A second initialization is no error; it returns the settings already stored and ignores the
    // ones passed in.
    const auto again = runTask(SettingsTableOperations::initializeNativeTextRuleSettings(
        NativeTextRuleSettings(QStringLiteral("[]"), QStringLiteral("[]"))));
    EXPECT_EQ(again.rules(), initial.rules());
    // The JSON is well formed, but two rules share the id a, which is refused.
    EXPECT_THROW(runTask(SettingsTableOperations::putNativeTextRuleSetting(QStringLiteral("nativeTextRules"),
                                                                          QStringLiteral("[{\"id\":\"a\"},{\"id\":\"a\"}]"))),
                 FormatError);

    addBooks(1);
    // A book without rules of its own reads as empty lists, while an unknown book, such as 9
    // below, is an error.
    EXPECT_EQ(runTask(SettingsTableOperations::queryBookTextRules(1, false)).rules(), QStringLiteral("[]"));
    runTask(SettingsTableOperations::putBookTextRules(1, false, initial));
    EXPECT_EQ(runTask(SettingsTableOperations::queryBookTextRules(1, false)).enabled(), QStringLiteral("[\"a\"]"));
    EXPECT_EQ(stateErrorOf(SettingsTableOperations::queryBookTextRules(9, false)), QStringLiteral("Text rule book no longer exists"));
}

TEST_F(LibraryOperationsTest, StreamSortSettingsMoveLegacyRowsAndKeepLocalOnesThroughSync)
{
    EXPECT_EQ(stateErrorOf(SettingsTableOperations::updateGlobalStreamSortField(QStringLiteral("sort_method"), QStringLiteral("size"))),
              QStringLiteral("Global stream sorting has not been initialized"));
    // One row of each kind: the global one, an old key still to be moved, and a folder row that is
    // local-only by its fourth argument.
    runTask(SettingsTableOperations::initializeStreamSortSettings(QList<StreamSortSetting>{
        StreamSortSetting(QStringLiteral("name"), QStringLiteral("global")),
        StreamSortSetting(QStringLiteral("size"), QStringLiteral("legacy:9"), false, false, QStringLiteral("individual")),
        StreamSortSetting(QStringLiteral("readTime"), QStringLiteral("folder:local"), true, true, QStringLiteral("individual"))}));
    // Moves the old row to its new key: the method size is kept, the result is local-only although
    // the old row was not, and the old key is gone afterwards.
    const auto moved = runTask(SettingsTableOperations::resolveStreamFolderSortSetting(QStringLiteral("folder:9"),
                                                                                       QStringLiteral("legacy:9"), true));
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->method(), QStringLiteral("size"));
    EXPECT_TRUE(moved->localOnly());
    EXPECT_FALSE(runTask(SettingsTableOperations::queryStreamSortSetting(QStringLiteral("legacy:9"))).has_value());

    EXPECT_THROW(runTask(SettingsTableOperations::replaceSyncedStreamSortSettings(
                     QList<StreamSortSetting>{StreamSortSetting(QStringLiteral("name"), QStringLiteral("folder:x"))})),
                 FormatError);
    // The incoming "folder:local" is local-only here: the local row stays, the rest is replaced.
    runTask(SettingsTableOperations::replaceSyncedStreamSortSettings(QList<StreamSortSetting>{
        StreamSortSetting(QStringLiteral("size"), QStringLiteral("global")),
        StreamSortSetting(QStringLiteral("name"), QStringLiteral("folder:local"), true, false, QStringLiteral("individual"))}));
    EXPECT_EQ(runTask(SettingsTableOperations::queryStreamSortSetting(QStringLiteral("global")))->method(), QStringLiteral("size"));
    EXPECT_EQ(runTask(SettingsTableOperations::queryStreamSortSetting(QStringLiteral("folder:local")))->method(),
              QStringLiteral("readTime"));
    // The three rows are global, folder:local and folder:9. The last was not in the incoming list
    // and stays because the move made it local-only.
    EXPECT_EQ(runTask(SettingsTableOperations::queryStreamSortSettings()).size(), 3);
}

TEST_F(LibraryOperationsTest, AppColorThemesAreListedByNameThenId)
{
    const AppThemePalette light = AppThemePalette::generate(QColor(0x33, 0x66, 0x99), Brightness::light);
    const AppThemePalette dark = AppThemePalette::generate(QColor(0x33, 0x66, 0x99), Brightness::dark);
    // Saved in the order b, a with equal names, so the listing can put a first only by comparing
    // ids. The spaces around the name are trimmed on the way.
    runTask(SettingsTableOperations::saveAppColorTheme(AppColorTheme(QStringLiteral("b"), QStringLiteral(" Same "), light, dark)));
    runTask(SettingsTableOperations::saveAppColorTheme(AppColorTheme(QStringLiteral("a"), QStringLiteral(" Same "), light, dark)));
    const auto themes = runTask(SettingsTableOperations::queryAppColorThemes());
    ASSERT_EQ(themes.size(), 2);
    EXPECT_EQ(themes[0].themeId(), QStringLiteral("a"));
    EXPECT_EQ(themes[0].name(), QStringLiteral("Same"));
    EXPECT_EQ(themes[0].light(), light);
    EXPECT_EQ(themes[1].dark(), dark);
    // Built outside the expectation, so the error has to come from the replacement. The two stored
    // themes must survive it, meaning the old list may not be lost when the new one is refused.
    const AppColorTheme nameless(QStringLiteral("c"), QStringLiteral("  "), light, dark);
    EXPECT_THROW(runTask(SettingsTableOperations::replaceAppColorThemes(QList<AppColorTheme>{nameless})), FormatError);
    EXPECT_EQ(runTask(SettingsTableOperations::queryAppColorThemes()).size(), 2);
}

} // namespace
