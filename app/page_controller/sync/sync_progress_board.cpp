/*
 * Holds the figures behind the sync monitor and tells one listener when they change. Setters store
 * their values first and notify afterwards, so a dropped notification loses no data, only a
 * redraw. A parallel stage counts as running while parallelTotal_ is at least 1; the monitor
 * getters then compute from the items and otherwise use the single task's fields. A stage is begun
 * before its items, and each item is found by its key until it finishes.
 */
#include "app/page_controller/sync/sync_progress_board.h"

#include "app/generated/l10n.h"

#include <algorithm>

namespace {

constexpr int boardThrottleMs = 120;

} // namespace

double SyncProgressBoard::ParallelItem::overallFraction() const
{
    // An unknown total (0 or less) counts as no progress, which also avoids dividing by zero.
    const double f = total > 0 ? std::clamp(static_cast<double>(progress) / static_cast<double>(total), 0.0, 1.0) : 0.0;
    // Places the step within the whole item: 30 of 120 bytes is 0.25, and with start 0.5 and
    // weight 0.5 the item stands at 0.625.
    return std::clamp(overallStart + f * overallWeight, 0.0, 1.0);
}

void SyncProgressBoard::notifyNow()
{
    lastNotifiedAt_ = QDateTime::currentDateTimeUtc();
    notify_();
}

void SyncProgressBoard::notifyThrottled()
{
    const QDateTime at = QDateTime::currentDateTimeUtc();
    // The call is dropped, not queued: the new figures show with the next notification that gets
    // through.
    if (lastNotifiedAt_ && lastNotifiedAt_->msecsTo(at) < boardThrottleMs) {
        return;
    }
    lastNotifiedAt_ = at;
    notify_();
}

QString SyncProgressBoard::statusText() const
{
    return statusText_.isEmpty() ? S::current().noTask() : statusText_;
}

// During a parallel stage this changes the status text, but the monitor's counts still come from
// the stage.
void SyncProgressBoard::changeStatus(QString text, int itemIndex, qint64 progress, qint64 total, int totalItem)
{
    statusText_ = text;
    itemIndex_ = itemIndex;
    progress_ = progress;
    total_ = total;
    totalItem_ = totalItem;
    // The end of the work is seen at once.
    if (text == S::current().noTask()) {
        notifyNow();
    } else {
        notifyThrottled();
    }
}

void SyncProgressBoard::beginParallelStage(const QString& label, int itemCount)
{
    statusText_ = label;
    parallelCompleted_ = 0;
    parallelTotal_ = itemCount;
    parallelItems_.clear();
    progress_ = 0;
    total_ = 0;
    itemIndex_ = 0;
    totalItem_ = itemCount;
    notifyNow();
}

void SyncProgressBoard::clearParallelStage()
{
    // The status text, itemIndex_ and totalItem_ stay as they are, so after 3 of 3 items the
    // monitor's counts still read 3 of 3.
    parallelItems_.clear();
    parallelCompleted_ = 0;
    parallelTotal_ = 0;
    notifyNow();
}

void SyncProgressBoard::beginParallelItem(const QString& key, const QString& label)
{
    ParallelItem item;
    item.label = label;
    const auto found = std::find_if(parallelItems_.begin(), parallelItems_.end(), [&key](const auto& p) { return p.first == key; });
    if (found != parallelItems_.end()) {
        // A key begun again keeps its place in the list but starts from zero, with the default
        // step range.
        found->second = item;
    } else {
        parallelItems_.append({key, item});
    }
    notifyThrottled();
}

void SyncProgressBoard::updateParallelItem(const QString& key, qint64 progress, qint64 total, std::optional<QString> label,
                                           std::optional<double> overallStart, std::optional<double> overallWeight)
{
    const auto found = std::find_if(parallelItems_.begin(), parallelItems_.end(), [&key](const auto& p) { return p.first == key; });
    if (found == parallelItems_.end()) {
        return; // a late report of a finished item
    }
    ParallelItem& item = found->second;
    // A new label (the next step, another try) is news: shown at once, not when the
    // next figure happens to pass the throttle.
    const bool relabelled = label && *label != item.label;
    if (label) {
        item.label = *label;
    }
    if (overallStart) {
        item.overallStart = *overallStart;
    }
    if (overallWeight) {
        item.overallWeight = *overallWeight;
    }
    item.progress = progress;
    item.total = total;
    if (relabelled) {
        notifyNow();
    } else {
        notifyThrottled();
    }
}

void SyncProgressBoard::finishParallelItem(const QString& key)
{
    parallelItems_.erase(std::remove_if(parallelItems_.begin(), parallelItems_.end(), [&key](const auto& p) { return p.first == key; }),
                         parallelItems_.end());
    // Rises even when the key has no entry, but never beyond the total; after clearParallelStage
    // both are 0, so a late finish adds nothing.
    if (parallelCompleted_ < parallelTotal_) {
        ++parallelCompleted_;
    }
    itemIndex_ = parallelCompleted_;
    totalItem_ = parallelTotal_;
    notifyThrottled();
}

int SyncProgressBoard::monitorTotalItems() const
{
    return parallelTotal_ >= 1 ? parallelTotal_ : totalItem_;
}

int SyncProgressBoard::monitorCompletedItems() const
{
    return parallelTotal_ >= 1 ? parallelCompleted_ : itemIndex_;
}

double SyncProgressBoard::monitorProgressValue() const
{
    if (parallelTotal_ >= 1) {
        double running = 0.0;
        for (const auto& [key, item] : parallelItems_) {
            running += item.overallFraction();
        }
        // A finished item counts as 1 and a running one as its fraction: with 4 items, 1 finished
        // and two at 0.5 and 0.25, the value is 1.75 / 4 = 0.4375. An item not yet begun adds
        // nothing.
        return (parallelCompleted_ + running) / parallelTotal_;
    }
    return total_ != 0 ? static_cast<double>(progress_) / static_cast<double>(total_) : 0.0;
}

qint64 SyncProgressBoard::monitorTotalBytes() const
{
    if (parallelTotal_ < 1) {
        return total_;
    }
    qint64 sum = 0;
    // Covers only the items still running, since finished ones have left the list; a negative
    // total counts as 0.
    for (const auto& [key, item] : parallelItems_) {
        sum += std::max<qint64>(item.total, 0);
    }
    return sum;
}

qint64 SyncProgressBoard::monitorProgressBytes() const
{
    if (parallelTotal_ < 1) {
        return progress_;
    }
    qint64 sum = 0;
    for (const auto& [key, item] : parallelItems_) {
        sum += item.progress;
    }
    return sum;
}

QList<SyncTaskProgress> SyncProgressBoard::activeTransferProgresses() const
{
    QList<SyncTaskProgress> list;
    for (const auto& [key, item] : parallelItems_) {
        list.append(SyncTaskProgress{item.label, item.progress, item.total});
    }
    return list;
}
