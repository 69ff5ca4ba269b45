#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QPainter;

// The pixel size a cover is decoded at: the shown size in device pixels.
struct CoverDecodeSize {
    int width = 1;
    int height = 1;

    // Each side times the device pixel ratio, rounded up, at least 1.
    static CoverDecodeSize fromLogicalSize(double width, double height, double devicePixelRatio);
    // None when either side is unbounded or no number (decoded at full size then).
    static std::optional<CoverDecodeSize> fromConstraints(double maxWidth, double maxHeight, double devicePixelRatio);
    bool operator==(const CoverDecodeSize&) const = default;
};

// How a decoded cover meets its box: `cover` crops to fill it, `contain` fits inside it,
// `fill` stretches to it (used where the box already has the picture's proportions).
enum class CoverFit { cover, contain, fill };

// A cover file with the key of its current picture: a new key after the file changed
// makes a new cache entry, so the new picture is decoded rather than the old one shown.
struct CoverFileImage {
    QString path;
    QString cacheKey;
    bool operator==(const CoverFileImage&) const = default;
};
size_t qHash(const CoverFileImage& image, size_t seed = 0);

// A cover decoded at a size, or at full size without one. Veiled covers are the modern
// tile's title band: the picture cropped to the decode size, blurred and darkened, with
// the sharp picture over its upper part; made once per cover and size.
struct CoverResampledImage {
    CoverFileImage source;
    std::optional<CoverDecodeSize> decodeSize;
    CoverFit fit = CoverFit::cover;
    bool veiled = false;
    Qt::Alignment alignment = Qt::AlignCenter;
    bool cropWideOnly = true;
    double devicePixelRatio = 1;

    // The pixel size a picture of `source` pixels is decoded at for a box: just large enough
    // to cover it (`cover`) or to fit inside it (otherwise), keeping the proportions and
    // never enlarged.
    static QSize targetSize(QSize source, CoverDecodeSize box, CoverFit fit);
    // Fixed at 96 x 140, fitted: enough to measure a cover's natural proportions.
    static CoverResampledImage fromFileProvider(const CoverFileImage& image);
    // Draws a decoded cover into `rect` by `fit`, a crop aligned by `alignment`.
    static void paint(QPainter& painter, const QRectF& rect, const QImage& image, CoverFit fit,
                      Qt::Alignment alignment);
    // The cache identity: decode height, the source's own key, decode width (and how it
    // is drawn, for the fitted and veiled forms).
    QString key() const;
};

// The app's one cache of decoded covers, decoded off the UI thread. A lookup answers
// at once; a cover still decoding answers `pending` and `ready` follows. A failed decode
// is not kept: it answers `failed` until the next build of a view (`nextBuild`), which
// tries again. Covers whose path begins with "http" are fetched with a size cap and a
// timeout before they are decoded.
//
// Decodes wait in the cache's own queue, newest first, and only a few at a time go to the
// threads, so a view scrolled past thousands of covers can drop the ones it no longer
// shows before they start (`dropUnwanted`); what it asks for inside an `Interest` scope is
// marked as its own, by a tag of its choosing (a cell).
class CoverImageCache : public QObject {
    Q_OBJECT
public:
    enum class Status { ready, pending, failed };
    struct Lookup {
        Status status = Status::pending;
        QImage image;
    };
    // While it lives, lookups on `cache` are asked for by `owner` for `tag`. Scopes do not nest.
    class Interest {
    public:
        Interest(CoverImageCache& cache, const void* owner, qint64 tag);
        ~Interest();
        Interest(const Interest&) = delete;
        Interest& operator=(const Interest&) = delete;

    private:
        CoverImageCache& cache_;
    };

    static constexpr qint64 networkByteCap = 16LL * 1024 * 1024;
    static constexpr int networkTimeoutMs = 30000;
    // Refuses to allocate more than this for one decoded picture.
    static constexpr int decodeAllocationLimitMb = 128;
    static constexpr qint64 defaultCacheBytes = 32LL * 1024 * 1024;
    // "assets/book_cover.jpg": the cover of a book without one.
    static QString defaultCoverPath();

    explicit CoverImageCache(qint64 cacheBytes = defaultCacheBytes, QObject* parent = nullptr);
    ~CoverImageCache() override;
    // The cache every view shares.
    static CoverImageCache& shared();

    Lookup lookup(const CoverResampledImage& request);
    // A cover cropped to fill `pixels` (decoded to cover it), or null while it decodes or
    // when it cannot be read.
    QImage cover(const QString& imageKey, const QString& path, QSize pixels);
    // A view builds anew: covers that failed before are tried again.
    void nextBuild();
    // Waits for the decodes that run now (tests and tools).
    void waitForDone();
    qint64 cachedBytes() const;
    int pendingCount() const { return int(pending_.size()); }
    // Decodes waiting for a thread.
    int waitingCount() const { return int(waiting_.size()); }
    // Decodes handed to a thread since the cache was made.
    qint64 decodesStarted() const { return decodesStarted_; }
    // `owner` no longer wants what it asked for under the tags `wanted` refuses: a waiting
    // decode nobody else asked for is dropped (asked for again, it starts anew). No tags
    // are wanted when `wanted` is empty.
    void dropUnwanted(const void* owner, const std::function<bool(qint64 tag)>& wanted = {});
    // Decodes synchronously on the calling thread (the precache of the details flight).
    static QImage decode(const CoverResampledImage& request);

    // Decodes on the threads at once: two per thread, so a thread never waits for the
    // next while the UI thread hands it over.
    static constexpr int maxDecodesInFlight = 4;

signals:
    void ready();
    // A cover `owner` asked for under `tag` is decoded (or failed).
    void readyFor(const void* owner, qint64 tag);

private:
    struct Asker {
        const void* owner = nullptr;
        qint64 tag = 0;
        bool operator==(const Asker&) const = default;
    };
    struct Pending {
        // Who asked; one without an owner is never dropped.
        QList<Asker> askers;
        bool anonymous = false;
        bool waiting = false;
    };
    struct WaitingDecode {
        QString key;
        std::function<QImage()> decode;
    };

    void start(const QString& key, const CoverResampledImage& request);
    void fetch(const QString& key, const CoverResampledImage& request);
    void startDecode(const QString& key, const CoverResampledImage& request, const QByteArray& bytes);
    void decodeOnPool(const QString& key, std::function<QImage()> decodeImage);
    void noteAsker(Pending& pending);
    // Hands the newest waiting decodes to the threads, up to `maxDecodesInFlight`.
    void pump();
    void finished(const QString& key, const QImage& image, bool fromPool);

    QThreadPool pool_;
    QCache<QString, QImage> images_;
    QHash<QString, Pending> pending_;
    // Oldest first; taken from the back.
    QList<WaitingDecode> waiting_;
    int inFlight_ = 0;
    bool pumpPosted_ = false;
    qint64 decodesStarted_ = 0;
    std::optional<Asker> asker_;
    QHash<QString, quint64> failed_;
    quint64 build_ = 0;
    QNetworkAccessManager* network_ = nullptr;
};
