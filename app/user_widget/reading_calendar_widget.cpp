/*
 * Shows reading time in two views: a month grid, with daily seconds as shaded cells or books as
 * coloured bands, and a heat map of the past year. The outer widget holds the inputs, month, view
 * and clock; the grid and the heat map read them through a back pointer and keep only layout
 * derived from them. Changes of inputs, view or month end in rebuild(), which refreshes both
 * children. A click on a started day with reading time opens a bottom sheet, whose content loads
 * that day's log asynchronously.
 */
#include "app/user_widget/reading_calendar_widget.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/database_controller_reading_log_operations.h"
#include "app/generated/l10n.h"
#include "app/model/readable_colour.h"
#include "app/service/main_controller.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/pixel_font.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Decodes UTF-8 because some literals hold emoji, which a Latin-1 conversion would garble.
QString lit(const char* text)
{
    return QString::fromUtf8(text);
}

// Both lanes have to fit into a book cell: the second starts at 22 + 17 = 39 and ends at 53,
// inside the 58 of the cell. laneStep exceeds laneHeight by 3, the gap between two bands.
constexpr int bookCellHeight = 58;
constexpr int timeCellHeight = 42;
constexpr int headerHeight = 22;
constexpr int laneTop = 22;
constexpr int laneStep = 17;
constexpr int laneHeight = 14;

// A path with rounded corners only at the free ends.
QPainterPath bar(const QRectF& rect, bool roundLeft, bool roundRight)
{
    // The outline runs clockwise from the top left. arcTo takes the box of the whole circle, so
    // each corner uses a square of 2 * r, and a negative sweep turns clockwise: from 90 by -90
    // rounds the top right corner.
    const double r = 4;
    QPainterPath path;
    path.moveTo(rect.left() + (roundLeft ? r : 0), rect.top());
    path.lineTo(rect.right() - (roundRight ? r : 0), rect.top());
    if (roundRight) {
        path.arcTo(QRectF(rect.right() - 2 * r, rect.top(), 2 * r, 2 * r), 90, -90);
        path.lineTo(rect.right(), rect.bottom() - r);
        path.arcTo(QRectF(rect.right() - 2 * r, rect.bottom() - 2 * r, 2 * r, 2 * r), 0, -90);
    } else {
        path.lineTo(rect.right(), rect.bottom());
    }
    path.lineTo(rect.left() + (roundLeft ? r : 0), rect.bottom());
    if (roundLeft) {
        path.arcTo(QRectF(rect.left(), rect.bottom() - 2 * r, 2 * r, 2 * r), 270, -90);
        path.lineTo(rect.left(), rect.top() + r);
        path.arcTo(QRectF(rect.left(), rect.top(), 2 * r, 2 * r), 180, -90);
    } else {
        path.lineTo(rect.left(), rect.top());
    }
    path.closeSubpath();
    return path;
}

} // namespace

namespace detail {

// The weekday header and the day cells of the displayed month, painted in one widget.
class CalendarMonthGrid : public QWidget {
public:
    explicit CalendarMonthGrid(ReadingCalendarWidget* calendar) : QWidget(calendar), calendar_(calendar)
    {
        setObjectName(lit("readingCalendarGrid"));
        // Without tracking, move events come only while a button is held, and the cursor would not
        // react to hovering.
        setMouseTracking(true);
    }

    // Derives the month's layout from the calendar's state. It has to run after a change of month
    // or inputs and before the next paint, since painting and tooltips index lanes_ by day
    // whenever showBooks is on. It also fixes the height that rebuild() reads right afterwards.
    void refresh()
    {
        const QDate month = calendar_->displayedMonth();
        days_ = month.daysInMonth();
        weekday_ = month.dayOfWeek();
        const ReadingCalendarInputs& in = calendar_->inputs();
        if (in.showBooks) {
            lanes_ = ReadingCalendarWidget::buildBookLanes(days_, weekday_, [&in, month](int day) {
                return in.dailyBooks.value(QDate(month.year(), month.month(), day));
            });
        } else {
            lanes_.clear();
        }
        setFixedHeight(headerHeight + rows() * cellHeight());
        update();
    }

    // Blank cells before the 1st plus the days, rounded up to whole weeks: 31 days starting on a
    // Saturday (6) give (5 + 31 + 6) / 7 = 6 rows.
    int rows() const { return (weekday_ - 1 + days_ + 6) / 7; }
    int cellHeight() const { return calendar_->inputs().showBooks ? bookCellHeight : timeCellHeight; }
    double cellWidth() const { return width() / 7.0; }

