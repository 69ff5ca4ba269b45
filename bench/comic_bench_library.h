#pragma once

// The library the comic benchmarks read from: preferences, the main controller and a
// stored comic whose pages are hard links to a few pictures (each page is a file and a
// cache entry of its own while only the distinct pictures take disk space).
#include "app/database_controller/database_controller.h"
#include "app/database_controller/sqlite_database.h"
#include "app/model/book.h"
#include "app/service/main_controller.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <unistd.h>

// Opens the preferences, registers the main controller and stores the settings; the
// answer keeps the preferences open.
inline std::shared_ptr<PreferencesStore> openComicBenchLibrary(const QList<std::pair<QString, QString>>& settings)
{
    auto prefs = runTask(PreferencesStore::open(AppPaths::documentsDir() + QStringLiteral("/bench.ini")));
    MainController::setCachedPrefs(prefs);
    ControllerRegistry::instance().put(std::make_unique<MainController>());
    auto* main = ControllerRegistry::instance().find<MainController>();
    for (const auto& [key, value] : settings) {
        runTask(main->putData(key, value));
    }
    return prefs;
}

// A Books row and its folder of `pages` JPEG files numbered from `firstNumber`.
inline Book addLinkedComic(const QString& name, const QList<QImage>& distinct, int pages, int firstNumber)
{
    const QString documents = AppPaths::documentsDir();
    auto db = runTask(DatabaseController::instance().database());
    const SqlValues values{{QStringLiteral("name"), name},
                           {QStringLiteral("author"), QStringLiteral("Bench")},
                           {QStringLiteral("joinTime"), QStringLiteral("2024-1-1")},
                           {QStringLiteral("type"), QStringLiteral("Comic")},
                           {QStringLiteral("themeColor"), QStringLiteral("0xFF888888")}};
    const qint64 id = runTask(db->insert(QStringLiteral("Books"), values));
    const QString folder = documents + QStringLiteral("/book/") + QString::number(id);
    const QString sources = documents + QStringLiteral("/bench_sources_") + QString::number(id);
    QDir().mkpath(sources);
    QDir().mkpath(folder);
    for (qsizetype i = 0; i < distinct.size(); ++i) {
        distinct[i].save(sources + QStringLiteral("/%1.jpg").arg(i), "JPEG", 90);
    }
    for (int i = 0; i < pages; ++i) {
        const QByteArray from = QFile::encodeName(sources + QStringLiteral("/%1.jpg").arg(i % distinct.size()));
        const QByteArray to = QFile::encodeName(folder + QStringLiteral("/%1.jpg").arg(i + firstNumber, 5, 10, QLatin1Char('0')));
        if (::link(from.constData(), to.constData()) != 0) {
            QFile::copy(QFile::decodeName(from), QFile::decodeName(to));
        }
    }
    return Book::fromMap(runTask(db->query(QStringLiteral("Books"), QStringLiteral("book_id = ?"), {id})).value(0));
}
