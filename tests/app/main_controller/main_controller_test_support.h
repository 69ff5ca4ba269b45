#pragma once

#include "app/service/main_controller.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"
#include "tests/support/removed_library_database.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

// Records what the controller writes to the library database and answers the stored
// colour themes a test gives it.
class RecordingDatabase : public MainControllerDatabase {
public:
    struct Write {
        QString table;
        qint64 id;
        QVariant bookStyle; // null QVariant for NULL
    };

    QCoro::Task<> updateBookStyle(qint64 bookId, std::optional<QString> styleJson) override
    {
        writes.push_back({QStringLiteral("Books"), bookId, styleJson ? QVariant(*styleJson) : QVariant()});
        co_return;
    }
    QCoro::Task<> updateStreamBook(qint64 streamBookId, QVariantMap columns) override
    {
        writes.push_back({QStringLiteral("StreamBooks"), streamBookId, columns.value(QStringLiteral("bookStyle"))});
        co_return;
    }
    QCoro::Task<QList<AppColorTheme>> queryAppColorThemes() override
    {
        QList<AppColorTheme> themes;
        for (const QVariantMap& row : themeRows) {
            themes.append(AppColorTheme::fromMap(row));
        }
        co_return themes;
    }

    std::vector<Write> writes;
    QList<QVariantMap> themeRows;
};

// A fresh preferences file per test, opened as the application's one store, and a fresh
// library database: the text rule settings and colour themes live there.
class MainControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        removeLibraryDatabase();
        path = dir.filePath(QStringLiteral("preferences.ini"));
        reopenPreferences();
    }
    void TearDown() override
    {
        controller.reset();
        runTask(DatabaseController::instance().closeDatabase());
        MainController::setCachedPrefs(nullptr);
    }

    void reopenPreferences()
    {
        if (MainController::hasCachedPrefs()) {
            MainController::cachedPrefs().flush();
        }
        MainController::setCachedPrefs(nullptr);
        MainController::setCachedPrefs(runTask(PreferencesStore::open(path)));
    }
    void store(const QString& key, const QString& value)
    {
        runTask(MainController::cachedPrefs().setString(key, value));
    }
    // Only these settings are stored afterwards.
    using Settings = QList<std::pair<QString, QString>>;
    void storeOnly(const Settings& settings)
    {
        runTask(MainController::cachedPrefs().clear());
        for (const auto& [key, value] : settings) {
            store(key, value);
        }
    }
    std::optional<QString> stored(const QString& key) const { return MainController::cachedPrefs().getString(key); }
    MainController& make()
    {
        controller = std::make_unique<MainController>(database);
        return *controller;
    }

    QTemporaryDir dir;
    QString path;
    std::shared_ptr<RecordingDatabase> database = std::make_shared<RecordingDatabase>();
    std::unique_ptr<MainController> controller;
};
