#pragma once

#include "reader_core/src/css/css_font_face.h"
#include "reader_core/src/layout/reader/reader_text_style.h"
#include "reader_core/src/layout/reader_assets/reader_graphic.h"
#include "reader_core/src/layout/reader_text_rule/reader_text_rule_worker.h"
#include "reader_core/src/layout/reader_vertical_punctuation/reader_punctuation_metrics.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

class ReaderInlineImages;
class ReaderPublication;

namespace detail {
struct ReaderAssetsState;
}

// Everything the layouts of one open publication share that is expensive to make: its
// decoded images and SVG pictures, its registered book fonts, the punctuation metrics and
// the text-rule worker.
// Layouts borrow graphics by reference counts; the cache never evicts a referenced one.
// The owner disposes the store after every layout made with it. UI thread only.
class ReaderAssets : public ReaderFontFamilies {
public:
    static constexpr int kDefaultImageCacheSize = 24;

    explicit ReaderAssets(std::shared_ptr<ReaderPublication> publication, int imageCacheSize = kDefaultImageCacheSize);
    ~ReaderAssets() override;
    ReaderAssets(const ReaderAssets&) = delete;
    ReaderAssets& operator=(const ReaderAssets&) = delete;

    // A resource image or SVG (or a data URL), decoded at full size or, when
    // `maxDimension` is given, reduced so its larger side is at most that. Concurrent
    // requests for one source and size share one load. FormatError for a missing or bad
    // image; StateError "Reader assets are closed" after dispose.
    QCoro::Task<ReaderGraphicPtr> graphic(QString source, std::optional<int> maxDimension = std::nullopt);
    // The budget of the deferred inline images; its `onImageDecoded` is the owner's to set.
    ReaderInlineImages& inlineImages();
    // SVG markup found inside the document at `documentPath`.
    QCoro::Task<ReaderGraphicPtr> inlineSvg(QString markup, QString documentPath);

    // One reference more for each distinct graphic of the list.
    void retain(const QList<ReaderGraphicPtr>& graphics);
    // One reference less for each distinct graphic that has one, then trims the cache.
    void release(const QList<ReaderGraphicPtr>& graphics);

    // Encoded bytes for thumbnails and the image viewer: a raster graphic's own file, an
    // SVG rendered to PNG at its size rounded up.
    QCoro::Task<QByteArray> previewBytes(ReaderGraphicPtr graphic);

    // Registers the book fonts of these @font-face rules, each family once per store.
    QCoro::Task<> loadFonts(std::vector<CssFontFace> faces);
    QString family(const QString& name) const override;
    QStringList fallbackFamilies(const QString& family) const override;

    // Cleared when the system's fonts change, after book fonts are registered and on dispose.
    ReaderPunctuationMetrics& punctuationMetrics();
    ReaderTextRuleWorker& textRuleWorker();

    // Runs once; later calls do nothing. Disposes every cached graphic, referenced or not.
    void dispose();
    bool isClosed() const;

    // The cache keys, least recently used first, and a graphic's reference count.
    QStringList cachedKeys() const;
    int referenceCount(const ReaderGraphicPtr& graphic) const;
    // Cache entries looked at, stored or let go so far: each request, reference change and
    // eviction costs a few, however many graphics the cache holds.
    qint64 cacheSteps() const;

    static QString graphicKey(const QString& source, std::optional<int> maxDimension);
    static QString inlineSvgKey(const QString& markup, const QString& documentPath);

private:
    std::shared_ptr<detail::ReaderAssetsState> state_;
};
