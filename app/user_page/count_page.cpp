/*
 * Builds the statistics page and paints its bar chart and ranking rows by hand. The constructor
 * lays out a fixed frame once, and rebuild() then fills it from the statistics controller,
 * replacing the summary and the ranking while the calendar and chart are kept and fed new values.
 * Data flows one way: reload() starts a load, the controller's changed signal calls rebuild(), and
 * the widgets receive plain values. Until a controller is attached, rebuild() sets just the
 * translated texts. The selected mount decides whether the ranking lists local or remote books.
 */
#include "app/user_page/count_page.h"

#include "app/generated/l10n.h"
#include "app/model/book.h"
#include "app/service/main_controller.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/count_page_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/book_open_service.h"
#include "app/page_controller/stream_library/stream_book_open_service.h"
#include "app/service/shown_task.h"
#include "app/user_widget/desktop_page_command_bar.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/pixel_font.h"
#include "app/user_widget/reading_calendar_widget.h"
#include "app/user_widget/reading_rank_filter.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

QString lit(const char* text)
{
    return QString::fromUtf8(text);
}

// The rule selects by object name, so the widget must carry the same name for the border to show,
// and labels inside the card are not matched by it. The colours are read at the time of the call,
// so a sheet already set keeps its old ones after a theme change.
QString cardStyle(const QWidget* context, const QString& name)
{
    const ColorScheme scheme = DesktopTheme::of(context);
    return lit("#%1 { background: %2; border: 1px solid %3; border-radius: 12px; }")
        .arg(name, DesktopTheme::css(scheme.role(lit("surfaceContainerLow"))),
             DesktopTheme::css(scheme.role(lit("outlineVariant"))));
}

QLabel* sectionHeader(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(pixelFont(label->font(), 18, 700));
    label->setContentsMargins(4, 12, 0, 6);
    return label;
}

// A summary card: icon and label above, the value and its unit below.
QWidget* summaryItem(const QString& icon, const QString& label, const QString& value, const QString& unit,
                     const QString& name, QWidget* parent)
{
    auto* card = new QFrame(parent);
    card->setObjectName(name);
    card->setStyleSheet(cardStyle(card, name));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 12, 16, 12);
    auto* top = new QLabel(icon + lit("  ") + label, card);
    top->setObjectName(name + lit("Label"));
    top->setStyleSheet(lit("border: none; background: transparent;"));
    column->addWidget(top);
    const QColor muted = DesktopTheme::of(card).role(lit("onSurfaceVariant"));
    // The label shows rich text, so value and unit are escaped before they go into the markup.
    QString html = lit("<span style='font-size:22px; font-weight:700'>%1</span>").arg(value.toHtmlEscaped());
    if (!unit.isEmpty()) {
        html += lit(" <span style='font-size:13px; color:%1'>%2</span>").arg(muted.name(), unit.toHtmlEscaped());
    }
    auto* bottom = new QLabel(html, card);
    bottom->setObjectName(name + lit("Value"));
    // Assistive tools get the plain value and unit instead of the HTML in the label.
    bottom->setAccessibleName(unit.isEmpty() ? value : value + lit(" ") + unit);
    bottom->setStyleSheet(lit("border: none; background: transparent;"));
    column->addWidget(bottom);
    return card;
}

void paintPlaceholderCover(QPainter& p, const QRectF& rect, const QColor& color, const QColor& ink)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(rect, 6, 6);
    p.setPen(ink);
    QFont font = p.font();
    font.setPixelSize(26);
    p.setFont(font);
    p.drawText(rect, Qt::AlignCenter, lit("📖"));
}

} // namespace

namespace detail {

WeeklyBarChart::WeeklyBarChart(QWidget* parent) : QWidget(parent), animation_(new QVariantAnimation(this))
{
    setObjectName(lit("statisticsWeeklyChart"));
    setFixedHeight(chartHeight);
    animation_->setDuration(150);
    animation_->setEasingCurve(QEasingCurve::Linear);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    // The animation runs from 0 to 1 and carries no bar values itself; paintEvent() mixes the old
    // and new values with progress_.
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress_ = value.toDouble();
        update();
    });
}

