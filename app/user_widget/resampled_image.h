#pragma once

#include "app/model/resample_algorithm.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

// The resampling half of a page image view: given the page's source and the width it
// occupies in physical pixels, it asks ImageResampleService for a filtered copy once the
// view has stayed on the page for `resampleDelay`, and hands the copy to the view, which
// swaps it in for the plain decode without a loading state. A copy already cached is
// taken in the same frame, without a timer. Changes of fit, effects or box size are not
// its business and send no request. UI thread only.
class ResampledImage : public QObject {
    Q_OBJECT
public:
    struct Config {
        std::optional<QString> filePath;
        std::optional<QByteArray> bytes; // wins over the path
        QString cacheKey;                // the caller's key for `bytes`
        int targetWidth = 0;
        ResampleAlgorithm algorithm = ResampleAlgorithm::bilinear;
        bool gammaCorrection = false;
        bool enabled = false;
        bool originalImage = false;
        // 50 ms; 450 ms while the page-curl turn is in use.
        std::chrono::milliseconds resampleDelay{50};
        // The width the source is decoded at; the target width when none.
        std::optional<int> sourceCacheWidth;
    };

    explicit ResampledImage(QObject* parent = nullptr);

    // A new configuration for the same view: starts again only when the source, the
    // target width, the filter, linear light, `enabled` or `originalImage` changed.
    void configure(const Config& config);
    // Appearing starts; disappearing drops a waiting request (late answers are ignored).
    void setShown(bool shown);

    const Config& config() const { return config_; }
    QString sourceKey() const;
    // source key|width|algorithm (the service adds the linear-light suffix).
    QString resampleKey() const;
    // The resampled copy to show, or a null image: show the source.
    const QImage& image() const { return image_; }
    bool isWaiting() const { return delayTimer_.isActive(); }
    int requestsSent() const { return requestsSent_; }

    // WebP and AVIF sources, which the toolkit may fail to decode.
    bool needsConversion() const;
    // The width the source is decoded at: none for the original pixels, else the source
    // cache width or the target width.
    std::optional<int> sourceCacheWidth() const;
    // The source failed to decode: converts it to PNG through the image pipeline, once per
    // source and width; a conversion that failed is not tried again for them. The view
    // shows its loading indicator while `isLoadingCompatible`.
    void ensureCompatibleSource();
    // The converted copy to decode in place of the source; none before and after a failure.
    const std::optional<QByteArray>& compatibleBytes() const { return compatibleBytes_; }
    bool isLoadingCompatible() const { return loadingCompatible_; }
    bool compatibleFailed() const { return !compatibleFailedKey_.isEmpty() && compatibleFailedKey_ == compatibleStateKey(); }

signals:
    // The copy to show changed (arrived, or dropped).
    void changed();

private:
    void start();
    void prepare();
    void request();
    void take(const std::optional<QByteArray>& bytes, quint64 generation, bool now);
    void clear();
    bool sameSource(const Config& next) const;
    QString compatibleCacheKey() const;
    QString compatibleStateKey() const;
    void syncCompatible();

    Config config_;
    bool configured_ = false;
    bool shown_ = false;
    QImage image_;
    std::optional<QByteArray> resampled_;
    QString currentKey_;
    QTimer delayTimer_;
    quint64 generation_ = 0;
    int requestsSent_ = 0;
    std::optional<QByteArray> compatibleBytes_;
    QString compatibleSourceKey_;
    QString compatibleFailedKey_;
    bool loadingCompatible_ = false;
};
