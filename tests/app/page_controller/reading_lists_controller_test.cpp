/*
 * Runs ReadingListsController and the reading list table operations against the fixture's SQLite
 * library and checks what they report after the library changes. Tests write rows through the
 * table operations or by plain SQL, let pending reloads finish, then reload or query and compare.
 * The larger tests work out the expected counts, covers and book order again from the raw tables.
 * The controller reads its scope from the fixture's source member, so a test switches library or
 * privacy mode by assigning to that member.
 */
#include "app/database_controller/database_controller.h"
#include "app/database_controller/sqlite_database.h"
#include "app/database_controller/sqlite_transaction.h"
#include "app/database_controller/reading_list_table_operations.h"
#include "app/page_controller/reading_lists_controller.h"
#include "app/database_controller/reading_list_operations.h"
#include "app/service/sort_data.h"
#include "tests/app/page_controller/library_test_support.h"
#include "platform/tarvo_error.h"
#include "tests/support/async_test.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

// The controller holds a callback that reads source through this. Source is declared before lists,
// so it is built first and destroyed last, and the callback does not outlive what it reads.
class ReadingListsControllerTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        // The callback copies source at the time of the call, so a later assignment such as
        // source.privacyMode = true takes effect without setting the source again.
        lists.setSource([this]() { return source; });
    }
    qint64 addList(ReadingListScope scope, const QString& name, const QString& created)
    {
        const qint64 id = runTask(ReadingListTableOperations::createReadingList(scope, name));
        // The creation time is overwritten with a fixed one, so that sorting by creation does not
        // depend on how fast the test runs. The table name comes from the scope, which lets the
        // same helper serve local and stream lists.
        sql(QStringLiteral("UPDATE %1 SET created_at = ? WHERE list_id = ?").arg(scope.listTable()), {created, id});
        return id;
    }
    // Lets the reloads the writes asked for run out.
    void settle()
    {
        // Queued change notices are delivered first, because loading() can still be false before
        // they run and the wait below would then end at once. A failed ASSERT here returns from
        // settle() only; the calling test goes on.
        drainEvents();
        ASSERT_TRUE(processEventsUntil([&]() { return !lists.loading(); }));
        drainEvents();
    }
    QStringList names() const
    {
        QStringList out;
        for (const ReadingList& list : lists.lists()) {
            out << list.name;
        }
        return out;
    }
    ReadingListsController::Source source;
    ReadingListsController lists;
};

// Members written in a transaction that then fails.
QCoro::Task<void> readingListsRolledBackWrite(SqliteTransaction& txn, qint64 list, qint64 book, qint64 streamList, qint64 streamBook)
{
    // Both inserts finish before the throw, so the rollback has a row to undo in the local table
    // and one in the stream table. The ids are taken by value and live in the coroutine's frame
    // across each co_await.
    co_await txn.execute(QStringLiteral("INSERT INTO ReadingListBooks (list_id, book_id, added_at) VALUES (?, ?, 't')"),
                         sqlArgs(list, book));
    co_await txn.execute(QStringLiteral("INSERT INTO StreamReadingListBooks (list_id, stream_book_id, added_at) VALUES (?, ?, 't')"),
                         sqlArgs(streamList, streamBook));
    throw StateError(QStringLiteral("rolled back"));
}

ReadingList made(qint64 id, const char* name, const char* created)
{
    ReadingList list;
    list.listId = id;
    list.name = QString::fromUtf8(name);
    list.createdAt = QString::fromUtf8(created);
    return list;
}

} // namespace