    // The day under a point, 0 for none.
    int dayAt(const QPoint& point) const
    {
        if (point.y() < headerHeight) {
            return 0;
        }
        const int row = (point.y() - headerHeight) / cellHeight();
        // The clamp keeps a point on the right edge, or one dragged outside the widget, in a real
        // column.
        const int column = std::clamp(int(point.x() / cellWidth()), 0, 6);
        // In a month starting on a Wednesday (3), row 0 and column 2 give 0 + 2 - 2 + 1 = day 1;
        // column 1 gives 0, a blank cell. Blank cells after the last day are caught by the range
        // test.
        const int day = row * 7 + column - (weekday_ - 1) + 1;
        return day >= 1 && day <= days_ ? day : 0;
    }

    // The inverse of dayAt(): with the 1st on a Wednesday, day 6 has index 2 + 5 = 7, the first
    // column of the second row.
    QRectF cellRect(int day) const
    {
        const int index = weekday_ - 1 + day - 1;
        return QRectF((index % 7) * cellWidth(), headerHeight + (index / 7) * cellHeight(), cellWidth(), cellHeight());
    }

protected:
    // Paints the header, then cell after cell, then the book names in a loop of their own. A name
    // can run across several cells, so drawn along with its cell it would be covered by the bands
    // of the following days.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ColorScheme scheme = DesktopTheme::of(this);
        const QColor primary = scheme.primary();
        const QColor text = scheme.onSurface();
        const QColor muted = scheme.role(lit("onSurfaceVariant"));
        const QColor low = scheme.role(lit("surfaceContainerLow"));
        p.setFont(pixelFont(font(), 12, 500));
        p.setPen(muted);
        const QLocale locale;
        for (int i = 0; i < 7; ++i) {
            // QLocale counts days from Monday = 1, as QDate::dayOfWeek() does, so the header
            // matches the cells. The week starts on Monday here whatever the locale prefers.
            p.drawText(QRectF(i * cellWidth(), 0, cellWidth(), headerHeight - 6), Qt::AlignCenter,
                       locale.dayName(i + 1, QLocale::NarrowFormat));
        }
        const QDate month = calendar_->displayedMonth();
        const QDateTime now = calendar_->now();
        const ReadingCalendarInputs& in = calendar_->inputs();
        // Read once for the whole paint, because without a target it walks the days of the month.
        const qint64 scale = calendar_->maxReadTime();
        for (int day = 1; day <= days_; ++day) {
            const QDate date(month.year(), month.month(), day);
            const QRectF cell = cellRect(day);
            const bool today = date == now.date();
            // Compares the start of the day, so today does not count as future.
            const bool future = date.startOfDay() > now;
            const qint64 seconds = in.dailySeconds.value(date);
            // A day still to come reads quieter than a day gone, yet stays readable.
            const QColor number = future ? muted : text;
            if (in.showBooks) {
                if (today) {
                    p.setPen(QPen(primary, 1.5));
                    p.setBrush(Qt::NoBrush);
                    p.drawRoundedRect(cell.adjusted(1.5, 1.5, -1.5, -1.5), 8, 8);
                }
                p.setPen(number);
                p.setFont(pixelFont(font(), 13, today ? 700 : 500));
                p.drawText(QRectF(cell.left(), cell.top() + 3, cell.width(), 16), Qt::AlignHCenter | Qt::AlignTop,
                           QString::number(day));
                for (int lane = 0; lane < 2; ++lane) {
                    const ReadingCalendarWidget::LaneSegment& segment = lanes_.at(day - 1)[size_t(lane)];
                    if (!segment.book) {
                        continue;
                    }
                    // A free end is inset by 2 pixels, while a continuing end reaches the cell's
                    // edge, so the bands of neighbouring days join into one. A run broken by the
                    // end of a week keeps square ends there.
                    const double left = segment.continuesFromPrevious ? 0 : 2;
                    const double right = segment.continuesToNext ? 0 : 2;
                    const QRectF rect(cell.left() + left, cell.top() + laneTop + lane * laneStep,
                                      cell.width() - left - right, laneHeight);
                    p.setPen(Qt::NoPen);
                    p.setBrush(laneColor(*segment.book));
                    p.drawPath(bar(rect, !segment.continuesFromPrevious, !segment.continuesToNext));
                }
                // In book mode the cell is finished here; shading and times below belong to the
                // other mode.
                continue;
            }
            const QRectF box = cell.adjusted(1.5, 1.5, -1.5, -1.5);
            if (seconds > 0) {
                // Turns the intensity into the share of the primary colour: 0.2 gives 0.176 and
                // 1.0 gives 0.4. The mix is worked out by hand into an opaque fill, so it does not
                // depend on what lies behind the widget.
                const double opacity = ReadingCalendarWidget::intensity(seconds, scale) * 0.28 + 0.12;
                QColor fill;
                fill.setRgbF(primary.redF() * opacity + low.redF() * (1 - opacity),
                             primary.greenF() * opacity + low.greenF() * (1 - opacity),
                             primary.blueF() * opacity + low.blueF() * (1 - opacity));
                p.setPen(Qt::NoPen);
                p.setBrush(fill);
                p.drawRoundedRect(box, 8, 8);
            }
            if (today) {
                p.setPen(QPen(primary, 1.5));
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(box, 8, 8);
            }
            p.setPen(number);
            p.setFont(pixelFont(font(), 13, today ? 700 : 500));
            // With reading time the number moves up to make room for a second line, which ends 35
            // pixels down in a box 39 high; without it the number is centred.
            if (seconds > 0) {
                p.drawText(QRectF(box.left(), box.top() + 4, box.width(), 17), Qt::AlignHCenter | Qt::AlignVCenter,
                           QString::number(day));
                p.setFont(pixelFont(font(), 9, 400));
                p.drawText(QRectF(box.left() + 2, box.top() + 22, box.width() - 4, 13), Qt::AlignCenter,
                           p.fontMetrics().elidedText(ReadingCalendarWidget::formatShortTime(seconds), Qt::ElideRight,
                                                      int(box.width() - 4)));
            } else {
                p.drawText(box, Qt::AlignCenter, QString::number(day));
            }
        }
        if (!in.showBooks) {
            return;
        }
        // Name labels over the bands, one per piece of a run within a week row.
        p.setFont(pixelFont(font(), 9, 600));
        for (int day = 1; day <= days_; ++day) {
            const QRectF cell = cellRect(day);
            for (int lane = 0; lane < 2; ++lane) {
                const ReadingCalendarWidget::LaneSegment& segment = lanes_.at(day - 1)[size_t(lane)];
                // buildBookLanes() gives a span to a single day of each run, so the other days are
                // passed over and the name appears once.
                if (!segment.book || segment.labelSpan <= 0) {
                    continue;
                }
                // The text keeps 6 pixels free on both sides: a span of 3 days in cells 50 wide
                // leaves 150 - 12 = 138 for the name before it is elided.
                const QRectF rect(cell.left() + 6, cell.top() + laneTop + lane * laneStep,
                                  segment.labelSpan * cellWidth() - 12, laneHeight);
                p.setPen(ReadingCalendarWidget::isDark(laneColor(*segment.book)) ? Qt::white : Qt::black);
                p.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter,
                           p.fontMetrics().elidedText(segment.book->bookName, Qt::ElideRight, int(rect.width())));
            }
        }
    }

    // Opens the detail only for a left press on a started day with reading time. mouseMoveEvent()
    // tests the same day conditions for the hand cursor, so the two have to change together.
    void mousePressEvent(QMouseEvent* event) override
    {
        const int day = dayAt(event->position().toPoint());
        if (day == 0 || event->button() != Qt::LeftButton) {
            return;
        }
        const QDate month = calendar_->displayedMonth();
        const QDate date(month.year(), month.month(), day);
        const qint64 seconds = calendar_->inputs().dailySeconds.value(date);
        if (date.startOfDay() > calendar_->now() || seconds == 0) {
            return;
        }
        calendar_->showDayDetail(date, seconds);
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        const int day = dayAt(event->position().toPoint());
        const QDate month = calendar_->displayedMonth();
        // day is tested first because 0 stands for no cell and would make an invalid date.
        const bool tappable = day != 0 && calendar_->inputs().dailySeconds.value(QDate(month.year(), month.month(), day)) != 0 &&
                              QDate(month.year(), month.month(), day).startOfDay() <= calendar_->now();
        setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }

    // In book mode the tooltip gives the full name of the band under the pointer, which the
    // painted label may cut short or show on another day. Away from a band, an earlier tooltip is
    // hidden and the event ignored. In time mode the event goes to the base class.
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::ToolTip && calendar_->inputs().showBooks) {
            auto* help = static_cast<QHelpEvent*>(event);
            const int day = dayAt(help->pos());
            if (day != 0) {
                const QRectF cell = cellRect(day);
                for (int lane = 0; lane < 2; ++lane) {
                    const auto& segment = lanes_.at(day - 1)[size_t(lane)];
                    const double top = cell.top() + laneTop + lane * laneStep;
                    // Only the height needs a test, as dayAt() has already settled the column. The
                    // 3 pixels between the lanes belong to neither.
                    if (segment.book && help->pos().y() >= top && help->pos().y() < top + laneHeight) {
                        QToolTip::showText(help->globalPos(), segment.book->bookName, this);
                        return true;
                    }
                }
            }
            QToolTip::hideText();
            event->ignore();
            return true;
        }
        return QWidget::event(event);
    }

