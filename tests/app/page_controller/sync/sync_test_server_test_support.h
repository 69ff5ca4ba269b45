/*
 * Runs a private WebDAV server as an rclone child process on a temporary folder, and supplies a
 * WebDAV client whose transfers a test can observe and interrupt. A test starts the server,
 * connects to its url() and may kill and restart it; folder and port outlast the process, so a
 * restart serves the same files at the same address. The client passes transfers on to
 * WebdavService and wraps their progress callback.
 */
#pragma once

#include "app/page_controller/sync/sync_service_controller.h"
#include "app/service/cloud/webdav_service.h"
#include "tests/support/async_test.h"

#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <memory>

// A WebDAV server of the test's own on a folder of its own, stopped by its PID.
class SyncTestServer {
public:
    bool start()
    {
        rclone_ = QStandardPaths::findExecutable(QStringLiteral("rclone"));
        if (rclone_.isEmpty()) {
            return false;
        }
        // The port is chosen once: listening without a port number lets the system pick a free
        // one, and the probe closes at the end of this block, before rclone needs the port. A
        // later start() skips this, so url() stays valid after kill().
        if (!port_) {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost)) {
                return false;
            }
            port_ = probe.serverPort();
        }
        process_ = std::make_unique<QProcess>();
        process_->start(rclone_, {QStringLiteral("serve"), QStringLiteral("webdav"), root.path(), QStringLiteral("--addr"),
                                  QStringLiteral("127.0.0.1:%1").arg(port_), QStringLiteral("--config"), QStringLiteral("/dev/null")});
        if (!process_->waitForStarted(60000)) {
            return false;
        }
        // A started process may not be listening yet, so connecting is retried, and an exception
        // counts as "not yet".
        return processEventsUntil([this] {
            try {
                WebdavService probe;
                return runTask(probe.connect(url(), QString(), QString()));
            } catch (const std::exception&) {
                return false;
            }
        });
    }
    void kill()
    {
        if (process_) {
            process_->kill();
            // Waiting for the end means a following start() does not meet the old process still
            // holding the port.
            process_->waitForFinished(60000);
            process_.reset();
        }
    }
    ~SyncTestServer() { kill(); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }
    quint16 port() const { return port_; }

    QTemporaryDir root;

private:
    QString rclone_;
    quint16 port_ = 0;
    std::unique_ptr<QProcess> process_;
};

// A WebDAV backend that counts the book uploads in flight and calls back once the first
// bytes of a file in the watched folder have moved.
class SyncTestWatchingWebdav : public WebdavService {
public:
    std::function<void()> onFirstBytes;
    QString watchedFolder = SyncServiceController::bookFolderPath(); // the transfers onFirstBytes waits for
    int inFlight = 0;
    // The high-water mark of inFlight: two overlapping uploads take inFlight through 1, 2, 1, 0
    // and leave 2 here.
    int mostInFlight = 0;

    QCoro::Task<> uploadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress = {}) override
    {
        const Progress watched = watch(remotePath, onProgress);
        const bool book = remotePath.startsWith(SyncServiceController::bookFolderPath());
        inFlight += book ? 1 : 0;
        mostInFlight = std::max(mostInFlight, inFlight);
        // The exception is held back so that the count also drops after a failed upload; the
        // caller still receives it.
        std::exception_ptr failure;
        try {
            co_await WebdavService::uploadFile(remotePath, localPath, token, watched);
        } catch (...) {
            failure = std::current_exception();
        }
        inFlight -= book ? 1 : 0;
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    QCoro::Task<> downloadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress = {}) override
    {
        const Progress watched = watch(remotePath, onProgress);
        co_await WebdavService::downloadFile(remotePath, localPath, token, watched);
    }

private:
    Progress watch(const QString& remotePath, Progress onProgress)
    {
        // Decided once per transfer: changing watchedFolder later does not affect a transfer
        // already begun.
        const bool watched = remotePath.startsWith(watchedFolder);
        return [this, watched, onProgress](qint64 done, qint64 total) {
            if (watched && done > 0 && onFirstBytes) {
                // The hook is taken out and cleared before it runs, so it fires once, even if it
                // causes further progress reports, and it may set a new hook.
                const std::function<void()> cut = std::move(onFirstBytes);
                onFirstBytes = {};
                cut();
            }
            if (onProgress) {
                onProgress(done, total);
            }
        };
    }
};
