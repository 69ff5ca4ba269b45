#pragma once

#include "app/database_controller/main_controller_database.h"

#include <QStringList>

// The main controller's rows in the library database "bookData.db", on the shared
// connection of the database controller.
class LibraryMainControllerDatabase : public MainControllerDatabase {
public:
    QCoro::Task<> updateBookStyle(qint64 bookId, std::optional<QString> styleJson) override;
    QCoro::Task<> updateStreamBook(qint64 streamBookId, QVariantMap columns) override;
    // The themes this version can read; a row it cannot is logged and left out.
    QCoro::Task<QList<AppColorTheme>> queryAppColorThemes() override;
    // The ids of every theme row, readable or not.
    QCoro::Task<QStringList> queryAppColorThemeIds();
};
