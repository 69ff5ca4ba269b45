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
class CoverImageCache : public QObject {
    Q_OBJECT
public:
    enum class Status { ready, pending, failed };
    struct Lookup {
        Status status = Status::pending;
        QImage image;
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
    // Decodes synchronously on the calling thread (the precache of the details flight).
    static QImage decode(const CoverResampledImage& request);

signals:
    void ready();

private:
    void start(const QString& key, const CoverResampledImage& request);
    void fetch(const QString& key, const CoverResampledImage& request);
    void startDecode(const QString& key, const CoverResampledImage& request, const QByteArray& bytes);
    void decodeOnPool(const QString& key, std::function<QImage()> decodeImage);
    void finished(const QString& key, const QImage& image);

    QThreadPool pool_;
    QCache<QString, QImage> images_;
    QHash<QString, bool> pending_;
    QHash<QString, quint64> failed_;
    quint64 build_ = 0;
    int priority_ = 0;
    QNetworkAccessManager* network_ = nullptr;
};
