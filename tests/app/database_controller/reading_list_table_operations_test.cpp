/*
 * Runs reading list operations against a seeded SQLite database, for local books and for the
 * stream books of cloud libraries. Calls carry a ReadingListScope, which decides whose lists and
 * books are meant. Outcomes are checked by querying back, by reading the tables directly and by
 * counting the changed signal. Refused calls must leave the stored data as it was and emit
 * nothing. The signal comes from a shared instance, so a spy is created or cleared right before
 * the calls it has to count.
 */
#include "app/database_controller/database_controller.h"
#include "app/database_controller/reading_list_table_operations.h"
#include "app/database_controller/sqlite_database.h"
#include "app/database_controller/reading_list_operations.h"
#include "platform/tarvo_error.h"
#include "tests/app/database_controller/database_test_support.h"
#include "tests/support/async_test.h"

#include <QSignalSpy>

using Lists = ReadingListTableOperations;

namespace {

// Books 1 and 2 are public, 3 private; stream books 1 and 2 belong to library 7 (a WebDAV
// mount), 3 to library 8; library 9 is on a Komga mount.
class ReadingListTableOperationsTest : public dbtest::DatabaseTest {
protected:
    void SetUp() override
    {
        dbtest::DatabaseTest::SetUp();
        db = runTask(DatabaseController::instance().database());
        // StreamBooks.mount_id takes a library id here (7 or 8), not an id from CloudMounts (1 or
        // 2). The same number goes into ReadingListScope::stream(), so stream(7) reaches stream
        // books 1 and 2.
        runTask(db->execute(QStringLiteral(
            "INSERT INTO Books (book_id, name, author, joinTime, type, themeColor, isPrivate) VALUES"
            " (1, 'a', '', 'j', 'epub', '4283215696', 0), (2, 'b', '', 'j', 'epub', 'null', 0),"
            " (3, 'c', '', 'j', 'epub', '0', 1);"
            "INSERT INTO CloudMounts (mount_id, alias, type) VALUES (1, 'dav', 'webdav'), (2, 'k', 'komga');"
            "INSERT INTO CloudMountLibraries (library_id, mount_id, alias) VALUES (7, 1, 'x'), (8, 1, 'y'), (9, 2, 'z');"
            "INSERT INTO StreamBooks (stream_book_id, unique_id, mount_id, name, remote_path, joinTime) VALUES"
            " (1, 'u1', 7, 'a', '/a', 'j'), (2, 'u2', 7, 'b', '/b', 'j'), (3, 'u3', 8, 'c', '/c', 'j')")));
    }
    // Returns the ids in the order the query gave them, unsorted, so callers can check the
    // ordering as well as the membership. A refused query throws out of runTask instead of giving
    // an empty list.
    QList<qint64> memberIds(ReadingListScope scope, qint64 list)
    {
        QList<qint64> ids;
        const SqlTable rows = runTask(Lists::queryReadingListBooks(scope, list));
        for (qsizetype row = 0; row < rows.rowCount(); ++row) {
            // The id column differs between local and stream lists, so its name comes from the
            // scope.
            ids << rows.value(row, scope.bookColumn()).toLongLong();
        }
        return ids;
    }
    // Used for raw SQL that bypasses the list operations, such as deleting a book or a library.
    std::shared_ptr<SqliteDatabase> db;
};

} // namespace

