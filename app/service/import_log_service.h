#pragma once

#include "app/model/import_error_log.h"

#include <QList>
#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

// The persistent error log of imports, sync and settings operations:
// "import_error_logs.json" in the documents folder, newest first, read once per run and
// rewritten whole after every change.
//
// Reasons often carry error texts from network clients, so every reason is cleaned before
// it is kept: URL user information, query strings and authorization values never reach
// the file, the page or an export.
class ImportLogService {
public:
    static ImportLogService& instance();

    QCoro::Task<> addLog(QString fileName, QString reason);
    QCoro::Task<QList<ImportErrorLog>> getLogs();
    QCoro::Task<> clearLogs();
    // "Time,FileName,Reason" and one line per entry; cells a spreadsheet would run as a
    // formula are neutralised.
    QCoro::Task<QString> exportLogsCsv();

    static QString logFilePath();
    // The reason with credentials and query strings taken out.
    static QString sanitizeReason(const QString& reason);
    // A CSV cell: quoted, inner quotes doubled, and a leading "=", "+", "-" or "@"
    // prefixed with an apostrophe.
    static QString csvCell(const QString& text);

    // Tests: the clock of the entries' times; a fresh in-memory state re-reads the file.
    void setClockForTesting(std::function<QDateTime()> clock) { clock_ = std::move(clock); }
    void resetForTesting();

private:
    ImportLogService() = default;
    void ensureLoaded();
    void save() const;
    QString nowString() const;

    QList<ImportErrorLog> logs_;
    bool loaded_ = false;
    std::function<QDateTime()> clock_;
};
