#include "app/service/flat_metadata_progress_store.h"

#include "platform/tarvo_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cstdio>

namespace {

// Far above what a library of many thousand books writes; a larger file is no file of ours.
constexpr qint64 flatProgressMaxFileBytes = 64LL * 1024 * 1024;

} // namespace

bool replaceFileContents(const QString& path, const QByteArray& bytes)
{
    const QString tmp = path + QStringLiteral(".tmp");
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile out(tmp);
    const bool written = out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size() && out.flush();
    out.close();
    // rename(2) replaces the old file in one step.
    if (!written || std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(tmp);
        return false;
    }
    return true;
}

QString FlatMetadataProgressStore::filePath(const QString& documentsPath, const QString& identity)
{
    return QDir(documentsPath).filePath(QStringLiteral("flat_metadata_progress/") + identity + QStringLiteral(".json"));
}

QCoro::Task<FlatMetadataProgressStore> FlatMetadataProgressStore::open(QString documentsPath, QString identity)
{
    FlatMetadataProgressStore store;
    store.path_ = filePath(documentsPath, identity);
    QFile file(store.path_);
    if (file.exists()) {
        bool readable = file.size() <= flatProgressMaxFileBytes && file.open(QIODevice::ReadOnly);
        QJsonParseError error{};
        const QJsonDocument document = readable ? QJsonDocument::fromJson(file.readAll(), &error) : QJsonDocument();
        if (readable && error.error == QJsonParseError::NoError && document.isObject()) {
            store.entries_ = document.object();
        } else {
            // Nothing done yet; the next flush replaces the damaged file.
            store.dirty_ = true;
        }
    }
    co_return store;
}

QCoro::Task<> FlatMetadataProgressStore::remove(QString documentsPath, QString identity)
{
    const QString path = filePath(documentsPath, identity);
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".tmp"));
    co_return;
}

bool FlatMetadataProgressStore::hasFetchedMetadata(const QString& key) const
{
    const QJsonValue value = entries_.value(key);
    if (!value.isObject()) {
        return false;
    }
    const QJsonObject entry = value.toObject();
    const auto isInteger = [](const QJsonValue& v) { return v.isDouble() && v.toDouble() == static_cast<double>(v.toInteger()); };
    return entry.value(QStringLiteral("metadataFetched")) == QJsonValue(true) || isInteger(entry.value(QStringLiteral("tags"))) ||
           isInteger(entry.value(QStringLiteral("series")));
}

void FlatMetadataProgressStore::markMetadataFetched(const QString& key)
{
    if (hasFetchedMetadata(key)) {
        return;
    }
    QJsonObject entry = entries_.value(key).toObject();
    entry.insert(QStringLiteral("metadataFetched"), true);
    entries_.insert(key, entry);
    dirty_ = true;
}

void FlatMetadataProgressStore::complete(const QString& key, const QString& version, std::optional<int> seriesGeneration,
                                         std::optional<int> tagsGeneration)
{
    const bool fetched = hasFetchedMetadata(key);
    const QJsonValue old = entries_.value(key);
    QJsonObject entry;
    if (old.isObject() && old.toObject().value(QStringLiteral("version")) == QJsonValue(version)) {
        entry = old.toObject();
    } else {
        entry.insert(QStringLiteral("version"), version);
    }
    if (fetched || seriesGeneration || tagsGeneration) {
        entry.insert(QStringLiteral("metadataFetched"), true);
    }
    if (tagsGeneration) {
        entry.insert(QStringLiteral("tags"), *tagsGeneration);
    }
    if (seriesGeneration) {
        entry.insert(QStringLiteral("series"), *seriesGeneration);
    }
    entries_.insert(key, entry);
    dirty_ = true;
}

bool FlatMetadataProgressStore::isDone(const QString& key, const QString& version, const QString& field, int generation) const
{
    const QJsonValue value = entries_.value(key);
    if (!value.isObject()) {
        return false;
    }
    const QJsonObject entry = value.toObject();
    return entry.value(QStringLiteral("version")) == QJsonValue(version) && entry.value(field).isDouble() &&
           entry.value(field).toInteger() == generation;
}

void FlatMetadataProgressStore::retain(const QSet<QString>& keys)
{
    const qsizetype before = entries_.size();
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (keys.contains(it.key())) {
            ++it;
        } else {
            it = entries_.erase(it);
        }
    }
    dirty_ = dirty_ || entries_.size() != before;
}

QCoro::Task<> FlatMetadataProgressStore::flush()
{
    if (!dirty_) {
        co_return;
    }
    dirty_ = false;
    const QByteArray text = QJsonDocument(entries_).toJson(QJsonDocument::Compact);
    // Written without a wait in between: two stores of one path cannot interleave.
    if (!replaceFileContents(path_, text)) {
        dirty_ = true;
        throw StateError(QStringLiteral("Could not save the library's progress: ") + path_);
    }
}
