#pragma once

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class MainController;

// Lets one user-started remote action of the library page run at a time: one started
// while another runs is dropped, not queued. An action that outlives 300 ms shows the
// loading overlay of `overlay` with its file name until it ends.
class StreamActionGuard {
public:
    static constexpr std::chrono::milliseconds overlayDelay{300};
    // Starts a timer and answers its cancel function (tests pass their own).
    using DelayStarter = std::function<std::function<void()>(std::chrono::milliseconds, std::function<void()>)>;

    // No `overlay`: the actions still run one at a time, with no overlay shown.
    explicit StreamActionGuard(MainController* overlay, DelayStarter starter = {});
    ~StreamActionGuard();
    StreamActionGuard(const StreamActionGuard&) = delete;
    StreamActionGuard& operator=(const StreamActionGuard&) = delete;

    // False, changing nothing, while another action runs.
    bool begin(const QString& key, const std::optional<QString>& fileName);
    // Only the running key ends anything.
    void end(const QString& key);
    // Begins an action and ends it when it goes, whichever way its owner leaves (a
    // coroutine frame included); false when the action was dropped. The guard may go first.
    class Held {
    public:
        Held(StreamActionGuard& guard, QString key, const std::optional<QString>& fileName);
        ~Held();
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        explicit operator bool() const { return began_; }

    private:
        StreamActionGuard* guard_;
        std::weak_ptr<bool> alive_;
        QString key_;
        bool began_;
    };

    // Runs `action` when it may start and ends it however it ends; false when dropped.
    QCoro::Task<bool> run(QString key, std::optional<QString> fileName, std::function<QCoro::Task<>()> action);

    const std::optional<QString>& activeKey() const { return activeKey_; }
    bool loadingShown() const { return loadingShown_; }

private:
    void cancelTimer();

    QPointer<MainController> overlay_;
    DelayStarter starter_;
    std::optional<QString> activeKey_;
    std::function<void()> cancelTimer_;
    bool loadingShown_ = false;
    // Lets a timer that fires after the guard is gone know it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
