/*
 * Shows a three-way period selector with a button for the month or year, and runs the dialog that
 * picks that date. The filter is built for one period and date and does not change them itself: a
 * clicked segment or an accepted date goes out through a callback. The dialog keeps a working year
 * apart from the chosen date, which is set just before the dialog is accepted. Its rebuild() draws
 * the page, the labels and the highlights from that state, so it must run after each change of it.
 */
#include "app/user_widget/reading_rank_filter.h"

#include "app/generated/l10n.h"
#include "app/user_widget/desktop_theme.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Decodes as UTF-8 because some of the texts hold characters outside Latin-1, such as the calendar
// sign and the small triangle.
QString lit(const char* text)
{
    return QString::fromUtf8(text);
}

QString buttonStyle()
{
    return lit("QPushButton { min-height: 36px; border-radius: 4px; padding: 0 10px; }");
}

} // namespace

ReadingRankFilter::ReadingRankFilter(ReadingRankPeriod period, QDate rankDate, int firstYear,
                                     std::function<void(ReadingRankPeriod)> onPeriodChanged,
                                     std::function<void(QDate)> onDateSelected, QWidget* parent)
    : QWidget(parent), period_(period), rankDate_(rankDate), firstYear_(firstYear),
      onDateSelected_(std::move(onDateSelected))
{
    setObjectName(lit("readingRankFilter"));
    selector_ = new QWidget(this);
    auto* row = new QHBoxLayout(selector_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // A button group is exclusive by default, so one segment is checked at a time. The ids are the
    // enum's values, which lets the click handler and segment() convert between button and period
    // directly.
    segments_ = new QButtonGroup(this);
    const std::pair<QString, ReadingRankPeriod> periods[] = {{S::texts().rankAll(), ReadingRankPeriod::all},
                                                             {S::texts().rankByMonth(), ReadingRankPeriod::month},
                                                             {S::texts().rankByYear(), ReadingRankPeriod::year}};
    for (const auto& [text, value] : periods) {
        auto* button = new QPushButton(text, selector_);
        button->setObjectName(readingRankPeriodText(value));
        button->setCheckable(true);
        button->setChecked(value == period);
        button->setStyleSheet(buttonStyle());
        segments_->addButton(button, int(value));
        row->addWidget(button, 1);
    }
    // A click on the period the filter was built for is ignored, and an empty callback is allowed.
    connect(segments_, &QButtonGroup::idClicked, this, [this, onPeriodChanged = std::move(onPeriodChanged)](int id) {
        if (ReadingRankPeriod(id) != period_ && onPeriodChanged) {
            onPeriodChanged(ReadingRankPeriod(id));
        }
    });

    date_ = new QPushButton(lit("📅 ") + dateText(period, rankDate), this);
    date_->setObjectName(lit("readingRankDate"));
    date_->setStyleSheet(buttonStyle());
    // arrange() leaves this button out of the grid under the same condition, so the two tests must
    // agree.
    date_->setVisible(period != ReadingRankPeriod::all);
    connect(date_, &QPushButton::clicked, this, [this]() {
        // The page may rebuild this filter while the dialog is open: the dialog hangs off
        // the window and the callback is kept aside.
        const std::function<void(QDate)> onDate = onDateSelected_;
        detail::ReadingRankDatePickerDialog dialog(period_, rankDate_, firstYear_, QDate::currentDate(), window());
        // From here on only the locals may be used, as this filter may have been destroyed while
        // the dialog ran.
        if (dialog.exec() == QDialog::Accepted && dialog.chosen() && onDate) {
            onDate(*dialog.chosen());
        }
    });

    layout_ = new QGridLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(8);
    // The first arrangement goes by the width known so far; resizeEvent() corrects it when the
    // real one arrives.
    arrange(width() > 0 ? width() : sideBySideWidth);
}

QPushButton* ReadingRankFilter::segment(ReadingRankPeriod period) const
{
    return qobject_cast<QPushButton*>(segments_->button(int(period)));
}

QString ReadingRankFilter::dateText(ReadingRankPeriod period, const QDate& rankDate)
{
    // The default locale gives the month its name: May 2024 reads "May 2024" in English for a
    // month, and "2024" for the other periods.
    const QLocale locale;
    return period == ReadingRankPeriod::month ? locale.toString(rankDate, lit("MMMM yyyy"))
                                              : locale.toString(rankDate, lit("yyyy"));
}

void ReadingRankFilter::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange(event->size().width());
}

