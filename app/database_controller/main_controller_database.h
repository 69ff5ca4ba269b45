#pragma once

#include "app/model/app_color_theme.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <optional>

// What the main controller reads and writes in the library database: a book's own style
// and the stored colour themes. The database controller answers these once it is open;
// the main controller never holds a connection of its own.
class MainControllerDatabase {
public:
    virtual ~MainControllerDatabase() = default;

    // The `bookStyle` column of a `Books` row; none stores NULL.
    virtual QCoro::Task<> updateBookStyle(qint64 bookId, std::optional<QString> styleJson) = 0;
    // Columns of a `StreamBooks` row.
    virtual QCoro::Task<> updateStreamBook(qint64 streamBookId, QVariantMap columns) = 0;
    // Every stored colour theme this version can read; a row it cannot read is logged and
    // left out (it stays in the table for the version that wrote it).
    virtual QCoro::Task<QList<AppColorTheme>> queryAppColorThemes() = 0;
};
