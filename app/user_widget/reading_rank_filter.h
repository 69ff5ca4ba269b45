#pragma once

#include "app/page_controller/count_page_controller.h"

#include <QDate>
#include <QDialog>
#include <QWidget>

#include <functional>
#include <optional>

class QButtonGroup;
class QGridLayout;
class QPushButton;
class QStackedWidget;

// Chooses what the statistics ranking covers: all time, a month or a year, and which.
// It holds no state; the choices go to the two callbacks.
class ReadingRankFilter : public QWidget {
    Q_OBJECT
public:
    static constexpr int sideBySideWidth = 420;

    ReadingRankFilter(ReadingRankPeriod period, QDate rankDate, int firstYear,
                      std::function<void(ReadingRankPeriod)> onPeriodChanged,
                      std::function<void(QDate)> onDateSelected, QWidget* parent = nullptr);

    QPushButton* segment(ReadingRankPeriod period) const;
    // The month or year button; hidden for all time.
    QPushButton* dateButton() const { return date_; }
    bool sideBySide() const { return sideBySide_; }
    // The label of the date button.
    static QString dateText(ReadingRankPeriod period, const QDate& rankDate);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange(int width);

    ReadingRankPeriod period_;
    QDate rankDate_;
    int firstYear_;
    std::function<void(QDate)> onDateSelected_;
    QWidget* selector_;
    QButtonGroup* segments_;
    QPushButton* date_;
    QGridLayout* layout_;
    bool sideBySide_ = true;
};

namespace detail {

// The month grid (with a year grid behind its year button) or the year grid alone.
class ReadingRankDatePickerDialog : public QDialog {
    Q_OBJECT
public:
    ReadingRankDatePickerDialog(ReadingRankPeriod period, QDate rankDate, int firstYear, QDate today,
                                QWidget* parent = nullptr);

    std::optional<QDate> chosen() const { return chosen_; }
    int year() const { return year_; }
    bool pickingYear() const { return pickingYear_; }
    QPushButton* yearButton(int year) const;
    QPushButton* monthButton(int month) const;
    QPushButton* yearToggle() const { return yearToggle_; }
    void chooseYear(int year);
    void chooseMonth(int month);

private:
    void rebuild();

    ReadingRankPeriod period_;
    QDate rankDate_;
    int firstYear_;
    QDate today_;
    int year_;
    bool pickingYear_ = false;
    std::optional<QDate> chosen_;
    QStackedWidget* pages_;
    QWidget* years_;
    QWidget* months_;
    QPushButton* yearToggle_;
    QList<QPushButton*> yearButtons_;
    QList<QPushButton*> monthButtons_;
};

} // namespace detail