// This must read from_, target_ and progress_ before overwriting them. A bar halfway from 0 to 100
// is shown at 50, so a change at that moment starts the next run from 50 instead of jumping. On
// the first call both lists are empty, value(i) yields 0 and the bars rise from the base line.
void WeeklyBarChart::setDays(QList<QDate> days, QList<qint64> seconds)
{
    // The bars grow from what they show now.
    QList<qint64> shown;
    for (int i = 0; i < seconds.size(); ++i) {
        shown.append(std::llround(from_.value(i) + (target_.value(i) - from_.value(i)) * progress_));
    }
    from_ = shown;
    days_ = std::move(days);
    target_ = std::move(seconds);
    // Progress goes back to 0 together with the new start values; otherwise a paint could show the
    // new targets at once.
    progress_ = 0.0;
    animation_->stop();
    animation_->start();
    update();
}

// The result is never below 1, so paintEvent() can divide by it even for an empty or all-zero
// week. With a largest value of 100 the axis ends at 120, and that bar fills five sixths of the
// plot.
double WeeklyBarChart::getMaxY(const QList<qint64>& values)
{
    const qint64 top = values.isEmpty() ? 0 : *std::max_element(values.cbegin(), values.cend());
    return top < 1 ? 1.0 : 1.2 * double(top);
}

// The names follow the default locale at the time of the call and are empty until setDays() has
// supplied days, which rebuild() uses as a sign that the chart was never filled.
QStringList WeeklyBarChart::labels() const
{
    QStringList out;
    const QLocale locale;
    for (const QDate& day : days_) {
        out.append(locale.dayName(day.dayOfWeek(), QLocale::NarrowFormat));
    }
    return out;
}

void WeeklyBarChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(rect());
    const ColorScheme scheme = DesktopTheme::of(this);
    // The axis follows the target values, not the animated ones, so the scale stays still while
    // the bars move.
    const double top = getMaxY(target_);
    const double labelHeight = 22;
    const double valueHeight = 18;
    // The plot leaves room above for the value text and below for the day name. At the fixed
    // height of 200 it runs from y 26 to y 170, which is 144 pixels.
    const QRectF plot(12, 8 + valueHeight, width() - 24, height() - 16 - valueHeight - labelHeight);
    const int count = std::max<int>(1, int(target_.size()));
    const double slot = plot.width() / count;
    // Bars take half their slot but no more than 28 pixels. A widget 304 wide has a 280 wide plot,
    // so seven days get slots of 40 and bars of 20.
    const double barWidth = std::min(28.0, slot * 0.5);
    const QStringList names = labels();
    for (int i = 0; i < target_.size(); ++i) {
        const double value = from_.value(i) + (target_.at(i) - from_.value(i)) * progress_;
        // A shrinking bar can start above the new axis and is held at full height until its value
        // drops below the top. Falling from 500 to 100 with the axis at 120, it stays full until
        // 120 while its printed value already counts down.
        const double h = plot.height() * std::clamp(value / top, 0.0, 1.0);
        const double x = plot.left() + slot * i + (slot - barWidth) / 2;
        const QRectF bar(x, plot.bottom() - h, barWidth, h);
        p.setPen(Qt::NoPen);
        p.setBrush(scheme.primary());
        p.drawRoundedRect(bar, 4, 4);
        p.setPen(scheme.onSurface());
        p.setFont(pixelFont(font(), 11, 600));
        p.drawText(QRectF(plot.left() + slot * i, bar.top() - valueHeight, slot, valueHeight), Qt::AlignCenter,
                   CountPage::formatCompactDuration(std::llround(value)));
        p.setPen(scheme.role(lit("onSurfaceVariant")));
        p.setFont(pixelFont(font(), 12, 500));
        p.drawText(QRectF(plot.left() + slot * i, plot.bottom() + 4, slot, labelHeight), Qt::AlignCenter, names.value(i));
    }
}

ReadingRankItem::ReadingRankItem(Fields fields, QWidget* parent) : QFrame(parent), fields_(std::move(fields))
{
    // Focus comes from the Tab key and not from a click, so the focus outline marks keyboard use.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    // The cover is 96 high and the rest is margin: paintEvent() takes 4 pixels for the card and 6
    // for its padding at both top and bottom, leaving an inner height of 100.
    setFixedHeight(96 + 24);
    setMouseTracking(true);
    setAccessibleName(fields_.name);
}

void ReadingRankItem::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    update();
    QFrame::enterEvent(event);
}

void ReadingRankItem::leaveEvent(QEvent* event)
{
    hovered_ = false;
    update();
    QFrame::leaveEvent(event);
}

