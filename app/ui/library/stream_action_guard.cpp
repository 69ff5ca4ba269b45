/*
 * Holds the running action as a single key: begin() takes it and arms a delayed overlay, while
 * end() with the same key frees it, disarms the timer and takes down an overlay that was shown.
 * Held ties that pair to a scope, and run() keeps a Held in its coroutine frame across the await.
 */
#include "app/ui/library/stream_action_guard.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"

#include <QPointer>
#include <QTimer>

namespace {

std::function<void()> startTimer(std::chrono::milliseconds wait, std::function<void()> fire)
{
    auto* timer = new QTimer;
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fire = std::move(fire)]() {
        fire();
        timer->deleteLater();
    });
    timer->start(wait);
    QPointer<QTimer> guard(timer);
    // A fired timer deletes itself, so the cancel function watches it through a QPointer and does
    // nothing once it is gone.
    return [guard]() {
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
    };
}

} // namespace

StreamActionGuard::StreamActionGuard(MainController* overlay, DelayStarter starter)
    : overlay_(overlay), starter_(starter ? std::move(starter) : DelayStarter(startTimer))
{
}

StreamActionGuard::~StreamActionGuard()
{
    *alive_ = false;
    if (activeKey_) {
        end(*activeKey_);
    }
}

void StreamActionGuard::cancelTimer()
{
    if (auto cancel = std::exchange(cancelTimer_, nullptr)) {
        cancel();
    }
}

bool StreamActionGuard::begin(const QString& key, const std::optional<QString>& fileName)
{
    if (activeKey_) {
        return false;
    }
    activeKey_ = key;
    loadingShown_ = false;
    cancelTimer();
    std::weak_ptr<bool> alive = alive_;
    cancelTimer_ = starter_(overlayDelay, [this, alive, key, fileName]() {
        // `alive` is tested first because reading `activeKey_` needs a living guard; the key test
        // drops the timer of an action that is no longer the running one.
        if (alive.expired() || activeKey_ != key) {
            return;
        }
        MainController* main = overlay_.data();
        if (!main) {
            return;
        }
        loadingShown_ = true;
        MainController::LoadingOptions options;
        options.fileName = fileName;
        main->loadingUpdate(S::texts().loading(), S::texts().loadingFiles(), options);
    });
    return true;
}

void StreamActionGuard::end(const QString& key)
{
    if (activeKey_ != key) {
        return;
    }
    cancelTimer();
    // `key` may refer to the string inside `activeKey_`, as it does from the destructor, so it
    // must not be read after this reset.
    activeKey_.reset();
    const bool shown = std::exchange(loadingShown_, false);
    if (shown) {
        if (MainController* main = overlay_.data()) {
            main->loadingEnd();
        }
    }
}

// `key_` is declared before `began_`, so it is already filled when begin() reads it.
StreamActionGuard::Held::Held(StreamActionGuard& guard, QString key, const std::optional<QString>& fileName)
    : guard_(&guard)
    , alive_(guard.alive_)
    , key_(std::move(key))
    , began_(guard.begin(key_, fileName))
{
}

StreamActionGuard::Held::~Held()
{
    if (began_ && !alive_.expired()) {
        guard_->end(key_);
    }
}

QCoro::Task<bool> StreamActionGuard::run(QString key, std::optional<QString> fileName,
                                         std::function<QCoro::Task<>()> action)
{
    const Held held(*this, std::move(key), fileName);
    if (!held) {
        co_return false;
    }
    // If the action throws, unwinding destroys `held`, which still ends the key.
    co_await action();
    co_return true;
}
