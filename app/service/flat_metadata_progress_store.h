#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// Writes `bytes` to `path` + ".tmp", flushed, then renames it over `path` in one step: a
// reader finds the old file or the new one. False (and no ".tmp" left) when it failed.
bool replaceFileContents(const QString& path, const QByteArray& bytes);

// Which books of a flat library already have their metadata, kept across restarts in
// "flat_metadata_progress/<identity>.json" of the documents folder: one member per book
// key, an object with "metadataFetched", "version" (size ":" modified ms) and the tags and
// series generations last applied.
//
// The file is replaced whole (written to ".tmp", then renamed over it), so a crash leaves
// the old file or the new one. A damaged or unreadable file counts as nothing done yet.
class FlatMetadataProgressStore {
public:
    static QString filePath(const QString& documentsPath, const QString& identity);
    static QCoro::Task<FlatMetadataProgressStore> open(QString documentsPath, QString identity);
    // The file and its ".tmp" when they exist.
    static QCoro::Task<> remove(QString documentsPath, QString identity);

    bool hasFetchedMetadata(const QString& key) const;
    void markMetadataFetched(const QString& key);
    // The book's tags and/or series are done for this version of the file.
    void complete(const QString& key, const QString& version, std::optional<int> seriesGeneration,
                  std::optional<int> tagsGeneration);
    // Only these books stay.
    void retain(const QSet<QString>& keys);
    // Whether the book still wants its tags or series for this version and generation.
    bool isDone(const QString& key, const QString& version, const QString& field, int generation) const;
    // Writes when something changed; a failed write keeps the store dirty.
    QCoro::Task<> flush();
    bool isDirty() const { return dirty_; }
    int size() const { return static_cast<int>(entries_.size()); }
    const QString& path() const { return path_; }

private:
    QString path_;
    QJsonObject entries_;
    bool dirty_ = false;
};
