/*
 * Drives the word count service against a real library database and real book files, and watches
 * both the answers and the events it broadcasts. Each test adds rows and fixture files, calls
 * ensure to get a task, runs that task to its end and compares the answer with the stored row and
 * the recorded events. The service and the database are singletons, so the fixture deletes the old
 * library before a test, and afterwards cancels its subscription and closes the database. Events
 * are compared only after the Qt event queue has been drained.
 */
#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/service/book_word_count_service.h"
#include "platform/app_paths.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"
#include "tests/support/removed_library_database.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using Ops = DatabaseControllerLocalLibraryOperations;

class BookWordCountServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        removeLibraryDatabase();
        QDir(AppPaths::documentsDir() + u"/book"_qs).removeRecursively();
        QDir().mkpath(AppPaths::documentsDir() + u"/book"_qs);
        // The listener captures this fixture while the service outlives it, so TearDown has to
        // cancel the subscription before the fixture is destroyed.
        subscription = service().events().listen([this](const BookWordCountEvent& event) { events.append(event); });
    }
    void TearDown() override
    {
        subscription.cancel();
        runTask(DatabaseController::instance().closeDatabase());
    }
    static BookWordCountService& service() { return BookWordCountService::instance(); }

    // Copies the fixture to book/<id>.<type> under the documents folder, so a row with id 7 and
    // type epub gets book/7.epub. An empty fixture name leaves the row without a file. The book is
    // read back from the database, so it carries the id and md5 that the row holds.
    Book addBook(const QString& fixture, const QString& type, const QString& md5 = u"m"_qs)
    {
        const qint64 id = runTask(Ops::insertData(u"B"_qs, u"A"_qs, u"2024-1-1"_qs, QString(), u"0xFF888888"_qs, type, md5));
        if (!fixture.isEmpty()) {
            QFile::copy(fixturePath(fixture), AppPaths::documentsDir() + u"/book/"_qs + QString::number(id) + u'.' + type);
        }
        return Book::fromMap(runTask(Ops::queryData(id)).front());
    }
    // A null column becomes nullopt, which keeps "not counted yet" apart from a stored count of
    // zero.
    std::optional<qint64> storedCount(qint64 id)
    {
        const QVariant value = runTask(Ops::queryData(id)).front().value(u"wordCount"_qs);
        return value.isNull() ? std::nullopt : std::optional<qint64>(value.toLongLong());
    }
    void drainEvents() { QCoreApplication::processEvents(); }

    QList<BookWordCountEvent> events;
    BroadcastStream<BookWordCountEvent>::Subscription subscription;
};

TEST_F(BookWordCountServiceTest, ConcurrentRequestsShareOneCountAndStoreIt)
{
    const Book book = addBook(u"import/book.epub"_qs, u"epub"_qs);
    auto first = service().ensure(book, AppPaths::documentsDir());
    auto second = service().ensure(book, AppPaths::documentsDir());
    // The count is already registered when ensure returns, before either task has been run to its
    // end.
    EXPECT_TRUE(service().isCounting(book));
    const std::optional<qint64> a = runTask(std::move(first));
    const std::optional<qint64> b = runTask(std::move(second));
    ASSERT_TRUE(a);
    EXPECT_GT(*a, 5);
    EXPECT_EQ(a, b);
    EXPECT_EQ(storedCount(book.bookId), a);
    EXPECT_FALSE(service().isCounting(book));
    drainEvents();
    // Two requests make one pair of events: a start without words and an end with the count. A
    // second count would have added its own pair.
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].key, BookWordCountService::keyFor(book));
    EXPECT_EQ(events[0].words, std::nullopt);
    EXPECT_EQ(events[1].words, a);
}

TEST_F(BookWordCountServiceTest, UncountedKindsChangedFilesAndFailures)
{
    const Book pdf = addBook(QString(), u"pdf"_qs);
    EXPECT_EQ(runTask(service().ensure(pdf, AppPaths::documentsDir())), std::nullopt);

    // The row was re-imported after the request was made.
    const Book stale = addBook(u"import/book.epub"_qs, u"epub"_qs, u"old"_qs);
    runTask(Ops::updateData(stale.bookId, {{u"md5"_qs, u"new"_qs}}));
    EXPECT_EQ(runTask(service().ensure(stale, AppPaths::documentsDir())), std::nullopt);
    EXPECT_EQ(storedCount(stale.bookId), std::nullopt);

    const Book missing = addBook(QString(), u"txt"_qs);
    EXPECT_ANY_THROW(runTask(service().ensure(missing, AppPaths::documentsDir())));
    EXPECT_FALSE(service().isCounting(missing));
    drainEvents();
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.back().key, BookWordCountService::keyFor(missing));
    EXPECT_EQ(events.back().words, std::nullopt);
    // A kind that is not counted answers nullopt without announcing a start or an end.
    for (const BookWordCountEvent& event : events) {
        EXPECT_NE(event.key, BookWordCountService::keyFor(pdf));
    }
    // A second request counts again (and fails again).
    EXPECT_ANY_THROW(runTask(service().ensure(missing, AppPaths::documentsDir())));
}

TEST_F(BookWordCountServiceTest, CountsOfSeveralBooksRunInRequestOrder)
{
    const Book a = addBook(u"import/book.epub"_qs, u"epub"_qs);
    const Book b = addBook(u"import/story.txt"_qs, u"txt"_qs);
    const Book c = addBook(u"import/notes.md"_qs, u"md"_qs);
    auto ta = service().ensure(a, AppPaths::documentsDir());
    auto tb = service().ensure(b, AppPaths::documentsDir());
    auto tc = service().ensure(c, AppPaths::documentsDir());
    // The tasks are awaited in reverse, so the order of the end events can come only from the
    // order of the requests.
    runTask(std::move(tc));
    runTask(std::move(tb));
    runTask(std::move(ta));
    drainEvents();
    QStringList ends;
    for (const BookWordCountEvent& event : events) {
        if (event.words) {
            ends.append(event.key);
        }
    }
    EXPECT_EQ(ends, (QStringList{BookWordCountService::keyFor(a), BookWordCountService::keyFor(b),
                                 BookWordCountService::keyFor(c)}));
    // A book that has a count answers it without an event.
    const Book counted = Book::fromMap(runTask(Ops::queryData(a.bookId)).front());
    const int before = static_cast<int>(events.size());
    EXPECT_EQ(runTask(service().ensure(counted, AppPaths::documentsDir())), counted.wordCount);
    drainEvents();
    EXPECT_EQ(events.size(), before);
}