private:
    // A book without a colour of its own takes the theme's primary colour, looked up at each paint
    // so that it follows a theme change.
    QColor laneColor(const DailyReadingBook& book) const
    {
        return book.colorValue ? QColor::fromRgba(*book.colorValue) : DesktopTheme::of(this).primary();
    }

    // Kept as a member because parentWidget() does not stay the calendar: adding the grid to the
    // page stack gives it a new parent.
    ReadingCalendarWidget* calendar_;
    int days_ = 30;
    int weekday_ = 1;
    QList<ReadingCalendarWidget::DayLanes> lanes_;
};

// The year up to today as weeks of seven blocks, shaded by the day's capped seconds.
class ReadingHeatMap : public QWidget {
public:
    static constexpr int block = 20;
    static constexpr int gap = 3;

    explicit ReadingHeatMap(ReadingCalendarWidget* calendar) : QWidget(calendar), calendar_(calendar)
    {
        setObjectName(lit("readingHeatMap"));
    }

    void refresh()
    {
        const QDate today = calendar_->now().date();
        // A year back plus one day, then back to the Monday of that week. paintEvent() relies on
        // the Monday, since it takes the row from the day's distance to first_ modulo 7.
        first_ = today.addYears(-1).addDays(1);
        first_ = first_.addDays(1 - first_.dayOfWeek()); // a Monday
        // The + 1 counts the week in progress: 370 days since first_ make 52 + 1 = 53 columns, and
        // 371, possible across a leap day, make 54.
        weeks_ = int(first_.daysTo(today) / 7) + 1;
        // With 53 weeks the map is 53 * 23 + 3 = 1222 wide and 7 * 23 + 3 + 30 = 194 high. The
        // last 30 hold the legend, which starts 8 below the blocks and is 12 high.
        setFixedSize(weeks_ * (block + gap) + gap, 7 * (block + gap) + gap + 30);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ColorScheme scheme = DesktopTheme::of(this);
        const QColor primary = scheme.primary();
        const QColor empty = scheme.role(lit("surfaceContainerHighest"));
        const QDate today = calendar_->now().date();
        const auto& values = calendar_->inputs().dailyGoalSeconds;
        // Starting at 1 keeps the division below valid when there are no values or only zeros. The
        // maximum covers all values handed in, also those of days outside the drawn range.
        qint64 top = 1;
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            top = std::max(top, it.value());
        }
        p.setPen(Qt::NoPen);
        for (QDate day = first_; day <= today; day = day.addDays(1)) {
            // Days run down the columns: index 9 lands in column 1, row 2, the Wednesday of the
            // second week.
            const int index = int(first_.daysTo(day));
            const QRectF rect(gap + (index / 7) * (block + gap), gap + (index % 7) * (block + gap), block, block);
            const qint64 value = values.value(day);
            QColor color = value > 0 ? primary : empty;
            if (value > 0) {
                // The floor of 0.1 keeps a short day apart from an empty one: 30 seconds against a
                // top of 3600 would come to 0.008. Here the shade is real transparency, so the
                // background shows through.
                color.setAlphaF(std::clamp(double(value) / double(top), 0.1, 1.0));
            }
            p.setBrush(color);
            p.drawRoundedRect(rect, 3, 3);
        }
        // The legend: from a light shade to the full colour.
        const double y = 7 * (block + gap) + gap + 8;
        for (int i = 0; i < 5; ++i) {
            QColor color = primary;
            color.setAlphaF(0.2 + 0.2 * i);
            p.setBrush(color);
            p.drawRoundedRect(QRectF(gap + i * 16, y, 12, 12), 2, 2);
        }
    }

