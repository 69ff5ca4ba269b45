#pragma once

#include "platform/shared_future.h"

#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

// The key-value preferences store: texts, flags, integers, doubles and string lists under
// keys, in an INI file. After one asynchronous open every read is synchronous from memory;
// writes update memory at once and reach the file in one batch on the next loop turn.
// Each value keeps its type: reading a key with another type's getter gives nothing.
class PreferencesStore : public QObject {
    Q_OBJECT
public:
    static QCoro::Task<std::shared_ptr<PreferencesStore>> open(QString filePath = {});
    ~PreferencesStore() override;

    const QString& filePath() const { return filePath_; }

    std::optional<QString> getString(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;
    bool containsKey(const QString& key) const { return values_.contains(key); }
    QStringList keys() const { return values_.keys(); }
    // The stored value as it is, of whatever type.
    QVariant value(const QString& key) const { return values_.value(key); }

    // Each write resolves to whether the file took it.
    QCoro::Task<bool> setString(const QString& key, const QString& value);
    QCoro::Task<bool> setBool(const QString& key, bool value);
    QCoro::Task<bool> setInt(const QString& key, qint64 value);
    QCoro::Task<bool> setDouble(const QString& key, double value);
    QCoro::Task<bool> setStringList(const QString& key, const QStringList& value);
    QCoro::Task<bool> remove(const QString& key);
    QCoro::Task<bool> clear();

    // Writes what is pending now; true when the file took it.
    bool flush();
    // Reads the file again, dropping what memory holds.
    void reload();

private:
    explicit PreferencesStore(QString filePath);
    QCoro::Task<bool> store(const QString& key, QVariant value);
    SharedFuture<bool> scheduleFlush();

    QString filePath_;
    std::unique_ptr<QSettings> settings_;
    QVariantMap values_;
    QHash<QString, std::optional<QVariant>> dirty_; // none = removed
    bool clearPending_ = false;
    std::optional<Completer<bool>> pendingFlush_;
};
