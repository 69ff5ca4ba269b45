#pragma once

#include "platform/tarvo_error.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Raised by long operations that noticed their token was cancelled: the one spelling of
// "cancelled" (its kind() is CloudErrorKind::cancelled). The message may say what stopped
// ("Cloud transfer cancelled: HOST/PATH"); its text form is the message alone.
class CancelledError : public TarvoError {
public:
    explicit CancelledError(QString message = QStringLiteral("Operation cancelled"))
        : TarvoError(std::move(message), CloudErrorKind::cancelled) {}
    QString toString() const override { return message(); }
};

// One cancel flag shared by the caller and a long operation. Copies share the flag;
// it may be read from any thread (a worker polls it between steps).
class CancelToken {
public:
    CancelToken();

    void cancel();
    bool isCancelled() const;
    void throwIfCancelled() const;

    // Runs at once when already cancelled, else on the thread that cancels.
    void onCancel(std::function<void()> callback) const;

private:
    struct State {
        std::atomic<bool> cancelled{false};
        std::mutex mutex;
        std::vector<std::function<void()>> callbacks;
    };
    std::shared_ptr<State> state_;
};

// Progress of a long operation: a phase name and how much of how much is done.
struct ProgressRecord {
    QString phase;
    qint64 done = 0;
    qint64 total = 0;

    double fraction() const { return total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0; }
    bool operator==(const ProgressRecord&) const = default;
};

using ProgressCallback = std::function<void(const ProgressRecord&)>;