private:
    ReadingCalendarWidget* calendar_;
    QDate first_;
    int weeks_ = 53;
};

// The books of one day, read from the log when the sheet opens.
class DayDetailContent : public QWidget {
public:
    // Shows the date and the total at once, the total being the caller's figure and not a sum of
    // the rows loaded later. The body starts with a busy bar that present() replaces.
    DayDetailContent(const QDate& day, qint64 seconds, QString documentsPath)
        : day_(day), documentsPath_(std::move(documentsPath))
    {
        setObjectName(lit("readingDayDetail"));
        auto* column = new QVBoxLayout(this);
        auto* header = new QHBoxLayout;
        auto* date = new QLabel(day.toString(lit("yyyy/MM/dd")), this);
        date->setObjectName(lit("readingDayDetailDate"));
        date->setFont(pixelFont(font(), 20, 700));
        header->addWidget(date, 1);
        auto* pill = new QLabel(ReadingCalendarWidget::formatTime(seconds), this);
        pill->setObjectName(lit("readingDayDetailTotal"));
        const ColorScheme scheme = DesktopTheme::of(this);
        pill->setStyleSheet(lit("QLabel { background: %1; color: %2; border-radius: 10px; padding: 3px 10px; }")
                                .arg(DesktopTheme::css(scheme.role(lit("primaryContainer"))),
                                     DesktopTheme::css(scheme.role(lit("onPrimaryContainer")))));
        header->addWidget(pill);
        column->addLayout(header);
        auto* divider = new QFrame(this);
        divider->setFrameShape(QFrame::HLine);
        column->addWidget(divider);
        body_ = new QVBoxLayout;
        column->addLayout(body_, 1);
        auto* busy = new QProgressBar(this);
        // A range from 0 to 0 turns QProgressBar into an endless busy indicator.
        busy->setRange(0, 0);
        busy->setMaximumHeight(4);
        body_->addWidget(busy);
        body_->addStretch(1);
        // Has to stay last: a QCoro task runs at once up to its first suspension, and for a cloud
        // mount it calls present() without suspending, so body_ must already be in place.
        launchDetached(load(QPointer<DayDetailContent>(this)), lit("day of reading"));
    }

