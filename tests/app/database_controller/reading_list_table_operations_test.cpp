#include "app/database_controller/database_controller.h"
#include "app/database_controller/reading_list_table_operations.h"
#include "tests/app/database_controller/database_test_support.h"
#include "tests/support/async_test.h"

using Lists = ReadingListTableOperations;

namespace {

class ReadingListTableOperationsTest : public dbtest::DatabaseTest {
protected:
    void SetUp() override
    {
        dbtest::DatabaseTest::SetUp();
        db = runTask(DatabaseController::instance().database());
        runTask(db->execute(QStringLiteral(
            "INSERT INTO Books (book_id, name, author, joinTime, type, themeColor) VALUES (1, 'a', '', 'j', 'epub', '0'),"
            " (2, 'b', '', 'j', 'epub', '0');"
            "INSERT INTO StreamBooks (stream_book_id, unique_id, mount_id, name, remote_path, joinTime) VALUES"
            " (1, 'u1', 7, 'a', '/a', 'j')")));
    }
    static QStringList names(const SqlRows& rows)
    {
        QStringList out;
        for (const SqlRow& row : rows) {
            out << row.value(QStringLiteral("name")).toString() + QLatin1Char('/')
                       + row.value(QStringLiteral("book_count")).toString();
        }
        return out;
    }
    std::shared_ptr<SqliteDatabase> db;
};

} // namespace

TEST_F(ReadingListTableOperationsTest, EachScopeKeepsItsOwnListsAndNames)
{
    const Lists::Scope open{std::nullopt, false};
    const Lists::Scope hidden{std::nullopt, true};
    const Lists::Scope stream{7, false};
    struct Case {
        const char* name;
        Lists::Scope scope;
        QList<qint64> books;
    };
    const Case cases[] = {
        {"local", open, {2, 1}},
        {"private", hidden, {2}},
        {"stream library", stream, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<qint64> id = runTask(Lists::createList(c.scope, QStringLiteral(" Later ")));
        ASSERT_TRUE(id.has_value());
        // One name once per scope, and a blank name never.
        EXPECT_FALSE(runTask(Lists::createList(c.scope, QStringLiteral("Later"))).has_value());
        EXPECT_FALSE(runTask(Lists::createList(c.scope, QStringLiteral("  "))).has_value());
        EXPECT_EQ(runTask(Lists::addBooks(c.scope, *id, c.books)), c.books.size());
        // A book already on the list stays once.
        EXPECT_EQ(runTask(Lists::addBooks(c.scope, *id, c.books)), 0);
        EXPECT_EQ(names(runTask(Lists::queryLists(c.scope))),
                  QStringList({QStringLiteral("Later/%1").arg(c.books.size())}));
        // The list's book rows of its own scope's table, in the order they were added.
        QList<qint64> held;
        for (const SqlRow& row : runTask(Lists::queryListBooks(c.scope, *id))) {
            held << row.value(c.scope.mountId ? QStringLiteral("stream_book_id") : QStringLiteral("book_id")).toLongLong();
        }
        EXPECT_EQ(held, c.books);
    }
    EXPECT_TRUE(runTask(Lists::queryLists(Lists::Scope{8, false})).isEmpty());
}
