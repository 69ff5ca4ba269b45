#pragma once

#include "platform/shared_future.h"

#include <QList>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

// Enhances the pages after the one being read, one at a time and only while the
// enhancement service has nothing else to do, so that their results wait in its cache.
// Each reader owns one. A new request replaces the running one; the same request while it
// runs asks for one more pass; the service's cancellations end every run. UI thread only.
class ImageEnhancementPreloader {
public:
    using PageJob = std::function<QCoro::Task<>()>;

    ImageEnhancementPreloader();
    ~ImageEnhancementPreloader();

    // `request` names what is preloaded (compared by value); `isActive` says whether the
    // reader still wants it. Completes when the run ends; a failing page is reported and
    // skipped.
    SharedFuture<void> run(std::function<bool()> isActive, QList<PageJob> pages, QVariant request);
    bool isRunning() const { return current_.has_value(); }

private:
    QCoro::Task<> drain(QList<PageJob> pages, std::function<bool()> active, int id);
    static QCoro::Task<> runPages(QList<PageJob> pages, std::function<bool()> active);

    QVariant request_;
    std::optional<SharedFuture<void>> current_;
    int runId_ = 0;
    bool rerun_ = false;
    std::shared_ptr<bool> alive_;
};
