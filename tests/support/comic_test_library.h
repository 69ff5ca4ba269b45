/*
 * Gives each test a real library database, preferences and a registered MainController, and fills
 * the library with comics. Adding a comic inserts the Books row first, since the row's id names
 * the image folder, then puts the images there and reads the row back. Database calls are
 * coroutines run to their end by `runTask`, so a test sees each step finished when the helper
 * returns. The documents folder, the database controller, the registry and the cached preferences
 * outlive a single test, which is why set-up empties or replaces them and tear-down lets go of
 * them.
 */
#pragma once

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/sqlite_database.h"
#include "app/service/main_controller.h"
#include "app/service/archive/local_seven_zip_extractor.h"
#include "app/service/archive/local_zip_extractor.h"
#include "app/service/save_image.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"
#include "tests/support/removed_library_database.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

// A fresh library database and preferences per test, with comics stored the way the
// library keeps them: the images of book N in "<documents>/book/N".
class ComicLibraryTest : public ::testing::Test {
protected:
    // Where `addComic` takes its images from: `cbz` and `mixedFormats` are unpacked as zip,
    // `sevenZip` as 7z, and `infoFolder` is copied file by file.
    enum class Fixture { cbz, sevenZip, infoFolder, mixedFormats };

    void SetUp() override
    {
        // The folder holds the database too: emptied first, so that a connection an
        // earlier test's late work opened on the old file is dropped by the closes after it.
        QDir(documents()).removeRecursively();
        removeLibraryDatabase();
        QDir().mkpath(documents() + QStringLiteral("/book"));
        // Cached before the MainController is made, so that it can find them from its construction
        // on. The file lies in this test's own temporary folder, and gtest builds a new fixture
        // object per test, so no setting carries over.
        MainController::setCachedPrefs(runTask(PreferencesStore::open(prefsDir_.filePath(QStringLiteral("p.ini")))));
        // The registry owns the controller; `main_` only borrows it and is valid until tear-down
        // clears the registry.
        main_ = ControllerRegistry::instance().put(std::make_unique<MainController>());
    }

    // The controllers go first, while the database and the preferences they may still use are
    // there. The cached preferences are dropped before `prefsDir_` is deleted with the fixture
    // object.
    void TearDown() override
    {
        ControllerRegistry::instance().clear();
        runTask(DatabaseController::instance().closeDatabase());
        MainController::setCachedPrefs(nullptr);
    }

    static QString documents() { return AppPaths::documentsDir(); }
    MainController& main() { return *main_; }
    // Returns once the write has ended, so code run next reads the new value. Needs the controller
    // made in `SetUp`.
    void setting(const QString& key, const QString& value) { runTask(main_->putData(key, value)); }

    // A Books row of a comic with its images in place; answers the row as the reader gets it.
    Book addComic(Fixture fixture, QVariantMap columns = {})
    {
        auto db = runTask(DatabaseController::instance().database());
        QVariantMap given{{QStringLiteral("name"), QStringLiteral("Comic")},
                          {QStringLiteral("author"), QStringLiteral("Someone")},
                          {QStringLiteral("joinTime"), QStringLiteral("2024-1-1")},
                          {QStringLiteral("type"), QStringLiteral("Comic")},
                          {QStringLiteral("themeColor"), QStringLiteral("0xFF888888")},
                          {QStringLiteral("readStatus"), QStringLiteral("unread")}};
        // Values in `columns` replace the defaults of the same key and other keys become further
        // columns: {"name": "X"} changes the name and leaves the author "Someone".
        given.insert(columns);
        SqlValues values;
        for (auto it = given.cbegin(); it != given.cend(); ++it) {
            values.append({it.key(), it.value()});
        }
        const qint64 id = runTask(db->insert(QStringLiteral("Books"), values));
        // Row 7 gets "<documents>/book/7", so the folder cannot be known before the insert.
        const QString folder = documents() + QStringLiteral("/book/") + QString::number(id);
        switch (fixture) {
        case Fixture::cbz:
            runTask(LocalZipExtractor::extractToDirectory(fixturePath(QStringLiteral("comic/pages.cbz")), folder));
            break;
        case Fixture::mixedFormats:
            runTask(LocalZipExtractor::extractToDirectory(fixturePath(QStringLiteral("comic/mixed_formats.cbz")), folder));
            break;
        case Fixture::sevenZip:
            runTask(LocalSevenZipExtractor::extractToDirectory(fixturePath(QStringLiteral("comic/pages.7z")), folder));
            break;
        case Fixture::infoFolder: {
            // QFile::copy does not create folders, so the target has to exist first. Only files
            // directly in the source folder are copied, not subfolders.
            QDir().mkpath(folder);
            const QDir source(fixturePath(QStringLiteral("comic/info_folder")));
            for (const QString& name : source.entryList(QDir::Files)) {
                QFile::copy(source.filePath(name), folder + QLatin1Char('/') + name);
            }
            break;
        }
        }
        return reload(id);
    }

