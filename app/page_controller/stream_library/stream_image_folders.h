#pragma once

#include "app/model/cloud_mount.h"
#include "app/model/stream_book.h"
#include "app/service/cloud/cloud_file_info.h"
#include "platform/shared_future.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <optional>

class StreamBookController;

// Image-folder comics: a remote folder that directly holds enough images reads as one
// comic, with its row, its cover and its image list ("stream_cache/<key>_images.json")
// kept in the stream cache. What is known of the folders (their listings, which are
// comics) lasts while the connection does.
//
// The folders of the shown listing are checked in the background, two at a time, once
// the list has been still for `checkDelayMs`; nothing runs while it scrolls, and a new
// listing stops an older check at its next step.
class StreamImageFolders : public QObject {
    Q_OBJECT
public:
    struct Analysis {
        bool hasImages = false;
        QList<CloudFileInfo> images;
        bool isComplete = true;
        qint64 totalImageSize() const;
    };
    static constexpr int checkDelayMs = 600;
    static constexpr int checkPairPauseMs = 80;

    explicit StreamImageFolders(StreamBookController& owner, QObject* parent = nullptr);

    static bool isImageFileName(const QString& name);
    // Cover names first, then natural order.
    static void sortImages(QList<CloudFileInfo>& images);
    static int threshold();
    bool isEnabledFor(const CloudMount& mount) const;

    // The images of a comic in reading order: the saved list, else the folder's listing
    // (then saved).
    QCoro::Task<QList<CloudFileInfo>> listImages(QString folderPath, QString key);
    QString indexFile(const QString& key) const;
    void saveIndex(const QString& key, const QList<CloudFileInfo>& images) const;
    // The stored comic of a folder, made when the folder holds enough images; none else.
    // `lightweight` (the background check of a listing): a known comic only gets its missing
    // cover, and a new one is sized from the threshold's listing.
    QCoro::Task<std::optional<StreamBook>> resolveBook(CloudFileInfo folder, CloudMount mount, bool forceRefresh = false,
                                                       bool lightweight = false);
    QCoro::Task<StreamBook> ensureBook(CloudFileInfo folder, CloudMount mount, Analysis analysis, bool lightweight = false);
    // The cover from the comic's images unless it has one; true when one was saved.
    QCoro::Task<bool> saveCover(QString key, QList<CloudFileInfo> images);
    // The remembered analysis of a folder when it answers the question, else a new listing
    // (one at a time per folder). `requireComplete` asks for every image.
    QCoro::Task<Analysis> analysisOf(QString folderPath, bool forceRefresh, bool requireComplete,
                                     std::optional<int> threshold);

    // The folders known as comics.
    bool isComicPath(const QString& path) const { return comicPaths_.contains(path); }
    void markComic(const QString& path) { comicPaths_.insert(path); }
    void unmarkComic(const QString& path) { comicPaths_.remove(path); }
    // What a scan's walk saw of each folder it listed, kept until the scan monitor starts
    // or stops.
    void noteScanned(const QString& path, Analysis analysis) { scanned_.insert(path, std::move(analysis)); }
    std::optional<Analysis> scanned(const QString& path) const;
    void forgetScanned() { scanned_.clear(); }
    // What the library knew of a folder as a comic (and of the comic's row) goes.
    void forget(const QString& folderPath, const QString& bookKey);
    // The remembered listings and the background check go; the known comics stay.
    void forgetAnalyses();
    // A new connection or none: nothing of the old one stays.
    void reset();

    // The background check of the shown listing.
    void beginListing();
    void prepareCandidates();
    void checkShownListing();
    // The folders of the shown listing still to be checked.
    const QSet<QString>& candidates() const { return candidates_; }

private:
    QCoro::Task<Analysis> analyze(QString folderPath, std::optional<int> threshold);
    std::optional<QList<CloudFileInfo>> loadIndex(const QString& key) const;
    // The comic's cover from its images when it has none; true when one was saved.
    QCoro::Task<bool> completeCover(QString key, QString folderPath, std::optional<Analysis> analysis);
    // The known comic row of a folder, from the cache or the database.
    QCoro::Task<std::optional<StreamBook>> loadKnown(CloudFileInfo folder, QString key);
    bool isCheckCurrent(int generation, const QString& path, const CloudMount& mount) const;
    QCoro::Task<> checkFolders(QList<CloudFileInfo> folders, CloudMount mount, QString path, int generation);
    QCoro::Task<std::optional<StreamBook>> resolveQuietly(CloudFileInfo folder, CloudMount mount);

    struct CheckRun {
        QList<CloudFileInfo> folders;
        CloudMount mount;
        QString path;
        int generation = 0;
    };

    StreamBookController& owner_;
    QHash<QString, Analysis> scanned_;
    QSet<QString> comicPaths_;
    QHash<QString, Analysis> analysisCache_;
    QHash<QString, SharedFuture<Analysis>> analysesRunning_;
    QSet<QString> candidates_;
    int generation_ = 0;
    QTimer timer_;
    bool wired_ = false;
    std::optional<CheckRun> pendingRun_;
};
