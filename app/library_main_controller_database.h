#pragma once

#include "app/main_controller_database.h"

// The main controller's rows in the library database "bookData.db", on the shared
// connection of the database controller.
class LibraryMainControllerDatabase : public MainControllerDatabase {
public:
    QCoro::Task<> updateBookStyle(qint64 bookId, std::optional<QString> styleJson) override;
    QCoro::Task<> updateStreamBook(qint64 streamBookId, QVariantMap columns) override;
    QCoro::Task<QList<AppColorTheme>> queryAppColorThemes() override;
    QCoro::Task<QStringList> queryAppColorThemeIds() override;
};