    bool loading() const { return loading_; }

private:
    // Static, with the widget held as a QPointer in the coroutine's frame, because the sheet can
    // be closed while a query is pending. After each co_await, self has to be tested before it is
    // used again.
    static QCoro::Task<> load(QPointer<DayDetailContent> self)
    {
        auto* mounts = ControllerRegistry::instance().tryFind<CloudMountController>();
        // With a stream mount selected the local log is not queried at all; the sheet shows a hint
        // instead.
        if (mounts && mounts->selectedStreamMount()) {
            self->present(true, {});
            co_return;
        }
        auto* main = ControllerRegistry::instance().tryFind<MainController>();
        // Both flags are read before the first query, so the list follows the mode in force when
        // the sheet opened. Without a MainController both are false and no book is filtered out.
        const bool privacyEnabled = main && main->privacyEnabled();
        const bool privacyMode = main && main->privacyModeActive();
        const SqlRows books = co_await DatabaseControllerLocalLibraryOperations::queryAllBook();
        if (!self) {
            co_return;
        }
        QSet<qint64> shown;
        for (const SqlRow& row : books) {
            // With privacy off every book passes. With it on, the private flag has to equal the
            // mode: private books in privacy mode, the others outside it.
            if (!privacyEnabled || (row.value(lit("isPrivate")).toLongLong() == 1) == privacyMode) {
                shown.insert(row.value(lit("book_id")).toLongLong());
            }
        }
        const QString key = ReadingCalendarWidget::dayKey(self->day_);
        const SqlRows rows = co_await DatabaseControllerReadingLogOperations::queryReadingLogSummaryByDate(key);
        if (!self) {
            co_return;
        }
        SqlRows kept;
        for (const SqlRow& row : rows) {
            // Matching by id drops the rows of filtered books and of books the first query did not
            // return.
            if (shown.contains(row.value(lit("book_id")).toLongLong())) {
                kept.append(row);
            }
        }
        self->present(false, kept);
    }

    void present(bool cloud, const SqlRows& entries)
    {
        loading_ = false;
        // takeAt() hands over the layout item but leaves its widget alive, so both are deleted.
        // The stretch has no widget, and deleting null does nothing.
        while (QLayoutItem* item = body_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        auto centred = [this](const QString& glyph, const QString& text) {
            auto* label = new QLabel(glyph + lit("\n") + text, this);
            label->setObjectName(lit("readingDayDetailHint"));
            label->setAlignment(Qt::AlignCenter);
            body_->addWidget(label, 1);
        };
        if (cloud) {
            centred(lit("☁"), S::texts().cloudReadingLogHint());
            return;
        }
        if (entries.isEmpty()) {
            centred(lit("📅"), S::texts().noReadingLog());
            return;
        }
        auto* list = new QWidget(this);
        list->setObjectName(lit("readingDayDetailList"));
        auto* rows = new QVBoxLayout(list);
        for (const SqlRow& entry : entries) {
            auto* row = new QHBoxLayout;
            auto* cover = new QLabel(list);
            cover->setFixedSize(36, 50);
            const QPixmap image(documentsPath_ + lit("/image/") + entry.value(lit("book_id")).toString() + lit(".jpg"));
            // A null pixmap means the cover file is absent or unreadable; a framed glyph then
            // keeps the same 36 by 50 space, so the names stay aligned.
            if (!image.isNull()) {
                // Scales until the whole label is covered, then cuts off the overhang: a cover of
                // 100 by 100 becomes 50 by 50, of which the left 36 columns stay.
                cover->setPixmap(image.scaled(36, 50, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation).copy(0, 0, 36, 50));
            } else {
                cover->setText(lit("📖"));
                cover->setAlignment(Qt::AlignCenter);
                cover->setStyleSheet(lit("QLabel { border: 1px solid palette(mid); border-radius: 4px; }"));
            }
            row->addWidget(cover);
            auto* name = new QLabel(entry.value(lit("book_name")).toString(), list);
            name->setFont(pixelFont(font(), 14, 600));
            row->addWidget(name, 1);
            auto* time = new QLabel(ReadingCalendarWidget::formatTime(entry.value(lit("total_duration")).toLongLong()), list);
            time->setFont(pixelFont(font(), 14, 700));
            row->addWidget(time);
            rows->addLayout(row);
        }
        rows->addStretch(1);
        auto* scroll = new QScrollArea(this);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(list);
        body_->addWidget(scroll, 1);
    }

    QDate day_;
    QString documentsPath_;
    QVBoxLayout* body_;
    bool loading_ = true;
};

} // namespace detail

