#pragma once

// A local library row as an import stores an unread EPUB: joined on one day, never opened,
// the default colour and no series. The stream benchmarks fill their local peers with it.
#include "app/database_controller/sql_executor.h"

#include <QString>

inline SqlStatement localBookRow(const QString& name, const QString& author)
{
    return SqlExecutor::insertStatement(QStringLiteral("Books"),
                                        {{QStringLiteral("name"), name},
                                         {QStringLiteral("author"), author},
                                         {QStringLiteral("joinTime"), QStringLiteral("2024-1-1")},
                                         {QStringLiteral("type"), QStringLiteral("epub")},
                                         {QStringLiteral("lastTime"), QStringLiteral("000000")},
                                         {QStringLiteral("themeColor"), QStringLiteral("0xFF888888")},
                                         {QStringLiteral("seriesId"), QStringLiteral("null")}},
                                        ConflictAlgorithm::none);
}
