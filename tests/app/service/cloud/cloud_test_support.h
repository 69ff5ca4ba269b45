#pragma once

#include "app/service/cloud/cloud_transfer.h"
#include "tests/support/async_test.h"

#include <QDir>
#include <QList>
#include <QStringList>

#include <chrono>
#include <functional>

// Replaces the retry waits while it lives: each wait is recorded and ends at once, after
// the optional action (a test cancels its token there).
class RecordedWaits {
public:
    explicit RecordedWaits(std::function<void()> onWait = {}) : onWait_(std::move(onWait))
    {
        setCloudRetryWaitForTesting([this](std::chrono::milliseconds duration, CancelToken) {
            return record(this, duration);
        });
    }
    ~RecordedWaits() { setCloudRetryWaitForTesting(nullptr); }
    RecordedWaits(const RecordedWaits&) = delete;
    RecordedWaits& operator=(const RecordedWaits&) = delete;

    QList<qint64> milliseconds;

private:
    static QCoro::Task<> record(RecordedWaits* self, std::chrono::milliseconds duration)
    {
        self->milliseconds.append(duration.count());
        if (self->onWait_) {
            self->onWait_();
        }
        co_return;
    }
    std::function<void()> onWait_;
};

// The ".tarvo-download-" folders left in a folder.
inline QStringList leftoverDownloadFolders(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".tarvo-download-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}