// The three passes share one database with no cleanup between them. Creating "Holiday" three times
// therefore shows that names are unique per scope, and finding one list per pass shows that lists
// from the earlier scopes do not leak in.
TEST_F(ReadingListTableOperationsTest, EachScopeKeepsItsOwnListsNamesAndBooks)
{
    struct Case {
        const char* name;
        ReadingListScope scope;
        QString key;
        QList<qint64> books;
    };
    // The two-book batches are given as 2, 1, so a result in order of insertion would differ from
    // the expected order by id.
    const Case cases[] = {
        {"public", ReadingListScope::local(false), "local:false", {2, 1}},
        {"private", ReadingListScope::local(true), "local:true", {3}},
        {"stream library", ReadingListScope::stream(7), "stream:7", {2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.scope.key(), c.key);
        // A new spy in each pass starts at zero, so creations in an earlier scope are not counted.
        QSignalSpy events(&ReadingListOperations::instance(), &ReadingListOperations::changed);
        // The name is trimmed before it is stored: "  Holiday " becomes "Holiday", which is why
        // the unpadded name collides next and a name of three spaces counts as empty.
        const qint64 id = runTask(Lists::createReadingList(c.scope, QStringLiteral("  Holiday ")));
        EXPECT_EQ(events.count(), 1);
        // One name once per scope, and a blank name never; neither tells anyone.
        EXPECT_TRUE(failureOf(Lists::createReadingList(c.scope, QStringLiteral("Holiday"))).contains("UNIQUE"));
        EXPECT_EQ(failureOf(Lists::createReadingList(c.scope, QStringLiteral("   "))), "FormatException: Empty reading list name");
        EXPECT_EQ(events.count(), 1);
        runTask(Lists::addBooksToReadingList(c.scope, id, c.books));
        const QList<ReadingList> lists = runTask(Lists::queryReadingLists(c.scope));
        // An assertion that ends the test, since lists[0] is read right after it.
        ASSERT_EQ(lists.size(), 1);
        EXPECT_EQ(lists[0].name, "Holiday");
        EXPECT_EQ(lists[0].bookCount, c.books.size());
        // The first cover is the lowest book id, whatever the order of addition.
        EXPECT_EQ(lists[0].coverKeys.first(), c.scope.isStream() ? QStringLiteral("u1") : QString::number(*std::min_element(c.books.begin(), c.books.end())));
        // One batch shares its addition time: then by book id.
        QList<qint64> sorted = c.books;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(memberIds(c.scope, id), sorted);
    }
    // The public list's colour is book 1's; the private book has "0".
    EXPECT_EQ(runTask(Lists::queryReadingLists(ReadingListScope::local(false)))[0].themeColor, 4283215696LL);
    // A stored "0" must come back as the colour 0, not as a missing colour; an empty optional
    // would not compare equal to 0.
    EXPECT_EQ(runTask(Lists::queryReadingLists(ReadingListScope::local(true)))[0].themeColor, 0);
    // Library 8 can have lists but has none yet, so the answer is an empty result, not a failure.
    EXPECT_TRUE(runTask(Lists::queryReadingLists(ReadingListScope::stream(8))).isEmpty());
}

// Adding a book that is already a member is accepted and changes nothing for it, while one id
// outside the scope refuses the whole batch.
TEST_F(ReadingListTableOperationsTest, AddingKeepsFirstAdditionAndRollsBackABatchWithAnOutsider)
{
    const ReadingListScope open = ReadingListScope::local(false);
    const qint64 list = runTask(Lists::createReadingList(open, QStringLiteral("L")));
    runTask(Lists::addBooksToReadingList(open, list, {2}));
    // Moves the addition far into the past, so the order checked below cannot depend on how fast
    // the two additions follow each other.
    dbtest::exec(path(), "UPDATE ReadingListBooks SET added_at = '2000-01-01T00:00:00.000'");
    const QVariant firstAdded = dbtest::scalar(path(), "SELECT added_at FROM ReadingListBooks WHERE book_id = 2");
    QSignalSpy events(&ReadingListOperations::instance(), &ReadingListOperations::changed);
    // Book 2 is already a member and also appears twice in the batch; only book 1 is new. The
    // batch still emits one signal, not one per id.
    runTask(Lists::addBooksToReadingList(open, list, {2, 2, 1}));
    EXPECT_EQ(events.count(), 1);
    // Oldest addition first, though 1 has the lower id.
    EXPECT_EQ(memberIds(open, list), QList<qint64>({2, 1}));
    EXPECT_EQ(dbtest::scalar(path(), "SELECT added_at FROM ReadingListBooks WHERE book_id = 2"), firstAdded);

    struct Case {
        const char* name;
        ReadingListScope scope;
        QList<qint64> ids;
    };
    const qint64 streamList = runTask(Lists::createReadingList(ReadingListScope::stream(7), QStringLiteral("S")));
    // Three ways for an id to fall outside the scope: no such book, the wrong privacy, or another
    // library. They share one message. The first and last put a valid id 2 ahead of the bad one,
    // so a batch written id by id without a rollback would leave 2 behind.
    const Case outsiders[] = {
        {"missing book after a good one", open, {2, 99}},
        {"private book on a public list", open, {3}},
        {"book of another library", ReadingListScope::stream(7), {2, 3}},
    };
    for (const Case& c : outsiders) {
        SCOPED_TRACE(c.name);
        const qint64 target = c.scope.isStream() ? streamList : list;
        // Book 2 has to be absent beforehand, or finding it afterwards would say nothing about the
        // rollback. On the second and third pass it is not a member any more, so removing a
        // non-member must not fail either.
        runTask(Lists::removeReadingListBook(c.scope, target, 2));
        // Cleared after the removal, so a signal from that step is not blamed on the refused
        // batch.
        events.clear();
        EXPECT_EQ(failureOf(Lists::addBooksToReadingList(c.scope, target, c.ids)), "Bad state: Book no longer belongs to this library");
        EXPECT_EQ(events.count(), 0);
        // Nothing of the batch stayed, not even the good id before the outsider.
        EXPECT_FALSE(memberIds(c.scope, target).contains(2));
    }
}

// A valid list id is not enough: the scope passed with it has to own the list. Separately, a
// library that cannot have lists is refused before any list is involved.
TEST_F(ReadingListTableOperationsTest, ListsOfAnotherScopeOrAListlessLibraryAreRefused)
{
    const qint64 open = runTask(Lists::createReadingList(ReadingListScope::local(false), QStringLiteral("Mine")));
    const ReadingListScope hidden = ReadingListScope::local(true);
    // Created after the list, so the signal for its creation is not counted.
    QSignalSpy events(&ReadingListOperations::instance(), &ReadingListOperations::changed);
    const QString notHere = QStringLiteral("Bad state: Reading list no longer belongs to this library");
    EXPECT_EQ(failureOf(Lists::renameReadingList(hidden, open, QStringLiteral("x"))), notHere);
    EXPECT_EQ(failureOf(Lists::deleteReadingList(hidden, open)), notHere);
    EXPECT_EQ(failureOf(Lists::queryReadingListBooks(ReadingListScope::stream(7), open)), notHere);
    EXPECT_EQ(events.count(), 0);
    EXPECT_EQ(dbtest::scalar(path(), "SELECT name FROM ReadingLists"), "Mine");
    // Renaming to its own name is fine.
    runTask(Lists::renameReadingList(ReadingListScope::local(false), open, QStringLiteral(" Mine ")));

    const QString unavailable = QStringLiteral("Bad state: Reading lists are unavailable for this library");
    // Library 9 exists but sits on the komga mount, and 42 has no row at all. Both give the same
    // message.
    for (qint64 library : {9LL, 42LL}) {
        SCOPED_TRACE(library);
        // Even reading fails here, so callers can tell "no lists possible" from "no lists yet".
        EXPECT_EQ(failureOf(Lists::queryReadingLists(ReadingListScope::stream(library))), unavailable);
        EXPECT_EQ(failureOf(Lists::createReadingList(ReadingListScope::stream(library), QStringLiteral("n"))), unavailable);
    }
}

// Changes are made to the book and library tables with plain SQL, with no list operation called.
// The membership rows have to follow from those changes alone.
TEST_F(ReadingListTableOperationsTest, DeletedOrMovedBooksLeaveEveryList)
{
    const ReadingListScope open = ReadingListScope::local(false);
    // These rows set neither isPrivate nor themeColor. The public list accepts them, so the
    // default is public, and they bring no colour with them.
    runTask(db->execute(QStringLiteral(
        "INSERT INTO Books (book_id, name, author, joinTime, type) VALUES (4, 'd', '', 'j', 'epub'), (5, 'e', '', 'j', 'epub'),"
        " (6, 'f', '', 'j', 'epub'), (7, 'g', '', 'j', 'epub'), (8, 'h', '', 'j', 'epub')")));
    const qint64 big = runTask(Lists::createReadingList(open, QStringLiteral("Seven")));
    runTask(Lists::addBooksToReadingList(open, big, {8, 7, 6, 5, 4, 2, 1}));
    ReadingList list = runTask(Lists::queryReadingLists(open))[0];
    // Covers stop at five although the list holds seven books.
    EXPECT_EQ(list.coverKeys.size(), 5);
    EXPECT_EQ(list.coverKeys.first(), "1");

    // Book 1 supplied both the first cover and the colour, so both must be worked out again once
    // it is gone.
    runTask(db->execute(QStringLiteral("DELETE FROM Books WHERE book_id = 1")));
    runTask(db->execute(QStringLiteral("UPDATE Books SET isPrivate = 1 WHERE book_id = 2")));
    list = runTask(Lists::queryReadingLists(open))[0];
    // Seven members less the deleted book 1 and the now private book 2 leave 4 to 8, so the lowest
    // id, and with it the first cover, becomes 4.
    EXPECT_EQ(list.bookCount, 5);
    EXPECT_EQ(list.coverKeys.first(), "4");
    EXPECT_FALSE(list.themeColor.has_value());
    // Reads the table itself, since a query that merely filtered out the two books would also
    // report five.
    EXPECT_EQ(dbtest::scalar(path(), "SELECT COUNT(*) FROM ReadingListBooks WHERE book_id IN (1, 2)").toInt(), 0);

    // Deleting the list keeps its books; deleting a library takes its lists.
    runTask(Lists::deleteReadingList(open, big));
    // Three seeded books plus five added here, less the deleted book 1, make 7.
    EXPECT_EQ(dbtest::scalar(path(), "SELECT COUNT(*) FROM Books").toInt(), 7);
    EXPECT_EQ(dbtest::scalar(path(), "SELECT COUNT(*) FROM ReadingListBooks").toInt(), 0);
    const qint64 stream = runTask(Lists::createReadingList(ReadingListScope::stream(7), QStringLiteral("S")));
    runTask(Lists::addBooksToReadingList(ReadingListScope::stream(7), stream, {1}));
    // Removes the library row only; the list and its membership row must both go with it.
    runTask(db->execute(QStringLiteral("DELETE FROM CloudMountLibraries WHERE library_id = 7")));
    EXPECT_EQ(dbtest::scalar(path(), "SELECT COUNT(*) FROM StreamReadingLists").toInt(), 0);
    EXPECT_EQ(dbtest::scalar(path(), "SELECT COUNT(*) FROM StreamReadingListBooks").toInt(), 0);
}