    // A stored comic of generated pictures, named 00001.png and on.
    Book addPictureComic(const QList<QImage>& pictures, const QStringList& names = {})
    {
        auto db = runTask(DatabaseController::instance().database());
        const qint64 id = runTask(db->insert(QStringLiteral("Books"),
                                             SqlValues{{QStringLiteral("name"), QStringLiteral("Strip")},
                                                       {QStringLiteral("author"), QStringLiteral("Someone")},
                                                       {QStringLiteral("joinTime"), QStringLiteral("2024-1-1")},
                                                       {QStringLiteral("type"), QStringLiteral("Comic")},
                                                       {QStringLiteral("themeColor"), QStringLiteral("0xFF888888")},
                                                       {QStringLiteral("readStatus"), QStringLiteral("unread")}}));
        const QString folder = documents() + QStringLiteral("/book/") + QString::number(id);
        for (qsizetype i = 0; i < pictures.size(); ++i) {
            // The number comes from the picture's position, not from how many lack a name: with
            // one name given for two pictures, the second is still 00002.png. Padding to five
            // digits keeps the order by name equal to the page order.
            const QString name = i < names.size() ? names[i] : QStringLiteral("%1.png").arg(i + 1, 5, 10, QLatin1Char('0'));
            const QString path = folder + QLatin1Char('/') + name;
            // A name may hold a subfolder, so the parent of each file is made, not just the book's
            // folder. With no pictures no folder is made and only the row exists.
            QDir().mkpath(QFileInfo(path).path());
            // The image format follows from the name's suffix. EXPECT and not ASSERT, as ASSERT
            // returns without a value and cannot stand in a function that returns a Book.
            EXPECT_TRUE(pictures[i].save(path)) << path.toStdString();
        }
        return reload(id);
    }

    // Reads through the library's own query, so the Book also carries what the database filled in.
    // For an unknown id `value(0)` yields an empty row, and the Book is built from that.
    static Book reload(qint64 bookId)
    {
        const SqlRows rows = runTask(DatabaseControllerLocalLibraryOperations::queryData(bookId));
        return Book::fromMap(rows.value(0));
    }

    // The save dialog answers `path` from now on; the test restores it with setSaveFileDialog({}).
    static void chooseSavePath(const QString& path)
    {
        // Static, so the lambda needs no capture: its coroutine reads the path when the dialog is
        // asked for, which may be long after this call returned. A second call changes the answer
        // of the dialog already installed.
        static QString chosen;
        chosen = path;
        setSaveFileDialog([](QString, QString, QString) -> QCoro::Task<std::optional<QString>> {
            std::optional<QString> answer = chosen;
            co_return answer;
        });
    }

    // The first row of the result, with `arguments` bound to the statement's placeholders. No
    // match gives an empty map, so a missing row and a missing column both read as an invalid
    // QVariant.
    static QVariantMap row(const QString& statement, QVariantList arguments = {})
    {
        auto db = runTask(DatabaseController::instance().database());
        return runTask(db->rawQuery(statement, arguments)).value(0);
    }

private:
    QTemporaryDir prefsDir_;
    MainController* main_ = nullptr;
};