void ReadingRankItem::focusInEvent(QFocusEvent* event)
{
    focused_ = true;
    update();
    QFrame::focusInEvent(event);
}

void ReadingRankItem::focusOutEvent(QFocusEvent* event)
{
    focused_ = false;
    update();
    QFrame::focusOutEvent(event);
}

void ReadingRankItem::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing outside the row does not open the book, so a press can be called off by dragging
    // away. A row without onTap passes the event on to the base class.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && fields_.onTap) {
        fields_.onTap();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void ReadingRankItem::keyPressEvent(QKeyEvent* event)
{
    // Return, keypad Enter and Space do the same as a left click; other keys go to the base class
    // and so stay available to the parents.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) &&
        fields_.onTap) {
        fields_.onTap();
        return;
    }
    QFrame::keyPressEvent(event);
}

void ReadingRankItem::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = DesktopTheme::of(this);
    const QRectF card = QRectF(rect()).adjusted(1, 4, -1, -4);
    p.setPen(focused_ ? QPen(scheme.primary(), 1.5) : QPen(scheme.role(lit("outlineVariant")), 1));
    p.setBrush(scheme.role(hovered_ ? lit("surfaceContainerHigh") : lit("surfaceContainerLow")));
    p.drawRoundedRect(card, 12, 12);

    const QRectF inner = card.adjusted(12, 6, -12, -6);
    p.setPen(scheme.primary());
    // Three digits need the smaller font to fit the 34 pixel column.
    p.setFont(pixelFont(font(), fields_.rank >= 100 ? 13 : 18, 700));
    p.drawText(QRectF(inner.left(), inner.top(), 34, inner.height()), Qt::AlignCenter,
               QString::number(fields_.rank) + lit("."));

    const QRectF cover(inner.left() + 40, inner.top() + (inner.height() - 96) / 2, 68, 96);
    const QImage image(fields_.coverPath);
    if (!fields_.coverPath.isEmpty() && !image.isNull()) {
        // The image is scaled to cover 68 by 96 and the excess is cut off. A 200 by 100 picture
        // becomes 192 by 96 and is read from x 62, its middle; a 100 by 200 one becomes 68 by 136
        // and loses its lowest 40 rows.
        const QImage scaled = image.scaled(68, 96, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        QPainterPath clip;
        clip.addRoundedRect(cover, 6, 6);
        // The clip must not outlast the cover, or the text and ring painted afterwards would be
        // cut away.
        p.save();
        p.setClipPath(clip);
        p.drawImage(cover, scaled, QRectF((scaled.width() - 68) / 2.0, 0, 68, 96));
        p.restore();
    } else {
        paintPlaceholderCover(p, cover, scheme.role(lit("secondary")), scheme.role(lit("onSecondary")));
    }

    const double ring = 44;
    const QRectF ringRect(inner.right() - ring, inner.center().y() - ring / 2, ring, ring);
    const double textLeft = cover.right() + 14;
    // The text takes what is left between the cover and the ring, less a gap of 12, and longer
    // lines are elided to that width.
    const double textWidth = ringRect.left() - 12 - textLeft;
    const auto line = [&](const QString& text, int size, int weight, const QColor& color, double y, double h) {
        // The font is set before the metrics are read, since the elision below measures with the
        // painter's current font.
        p.setFont(pixelFont(font(), size, weight));
        p.setPen(color);
        p.drawText(QRectF(textLeft, y, textWidth, h), Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(text, Qt::ElideRight, int(textWidth)));
    };
    const QColor muted = scheme.role(lit("onSurfaceVariant"));
    line(fields_.name, 15, 700, scheme.onSurface(), inner.top() + 2, 20);
    line(fields_.author, 12, 400, muted, inner.top() + 22, 18);
    line(fields_.duration, 14, 700, scheme.onSurface(), inner.bottom() - 42, 20);

    // Last read date and the status chip.
    p.setFont(pixelFont(font(), 12, 400));
    const QString date = lit("📅 ") + fields_.lastReadDate;
    // The date gets at most 60 percent of the line, so that the status chip to its right keeps
    // some room.
    const double dateWidth = std::min(textWidth * 0.6, double(p.fontMetrics().horizontalAdvance(date) + 4));
    p.setPen(muted);
    p.drawText(QRectF(textLeft, inner.bottom() - 20, dateWidth, 18), Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(date, Qt::ElideRight, int(dateWidth)));
    // Colours are chosen by the stored status value and not by the label, which is translated. Any
    // value other than "read" or "reading" gets the neutral pair.
    const QString role = fields_.statusValue == QLatin1String("read")      ? lit("tertiaryContainer")
                         : fields_.statusValue == QLatin1String("reading") ? lit("secondaryContainer")
                                                                           : lit("surfaceContainerHighest");
    const QString onRole = fields_.statusValue == QLatin1String("read")      ? lit("onTertiaryContainer")
                           : fields_.statusValue == QLatin1String("reading") ? lit("onSecondaryContainer")
                                                                             : lit("onSurfaceVariant");
    p.setFont(pixelFont(font(), 11, 600));
    const double chipWidth = p.fontMetrics().horizontalAdvance(fields_.statusLabel) + 14;
    const QRectF chip(textLeft + dateWidth + 8, inner.bottom() - 20, chipWidth, 18);
    p.setPen(Qt::NoPen);
    p.setBrush(scheme.role(role));
    p.drawRoundedRect(chip, 9, 9);
    p.setPen(scheme.role(onRole));
    p.drawText(chip, Qt::AlignCenter, fields_.statusLabel);

    // The read percent as a small ring.
    const double percent = std::clamp(fields_.readPercent, 0, 100);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(scheme.role(lit("surfaceContainerHighest")), 4));
    // The inset of 2 is half the pen width, which keeps the stroke inside the 44 pixel square.
    p.drawEllipse(ringRect.adjusted(2, 2, -2, -2));
    p.setPen(QPen(scheme.primary(), 4, Qt::SolidLine, Qt::RoundCap));
    // Qt measures arcs in sixteenths of a degree, counterclockwise from three o'clock. Starting at
    // 90 degrees puts the start at the top and the minus sign turns it clockwise: 25 percent gives
    // a span of -1440, a quarter turn.
    p.drawArc(ringRect.adjusted(2, 2, -2, -2), 90 * 16, -int(percent / 100.0 * 360 * 16));
    p.setPen(scheme.onSurface());
    p.setFont(pixelFont(font(), 11, 600));
    p.drawText(ringRect, Qt::AlignCenter, QString::number(int(percent)) + lit("%"));
}

} // namespace detail

