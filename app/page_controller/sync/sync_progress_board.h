#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

// One running transfer as the sync monitor shows it.
struct SyncTaskProgress {
    QString label;
    qint64 progress = 0;
    qint64 total = 0;
};

// What the sync monitor shows of the work under way: one task with its status text and
// counts, or a stage of parallel items (books uploading, covers downloading) each with
// its own progress. Listeners hear of a change at most once per 120 ms unless it must be
// seen at once (a stage begun or cleared, the return to "No Task").
class SyncProgressBoard {
public:
    explicit SyncProgressBoard(std::function<void()> notify) : notify_(std::move(notify)) {}

    QString statusText() const;
    int itemIndex() const { return itemIndex_; }
    qint64 progress() const { return progress_; }
    qint64 total() const { return total_; }
    int totalItem() const { return totalItem_; }
    void changeStatus(QString text, int itemIndex = 0, qint64 progress = 0, qint64 total = 0, int totalItem = 0);

    // The parallel stage: while it runs the monitor shows it in place of the single task.
    void beginParallelStage(const QString& label, int itemCount);
    void clearParallelStage();
    void beginParallelItem(const QString& key, const QString& label);
    // A report for an item that already finished changes nothing.
    void updateParallelItem(const QString& key, qint64 progress, qint64 total, std::optional<QString> label = std::nullopt,
                            std::optional<double> overallStart = std::nullopt, std::optional<double> overallWeight = std::nullopt);
    void finishParallelItem(const QString& key);
    int parallelCompleted() const { return parallelCompleted_; }
    int parallelTotal() const { return parallelTotal_; }

    // The monitor's values: the parallel stage while one runs, else the single task.
    int monitorTotalItems() const;
    int monitorCompletedItems() const;
    double monitorProgressValue() const;
    qint64 monitorTotalBytes() const;
    qint64 monitorProgressBytes() const;
    QList<SyncTaskProgress> activeTransferProgresses() const;

private:
    struct ParallelItem {
        QString label;
        qint64 progress = 0;
        qint64 total = 0;
        double overallStart = 0.0;  // where the item's current step begins, 0..1
        double overallWeight = 1.0; // the share of the item that step covers
        double overallFraction() const;
    };
    void notifyNow();
    void notifyThrottled();

    std::function<void()> notify_;
    QString statusText_;
    int itemIndex_ = 0;
    qint64 progress_ = 0;
    qint64 total_ = 0;
    int totalItem_ = 0;
    std::optional<QDateTime> lastNotifiedAt_;
    QList<std::pair<QString, ParallelItem>> parallelItems_; // in the order begun
    int parallelCompleted_ = 0;
    int parallelTotal_ = 0;
};
