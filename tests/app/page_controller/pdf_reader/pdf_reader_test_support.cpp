/*
 * Builds and tears down the surroundings in which reader tests run: an empty library database,
 * temporary preferences, a registered main controller and in-memory replacements for passwords,
 * secrets and stream data. SetUp() must run before the helpers that insert books or change
 * settings. Readers made by controller() share the fixture's engine and live until TearDown(),
 * which lets their background work end before it closes the database.
 */
#include "tests/app/page_controller/pdf_reader/pdf_reader_test_support.h"

#include "app/database_controller/database_controller.h"
#include "platform/app_paths.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"
#include "tests/support/removed_library_database.h"

#include <QDir>
#include <QFile>

// A fixture that cannot be opened fails the test but does not stop it; the caller then gets empty
// bytes.
QByteArray pdfFixtureBytes(const QString& name)
{
    QFile file(fixturePath(QStringLiteral("pdf/") + name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

ReaderPageRequest pdfPageRequest(const Book& book, const QString& documents, int entryPage)
{
    ReaderPageRequest request;
    request.kind = ReaderPageRequest::Kind::pdf;
    request.book = book;
    request.documentsPath = documents;
    request.entryPage = entryPage;
    return request;
}

// Takes passwords from the front of the list. Once it is empty, lastPassword() still answers the
// last one handed out, because `last_` is set only when there is one to give.
QCoro::Task<std::optional<QString>> ListedProvider::nextPassword()
{
    if (passwords_.isEmpty()) {
        co_return std::nullopt;
    }
    last_ = passwords_.takeFirst();
    std::optional<QString> next = last_;
    co_return next;
}

QCoro::Task<std::optional<QByteArray>> MemoryDataStore::readBookData(QString uniqueId, QString key)
{
    // Book id and key are joined into one map key, such as "u1/cover", the same form that
    // writeBookDataBatch() uses. An entry stored empty is still found; only an absent one gives
    // nullopt.
    const QString name = uniqueId + QLatin1Char('/') + key;
    if (!files.contains(name)) {
        co_return std::nullopt;
    }
    std::optional<QByteArray> bytes = files.value(name);
    co_return bytes;
}

QCoro::Task<> MemoryDataStore::writeBookDataBatch(QString uniqueId, QMap<QString, QByteArray> entries)
{
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        files.insert(uniqueId + QLatin1Char('/') + it.key(), it.value());
    }
    co_return;
}

namespace {

// An unknown key loads as an empty string, which the password factory in prepare() treats as no
// saved password.
QCoro::Task<QString> loadSecret(QMap<QString, QString>* secrets, QString key)
{
    QString value = secrets->value(key);
    co_return value;
}

QCoro::Task<> storeSecret(QMap<QString, QString>* secrets, int* writes, QString key, QString value)
{
    secrets->insert(key, value);
    // Counts every store call, even one that repeats the value already there.
    ++*writes;
    co_return;
}

} // namespace

void PdfReaderTest::SetUp()
{
    removeLibraryDatabase();
    // A fresh database can hand out the same book ids again, and QFile::copy() does not overwrite,
    // so a file left by an earlier test would be opened in place of the new fixture.
    QDir(documents() + QStringLiteral("/book")).removeRecursively();
    QDir().mkpath(documents() + QStringLiteral("/book"));
    MainController::setCachedPrefs(runTask(PreferencesStore::open(preferences_.filePath(QStringLiteral("p.ini")))));
    // The registry takes ownership; `main_` only points to the controller and must not be used
    // after TearDown() clears the registry.
    main_ = ControllerRegistry::instance().put(std::make_unique<MainController>());
    // Pages built here keep their passwords in memory, not in the system keychain.
    PdfReadPageController::setSecretStoreForTesting(memorySecrets());
}

void PdfReaderTest::TearDown()
{
    // Destroying the readers comes first, since the wait below needs their documents to be closed.
    controllers_.clear();
    // Closing disposes each document on the engine's worker: wait for it, so no closing
    // step is left waiting when the test ends.
    // Pages built through the reader route use the app's shared engine.
    EXPECT_TRUE(processEventsUntil(
        [this] { return engine_->openDocumentCount() == 0 && QtPdfEngine::shared()->openDocumentCount() == 0; }));
    drainEvents();
    ControllerRegistry::instance().clear();
    PdfReadPageController::setSecretStoreForTesting({});
    // A closed reader saves its page sizes on its own; the next test's fresh database must
    // not be opened under it.
    EXPECT_TRUE(processEventsUntil([] { return detachedTasksRunning() == 0; }));
    // Closed only after the detached tasks are done, as they may still write to it.
    runTask(DatabaseController::instance().closeDatabase());
    MainController::setCachedPrefs(nullptr);
}

QString PdfReaderTest::documents() const
{
    return AppPaths::documentsDir();
}

void PdfReaderTest::setting(const QString& key, const QString& value)
{
    runTask(main_->putData(key, value));
}

// The row is inserted first because its id names the file: id 7 becomes book/7.pdf, or book/7
// without the extension. The returned Book carries just id, name, md5 and type, so it opens as a
// book with no reading status or finished date set.
Book PdfReaderTest::addBook(const QString& fixtureName, bool withExtension)
{
    auto db = runTask(DatabaseController::instance().database());
    const SqlValues values{{QStringLiteral("name"), QStringLiteral("Sample")}, {QStringLiteral("author"), QStringLiteral("A")},
                           {QStringLiteral("joinTime"), QStringLiteral("2024-1-1")}, {QStringLiteral("type"), QStringLiteral("pdf")},
                           {QStringLiteral("md5"), QStringLiteral("m")}, {QStringLiteral("themeColor"), QStringLiteral("0xFF888888")}};
    Book book;
    book.bookId = runTask(db->insert(QStringLiteral("Books"), values));
    book.name = QStringLiteral("Sample");
    book.md5 = QStringLiteral("m");
    book.type = QStringLiteral("pdf");
    QFile::copy(fixturePath(QStringLiteral("pdf/") + fixtureName),
                documents() + QStringLiteral("/book/") + QString::number(book.bookId) + (withExtension ? QStringLiteral(".pdf") : QString()));
    return book;
}

// Adds only the row and makes no file. The unique id is fixed, so a test's entries in
// MemoryDataStore start with "u1/".
StreamBook PdfReaderTest::addStreamBook(qint64 fileSize)
{
    auto db = runTask(DatabaseController::instance().database());
    const SqlValues values{{QStringLiteral("unique_id"), QStringLiteral("u1")}, {QStringLiteral("mount_id"), 1},
                           {QStringLiteral("name"), QStringLiteral("Remote")}, {QStringLiteral("remote_path"), QStringLiteral("/r.pdf")},
                           {QStringLiteral("type"), QStringLiteral("pdf")}, {QStringLiteral("fileSize"), fileSize},
                           {QStringLiteral("joinTime"), QStringLiteral("2024-1-1")}};
    StreamBook book;
    book.streamBookId = runTask(db->insert(QStringLiteral("StreamBooks"), values));
    book.uniqueId = QStringLiteral("u1");
    book.name = QStringLiteral("Remote");
    book.fileSize = fileSize;
    book.md5 = QStringLiteral("m");
    return book;
}

// Replaces a file of the same name. The file is closed on return, so its bytes are written out
// before the caller uses the path.
QString PdfReaderTest::writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = documents() + QLatin1Char('/') + name;
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    return path;
}

PdfReadPageController::SecretStore PdfReaderTest::memorySecrets()
{
    QMap<QString, QString>* secrets = &secrets_;
    int* writes = &secretWrites_;
    // The lambdas hand their pointers to free coroutines, which copy them into their own frames; a
    // coroutine lambda would read its captures from the lambda object, which may be gone when it
    // resumes. The pointers lead into the fixture, so the store must not outlive it.
    return {[secrets](QString key) { return loadSecret(secrets, key); },
            [secrets, writes](QString key, QString value) { return storeSecret(secrets, writes, key, value); }};
}

void PdfReaderTest::prepare(PdfReadPageController& reader)
{
    reader.setSecretStore(memorySecrets());
    reader.setPasswordProviderFactory([this](QString, std::optional<QString> saved) {
        // Copied each time a provider is made, so a test can still change `passwords_` after
        // prepare(). A saved password is tried first: saved "a" with the list "b", "c" gives a, b,
        // c and then none.
        QStringList passwords = passwords_;
        if (saved && !saved->isEmpty()) {
            passwords.prepend(*saved);
        }
        return std::make_shared<ListedProvider>(passwords);
    });
}

PdfReadPageController& PdfReaderTest::controller()
{
    // Each reader is held through a pointer, so references returned earlier stay valid when the
    // vector grows.
    controllers_.push_back(std::make_unique<PdfReadPageController>(engine_));
    prepare(*controllers_.back());
    return *controllers_.back();
}

QVariantMap PdfReaderTest::bookRow(qint64 bookId)
{
    auto db = runTask(DatabaseController::instance().database());
    const SqlRows rows = runTask(db->query(QStringLiteral("Books"), QStringLiteral("book_id = ?"), sqlArgs(bookId)));
    // An unknown id gives an empty map, whose columns read as empty text or 0.
    return rows.isEmpty() ? QVariantMap() : rows.first();
}
