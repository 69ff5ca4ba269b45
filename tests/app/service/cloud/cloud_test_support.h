#pragma once

#include "app/service/cloud/cloud_interface.h"
#include "app/service/cloud/cloud_transfer.h"
#include "tests/support/async_test.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QList>
#include <QRandomGenerator>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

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

// A server of scripts/services/ that a connector logs in to: the variables its script's
// lines export, and the script.
struct TestFileServer {
    const char* address;
    const char* user; // nullptr: anonymous
    const char* password;
    const char* script;
};

inline constexpr TestFileServer rcloneWebdavServer{"TARVO_TEST_WEBDAV", "TARVO_TEST_WEBDAV_USER", "TARVO_TEST_WEBDAV_PASSWORD",
                                                   "webdav.sh"};
inline constexpr TestFileServer apacheDavServer{"TARVO_TEST_APACHE_DAV", "TARVO_TEST_APACHE_DAV_USER",
                                                "TARVO_TEST_APACHE_DAV_PASSWORD", "apache-dav.sh"};
inline constexpr TestFileServer sambaServer{"TARVO_TEST_SMB", "TARVO_TEST_SMB_USER", "TARVO_TEST_SMB_PASSWORD", "smb.sh"};
inline constexpr TestFileServer pyftpdlibServer{"TARVO_TEST_FTP", "TARVO_TEST_FTP_USER", "TARVO_TEST_FTP_PASSWORD", "ftp.sh"};
inline constexpr TestFileServer vsftpdServer{"TARVO_TEST_VSFTPD", nullptr, nullptr, "vsftpd.sh"};

// A connector of `server`, logged in, and a fresh folder of its own named from `prefix`
// in `folder`; none, with why in `skip`, when the server is not running here.
template <typename Connector>
std::shared_ptr<CloudInterface> connectTestServer(const TestFileServer& server, const char* prefix, QString& folder, QString& skip)
{
    const QString url = qEnvironmentVariable(server.address);
    if (url.isEmpty()) {
        skip = QStringLiteral("no server: run scripts/services/%1 start and export its lines").arg(QLatin1String(server.script));
        return nullptr;
    }
    auto connector = std::make_shared<Connector>();
    const bool connected = runTask(connector->connect(url, server.user ? qEnvironmentVariable(server.user) : QString(),
                                                      server.password ? qEnvironmentVariable(server.password) : QString()));
    EXPECT_TRUE(connected) << server.address;
    if (!connected) {
        return nullptr;
    }
    folder = QLatin1Char('/') + QLatin1String(prefix) + QString::number(QRandomGenerator::global()->generate64(), 36);
    runTask(connector->createFolder(folder));
    return connector;
}
