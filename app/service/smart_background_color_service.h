#pragma once

#include "platform/shared_future.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

// One page's edge colour detection: started at once, cancellable at any moment. The
// answer is 0xFFRRGGBB, or none when no colour was found or the request was cancelled; it
// is given exactly once. A cancelled job cannot be killed mid-row: its flag is read
// between row blocks and whatever it finds is dropped.
class SmartBackgroundColorRequest {
public:
    SharedFuture<std::optional<quint32>> result() const { return completer_.future(); }
    bool isCancelled() const { return cancelled_->load(); }
    void cancel();
    // The first answer wins; a cancelled request answers none.
    void answer(std::optional<quint32> color);
    std::shared_ptr<std::atomic_bool> cancelFlag() const { return cancelled_; }

private:

    Completer<std::optional<quint32>> completer_;
    std::shared_ptr<std::atomic_bool> cancelled_ = std::make_shared<std::atomic_bool>(false);
};

// The dominant colour of a thin band along a page's four edges, for the comic reader's
// smart background: the picture reduced to at most 320 px, a band of 2 to 12 px, colours
// bucketed by their top four bits. Work runs on the analysis pool.
class SmartBackgroundColorService {
public:
    static constexpr int kMaxSide = 320;

    static std::shared_ptr<SmartBackgroundColorRequest> extractFromFileCancellable(QString filePath);
    static std::shared_ptr<SmartBackgroundColorRequest> extractFromBytesCancellable(QByteArray bytes, QString cacheKey);

    // On the calling thread: decode, reduce, sample. None for undecodable bytes, edges that
    // are all (almost) transparent, or when `cancel` is set.
    static std::optional<quint32> computeColor(const QByteArray& bytes, const std::atomic_bool* cancel = nullptr);
    static std::optional<quint32> edgeColor(const QImage& image, const std::atomic_bool* cancel = nullptr);
    // The size a picture is sampled at, and the band width for that size.
    static QSize sampledSize(QSize size);
    static int bandWidth(QSize sampled);
};
