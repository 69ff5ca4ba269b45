/*
 * Keeps the error log as one in-memory list that mirrors a JSON array on disk. Every coroutine
 * here first calls ensureLoaded(), which reads the file once, and those that change the list then
 * rewrite the whole file through save(). Texts are cleaned as an entry is added, not when it is
 * loaded or exported. No coroutine waits for anything, so each runs to its end in one go.
 */
#include "app/service/import_log_service.h"

#include "platform/app_paths.h"
#include "platform/file_system_error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

ImportLogService& ImportLogService::instance()
{
    static ImportLogService service;
    return service;
}

QString ImportLogService::logFilePath()
{
    return AppPaths::documentsDir() + QStringLiteral("/import_error_logs.json");
}

void ImportLogService::resetForTesting()
{
    logs_.clear();
    loaded_ = false;
    clock_ = nullptr;
}

void ImportLogService::ensureLoaded()
{
    if (loaded_) {
        return;
    }
    // Set before the file is opened, so a missing or unreadable file is tried once and then counts
    // as an empty log.
    loaded_ = true;
    QFile file(logFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isArray()) {
        return;
    }
    QList<ImportErrorLog> logs;
    try {
        for (const QJsonValue& value : document.array()) {
            if (!value.isObject()) {
                return;
            }
            logs.append(ImportErrorLog::fromMap(value.toObject().toVariantMap()));
        }
    } catch (const TarvoError&) {
        return; // a broken file is replaced by the next save
    }
    // Assigned only after every element has been converted: one bad element leaves the log empty
    // rather than half filled.
    logs_ = logs;
}

void ImportLogService::save() const
{
    QJsonArray array;
    for (const ImportErrorLog& entry : logs_) {
        array.append(QJsonObject::fromVariantMap(entry.toMap()));
    }
    const QString path = logFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The new content takes the place of the old file at commit(), so a failed write leaves the
    // previous log as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(array).toJson(QJsonDocument::Compact)) < 0 ||
        !file.commit()) {
        throw FileSystemError(QStringLiteral("Cannot write the error log"), path);
    }
}

QString ImportLogService::nowString() const
{
    const QDateTime now = clock_ ? clock_() : QDateTime::currentDateTime();
    return QStringLiteral("%1-%2").arg(now.date().year()).arg(now.toString(QStringLiteral("MM-dd HH:mm:ss")));
}

QString ImportLogService::sanitizeReason(const QString& reason)
{
    // user:password@ in URLs, then ?query up to white space or a closing mark.
    static const QRegularExpression userInfo(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/\\s@]*@"));
    static const QRegularExpression query(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://[^\\s?#]*)[?#][^\\s\"'<>)\\]]*"));
    static const QRegularExpression authorization(
        QStringLiteral("(?i)\\b((?:proxy-)?authorization|cookie|set-cookie)\\s*[:=]\\s*[^\\r\\n]*"));
    static const QRegularExpression bearer(QStringLiteral("(?i)\\b(bearer|basic|digest)\\s+[A-Za-z0-9._~+/=-]+"));
    QString text = reason;
    // User information goes first because it may hold a question mark: with u:p?x@host after the
    // scheme, the query pattern would cut at the mark and leave u:p behind.
    text.replace(userInfo, QStringLiteral("\\1"));
    text.replace(query, QStringLiteral("\\1"));
    // Takes the rest of the line, so "Authorization: Basic abc" becomes "Authorization:
    // [removed]". The next pattern catches a scheme and its value standing elsewhere in the text.
    text.replace(authorization, QStringLiteral("\\1: [removed]"));
    text.replace(bearer, QStringLiteral("\\1 [removed]"));
    return text;
}

QCoro::Task<> ImportLogService::addLog(QString fileName, QString reason)
{
    ensureLoaded();
    // Without the load above, save() would replace the stored entries with this one alone.
    logs_.prepend(ImportErrorLog{nowString(), sanitizeReason(fileName), sanitizeReason(reason)});
    save();
    co_return;
}

QCoro::Task<QList<ImportErrorLog>> ImportLogService::getLogs()
{
    ensureLoaded();
    QList<ImportErrorLog> copy = logs_;
    co_return copy;
}

QCoro::Task<> ImportLogService::clearLogs()
{
    ensureLoaded();
    logs_.clear();
    save();
    co_return;
}

QString ImportLogService::csvCell(const QString& text)
{
    QString cell = text;
    // The apostrophe goes inside the quotes: =1+1 becomes "'=1+1". The empty check comes first
    // because front() needs a character.
    if (!cell.isEmpty() && QStringLiteral("=+-@").contains(cell.front())) {
        cell.prepend(u'\'');
    }
    cell.replace(u'"', QStringLiteral("\"\""));
    return u'"' + cell + u'"';
}

QCoro::Task<QString> ImportLogService::exportLogsCsv()
{
    ensureLoaded();
    QString csv = QStringLiteral("Time,FileName,Reason\n");
    for (const ImportErrorLog& entry : logs_) {
        csv += entry.time + u',' + csvCell(entry.fileName) + u',' + csvCell(entry.reason) + u'\n';
    }
    co_return csv;
}
