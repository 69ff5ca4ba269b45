#pragma once

// A mount's connector in memory for the stream library's tests, connected through the
// real `StreamBookController::connectToMount`: a mount controller whose `connectMount`
// hands it over (or fails, or waits until the test lets it go).

#include "app/errors/cloud_http_error.h"
#include "app/errors/download_not_found.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/cloud/cloud_interface.h"
#include "platform/controller_registry.h"
#include "platform/shared_future.h"
#include "platform/tarvo_error.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <memory>

class FakeStreamCloud : public CloudInterface {
public:
    // Folder path (ending in "/") -> its entries.
    QHash<QString, QList<CloudFileInfo>> folders;
    // Folder path -> the HTTP status (0: a plain failure) and the words of a failed listing.
    QHash<QString, std::pair<int, QString>> failures;
    // Files whose deletion the server refuses; with `keepRefused` they stay listed.
    QSet<QString> refuseDelete;
    // getFileInfo fails for these paths.
    QSet<QString> infoFails;
    // Reads of these paths fail as a dropped connection would.
    QSet<QString> failReads;
    QHash<QString, QByteArray> contents;
    QStringList deleted;
    QStringList listed;
    // While set, a listing waits for it (a test holds a listing back).
    std::optional<SharedFuture<void>> holdListing;

    static QString folderKey(QString path)
    {
        if (!path.startsWith(QLatin1Char('/'))) {
            path.prepend(QLatin1Char('/'));
        }
        if (!path.endsWith(QLatin1Char('/'))) {
            path.append(QLatin1Char('/'));
        }
        return path;
    }
    void putFolder(const QString& path, QList<CloudFileInfo> entries)
    {
        failures.remove(folderKey(path));
        folders.insert(folderKey(path), std::move(entries));
    }
    void failFolder(const QString& path, int status, const QString& words)
    {
        failures.insert(folderKey(path), {status, words});
    }

    QCoro::Task<bool> connect(QString, QString, QString, CancelToken token = {}) override { co_return true; }
    QCoro::Task<QList<CloudFileInfo>> listFiles(QString folderPath, CancelToken token = {}) override
    {
        const QString key = folderKey(folderPath);
        listed.append(key);
        if (holdListing) {
            const SharedFuture<void> hold = *holdListing;
            co_await hold;
        }
        if (failures.contains(key)) {
            const auto [status, words] = failures.value(key);
            if (status > 0) {
                throw CloudHttpError(CloudHttpError::Transport::BadResponse, words, status);
            }
            throw StateError(words);
        }
        if (!folders.contains(key)) {
            throw CloudHttpError(CloudHttpError::Transport::BadResponse, QStringLiteral("Not found: ") + folderPath, 404);
        }
        co_return folders.value(key);
    }
    QCoro::Task<CloudFileInfo> getFileInfo(QString path, CancelToken token = {}) override
    {
        if (infoFails.contains(path)) {
            throw CloudHttpError(CloudHttpError::Transport::ConnectionError, QStringLiteral("Connection closed"));
        }
        const std::optional<CloudFileInfo> found = find(path);
        if (!found) {
            throw DownloadNotFound();
        }
        CloudFileInfo entry = *found;
        co_return entry;
    }
    QCoro::Task<bool> checkFileExist(QString path, CancelToken token = {}) override
    {
        co_return find(path).has_value() || folders.contains(folderKey(path));
    }
    QCoro::Task<> createFolder(QString, CancelToken token = {}) override { co_return; }
    QCoro::Task<> uploadFile(QString, QString, CancelToken, Progress) override { co_return; }
    QCoro::Task<> downloadFile(QString remotePath, QString localPath, CancelToken, Progress) override
    {
        QFile file(localPath);
        if (!file.open(QIODevice::WriteOnly)) {
            throw StateError(QStringLiteral("cannot write ") + localPath);
        }
        file.write(contents.value(remotePath));
        co_return;
    }
    QCoro::Task<QByteArray> downloadFileToBytes(QString path, CancelToken token = {}) override
    {
        throwIfReadFails(path);
        co_return contents.value(path);
    }
    QCoro::Task<QByteArray> readFileRange(QString path, qint64 start, qint64 end, CancelToken token = {}) override
    {
        throwIfReadFails(path);
        co_return contents.value(path).mid(start, end - start + 1);
    }
    QCoro::Task<> deleteFile(QString path, CancelToken token = {}) override
    {
        if (refuseDelete.contains(path)) {
            throw CloudHttpError(CloudHttpError::Transport::BadResponse, QStringLiteral("Forbidden"), 403);
        }
        deleted.append(path);
        remove(path);
        co_return;
    }
    QCoro::Task<> renameFile(QString, QString, CancelToken token = {}) override { co_return; }

    void throwIfReadFails(const QString& path) const
    {
        if (failReads.contains(path)) {
            throw CloudHttpError(CloudHttpError::Transport::ConnectionError, QStringLiteral("Connection closed"));
        }
    }
    // Takes an entry out of its folder's listing.
    void remove(const QString& path)
    {
        for (QList<CloudFileInfo>& entries : folders) {
            entries.removeIf([&](const CloudFileInfo& e) { return e.path == path; });
        }
        folders.remove(folderKey(path));
    }
    std::optional<CloudFileInfo> find(const QString& path) const
    {
        for (const QList<CloudFileInfo>& entries : folders) {
            for (const CloudFileInfo& entry : entries) {
                if (entry.path == path) {
                    return entry;
                }
            }
        }
        return std::nullopt;
    }
};

// The mount controller of a test: `connectMount` gives the connector set for the mount's
// id (or the one for every mount), none or a failure when asked to, and waits while held;
// a mount without a stand-in connects to its real server.
class FakeStreamMounts : public CloudMountController {
public:
    QHash<QString, std::shared_ptr<CloudInterface>> connectors;
    std::shared_ptr<CloudInterface> anyMount;
    std::optional<QString> failure;
    std::optional<SharedFuture<void>> hold;
    int connects = 0;

    QCoro::Task<std::shared_ptr<CloudInterface>> connectMount(CloudMount mount) override
    {
        ++connects;
        const std::shared_ptr<CloudInterface> connector = connectors.value(mount.id, anyMount);
        const std::optional<QString> refusal = failure;
        if (!connector && !refusal && !hold) {
            // Nothing stands in for this mount: its real server is asked.
            std::shared_ptr<CloudInterface> real = co_await CloudMountController::connectMount(mount);
            co_return real;
        }
        if (hold) {
            const SharedFuture<void> held = *hold;
            co_await held;
        }
        if (refusal) {
            throw StateError(*refusal);
        }
        co_return connector;
    }
    using CloudMountController::setMounts;
};

// The test's mount controller, put into the registry on first use.
inline FakeStreamMounts& fakeStreamMounts()
{
    auto& registry = ControllerRegistry::instance();
    if (auto* fake = dynamic_cast<FakeStreamMounts*>(registry.tryFind<CloudMountController>())) {
        return *fake;
    }
    return *static_cast<FakeStreamMounts*>(
        registry.put<CloudMountController>(std::unique_ptr<CloudMountController>(new FakeStreamMounts)));
}
