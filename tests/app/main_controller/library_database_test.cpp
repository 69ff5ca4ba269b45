/*
 * Runs the main controller against the real library database instead of the fixture's recorder, to
 * show that book styles and colour themes pass through the SQL layer. Book rows are inserted and
 * read back with raw queries through DatabaseController, so the checks do not lean on the adapter
 * under test.
 */
#include "tests/app/main_controller/main_controller_test_support.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/library_main_controller_database.h"

namespace {

QCoro::Task<qint64> insertBook()
{
    auto db = co_await DatabaseController::instance().database();
    co_return co_await db->rawInsert(QStringLiteral("INSERT INTO Books (name, author, joinTime) VALUES ('Dune', 'Herbert', '2026-01-01')"));
}

QCoro::Task<QVariant> storedStyle(qint64 bookId)
{
    auto db = co_await DatabaseController::instance().database();
    const QVariantList arguments = {bookId};
    const SqlRows rows = co_await db->rawQuery(QStringLiteral("SELECT bookStyle FROM Books WHERE book_id = ?"), arguments);
    co_return rows.value(0).value(QStringLiteral("bookStyle"));
}

// Only its address matters here: it serves as the identity under which the book style is
// activated.
const int owner = 0;

} // namespace

TEST_F(MainControllerTest, BookStyleReachesTheBooksRowOfTheLibraryDatabase)
{
    database.reset();
    controller = std::make_unique<MainController>(std::make_shared<LibraryMainControllerDatabase>());
    const qint64 bookId = runTask(insertBook());
    auto style = std::make_shared<BookStyleMap>(BookStyleMap{{QStringLiteral("fontSize"), QStringLiteral("20")}});
    controller->activateBookStyle(bookId, false, style, &owner);

    // While a book style is active the change goes into that style: 20 becomes 18 in the Books
    // row, and the general fontSize preference stays unset.
    runTask(controller->putData(QStringLiteral("fontSize"), QStringLiteral("18")));
    EXPECT_EQ(runTask(storedStyle(bookId)).toString(), QStringLiteral("{\"fontSize\":\"18\"}"));
    EXPECT_FALSE(stored(QStringLiteral("fontSize")));

    runTask(controller->clearBookStyle(bookId, false));
    // Clearing writes SQL NULL, not an empty JSON object, and also ends the active style.
    EXPECT_TRUE(runTask(storedStyle(bookId)).isNull());
    EXPECT_FALSE(controller->activeBookStyle());

    // A fresh database holds no colour themes; a stored custom name falls back to blue.
    store(QStringLiteral("themeColor"), QStringLiteral("custom:gone"));
    runTask(controller->reloadAppColorThemes());
    EXPECT_TRUE(controller->appColorThemes().isEmpty());
    EXPECT_EQ(stored(QStringLiteral("themeColor")), QStringLiteral("blue"));
    runTask(DatabaseController::instance().closeDatabase());
}
