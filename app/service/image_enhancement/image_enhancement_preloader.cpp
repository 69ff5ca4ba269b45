/*
 * Works through a list of page jobs in the background, giving way to foreground work. run starts
 * drain, which repeats runPages while another pass is asked for. Since these coroutines can
 * outlast a request or even their owner, each run carries its number, the cancel epoch and a
 * shared flag to learn that it is obsolete.
 */
#include "app/service/image_enhancement/image_enhancement_preloader.h"

#include "app/service/image_enhancement/waifu2x_service.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

ImageEnhancementPreloader::ImageEnhancementPreloader() : alive_(std::make_shared<bool>(true)) {}

ImageEnhancementPreloader::~ImageEnhancementPreloader()
{
    *alive_ = false;
}

SharedFuture<void> ImageEnhancementPreloader::run(std::function<bool()> isActive, QList<PageJob> pages, QVariant request)
{
    // The pages and isActive of this call are dropped: the extra pass uses those of the run in
    // progress.
    if (current_ && request == request_) {
        rerun_ = true;
        return *current_;
    }
    request_ = std::move(request);
    rerun_ = false;
    // The new number makes the active test of an earlier run false.
    const int id = ++runId_;
    const int epoch = Waifu2xService::cancelEpoch();
    std::function<bool()> active = [this, alive = alive_, id, epoch, isActive = std::move(isActive)] {
        // The flag must be tested first, as runId_ is read through this.
        return *alive && runId_ == id && Waifu2xService::cancelEpoch() == epoch && (!isActive || isActive());
    };
    const SharedFuture<void> done = share(drain(std::move(pages), std::move(active), id));
    // A run with nothing to wait for has ended already.
    if (done.isDone()) {
        current_.reset();
        return done;
    }
    current_ = done;
    return done;
}

QCoro::Task<> ImageEnhancementPreloader::drain(QList<PageJob> pages, std::function<bool()> active, int id)
{
    const std::shared_ptr<bool> alive = alive_;
    do {
        rerun_ = false;
        co_await runPages(pages, active);
        // The owner may have died during the wait, and the lines below read members.
        if (!*alive) {
            co_return;
        }
    } while (active() && rerun_);
    // A superseded run must not clear the future of its successor.
    if (runId_ == id) {
        current_.reset();
    }
}

QCoro::Task<> ImageEnhancementPreloader::runPages(QList<PageJob> pages, std::function<bool()> active)
{
    for (qsizetype i = 0; i < pages.size();) {
        if (!Waifu2xService::isIdle()) {
            co_await Waifu2xService::whenIdle();
        }
        if (!active()) {
            co_return;
        }
        // If this count changes during the job, i stays put and the same page runs again, even if
        // it threw.
        const int foreground = Waifu2xService::foregroundCount();
        try {
            co_await pages[i]();
        } catch (...) {
            reportBackgroundError(QStringLiteral("Image enhancement preload"), errorText(std::current_exception()));
        }
        if (!active()) {
            co_return;
        }
        // The page shown came first and may have cancelled this one: it is tried again.
        if (Waifu2xService::foregroundCount() == foreground) {
            ++i;
        }
    }
}
