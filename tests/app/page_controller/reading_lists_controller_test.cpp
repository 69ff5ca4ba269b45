#include "app/database_controller/reading_list_table_operations.h"
#include "app/page_controller/reading_lists_controller.h"
#include "app/database_controller/reading_list_operations.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"

namespace {

class ReadingListsControllerTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        lists.setSource([this]() { return source; });
    }
    qint64 addList(ReadingListScope scope, const QString& name, const QString& created)
    {
        const qint64 id = runTask(ReadingListTableOperations::createReadingList(scope, name));
        sql(QStringLiteral("UPDATE %1 SET created_at = ? WHERE list_id = ?").arg(scope.listTable()), {created, id});
        return id;
    }
    // Lets the reloads the writes asked for run out.
    void settle()
    {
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
    const quint64 before = lists.reloadGeneration();
    for (int i = 0; i < 20; ++i) {
        ReadingListOperations::notifyChanged();
    }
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
    QCoro::Task<> stale = lists.reload();
    // Privacy mode comes on while the public lists load.
    source.privacyMode = true;
    EXPECT_TRUE(lists.lists().isEmpty());
    runTask(std::move(stale));
    EXPECT_TRUE(lists.lists().isEmpty());
    EXPECT_TRUE(lists.loading()) << "only the new scope's reload may clear it";
    lists.ensureScope();
    ASSERT_TRUE(processEventsUntil([&]() { return !lists.loading(); }));
    EXPECT_EQ(names(), QStringList{"Private"});

    // Of two reloads of one scope only the later commits.
    const qint64 later = addList(ReadingListScope::local(true), QStringLiteral("Later"), QStringLiteral("2025-02-01T00:00:00.000"));
    settle();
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
    runTask(ReadingListTableOperations::addBooksToReadingList(open, older, {emma}));
    runTask(ReadingListTableOperations::addBooksToReadingList(open, older, {dune}));

    settle();
    runTask(lists.reload(older));
    ASSERT_TRUE(lists.selected());
    EXPECT_EQ(names(), QStringList({"Zeta", "Alpha"}));
    EXPECT_EQ(lists.bookSortKey(), QStringLiteral("readingListBookSort:local:false:%1").arg(older));
    // Without an id the selection stays; newest addition first when descending.
    setting(lists.bookAscendingKey(), "false");
    setting(lists.listSortKey(), "initial");
    runTask(lists.reload());
    ASSERT_TRUE(lists.selected());
    EXPECT_EQ(lists.selected()->listId, older);
    EXPECT_EQ(names(), QStringList({"Alpha", "Zeta"}));
    ASSERT_EQ(lists.books().size(), 2);
    EXPECT_EQ(lists.books()[0].value("name").toString(), "Dune");
    // A list that is gone is no selection.
    runTask(lists.reload(999));
    EXPECT_FALSE(lists.selected().has_value());
    EXPECT_TRUE(lists.books().isEmpty());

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
    source.flatMode = true;
    EXPECT_FALSE(lists.showLists());
    // Its library is gone from the database: the failure lands in the error text.
    runTask(lists.reload());
    EXPECT_EQ(lists.errorText(), QStringLiteral("Bad state: Reading lists are unavailable for this library"));
}