CountPage::CountPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(lit("countPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    title_ = new QLabel(this);
    title_->setFont(pixelFont(title_->font(), 24, 700));
    auto* bar = new DesktopPageCommandBar(title_, nullptr, {}, 8, std::nullopt, this);
    bar->setObjectName(lit("desktop-statistics-command-bar"));
    column->addWidget(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(lit("countPageScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    content->setObjectName(lit("countPageContent"));
    body_ = new QVBoxLayout(content);
    body_->setContentsMargins(24, 8, 24, 24);
    body_->setSpacing(12);
    // An empty holder keeps the summary's place at the top of the page, as rebuild() deletes the
    // summary and makes a new one.
    summarySlot_ = new QWidget(content);
    auto* summaryLayout = new QVBoxLayout(summarySlot_);
    summaryLayout->setContentsMargins(0, 0, 0, 0);
    body_->addWidget(summarySlot_);

    auto* split = new QHBoxLayout;
    split->setSpacing(20);
    auto* left = new QVBoxLayout;
    historyHeader_ = sectionHeader(QString(), content);
    left->addWidget(historyHeader_);
    calendar_ = new ReadingCalendarWidget(content);
    left->addWidget(calendar_);
    weekHeader_ = sectionHeader(QString(), content);
    left->addWidget(weekHeader_);
    chartCard_ = new QFrame(content);
    chartCard_->setObjectName(lit("statisticsWeeklyChartSurface"));
    chartCard_->setStyleSheet(cardStyle(chartCard_, lit("statisticsWeeklyChartSurface")));
    auto* chartLayout = new QVBoxLayout(chartCard_);
    chart_ = new detail::WeeklyBarChart(chartCard_);
    chartLayout->addWidget(chart_);
    left->addWidget(chartCard_);
    left->addStretch(1);
    // The stretch factors 11 and 9 share the width: of 1000 pixels beside the gap, the calendar
    // and chart side gets 550 and the ranking 450, as far as minimum sizes allow.
    split->addLayout(left, 11);
    rankColumn_ = new QWidget(content);
    rankColumn_->setObjectName(lit("statisticsRanking"));
    auto* rankLayout = new QVBoxLayout(rankColumn_);
    rankLayout->setContentsMargins(0, 12, 0, 0);
    rankLayout->setSpacing(4);
    split->addWidget(rankColumn_, 9, Qt::AlignTop);
    body_->addLayout(split);
    body_->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    // This first pass has no controller yet and sets the titles; attachControllers() fills in the
    // figures if the controller is already registered.
    rebuild();
    attachControllers();
}

// This may be called repeatedly: it does nothing while the statistics controller is unregistered,
// and once one is held it returns early, so the signals are not connected twice.
void CountPage::attachControllers()
{
    auto& registry = ControllerRegistry::instance();
    if (controller_ || !registry.tryFind<CountPageController>()) {
        return;
    }
    controller_ = registry.tryFind<CountPageController>();
    if (controller_) {
        connect(controller_, &CountPageController::changed, this, &CountPage::rebuild);
    }
    if (auto* mounts = registry.tryFind<CloudMountController>()) {
        connect(mounts, &CloudMountController::changed, this, [this]() {
            rebuild();
            // A hidden page skips the load, because showEvent() starts one when it appears.
            if (isVisible()) {
                reload();
            }
        });
    }
    rebuild();
    if (isVisible()) {
        reload();
    }
}

// The ranking is built again so that its rows look up their covers in the new library. With a null
// stream they show the placeholder.
void CountPage::attachStream(StreamBookController* stream)
{
    stream_ = stream;
    if (controller_) {
        rebuild();
    }
}

void CountPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    reload();
}

void CountPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The chart's card lasts the page's life, unlike the cards a reload builds: a theme
    // switched meanwhile must reach it. Its own palette is its old sheet's, so the page's
    // palette tells the brightness.
    if (event->type() == QEvent::PaletteChange && chartCard_) {
        chartCard_->setStyleSheet(cardStyle(this, lit("statisticsWeeklyChartSurface")));
    }
}

// The load runs detached, and its results reach the page through the controller's changed signal.
// Without a controller the call does nothing.
void CountPage::reload()
{
    if (controller_) {
        launchDetached(controller_->loadData(), lit("statistics"));
    }
}

// Shows at most two units and drops the remainder. 3725 seconds gives 1 hour 2 minutes, 125 gives
// 2 minutes 5 seconds and 45 gives 45 seconds; exactly 3600 gives 1 hour 0 minutes.
QString CountPage::formatDuration(qint64 seconds)
{
    const S& t = S::texts();
    const qint64 s = seconds % 60;
    const qint64 m = (seconds / 60) % 60;
    const qint64 h = seconds / 3600;
    if (seconds >= 3600) {
        return lit("%1 %2 %3 %4").arg(h).arg(t.timeHour()).arg(m).arg(t.timeMin());
    }
    if (seconds < 60) {
        return lit("%1 %2").arg(s).arg(t.timeSec());
    }
    return lit("%1 %2 %3 %4").arg(m).arg(t.timeMin()).arg(s).arg(t.timeSec());
}

// Keeps just the largest unit, rounded down, to fit the narrow slot above a chart bar: 5400
// seconds gives 1 hour and 125 gives 2 minutes.
QString CountPage::formatCompactDuration(qint64 seconds)
{
    const S& t = S::texts();
    if (seconds >= 3600) {
        return lit("%1 %2").arg(seconds / 3600).arg(t.timeHour());
    }
    if (seconds < 60) {
        return lit("%1 %2").arg(seconds).arg(t.timeSec());
    }
    return lit("%1 %2").arg(seconds / 60).arg(t.timeMin());
}

QString CountPage::readStatus(const QString& status)
{
    if (status == QLatin1String("read")) {
        return S::texts().read();
    }
    if (status == QLatin1String("reading")) {
        return S::texts().reading();
    }
    // An empty or unknown status counts as unread.
    return S::texts().unread();
}

QString CountPage::lastReadDate(const QString& lastTime)
{
    // Keeping the first three parts turns "2026-03-19-10:00:00" into "2026-03-19". A text with
    // fewer parts comes back unchanged, and an empty one stays empty.
    return lastTime.split(QLatin1Char('-')).mid(0, 3).join(QLatin1Char('-'));
}

QList<detail::ReadingRankItem*> CountPage::rankItems() const
{
    return rankColumn_->findChildren<detail::ReadingRankItem*>();
}

QWidget* CountPage::buildSummary(const CountPageController& count)
{
    auto* row = new QWidget(summarySlot_);
    row->setObjectName(lit("statisticsSummary"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    const S& t = S::texts();
    layout->addWidget(summaryItem(lit("📚"), t.bookTotal(), QString::number(count.bookCount()), t.books(),
                                  lit("statisticsBookTotal"), row), 1);
    layout->addWidget(summaryItem(lit("✅"), t.bookRead(), QString::number(count.readBookCount()), t.books(),
                                  lit("statisticsBookRead"), row), 1);
    layout->addWidget(summaryItem(lit("⏱"), t.timeTotal(), formatDuration(count.totalSeconds()), {},
                                  lit("statisticsTimeTotal"), row), 1);
    layout->addWidget(summaryItem(lit("📈"), t.timeAverage(), formatDuration(count.averageSeconds()), {},
                                  lit("statisticsTimeAverage"), row), 1);
    return row;
}

void CountPage::openLocal(const Book& book, const QString& documentsPath)
{
    const bool direct =
        MainController::cachedPreference(lit("singleClickDirectRead"), lit("false")) == QLatin1String("true");
    QPointer<QWidget> self(this);
    // The preference is one input among others: shouldDirectRead() also looks at the book before
    // the choice falls between the reader and the details.
    if (BookOpenService::shouldDirectRead(book, direct)) {
        launchDetached(BookOpenService::openBook(self, documentsPath, book), lit("open ranked book"));
    } else {
        launchDetached(BookOpenService::showBookInfo(self, documentsPath, book), lit("ranked book details"));
    }
}

// Rows follow the order of the controller's list, which is not sorted here, and stop at rankLimit.
// They are children of rankColumn_, and the caller puts them into its layout, from which the next
// rebuild() deletes them.
QList<QWidget*> CountPage::bookRankList(const CountPageController& count)
{
    QList<QWidget*> items;
    const QString documents = count.documentsPath();
    const QList<Book>& books = count.rankBooks();
    for (int i = 0; i < std::min<int>(rankLimit, int(books.size())); ++i) {
        // A copy, since the tap handler keeps the book after the controller's list may have
        // changed.
        const Book book = books.at(i);
        detail::ReadingRankItem::Fields f;
        f.rank = i + 1;
        f.coverPath = documents + lit("/image/") + QString::number(book.bookId) + lit(".jpg");
        f.name = book.name;
        f.author = Book::shownAuthor(book.author);
        // A book without an entry counts as 0 seconds.
        f.duration = formatDuration(count.rankSeconds().value(book.bookId));
        f.lastReadDate = lastReadDate(book.lastTime);
        f.statusLabel = readStatus(book.readStatus);
        f.statusValue = book.readStatus;
        f.readPercent = int(book.readPercent);
        // The guarded pointer turns the tap into a no-op once the page is gone.
        f.onTap = [self = QPointer<CountPage>(this), book, documents]() {
            if (self) {
                self->openLocal(book, documents);
            }
        };
        auto* item = new detail::ReadingRankItem(std::move(f), rankColumn_);
        item->setObjectName(lit("statistics-local-rank-%1").arg(book.bookId));
        items.append(item);
    }
    return items;
}

// Works like bookRankList(), but covers come from the attached stream library, and a missing
// library or cover leaves the path empty, which paints the placeholder.
QList<QWidget*> CountPage::streamBookRankList(const CountPageController& count)
{
    QList<QWidget*> items;
    StreamBookController* stream = stream_;
    const QList<StreamBook>& books = count.rankStreamBooks();
    for (int i = 0; i < std::min<int>(rankLimit, int(books.size())); ++i) {
        const StreamBook& book = books.at(i);
        detail::ReadingRankItem::Fields f;
        f.rank = i + 1;
        f.coverPath = stream ? stream->getCoverPath(book.uniqueId).value_or(QString()) : QString();
        f.name = book.name;
        f.author = Book::shownAuthor(book.author);
        f.duration = formatDuration(count.rankSeconds().value(book.streamBookId.value_or(0)));
        f.lastReadDate = lastReadDate(book.lastTime);
        f.statusLabel = readStatus(book.readStatus);
        f.statusValue = book.readStatus;
        f.readPercent = int(book.readPercent);
        // A book without a stored id gets no tap handler, so its row is shown but reacts to
        // neither click nor key.
        if (const std::optional<qint64> id = book.streamBookId) {
            f.onTap = [self = QPointer<QWidget>(this), id]() {
                if (self) {
                    launchShown(StreamBookOpenService::openStored(self, *id), lit("open ranked remote book"));
                }
            };
        }
        auto* item = new detail::ReadingRankItem(std::move(f), rankColumn_);
        item->setObjectName(lit("statistics-stream-rank-") + book.uniqueId);
        items.append(item);
    }
    return items;
}

// Runs on every change signal, so it must leave no old widgets behind. Parts with state of their
// own, the calendar and the chart, are updated in place; the summary and the ranking column are
// thrown away and made again.
void CountPage::rebuild()
{
    // The page is made before the saved language is put in force: its fixed texts follow.
    title_->setText(S::texts().count());
    historyHeader_->setText(S::texts().readHistory());
    weekHeader_->setText(S::texts().lastWeek());
    calendar_->retranslate();
    if (!controller_) {
        return;
    }
    const CountPageController& count = *controller_;
    // Deleting the widget also takes it out of the slot's layout, and on the first pass the
    // pointer is null, which delete accepts.
    delete summary_;
    summary_ = buildSummary(count);
    summarySlot_->layout()->addWidget(summary_);

    ReadingCalendarInputs inputs;
    inputs.dailySeconds = count.dailySeconds();
    inputs.dailyGoalSeconds = count.dailyGoalSeconds();
    inputs.dailyBooks = count.dailyBooks();
    inputs.showBooks =
        MainController::cachedPreference(lit("readingCalendarDisplayStyle"), lit("books")) == QLatin1String("books");
    inputs.targetSeconds = count.targetSeconds();
    inputs.documentsPath = count.documentsPath();
    calendar_->setInputs(std::move(inputs));

    QList<qint64> week;
    for (const QDate& day : count.lastWeekDates()) {
        // A day without reading has no entry and becomes 0, so there is one value for each date.
        week.append(count.dailySeconds().value(day));
    }
    // Feeding equal values again would restart the animation at each rebuild, so the chart is left
    // alone when the week's values are unchanged.
    if (week != chart_->values() || chart_->labels().isEmpty()) {
        chart_->setDays(count.lastWeekDates(), week);
    }

    auto* layout = static_cast<QVBoxLayout*>(rankColumn_->layout());
    // takeAt() hands over the item but does not delete its widget, so both are deleted here. For
    // the spacer widget() is null, and deleting null has no effect.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The filter's callbacks hold a guarded pointer, so a choice made after the controller is gone
    // is ignored.
    QPointer<CountPageController> controller = controller_;
    auto* filter = new ReadingRankFilter(
        count.rankPeriod(), count.rankDate(), count.firstRankYear(),
        [controller](ReadingRankPeriod period) {
            if (controller) {
                launchDetached(controller->setRankPeriod(period), lit("ranking period"));
            }
        },
        [controller](QDate date) {
            if (controller) {
                launchDetached(controller->setRankDate(date), lit("ranking date"));
            }
        },
        rankColumn_);
    layout->addWidget(filter);
    layout->addSpacing(4);
    auto* mounts = ControllerRegistry::instance().tryFind<CloudMountController>();
    // Remote books are ranked only while a stream mount is selected; without a mount controller
    // the local ranking is used.
    const bool stream = mounts && mounts->selectedStreamMount();
    const QList<QWidget*> items = stream ? streamBookRankList(count) : bookRankList(count);
    // The filter above stays in place when the period has no books, so that another period can
    // still be chosen.
    if (items.isEmpty()) {
        auto* empty = new QFrame(rankColumn_);
        empty->setObjectName(lit("statisticsEmptyRank"));
        empty->setStyleSheet(cardStyle(empty, lit("statisticsEmptyRank")));
        empty->setFixedHeight(200);
        auto* icon = new QLabel(lit("📊"), empty);
        icon->setStyleSheet(lit("border: none; background: transparent; font-size: 48px; color: %1;")
                                .arg(DesktopTheme::of(this).role(lit("onSurfaceVariant")).name()));
        icon->setAlignment(Qt::AlignCenter);
        auto* centre = new QVBoxLayout(empty);
        centre->addWidget(icon);
        layout->addWidget(empty);
    }
    for (QWidget* item : items) {
        layout->addWidget(item);
    }
}
