#pragma once

// The state of one open of StreamBookOpenService, shared by its two source files.
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/stream_library/stream_book_open_service.h"
#include "app/service/stream_reading/stream_cache_service.h"
#include "platform/cancel_token.h"

#include <QPointer>

struct StreamBookOpenService::Open {
    OpenRequest request;
    QPointer<StreamBookController> stream;
    std::shared_ptr<CloudInterface> cloud;
    std::shared_ptr<StreamCacheService> cache;
    QString mountType;
    CloudFileInfo resolved;
    bool freshFileInfo = false;
    std::optional<QString> revision;
    QString mode;
    StreamBook row;
    std::optional<QString> seriesStyle;
    std::optional<QString> coverPath;
    std::shared_ptr<StreamComicReaderService> preparing;
    // A reader took over the book server's hold on the grids' loads (it lifts it on closing).
    bool readerHoldsLoads = false;

    bool cancelled() const { return !stream || request.cancel.isCancelled() || (request.cancelled && request.cancelled()); }
    // Ends the open quietly after a wait that outlived it.
    void checkCancelled() const
    {
        if (cancelled()) {
            throw CancelledError();
        }
    }
    // The progress of a transfer or page source, dropped once the open is gone.
    static std::function<void(qint64, qint64)> transferProgress(const std::shared_ptr<Open>& open)
    {
        const std::weak_ptr<Open> weak = open;
        return [weak](qint64 done, qint64 total) {
            if (const std::shared_ptr<Open> alive = weak.lock()) {
                alive->progress(done, total);
            }
        };
    }
    void progress(qint64 done, qint64 total, std::optional<QString> label = std::nullopt) const
    {
        if (!cancelled() && request.onProgress) {
            request.onProgress(done, total, std::move(label));
        }
    }
};
