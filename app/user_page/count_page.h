#pragma once

#include "app/model/book.h"
#include "app/model/stream_book.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>

class CountPageController;
class StreamBookController;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class ReadingCalendarWidget;
class QVariantAnimation;

namespace detail {

// The seven days before today as bars of their reading time, each with its value above.
class WeeklyBarChart : public QWidget {
    Q_OBJECT
public:
    static constexpr int chartHeight = 200;
    explicit WeeklyBarChart(QWidget* parent = nullptr);

    // Seven values, oldest first; the change animates.
    void setDays(QList<QDate> days, QList<qint64> seconds);
    const QList<qint64>& values() const { return target_; }
    // The top of the value axis: 1 below one second, else 1.2 times the largest value.
    static double getMaxY(const QList<qint64>& values);
    QStringList labels() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<QDate> days_;
    QList<qint64> from_;
    QList<qint64> target_;
    double progress_ = 1.0;
    QVariantAnimation* animation_;
};

// One ranked book: rank, cover, name, author, time, last read date, status and progress.
class ReadingRankItem : public QFrame {
    Q_OBJECT
public:
    struct Fields {
        int rank = 1;
        QString coverPath; // empty or unreadable: the asset cover
        QString name;
        QString author;
        QString duration;
        QString lastReadDate;
        QString statusLabel;
        QString statusValue;
        int readPercent = 0;
        std::function<void()> onTap;
    };
    ReadingRankItem(Fields fields, QWidget* parent = nullptr);

    const Fields& fields() const { return fields_; }
    bool hovered() const { return hovered_; }
    bool focusHighlighted() const { return focused_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Fields fields_;
    bool hovered_ = false;
    bool focused_ = false;
};

} // namespace detail

// The statistics page of the desktop shell: four figures, the reading calendar, the last
// week's chart and the ranking of a period. It reloads the statistics controller every
// time it is shown and whenever the selected library changes.
class CountPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int rankLimit = 100;

    explicit CountPage(QWidget* parent = nullptr);

    static QString formatDuration(qint64 seconds);
    static QString formatCompactDuration(qint64 seconds);
    static QString readStatus(const QString& status);
    // The date part of a lastTime "2026-03-19-10:00:00".
    static QString lastReadDate(const QString& lastTime);

    // Finds the statistics and mount controllers once they are registered.
    void attachControllers();
    // The stream library whose covers the ranking of remote books shows, once it exists.
    void attachStream(StreamBookController* stream);
    // Starts a reload of the statistics controller without waiting for it.
    void reload();
    ReadingCalendarWidget* calendar() const { return calendar_; }
    detail::WeeklyBarChart* chart() const { return chart_; }
    QList<detail::ReadingRankItem*> rankItems() const;
    QWidget* summary() const { return summary_; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    QWidget* buildSummary(const CountPageController& count);
    QList<QWidget*> bookRankList(const CountPageController& count);
    QList<QWidget*> streamBookRankList(const CountPageController& count);
    void openLocal(const Book& book, const QString& documentsPath);

    QPointer<CountPageController> controller_;
    QPointer<StreamBookController> stream_;
    QVBoxLayout* body_ = nullptr;
    QWidget* summary_ = nullptr;
    QWidget* summarySlot_ = nullptr;
    ReadingCalendarWidget* calendar_ = nullptr;
    detail::WeeklyBarChart* chart_ = nullptr;
    QFrame* chartCard_ = nullptr;
    QWidget* rankColumn_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* historyHeader_ = nullptr;
    QLabel* weekHeader_ = nullptr;
};