TEST(ReadingListsSort, OrdersByNameOrCreationWithIdsBreakingTies)
{
    // By name, case is ignored and digits compare as numbers: A, b9, b10 gives ids 3, 2, 1. By
    // creation, lists 1 and 3 tie on 2025-01-02 and the id decides. Descending turns the tie round
    // as well, giving 3, 1, 2 and not 1, 3, 2.
    const QList<ReadingList> input = {made(1, "b10", "2025-01-02"), made(2, "b9", "2025-01-01"), made(3, "A", "2025-01-02")};
    struct Case {
        const char* method;
        bool ascending;
        QList<qint64> order;
    };
    const Case cases[] = {
        {"initial", true, {3, 2, 1}},
        {"initial", false, {1, 2, 3}},
        {"createTime", true, {2, 1, 3}},
        {"createTime", false, {3, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + (c.ascending ? " up" : " down"));
        // sortLists orders the list in place, so each case starts from a copy in the original
        // order.
        QList<ReadingList> sorted = input;
        ReadingListsController::sortLists(sorted, QString::fromUtf8(c.method), c.ascending);
        QList<qint64> ids;
        for (const ReadingList& list : sorted) {
            ids << list.listId;
        }
        EXPECT_EQ(ids, c.order);
    }
}

TEST_F(ReadingListsControllerTest, ABurstOfChangesGivesOneReload)
{
    addList(ReadingListScope::local(false), QStringLiteral("One"), QStringLiteral("2025-01-01T00:00:00.000"));
    settle();
    // Taken after settle(), so the reload caused by addList is already counted and the difference
    // below belongs to the burst alone.
    const quint64 before = lists.reloadGeneration();
    for (int i = 0; i < 20; ++i) {
        ReadingListOperations::notifyChanged();
    }
    // No events run inside the loop, so all twenty notices are made before the controller can act
    // on them. Handling them one at a time would move the generation by more than 1.
    drainEvents();
    ASSERT_TRUE(processEventsUntil([&]() { return !lists.loading(); }));
    EXPECT_EQ(lists.reloadGeneration(), before + 1);
    EXPECT_EQ(names(), QStringList{"One"});
}

TEST_F(ReadingListsControllerTest, AReloadOfAScopeNoLongerCurrentChangesNothing)
{
    addList(ReadingListScope::local(false), QStringLiteral("Public"), QStringLiteral("2025-01-01T00:00:00.000"));
    addList(ReadingListScope::local(true), QStringLiteral("Private"), QStringLiteral("2025-01-01T00:00:00.000"));
    settle();
    // A QCoro task starts running when it is created, so this reload has already begun for the
    // public scope when privacy mode is switched on.
    QCoro::Task<> stale = lists.reload();
    // Privacy mode comes on while the public lists load.
    source.privacyMode = true;
    // The lists of the old scope must vanish as soon as the source changes, before any reload
    // finishes; otherwise public names would show in privacy mode.
    EXPECT_TRUE(lists.lists().isEmpty());
    runTask(std::move(stale));
    EXPECT_TRUE(lists.lists().isEmpty());
    EXPECT_TRUE(lists.loading()) << "only the new scope's reload may clear it";
    // Starts the load for the private scope. The stale reload has ended by now, so nothing but
    // this load can bring loading() back to false.
    lists.ensureScope();
    ASSERT_TRUE(processEventsUntil([&]() { return !lists.loading(); }));
    EXPECT_EQ(names(), QStringList{"Private"});

    // Of two reloads of one scope only the later commits.
    const qint64 later = addList(ReadingListScope::local(true), QStringLiteral("Later"), QStringLiteral("2025-02-01T00:00:00.000"));
    settle();
    // The first reload asks for a selection and the second does not. They are awaited in reverse
    // order, yet the second must win: if the first could still commit, the list named Later would
    // end up selected.
    QCoro::Task<> first = lists.reload(later);
    QCoro::Task<> second = lists.reload();
    runTask(std::move(second));
    runTask(std::move(first));
    EXPECT_FALSE(lists.selected().has_value());
    EXPECT_EQ(names(), QStringList({"Private", "Later"}));
}

TEST_F(ReadingListsControllerTest, SelectionSortsAndAListlessLibrary)
{
    const ReadingListScope open = ReadingListScope::local(false);
    const qint64 older = addList(open, QStringLiteral("Zeta"), QStringLiteral("2025-01-01T00:00:00.000"));
    addList(open, QStringLiteral("Alpha"), QStringLiteral("2025-03-01T00:00:00.000"));
    const qint64 dune = addBook({{"name", QStringLiteral("Dune")}});
    const qint64 emma = addBook({{"name", QStringLiteral("Emma")}});
    // Emma is added before Dune although Dune has the lower id. Descending by addition therefore
    // puts Dune in row 0, while descending by id would put Emma there.
    runTask(ReadingListTableOperations::addBooksToReadingList(open, older, {emma}));
    runTask(ReadingListTableOperations::addBooksToReadingList(open, older, {dune}));

    settle();
    runTask(lists.reload(older));
    ASSERT_TRUE(lists.selected());
    EXPECT_EQ(names(), QStringList({"Zeta", "Alpha"}));
    // The key carries both the scope and the list id, so the book order is remembered separately
    // for each list.
    EXPECT_EQ(lists.bookSortKey(), QStringLiteral("readingListBookSort:local:false:%1").arg(older));
    // Without an id the selection stays; newest addition first when descending.
    setting(lists.bookAscendingKey(), "false");
    // Switching from creation order to names reverses the two lists: Zeta is the older one, but
    // Alpha comes first by name.
    setting(lists.listSortKey(), "initial");
    runTask(lists.reload());
    ASSERT_TRUE(lists.selected());
    EXPECT_EQ(lists.selected()->listId, older);
    EXPECT_EQ(names(), QStringList({"Alpha", "Zeta"}));
    ASSERT_EQ(lists.books().rowCount(), 2);
    EXPECT_EQ(lists.books().value(0, QStringLiteral("name")).toString(), "Dune");
    // A list that is gone is no selection.
    runTask(lists.reload(999));
    EXPECT_FALSE(lists.selected().has_value());
    EXPECT_EQ(lists.books().rowCount(), 0);

    // A Komga library has no lists and runs no query (its library does not even exist).
    source.libraryId = 42;
    source.mountType = QStringLiteral("komga");
    EXPECT_FALSE(lists.available());
    EXPECT_FALSE(lists.showLists());
    runTask(lists.reload(older));
    EXPECT_TRUE(lists.lists().isEmpty());
    EXPECT_FALSE(lists.errorText().has_value());
    EXPECT_FALSE(lists.loading());
    // A folder library without flat mode has no tags: it always shows lists.
    source.mountType = QStringLiteral("webdav");
    EXPECT_TRUE(lists.showLists());
    // The same folder library stops showing lists once flat mode is on, so showLists() depends on
    // the mode as well as on the mount type.
    source.flatMode = true;
    EXPECT_FALSE(lists.showLists());
    // Its library is gone from the database: the failure lands in the error text.
    runTask(lists.reload());
    EXPECT_EQ(lists.errorText(), QStringLiteral("Bad state: Reading lists are unavailable for this library"));
}

namespace {

// What a list shows, worked out row by row from the raw tables: members whose book is
// still in the family (public or private, state "default"), the lowest ids' covers, the
// lowest id's colour.
struct ReckonedList {
    // Counts all members in the family, while coverKeys stops at ReadingList::maxCoverKeys. An
    // empty themeColor means that the first book's colour is not a number, even if a later book
    // has one.
    int count = 0;
    QStringList coverKeys;
    std::optional<qint64> themeColor;
};

} // namespace

TEST_F(ReadingListsControllerTest, ListsAndBooksMatchTheRowByRowReckoning)
{
    // Names and authors with ties, case, digits and Han; colours with "null"; last reads
    // with "000000"; some books private or out of the default state.
    const QStringList bookNames = {QStringLiteral("Dune"), QStringLiteral("dune"), QStringLiteral("Book 10"),
                                   QStringLiteral("Book 9"), QStringLiteral("安娜"), QStringLiteral("Émile"), QStringLiteral("Zed")};
    // The member rows further down use 1 to 40 as book ids, so they count on these books receiving
    // exactly those ids. The differing periods mix the traits: book 7 is private, 11 is deleted,
    // and 6 has the colour "null".
    for (int i = 1; i <= 40; ++i) {
        addBook({{"name", bookNames[i % bookNames.size()]},
                 {"author", QStringLiteral("Author %1").arg(i % 4)},
                 {"themeColor", i % 6 == 0 ? QStringLiteral("null") : QString::number(4280000000LL + i)},
                 {"lastTime", i % 5 == 0 ? QStringLiteral("000000") : QStringLiteral("2025-%1-%2 10:00:00").arg(i % 12 + 1).arg(i % 9 + 1)},
                 {"isPrivate", i % 7 == 0 ? 1 : 0},
                 {"state", i % 11 == 0 ? QStringLiteral("deleted") : QStringLiteral("default")}});
    }
    QList<qint64> publicLists;
    QList<qint64> privateLists;
    for (int l = 0; l < 9; ++l) {
        const bool hidden = l >= 6;
        // Creation days run 09, 08, 07 and repeat, so lists 0 and 3 share a day and a higher id
        // does not mean a later list.
        const qint64 id = addList(ReadingListScope::local(hidden), QStringLiteral("List %1").arg(l),
                                  QStringLiteral("2025-01-0%1T00:00:00.000").arg(9 - l % 3));
        (hidden ? privateLists : publicLists) << id;
        // Members written as a sync import would: any book, in or out of the family.
        // List 0 stays empty, list 1 holds only books outside its family.
        for (int b = 1; b <= 40 && l != 0; ++b) {
            // Outside refers to the public family: private books (7, 14, ...) or deleted ones (11,
            // 22, ...). List 1 takes just these, so it has member rows but must show a count of 0.
            const bool outside = b % 7 == 0 || b % 11 == 0;
            // The divisor l % 3 + 2 runs from 2 to 4. List 3 takes the odd books, since (b + 3) %
            // 2 is 0 for them, and list 5 takes 3, 7, 11 and so on. Hidden lists also take every
            // seventh book, because those are the private ones they can show.
            const bool picked = l == 1 ? outside : ((b + l) % (l % 3 + 2) == 0 || (hidden && b % 7 == 0));
            if (!picked) {
                continue;
            }
            // Addition days cycle through four values, so books 4 and 8 both fall on day 01. Such
            // ties make the book id matter in the addition order.
            sql(QStringLiteral("INSERT INTO ReadingListBooks (list_id, book_id, added_at) VALUES (?, ?, ?)"),
                {id, b, QStringLiteral("2025-02-0%1T00:00:00.000").arg(b % 4 + 1)});
        }
    }

    const SqlRows books = rows(QStringLiteral("SELECT * FROM Books"));
    // The order by book id is what lets reckon() treat the first matching member as the lowest id.
    // Without it the covers and the colour would depend on the order in which the rows come back.
    const SqlRows members = rows(QStringLiteral("SELECT * FROM ReadingListBooks ORDER BY list_id, book_id"));
    QHash<qint64, SqlRow> bookOf;
    for (const SqlRow& book : books) {
        bookOf.insert(book.value("book_id").toLongLong(), book);
    }
    // A book id with no row yields an empty state and so counts as outside both families.
    const auto inFamily = [&](qint64 bookId, bool hidden) {
        const SqlRow& book = bookOf[bookId];
        return book.value("isPrivate").toInt() == (hidden ? 1 : 0) && book.value("state").toString() == "default";
    };
    const auto reckon = [&](qint64 listId, bool hidden) {
        ReckonedList out;
        for (const SqlRow& member : members) {
            const qint64 bookId = member.value("book_id").toLongLong();
            if (member.value("list_id").toLongLong() != listId || !inFamily(bookId, hidden)) {
                continue;
            }
            // The colour is decided by the first family member alone. If that is book 6, whose
            // colour is the text "null", the conversion fails and the list has no colour; the next
            // book is not tried.
            if (out.count++ == 0) {
                bool ok = false;
                const qint64 color = bookOf[bookId].value("themeColor").toString().toLongLong(&ok);
                out.themeColor = ok ? std::optional<qint64>(color) : std::nullopt;
            }
            if (out.coverKeys.size() < ReadingList::maxCoverKeys) {
                out.coverKeys << QString::number(bookId);
            }
        }
        return out;
    };
    // The member rows in addition order (then by id), as maps sorted by the map sort.
    const auto reckonBooks = [&](qint64 listId, bool hidden, const QString& method, bool ascending) {
        // Pairs compare by addition time and then by id. The times share one fixed-width format,
        // so comparing them as text gives the order in time.
        QList<std::pair<QString, qint64>> order;
        for (const SqlRow& member : members) {
            const qint64 bookId = member.value("book_id").toLongLong();
            if (member.value("list_id").toLongLong() == listId && inFamily(bookId, hidden)) {
                order.append({member.value("added_at").toString(), bookId});
            }
        }
        std::sort(order.begin(), order.end());
        QList<QVariantMap> out;
        for (const auto& [added, bookId] : order) {
            // Works on a copy, so the added_at column put in below does not leak into bookOf. That
            // extra column is also part of the column count compared at the end of the test.
            QVariantMap row = bookOf[bookId];
            row.insert(QStringLiteral("added_at"), added);
            out.append(row);
        }
        applySortData(out, QStringLiteral("name"), QStringLiteral("author"), QStringLiteral("lastTime"), method, ascending);
        return out;
    };

    struct Case {
        bool hidden;
        const char* method;
        bool ascending;
    };
    const Case cases[] = {
        {false, "time", true}, {false, "time", false}, {false, "sort", true}, {false, "sort", false},
        {false, "author", true}, {false, "author", false}, {false, "readTime", true}, {false, "readTime", false},
        {false, "unknown", true}, {true, "sort", true}, {true, "readTime", false},
    };
    for (const Case& c : cases) {
        // Privacy mode and the chosen family must agree, because the loop expects the controller
        // to return exactly the lists of that family.
        source.privacyMode = c.hidden;
        const QList<qint64>& family = c.hidden ? privateLists : publicLists;
        for (const qint64 listId : family) {
            SCOPED_TRACE(std::string(c.method) + (c.ascending ? " up, list " : " down, list ") + std::to_string(listId));
            // For public list 3 the suffix is local:false:3, which gives the setting key
            // readingListBookSort:local:false:3.
            const QString suffix = ReadingListScope::local(c.hidden).key() + QLatin1Char(':') + QString::number(listId);
            setting(QStringLiteral("readingListBookSort:") + suffix, QString::fromUtf8(c.method));
            setting(QStringLiteral("readingListBookAscending:") + suffix, c.ascending ? "true" : "false");
            // Reloads already asked for finish first. One that started after reload(listId) would
            // take its place, since the later of two reloads is the one that commits.
            settle();
            runTask(lists.reload(listId));
            // The message after << is evaluated only when the check fails, so errorText() is
            // dereferenced only when it holds a value.
            ASSERT_FALSE(lists.errorText().has_value()) << lists.errorText()->toStdString();
            ASSERT_EQ(lists.lists().size(), family.size());
            for (const ReadingList& list : lists.lists()) {
                const ReckonedList expected = reckon(list.listId, c.hidden);
                EXPECT_EQ(list.bookCount, expected.count) << list.listId;
                EXPECT_EQ(list.coverKeys, expected.coverKeys) << list.listId;
                EXPECT_EQ(list.themeColor, expected.themeColor) << list.listId;
            }
            const QList<QVariantMap> expected = reckonBooks(listId, c.hidden, QString::fromUtf8(c.method), c.ascending);
            const SqlTable got = lists.books();
            ASSERT_EQ(got.rowCount(), expected.size());
            for (qsizetype row = 0; row < got.rowCount(); ++row) {
                // The loop below looks values up by the returned column names, so a column missing
                // from the result would go unnoticed without this size check.
                ASSERT_EQ(got.columns.size(), expected[row].size());
                for (int column = 0; column < got.columns.size(); ++column) {
                    EXPECT_EQ(got.value(row, column), expected[row].value(got.columns[column]))
                        << "row " << row << ", " << got.columns[column].toStdString();
                }
            }
        }
    }
}

TEST_F(ReadingListsControllerTest, KeptListsFollowEveryChangeOfTheLibrary)
{
    const ReadingListScope open = ReadingListScope::local(false);
    QList<qint64> books;
    for (int i = 0; i < 8; ++i) {
        books << addBook({{"name", QStringLiteral("Book %1").arg(i)}, {"themeColor", QString::number(4280000000LL + i)}});
    }
    const qint64 first = addList(open, QStringLiteral("First"), QStringLiteral("2025-01-01T00:00:00.000"));
    const qint64 second = addList(open, QStringLiteral("Second"), QStringLiteral("2025-01-02T00:00:00.000"));
    runTask(ReadingListTableOperations::addBooksToReadingList(open, first, {books[0], books[1], books[2]}));
    // What the tiles must show, counted afresh from the rows.
    const auto expectFresh = [&](const char* step) {
        SCOPED_TRACE(step);
        // Recounts from the member and book rows on each call. A list without members gives COUNT
        // 0 and a NULL cover string, which reads as empty text and so equals the join of no cover
        // keys.
        const SqlRows fresh = rows(QStringLiteral(
            "SELECT l.list_id, l.name, (SELECT COUNT(*) FROM ReadingListBooks m JOIN Books b ON b.book_id = m.book_id "
            "AND b.isPrivate = 0 AND b.state = 'default' WHERE m.list_id = l.list_id) AS n, (SELECT GROUP_CONCAT(k) FROM "
            "(SELECT m.book_id AS k FROM ReadingListBooks m JOIN Books b ON b.book_id = m.book_id AND b.isPrivate = 0 "
            "AND b.state = 'default' WHERE m.list_id = l.list_id ORDER BY m.book_id LIMIT 5)) AS covers "
            "FROM ReadingLists l WHERE l.is_private = 0 ORDER BY l.list_id"));
        // Asks the table operations directly instead of the controller, so a stale kept value
        // cannot be masked by a controller reload.
        const QList<ReadingList> got = runTask(ReadingListTableOperations::queryReadingLists(open));
        ASSERT_EQ(got.size(), fresh.size());
        for (int i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, fresh[i].value("name").toString());
            EXPECT_EQ(got[i].bookCount, fresh[i].value("n").toLongLong()) << got[i].name.toStdString();
            EXPECT_EQ(got[i].coverKeys.join(QLatin1Char(',')), fresh[i].value("covers").toString());
        }
    };
    expectFresh("first read");
    expectFresh("nothing changed");
    expectFresh("nothing changed, asked again");

    runTask(ReadingListTableOperations::addBooksToReadingList(open, second, {books[3]}));
    expectFresh("a book added");
    // Plain SQL goes round addBooksToReadingList, so the kept count has to notice the new row
    // without help from that operation.
    sql(QStringLiteral("INSERT INTO ReadingListBooks (list_id, book_id, added_at) VALUES (?, ?, 'x')"), {second, books[4]});
    expectFresh("a member written as a sync import writes it");
    // The next three steps each take one book from the first list in a different way: private,
    // deleted state, row removed. Its count goes from 3 to 2, 1 and then 0.
    sql(QStringLiteral("UPDATE Books SET isPrivate = 1 WHERE book_id = ?"), {books[0]});
    expectFresh("a book turned private");
    sql(QStringLiteral("UPDATE Books SET state = 'deleted' WHERE book_id = ?"), {books[1]});
    expectFresh("a book moved to the bin");
    sql(QStringLiteral("DELETE FROM Books WHERE book_id = ?"), {books[2]});
    expectFresh("a book deleted, its memberships with it");
    runTask(ReadingListTableOperations::removeReadingListBook(open, second, books[3]));
    expectFresh("a book taken out");
    runTask(ReadingListTableOperations::renameReadingList(open, first, QStringLiteral("Renamed")));
    expectFresh("a list renamed");
    {
        // Another connection on the same file: its commit moves the stamp too.
        auto other = runTask(SqliteDatabase::open(DatabaseController::databasePath()));
        runTask(other->execute(QStringLiteral("INSERT INTO ReadingListBooks (list_id, book_id, added_at) VALUES (?, ?, 'y')"),
                               {first, books[5]}));
        runTask(other->close());
    }
    expectFresh("a member written by another connection");
    runTask(ReadingListTableOperations::deleteReadingList(open, second));
    expectFresh("a list deleted");

    // The controller shows the same.
    settle();
    runTask(lists.reload(first));
    ASSERT_EQ(lists.lists().size(), 1);
    // The one book left is books[5], written by the other connection; the three original members
    // have dropped out along the way.
    EXPECT_EQ(lists.lists().front().bookCount, 1);
    EXPECT_EQ(lists.books().rowCount(), 1);
}