// Puts the date button beside the selector from a width of 420 and below it when narrower, so 419
// already stacks them.
void ReadingRankFilter::arrange(int width)
{
    const bool side = width >= sideBySideWidth;
    // sideBySide_ starts as true, so without the count test a wide first call would return with
    // the grid still empty. Later calls return here unless the width crosses the limit, which
    // spares a new layout on each resize.
    if (layout_->count() > 0 && side == sideBySide_) {
        return;
    }
    sideBySide_ = side;
    // Removing a widget that is not in the layout does nothing, so this also works on the first
    // call.
    layout_->removeWidget(selector_);
    layout_->removeWidget(date_);
    layout_->setColumnStretch(0, 1);
    // Side by side, the two columns share the width equally. Stacked, the second column loses its
    // stretch and the selector gets the full width.
    layout_->setColumnStretch(1, side ? 1 : 0);
    layout_->addWidget(selector_, 0, 0);
    if (period_ != ReadingRankPeriod::all) {
        side ? layout_->addWidget(date_, 0, 1) : layout_->addWidget(date_, 1, 0);
    }
}

namespace detail {

// Builds both pages whatever the period is. The years are added first and the months second, and
// rebuild() relies on these indexes, 0 and 1.
ReadingRankDatePickerDialog::ReadingRankDatePickerDialog(ReadingRankPeriod period, QDate rankDate, int firstYear,
                                                         QDate today, QWidget* parent)
    : QDialog(parent), period_(period), rankDate_(rankDate), firstYear_(firstYear), today_(today),
      year_(rankDate.year())
{
    setObjectName(lit("readingRankDatePicker"));
    setWindowTitle(period == ReadingRankPeriod::month ? S::texts().selectRankMonth() : S::texts().selectRankYear());
    auto* column = new QVBoxLayout(this);
    pages_ = new QStackedWidget(this);
    pages_->setFixedSize(480, 320);

    auto* yearScroll = new QScrollArea(pages_);
    yearScroll->setWidgetResizable(true);
    years_ = new QWidget(yearScroll);
    auto* yearGrid = new QGridLayout(years_);
    const int lastYear = today.year();
    // If the first year lies after today, the loop still makes one button for the current year,
    // and it is disabled: with first year 2030 and today in 2024 the grid shows just a grey 2024.
    for (int y = std::min(firstYear, lastYear), i = 0; y <= lastYear; ++y, ++i) {
        auto* button = new QPushButton(QLocale().toString(QDate(y, 1, 1), lit("yyyy")), years_);
        button->setObjectName(lit("rankYear%1").arg(y));
        button->setEnabled(y >= firstYear);
        connect(button, &QPushButton::clicked, this, [this, y]() { chooseYear(y); });
        // Three buttons to a row: the fifth, with i = 4, lands in row 1, column 1.
        yearGrid->addWidget(button, i / 3, i % 3);
        yearButtons_.append(button);
    }
    // The empty row after the last one takes the spare height, which keeps the buttons at the top.
    yearGrid->setRowStretch(yearGrid->rowCount(), 1);
    yearScroll->setWidget(years_);
    pages_->addWidget(yearScroll);

    months_ = new QWidget(pages_);
    auto* monthColumn = new QVBoxLayout(months_);
    yearToggle_ = new QPushButton(months_);
    yearToggle_->setObjectName(lit("rankYearToggle"));
    yearToggle_->setFlat(true);
    // Only turns to the year page; chooseYear() clears the flag and brings the months back.
    connect(yearToggle_, &QPushButton::clicked, this, [this]() {
        pickingYear_ = true;
        rebuild();
    });
    monthColumn->addWidget(yearToggle_, 0, Qt::AlignLeft);
    monthColumn->addSpacing(8);
    auto* monthGrid = new QGridLayout;
    monthGrid->setSpacing(8);
    for (int m = 1; m <= 12; ++m) {
        auto* button = new QPushButton(months_);
        button->setObjectName(lit("rankMonth%1").arg(m));
        button->setMinimumHeight(50);
        connect(button, &QPushButton::clicked, this, [this, m]() { chooseMonth(m); });
        // Four buttons to a row: July, m = 7, lands in row 1, column 2. They are appended in month
        // order, since monthButton() uses month - 1 as the index.
        monthGrid->addWidget(button, (m - 1) / 4, (m - 1) % 4);
        monthButtons_.append(button);
    }
    monthColumn->addLayout(monthGrid);
    monthColumn->addStretch(1);
    pages_->addWidget(months_);
    column->addWidget(pages_);

    // There is no OK button, because a click on a month, or on a year when only years are chosen,
    // accepts the dialog.
    auto* buttons = new QDialogButtonBox(this);
    auto* cancel = buttons->addButton(S::texts().cancel(), QDialogButtonBox::RejectRole);
    cancel->setObjectName(lit("rankDateCancel"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
    rebuild();
}

QPushButton* ReadingRankDatePickerDialog::yearButton(int year) const
{
    // Finds the button by its object name, so this format must match the one in the constructor. A
    // year outside the grid gives null.
    for (QPushButton* button : yearButtons_) {
        if (button->objectName() == lit("rankYear%1").arg(year)) {
            return button;
        }
    }
    return nullptr;
}

QPushButton* ReadingRankDatePickerDialog::monthButton(int month) const
{
    return month >= 1 && month <= 12 ? monthButtons_.at(month - 1) : nullptr;
}

void ReadingRankDatePickerDialog::chooseYear(int year)
{
    // The same bounds as the year buttons have, for calls that do not come from a click.
    if (year < firstYear_ || year > today_.year()) {
        return;
    }
    // Without a month to choose, the year settles it. The month of the old date is kept and the
    // day becomes 1: from 2023-05-17, choosing 2021 gives 2021-05-01. chosen_ is set before
    // accept(), as the caller reads it once the dialog ends.
    if (period_ != ReadingRankPeriod::month) {
        chosen_ = QDate(year, rankDate_.month(), 1);
        accept();
        return;
    }
    // In month mode a year only changes what the month page shows; nothing is chosen until a month
    // is clicked.
    year_ = year;
    pickingYear_ = false;
    rebuild();
}

void ReadingRankDatePickerDialog::chooseMonth(int month)
{
    // The button's state carries the rule about future months, which rebuild() sets for the
    // working year.
    if (!monthButton(month)->isEnabled()) {
        return;
    }
    chosen_ = QDate(year_, month, 1);
    accept();
}

void ReadingRankDatePickerDialog::rebuild()
{
    const bool years = period_ != ReadingRankPeriod::month || pickingYear_;
    pages_->setCurrentIndex(years ? 0 : 1);
    const ColorScheme scheme = DesktopTheme::of(this);
    const QString selected = lit("QPushButton { background: %1; border-radius: 4px; }")
                                 .arg(DesktopTheme::css(scheme.role(lit("primaryContainer"))));
    // The highlight follows the working year, not the year of the old date.
    for (QPushButton* button : yearButtons_) {
        button->setStyleSheet(button->objectName() == lit("rankYear%1").arg(year_) ? selected : QString());
    }
    yearToggle_->setText(QLocale().toString(QDate(year_, 1, 1), lit("yyyy")) + lit("  ▾"));
    const QLocale locale;
    for (int m = 1; m <= 12; ++m) {
        QPushButton* button = monthButtons_.at(m - 1);
        button->setText(locale.toString(QDate(year_, m, 1), lit("MMM")));
        // Months after the current one are disabled: in June 2024, July to December of 2024 are
        // grey, while all of 2023 can be chosen.
        button->setEnabled(!(year_ >= today_.year() && m > today_.month()));
        // The old date's month is highlighted only while its own year is shown.
        const bool isSelected = year_ == rankDate_.year() && m == rankDate_.month();
        button->setStyleSheet(isSelected ? selected : lit("QPushButton { border-radius: 4px; }"));
        // Tells assistive tools which month is selected, as otherwise only the colour shows it.
        button->setAccessibleDescription(isSelected ? lit("selected") : QString());
    }
}

} // namespace detail
