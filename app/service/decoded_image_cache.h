#pragma once

#include "platform/shared_future.h"

#include <QHash>
#include <QImage>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <list>

// The one store of decoded page pictures the image readers share, keyed by where the
// picture came from and the width it was decoded at. It holds at most its byte budget,
// dropping the least recently used pictures first; a picture larger than the whole budget
// is handed out but not kept. One decode per key runs at a time: a second request for the
// same key waits for the first. A decode reserves its picture's bytes when it starts (from
// the file's header), so pictures kept give way before the pixels arrive. UI thread only.
class DecodedImageCache {
public:
    struct Key {
        QString source;
        int decodeWidth = 0; // 0: the picture's own width
        bool operator==(const Key&) const = default;
    };

    explicit DecodedImageCache(qsizetype budgetBytes = kDefaultBudgetBytes);

    // The cache of the whole application.
    static DecodedImageCache& shared();

    // The picture, now the most recently used; none when it is not kept.
    std::optional<QImage> find(const Key& key);
    bool contains(const Key& key) const { return index_.contains(key); }
    void insert(const Key& key, QImage image);
    // Every width of one source.
    void removeSource(const QString& source);
    void clear();

    qsizetype bytes() const { return bytes_; }
    // The pixels of decodes in flight, counted from their start: the budget holds for
    // what is kept and what is being decoded together.
    qsizetype reservedBytes() const { return reserved_; }
    qsizetype budget() const { return budget_; }
    // A smaller budget drops pictures at once.
    void setBudget(qsizetype budgetBytes);
    int count() const { return static_cast<int>(entries_.size()); }

    // The file decoded at the width (never upscaled), from the cache or on the image workers.
    // FormatError when the file cannot be read or decoded. A source under a registered
    // prefix is no file: its bytes come from that prefix's provider.
    QCoro::Task<QImage> loadFile(QString path, int decodeWidth);

    // Pictures that arrive as bytes (the pages of a remote comic, "stream:ID:INDEX"): every
    // reader of page pictures then takes them on the one decoding path. The provider's
    // failure is the load's failure.
    using ByteSource = std::function<QCoro::Task<QByteArray>(QString source)>;
    void registerByteSource(const QString& prefix, ByteSource provider);
    void unregisterByteSource(const QString& prefix);
    bool isByteSource(const QString& source) const;
    // The provider of a source under a registered prefix; an empty function for a file.
    ByteSource byteSourceOf(const QString& source) const;

    static constexpr qsizetype kDefaultBudgetBytes = 128LL * 1024 * 1024;
    static qsizetype imageBytes(const QImage& image) { return image.sizeInBytes(); }

private:
    struct Entry {
        Key key;
        QImage image;
    };
    void evictToBudget();
    void forgetLoadsUnder(const QString& prefix);
    // Ends the load's entry if it is still this one; false when it was forgotten meanwhile.
    bool forgetLoad(const Key& key, quint64 ticket);
    QCoro::Task<QImage> decodeCounted(QString path, int decodeWidth);

    qsizetype budget_;
    qsizetype bytes_ = 0;
    qsizetype reserved_ = 0;
    std::list<Entry> entries_; // most recent first
    QHash<Key, std::list<Entry>::iterator> index_;
    struct Load {
        SharedFuture<QImage> picture;
        quint64 ticket = 0;
    };
    QHash<Key, Load> loading_;
    quint64 loadTickets_ = 0;
    QHash<QString, ByteSource> byteSources_;
};

size_t qHash(const DecodedImageCache::Key& key, size_t seed = 0);
