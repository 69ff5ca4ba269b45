#pragma once

#include "app/service/cloud/cloud_transfer.h"
#include "tests/support/async_test.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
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

// The text form of the error a task fails with, whatever its type, or "(succeeded)".
template <typename T>
QString errorTextOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const std::exception& error) {
        return errorText(error);
    }
    return QStringLiteral("(succeeded)");
}

// A file of the content in the folder; its path.
inline QString writeTestFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
    return path;
}

inline QByteArray readTestFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// The ".tarvo-download-" folders left in a folder.
inline QStringList leftoverDownloadFolders(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".tarvo-download-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}