// Passes an empty clock, which makes now() read the system time.
ReadingCalendarWidget::ReadingCalendarWidget(QWidget* parent) : ReadingCalendarWidget(Clock(), parent)
{
}

ReadingCalendarWidget::ReadingCalendarWidget(Clock clock, QWidget* parent) : QFrame(parent), clock_(std::move(clock))
{
    setObjectName(lit("readingCalendar"));
    setFrameShape(QFrame::StyledPanel);
    const QDate today = now().date();
    // displayedMonth_ is kept on the 1st of a month. The grid takes its first weekday from it, and
    // canShowNextMonth() and maxReadTime() compare against it as the month's start.
    displayedMonth_ = QDate(today.year(), today.month(), 1);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    auto* top = new QHBoxLayout;
    viewSwitch_ = new QButtonGroup(this);
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    for (const ViewMode mode : {ViewMode::calendar, ViewMode::heatmap}) {
        auto* button = new QPushButton(this);
        button->setObjectName(mode == ViewMode::calendar ? lit("readingCalendarSegment") : lit("readingHeatMapSegment"));
        button->setCheckable(true);
        button->setChecked(mode == view_);
        button->setMinimumHeight(32);
        // The button ids are the ViewMode values, which lets idClicked be cast back to a mode and
        // rebuild() find the button of the current view.
        viewSwitch_->addButton(button, int(mode));
        segments->addWidget(button, 1);
    }
    // idClicked comes from clicks and not from setChecked(), so the setChecked() in rebuild() does
    // not lead back into setView().
    connect(viewSwitch_, &QButtonGroup::idClicked, this, [this](int id) { setView(ViewMode(id)); });
    retranslate();
    top->addLayout(segments, 1);

    navigation_ = new QWidget(this);
    auto* nav = new QHBoxLayout(navigation_);
    nav->setContentsMargins(12, 0, 0, 0);
    previous_ = new QToolButton(navigation_);
    previous_->setObjectName(lit("readingCalendarPrevious"));
    previous_->setArrowType(Qt::LeftArrow);
    previous_->setFixedSize(32, 32);
    previous_->setToolTip(QLocale().language() == QLocale::English ? lit("Previous month") : QString());
    next_ = new QToolButton(navigation_);
    next_->setObjectName(lit("readingCalendarNext"));
    next_->setArrowType(Qt::RightArrow);
    next_->setFixedSize(32, 32);
    next_->setToolTip(QLocale().language() == QLocale::English ? lit("Next month") : QString());
    title_ = new QLabel(navigation_);
    title_->setObjectName(lit("readingCalendarTitle"));
    title_->setFixedWidth(84);
    title_->setAlignment(Qt::AlignCenter);
    title_->setFont(pixelFont(font(), 14, 600));
    nav->addWidget(previous_);
    nav->addWidget(title_);
    nav->addWidget(next_);
    connect(previous_, &QToolButton::clicked, this, &ReadingCalendarWidget::previousMonth);
    connect(next_, &QToolButton::clicked, this, &ReadingCalendarWidget::nextMonth);
    top->addWidget(navigation_);
    column->addLayout(top);

    pages_ = new QStackedWidget(this);
    grid_ = new detail::CalendarMonthGrid(this);
    heatMap_ = new detail::ReadingHeatMap(this);
    auto* heatScroll = new QScrollArea(this);
    heatScroll->setFrameShape(QFrame::NoFrame);
    heatScroll->setWidget(heatMap_);
    heatScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    heatScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The order fixes the page indexes used in rebuild(): 0 for the grid, 1 for the heat map.
    pages_->addWidget(grid_);
    pages_->addWidget(heatScroll);
    column->addWidget(pages_);
    // rebuild() touches the switch, the navigation, the title and both pages, so it can run only
    // once they all exist.
    rebuild();
}

// Grid, heat map and navigation all take the current time from here, so a clock passed to the
// constructor moves the whole widget to another day.
QDateTime ReadingCalendarWidget::now() const
{
    return clock_ ? clock_() : QDateTime::currentDateTime();
}

void ReadingCalendarWidget::setInputs(ReadingCalendarInputs inputs)
{
    inputs_ = std::move(inputs);
    rebuild();
}

void ReadingCalendarWidget::setView(ViewMode view)
{
    view_ = view;
    rebuild();
}

// Going back has no limit, while nextMonth() stops at the current month.
void ReadingCalendarWidget::previousMonth()
{
    displayedMonth_ = displayedMonth_.addMonths(-1);
    rebuild();
}