TEST_F(ReadingListsControllerTest, KeptCountsFollowEveryWayAMemberRowChanges)
{
    // Local and stream lists with the same ids (1 and 2 in both tables), each counted apart.
    const ReadingListScope open = ReadingListScope::local(false);
    // The 7 is a library id. The stream books below carry it in their mount_id column, not the id
    // 1 of the CloudMounts row, and the recount filters on that same 7.
    const ReadingListScope remote = ReadingListScope::stream(7);
    sql(QStringLiteral("INSERT INTO CloudMounts (mount_id, alias, type) VALUES (1, 'dav', 'webdav')"));
    sql(QStringLiteral("INSERT INTO CloudMountLibraries (library_id, mount_id, alias) VALUES (7, 1, 'x')"));
    QList<qint64> books;
    for (int i = 1; i <= 6; ++i) {
        books << addBook({{"name", QStringLiteral("Book %1").arg(i)}});
        sql(QStringLiteral("INSERT INTO StreamBooks (stream_book_id, unique_id, mount_id, name, remote_path, joinTime) "
                           "VALUES (?, ?, 7, 'b', ?, 'j')"),
            {i, QStringLiteral("u%1").arg(i), QStringLiteral("/b%1").arg(i)});
    }
    const qint64 first = addList(open, QStringLiteral("First"), QStringLiteral("2025-01-01T00:00:00.000"));
    const qint64 second = addList(open, QStringLiteral("Second"), QStringLiteral("2025-01-02T00:00:00.000"));
    const qint64 streamFirst = addList(remote, QStringLiteral("First"), QStringLiteral("2025-01-01T00:00:00.000"));
    const qint64 streamSecond = addList(remote, QStringLiteral("Second"), QStringLiteral("2025-01-02T00:00:00.000"));
    // The shared id is the point of the setup: local list 1 holds three books and stream list 1
    // holds two, so a count kept by list id alone would mix them up.
    ASSERT_EQ(streamFirst, first);
    runTask(ReadingListTableOperations::addBooksToReadingList(open, first, {books[0], books[1], books[2]}));
    runTask(ReadingListTableOperations::addBooksToReadingList(remote, streamFirst, {1, 2}));
    QTemporaryDir saved;
    // The library as it is now, to come back later as a downloaded file.
    const QString savedLibrary = saved.filePath(QStringLiteral("library.db"));
    ASSERT_TRUE(QFile::copy(DatabaseController::databasePath(), savedLibrary));
    const auto inOtherConnection = [](const QString& statement, QVariantList arguments = {}) {
        auto other = runTask(SqliteDatabase::open(DatabaseController::databasePath()));
        runTask(other->execute(statement, std::move(arguments)));
        runTask(other->close());
    };

    const auto expectFresh = [&](const ReadingListScope& scope) {
        SCOPED_TRACE(scope.key().toStdString());
        const QString inScope = scope.isStream() ? QStringLiteral("b.mount_id = 7") : QStringLiteral("b.isPrivate = 0 AND b.state = 'default'");
        // The multi-argument arg() fills all places in one pass, so inserted text is not searched
        // for place markers again. Names come from the scope, and its value is bound through the
        // question mark.
        const SqlRows fresh = rows(QStringLiteral("SELECT l.list_id, (SELECT COUNT(*) FROM %1 m JOIN %2 b ON b.%3 = m.%3 AND %4 "
                                                  "WHERE m.list_id = l.list_id) AS n FROM %5 l WHERE l.%6 = ? ORDER BY l.list_id")
                                       .arg(scope.memberTable(), scope.bookTable(), scope.bookColumn(), inScope, scope.listTable(),
                                            scope.scopeColumn()),
                                   {scope.scopeValue()});
        const QList<ReadingList> got = runTask(ReadingListTableOperations::queryReadingLists(scope));
        ASSERT_EQ(got.size(), fresh.size());
        for (int i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].listId, fresh[i].value("list_id").toLongLong());
            EXPECT_EQ(got[i].bookCount, fresh[i].value("n").toLongLong()) << got[i].listId;
        }
    };
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    // The steps run in this order on one library, and each starts from what the one before left.
    // Rewriting books[0] in the second list, for instance, needs the move made just before it.
    const Step steps[] = {
        {"first read", [] {}},
        {"a member moved to another list",
         [&] { sql(QStringLiteral("UPDATE ReadingListBooks SET list_id = ? WHERE list_id = ? AND book_id = ?"), {second, first, books[0]}); }},
        {"a member written again over itself",
         [&] {
             // SQLite's REPLACE removes the old row without firing delete triggers unless
             // recursive triggers are on. A count fed by triggers could thus reach 2 here,
             // although the list still has one member.
             sql(QStringLiteral("INSERT OR REPLACE INTO ReadingListBooks (list_id, book_id, added_at) VALUES (?, ?, 'r')"), {second, books[0]});
         }},
        {"members added in a transaction that rolled back",
         [&] {
             auto db = runTask(DatabaseController::instance().database());
             // The lambda is not a coroutine itself; it hands the ids by value to one, so the
             // running write does not depend on the lambda's captures.
             const std::function<QCoro::Task<void>(SqliteTransaction&)> body = [first, streamFirst, books](SqliteTransaction& txn) {
                 return readingListsRolledBackWrite(txn, first, books[3], streamFirst, 3);
             };
             EXPECT_EQ(failureOf(db->transaction<void>(body)), QStringLiteral("Bad state: rolled back"));
         }},
        {"a stream member added, the local lists untouched",
         [&] { runTask(ReadingListTableOperations::addBooksToReadingList(remote, streamSecond, {3})); }},
        {"a stream book deleted, its memberships with it", [&] { sql(QStringLiteral("DELETE FROM StreamBooks WHERE stream_book_id = 1")); }},
        {"a commit of another connection, then a change here",
         [&] {
             // The first list holds books[1] and books[2] at this point. Two arrive from outside
             // and books[1] is then removed here, which leaves 3. Taking one off the kept count of
             // 2 without noticing the other commit would give 1.
             inOtherConnection(QStringLiteral("INSERT INTO ReadingListBooks (list_id, book_id, added_at) VALUES (?, ?, 'o'), (?, ?, 'o')"),
                               {first, books[3], first, books[4]});
             inOtherConnection(QStringLiteral("INSERT INTO StreamReadingListBooks (list_id, stream_book_id, added_at) VALUES (?, 4, 'o')"),
                               {streamFirst});
             runTask(ReadingListTableOperations::removeReadingListBook(open, first, books[1]));
         }},
        {"a list deleted by another connection", [&] { inOtherConnection(QStringLiteral("DELETE FROM ReadingLists WHERE list_id = ?"), {second}); }},
        {"the counting triggers lost, then a member removed",
         [&] {
             // Without this trigger the removal below goes uncounted: the list drops from 3
             // members to 2, and a count that still relied on the trigger would stay at 3.
             sql(QStringLiteral("DROP TRIGGER temp.ReadingListBooks_removed"));
             runTask(ReadingListTableOperations::removeReadingListBook(open, first, books[2]));
         }},
        {"the library file replaced, as a sync download does",
         [&] {
             runTask(DatabaseController::instance().replaceDatabaseFile([&] {
                 // QFile::copy does not overwrite an existing file, so the old library has to be
                 // removed first.
                 QFile::remove(DatabaseController::databasePath());
                 QFile::copy(savedLibrary, DatabaseController::databasePath());
             }));
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // The local lists are read again after the stream ones, so reading one scope must not
        // disturb what is kept for the other.
        expectFresh(open);
        expectFresh(remote);
        expectFresh(open);
    }
}

TEST_F(ReadingListsControllerTest, AListTakesTheColourOfItsFirstBookInEitherStoredForm)
{
    const ReadingListScope open = ReadingListScope::local(false);
    struct Case {
        const char* stored;
        std::optional<qint64> colour;
    };
    // Imports and cover changes write "0x" and eight hexadecimal digits; older rows decimal.
    const Case cases[] = {
        {"4281558681", 4281558681LL}, {"0xFF336699", 0xFF336699LL}, {"0xff336699", 0xFF336699LL},
        {"null", std::nullopt},       {"0x", std::nullopt},          {"0xFF33669G", std::nullopt},
    };
    for (const Case& c : cases) {
        const qint64 book = addBook({{"themeColor", QString::fromLatin1(c.stored)}});
        const qint64 list = addList(open, QString::fromLatin1(c.stored), QStringLiteral("2025-01-01T00:00:00.000"));
        runTask(ReadingListTableOperations::addBooksToReadingList(open, list, {book}));
    }
    const QList<ReadingList> got = runTask(ReadingListTableOperations::queryReadingLists(open));
    // The loop pairs result i with case i, which relies on the lists coming back in the order they
    // were added. The size check also keeps the index inside cases.
    ASSERT_EQ(got.size(), qsizetype(std::size(cases)));
    for (int i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, QString::fromLatin1(cases[i].stored));
        EXPECT_EQ(got[i].themeColor, cases[i].colour) << cases[i].stored;
    }
}
