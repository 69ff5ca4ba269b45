#pragma once

#include "app/model/daily_reading_book.h"

#include <QDate>
#include <QDateTime>
#include <QFrame>
#include <QMap>

#include <array>
#include <functional>
#include <optional>

class QButtonGroup;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace detail {
class CalendarMonthGrid;
class ReadingHeatMap;
}

// What the statistics controller loaded for the calendar, by local day.
struct ReadingCalendarInputs {
    QMap<QDate, qint64> dailySeconds;
    QMap<QDate, qint64> dailyGoalSeconds;
    QMap<QDate, QList<DailyReadingBook>> dailyBooks;
    bool showBooks = true; // "readingCalendarDisplayStyle" is "books"
    qint64 targetSeconds = 1800;
    QString documentsPath;
};

// The month view of reading days on the statistics page, weeks from Monday: each day's
// time (time mode) or the books read as lanes running across days (book mode), and a
// heat map of the year. A day with reading opens the sheet of its local books.
class ReadingCalendarWidget : public QFrame {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    enum class ViewMode { calendar, heatmap };

    // One book's piece of a day in one of the two lanes.
    struct LaneSegment {
        std::optional<DailyReadingBook> book;
        bool continuesFromPrevious = false;
        bool continuesToNext = false;
        int labelSpan = 0; // day columns its name covers from here; 0: no label starts here
    };
    using DayLanes = std::array<LaneSegment, 2>;

    explicit ReadingCalendarWidget(QWidget* parent = nullptr);
    ReadingCalendarWidget(Clock clock, QWidget* parent);

    void setInputs(ReadingCalendarInputs inputs);
    const ReadingCalendarInputs& inputs() const { return inputs_; }
    QDate displayedMonth() const { return displayedMonth_; }
    ViewMode view() const { return view_; }
    void setView(ViewMode view);
    void previousMonth();
    void nextMonth();
    bool canShowNextMonth() const;
    QToolButton* nextButton() const { return next_; }
    QDateTime now() const;

    // The lanes of days 1..days (index day - 1) of a month whose first day is weekday
    // `firstWeekday` (Monday 1); `booksOn` gives a day's books, the most-read first.
    static QList<DayLanes> buildBookLanes(int days, int firstWeekday,
                                          const std::function<QList<DailyReadingBook>(int day)>& booksOn);
    // The time-mode shade of a day: 0.2 to 1.0 of the scale, 0 without one.
    static double intensity(qint64 seconds, qint64 scale);
    qint64 maxReadTime() const;
    static QString formatShortTime(qint64 seconds);
    static QString formatTime(qint64 seconds);
    // Whether white reads better than black on the colour (WCAG relative luminance).
    static bool isDark(const QColor& color);
    static QString dayKey(const QDate& day);

    // Opens the day's sheet of local books; the calendar's taps come here.
    void showDayDetail(const QDate& day, qint64 seconds);
    // Sets the fixed texts anew, in the language now in force.
    void retranslate();

signals:
    void dayDetailRequested(QDate day, qint64 seconds);

private:
    void rebuild();

    Clock clock_;
    ReadingCalendarInputs inputs_;
    QDate displayedMonth_;
    ViewMode view_ = ViewMode::calendar;
    QButtonGroup* viewSwitch_;
    QWidget* navigation_;
    QToolButton* previous_;
    QToolButton* next_;
    QLabel* title_;
    QStackedWidget* pages_;
    detail::CalendarMonthGrid* grid_;
    detail::ReadingHeatMap* heatMap_;
};