void ReadingCalendarWidget::nextMonth()
{
    // The button's enabled state dates from the last rebuild(), so the limit is tested again here.
    if (!canShowNextMonth()) {
        return;
    }
    displayedMonth_ = displayedMonth_.addMonths(1);
    rebuild();
}

bool ReadingCalendarWidget::canShowNextMonth() const
{
    const QDate today = now().date();
    // Both sides are the first of a month, so the comparison is by month and the current one is
    // the last that can be shown.
    return displayedMonth_ < QDate(today.year(), today.month(), 1);
}

// Brings all children in line with view_, displayedMonth_ and inputs_ without asking which of them
// changed, so callers just set their field and call it.
void ReadingCalendarWidget::rebuild()
{
    viewSwitch_->button(int(view_))->setChecked(true);
    navigation_->setVisible(view_ == ViewMode::calendar);
    next_->setEnabled(canShowNextMonth());
    const QString title = QLocale().toString(displayedMonth_, lit("MMM yyyy"));
    // 84 is the fixed width given to title_ in the constructor; the two have to change together.
    title_->setText(title_->fontMetrics().elidedText(title, Qt::ElideRight, 84));
    // Both refreshes come before the page height is set, because they fix the heights read below.
    grid_->refresh();
    heatMap_->refresh();
    pages_->setCurrentIndex(view_ == ViewMode::calendar ? 0 : 1);
    // The stack takes the height of the visible page instead of the taller one. The heat map page
    // gets 20 more than the map, since a horizontal scroll bar takes its height from the viewport.
    pages_->setFixedHeight(view_ == ViewMode::calendar ? grid_->height() : heatMap_->height() + 20);
}

// The number of seconds that counts as full shade. A target gives every month the same scale;
// without one the longest day of the displayed month sets it, so equal times can look different in
// two months. A month without entries gives 0.
qint64 ReadingCalendarWidget::maxReadTime() const
{
    if (inputs_.targetSeconds > 0) {
        return inputs_.targetSeconds;
    }
    qint64 top = 0;
    const QDate end = displayedMonth_.addMonths(1);
    // The keys are sorted by date, so the walk starts at the month's first entry and stops before
    // the 1st of the next month.
    for (auto it = inputs_.dailySeconds.lowerBound(displayedMonth_); it != inputs_.dailySeconds.cend() && it.key() < end;
         ++it) {
        top = std::max(top, it.value());
    }
    return top;
}

// Short days are lifted to 0.2 and days beyond the scale stop at 1.0: against 3600, 600 seconds
// give 0.2 instead of 0.167, and 5400 give 1.0. A scale below 1 gives 0 and avoids dividing by
// zero.
double ReadingCalendarWidget::intensity(qint64 seconds, qint64 scale)
{
    return scale >= 1 ? std::clamp(double(seconds) / double(scale), 0.2, 1.0) : 0.0;
}

// Works in three passes: books are put into two lanes day by day, equal neighbours are linked into
// runs, and each run gets one place for its name. It uses only its arguments. When a day has more
// books than free lanes, the order from booksOn decides which are shown.
QList<ReadingCalendarWidget::DayLanes> ReadingCalendarWidget::buildBookLanes(
    int days, int firstWeekday, const std::function<QList<DailyReadingBook>(int day)>& booksOn)
{
    using Slots = std::array<std::optional<DailyReadingBook>, 2>;
    QList<Slots> lanes;
    Slots previous;
    for (int d = 1; d <= days; ++d) {
        // A local list, because books that keep their lane are erased from it and the rest compete
        // for the free slots.
        QList<DailyReadingBook> books = booksOn(d);
        Slots today;
        // A book read the day before keeps its lane.
        for (size_t j = 0; j < 2; ++j) {
            if (!previous[j]) {
                continue;
            }
            const auto same = std::find_if(books.begin(), books.end(),
                                           [&](const DailyReadingBook& b) { return b.bookId == previous[j]->bookId; });
            if (same != books.end()) {
                today[j] = *same;
                books.erase(same);
            }
        }
        // With A and B on day 1 and C, B and D on day 2, B stays in lane 1, C takes lane 0 and D
        // finds no slot, so it is left out that day.
        for (const DailyReadingBook& book : books) {
            const auto free = std::find_if(today.begin(), today.end(), [](const auto& slot) { return !slot; });
            if (free == today.end()) {
                break;
            }
            *free = book;
        }
        lanes.append(today);
        // Only the day before is remembered: after a day's gap a book may come back in the other
        // lane.
        previous = today;
    }
    const auto idAt = [&lanes](int day, size_t lane) -> std::optional<qint64> {
        const auto& slot = lanes.at(day - 1)[lane];
        return slot ? std::optional<qint64>(slot->bookId) : std::nullopt;
    };
    QList<DayLanes> result(days);
    for (int d = 1; d <= days; ++d) {
        for (size_t j = 0; j < 2; ++j) {
            const auto& slot = lanes.at(d - 1)[j];
            if (!slot) {
                continue;
            }
            LaneSegment& segment = result[d - 1][j];
            segment.book = slot;
            // The bounds are tested first because idAt() indexes the list directly. An empty
            // neighbour compares unequal. The month's first and last day count as free ends, even
            // if the book was also read in the next month or the one before.
            segment.continuesFromPrevious = d >= 2 && idAt(d - 1, j) == slot->bookId;
            segment.continuesToNext = d < days && idAt(d + 1, j) == slot->bookId;
        }
    }
    // Each run's name goes on its longest piece within one week row, the earliest on a tie.
    for (size_t j = 0; j < 2; ++j) {
        int d = 1;
        while (d <= days) {
            const std::optional<qint64> id = idAt(d, j);
            if (!id) {
                ++d;
                continue;
            }
            int e = d;
            // Extends e to the last day of the run of the same book in this lane.
            while (e + 1 <= days && idAt(e + 1, j) == id) {
                ++e;
            }
            int best = 0;
            int bestStart = d;
            for (int s = d; s <= e;) {
                // The zero-based weekday of day s. With the 1st on a Friday (5), a run from day 2
                // to 6 starts in column 5 and has 2 days left in that row; day 4 falls in column 0
                // and gives 3, so the name goes on day 4 with a span of 3.
                const int column = (firstWeekday + s - 2) % 7;
                const int length = std::min(e - s + 1, 7 - column);
                if (length > best) {
                    best = length;
                    bestStart = s;
                }
                // Jumps to the next week row. length is at least 1, as column is at most 6, so the
                // loop ends.
                s += length;
            }
            result[bestStart - 1][j].labelSpan = best;
            d = e + 1;
        }
    }
    return result;
}

