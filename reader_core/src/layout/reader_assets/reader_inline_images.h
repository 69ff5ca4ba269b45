#pragma once

#include "platform/shared_future.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <vector>

class DeferredReaderGraphic;

// The part of a publication's asset store that keeps the pixels of deferred inline images
// within a small budget: decodes run one at a time in request order, the least recently
// painted images let their pixels go first, and images on screen in the current paint
// pass or the one before it are never evicted. UI thread only.
class ReaderInlineImages {
public:
    static constexpr int kMaxDecoded = 8;
    static constexpr qint64 kMaxBytes = 67108864;

    using Reader = std::function<QCoro::Task<QByteArray>(QString)>;
    static std::shared_ptr<ReaderInlineImages> create(Reader read);

    // Marks the graphic as painted in this pass; a new pass forgets the last one's.
    void markVisible(const DeferredReaderGraphic* graphic, quint64 pass);
    // Moves a decoded graphic to the recent end and evicts past the budget.
    void touch(DeferredReaderGraphic* graphic);
    void forget(const DeferredReaderGraphic* graphic);
    // Queues a decode after the ones already asked for; the future fails with it.
    SharedFuture<void> enqueue(std::shared_ptr<DeferredReaderGraphic> graphic);

    // Called after each successful decode, so that the page repaints.
    std::function<void()> onImageDecoded;

    void close();
    bool closed() const { return closed_; }
    // The decoded graphics, least recently painted first, and their bytes.
    std::vector<const DeferredReaderGraphic*> decoded() const;
    qint64 decodedBytes() const;

private:
    explicit ReaderInlineImages(Reader read);
    static QCoro::Task<> decode(std::shared_ptr<ReaderInlineImages> self, SharedFuture<void> previous,
                                std::shared_ptr<DeferredReaderGraphic> graphic);

    Reader read_;
    std::vector<std::pair<DeferredReaderGraphic*, qint64>> decoded_;
    QSet<const DeferredReaderGraphic*> visible_;
    QSet<const DeferredReaderGraphic*> previousVisible_;
    quint64 visiblePass_ = 0;
    SharedFuture<void> queue_;
    bool closed_ = false;
    std::weak_ptr<ReaderInlineImages> self_;
};
