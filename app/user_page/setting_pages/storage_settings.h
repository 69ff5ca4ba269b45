#pragma once

#include "app/page_controller/storage_usage_service.h"

#include <QColor>
#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace detail {

struct StorageSegment {
    QString label;
    qint64 bytes = 0;
    QColor color;
};

// The bar of the summary card: one share per item with bytes, its label inside when
// there is room, and a legend below.
class StorageSegmentBar : public QWidget {
    Q_OBJECT
public:
    StorageSegmentBar(QList<StorageSegment> segments, qint64 total, QWidget* parent = nullptr);
    // The segments drawn, those with more than 0 bytes.
    const QList<StorageSegment>& shown() const { return shown_; }
    // Each shown segment's share of the width, out of 10000 at most and never below 1.
    QList<int> weights() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<StorageSegment> shown_;
    qint64 total_;
};

// One item: icon, title, size and share, an optional action, and a bar of the share.
class StorageUsageRow : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QIcon icon;
        QString title;
        qint64 bytes = 0;
        qint64 total = 0;
        QString actionLabel; // empty: no action
        bool busy = false;
        bool actionEnabled = false;
        std::function<void()> onAction;
    };
    explicit StorageUsageRow(Options options, QWidget* parent = nullptr);

    // "0%", "0.01%", "1.2%", "12%", "100%".
    static QString formatPercent(double fraction);
    QString sizeText() const;
    QWidget* actionButton() const { return action_; }

private:
    Options options_;
    QWidget* action_ = nullptr;
};

} // namespace detail

// "Storage": how much of the disk the documents folder takes, item by item, and clearing
// the library book cache. Measures when it opens, on refresh and after clearing.
class StorageSettings : public QWidget {
    Q_OBJECT
public:
    explicit StorageSettings(QWidget* parent = nullptr);
    // Tests: measure another folder than the documents folder.
    explicit StorageSettings(StorageUsageService service, QWidget* parent = nullptr);

    const std::optional<StorageUsageSnapshot>& usage() const { return usage_; }
    bool isLoading() const { return loading_; }
    bool isClearing() const { return clearing_; }

    static QCoro::Task<> loadSnapshot(QPointer<StorageSettings> self);
    static QCoro::Task<> clearStreamBookCache(QPointer<StorageSettings> self);

private:
    void rebuild();
    QWidget* buildSummaryCard(const StorageUsageSnapshot& usage);

    StorageUsageService service_;
    std::optional<StorageUsageSnapshot> usage_;
    bool loading_ = true;
    bool clearing_ = false;
    QVBoxLayout* layout_;
};