// The compact form for a grid cell, with one unit and rounding: 5400 gives 1.5 hours, 90 gives 2
// minutes, 59 stays in seconds. 3599 still counts as minutes and rounds to 60.
QString ReadingCalendarWidget::formatShortTime(qint64 s)
{
    const S& t = S::texts();
    if (s > 3599) {
        return QString::number(double(s) / 3600.0, 'f', 1) + t.timeHour();
    }
    if (s < 60) {
        return QString::number(s) + t.timeSec();
    }
    return QString::number(qint64(std::llround(double(s) / 60.0))) + t.timeMin();
}

// The long form with two units, cut off and not rounded: 3725 gives 1 hour 2 minutes and drops the
// 5 seconds, 125 gives 2 minutes 5 seconds. Below a minute only seconds appear.
QString ReadingCalendarWidget::formatTime(qint64 s)
{
    const S& t = S::texts();
    if (s > 3599) {
        return lit("%1 %2 %3 %4").arg(s / 3600).arg(t.timeHour()).arg((s % 3600) / 60).arg(t.timeMin());
    }
    if (s < 60) {
        return lit("%1 %2").arg(s % 60).arg(t.timeSec());
    }
    return lit("%1 %2 %3 %4").arg((s % 3600) / 60).arg(t.timeMin()).arg(s % 60).arg(t.timeSec());
}

// Dark means that white contrasts with the colour at least as well as black does, so on a tie the
// label is white.
bool ReadingCalendarWidget::isDark(const QColor& color)
{
    return ReadableColour::contrast(color, Qt::white) >= ReadableColour::contrast(color, Qt::black);
}

// Delegates to the log operations so that the day query gets a key in their own format.
QString ReadingCalendarWidget::dayKey(const QDate& day)
{
    return DatabaseControllerReadingLogOperations::dayKey(day);
}

// Sets only the two segment texts, so the buttons must already be in the group. The time units in
// the grid are read from S at each paint.
void ReadingCalendarWidget::retranslate()
{
    viewSwitch_->button(int(ViewMode::calendar))->setText(lit("📅  ") + S::texts().readingCalendar());
    viewSwitch_->button(int(ViewMode::heatmap))->setText(lit("🔥  ") + S::texts().readingHeatMap());
}

// Announces the request first, then opens the sheet without waiting for it to close.
void ReadingCalendarWidget::showDayDetail(const QDate& day, qint64 seconds)
{
    emit dayDetailRequested(day, seconds);
    DefaultModalBottomSheet::Options options;
    options.context = this;
    options.title = S::texts().readHistory();
    options.heightFactor = 0.6;
    const QString documents = inputs_.documentsPath;
    // The builder captures values and not this, so what it shows does not change if inputs_ is
    // replaced before it runs.
    options.builder = [day, seconds, documents]() { return new detail::DayDetailContent(day, seconds, documents); };
    launchDetached(DefaultModalBottomSheet::show(std::move(options)), lit("day of reading"));
}
