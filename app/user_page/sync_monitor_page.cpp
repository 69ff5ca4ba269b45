/*
 * Shows the state of the sync controller and offers buttons to start, cancel and download. The
 * constructor creates the fixed widgets once, connects the buttons and calls rebuild; after that
 * the controller's changed signal calls rebuild again. Rebuild reads the values afresh, replaces
 * the transfer tags and updates the texts of the other widgets. Two private widget classes cut
 * long text to their width, and both keep the full text so that a later resize can show more of
 * it.
 */
#include "app/user_page/sync_monitor_page.h"

#include "app/generated/l10n.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/service/convert_time_stamp_to_date.h"
#include "app/service/shown_task.h"
#include "app/user_widget/desktop_theme.h"
#include "platform/tarvo_error.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Further transfers get no tag and are counted in the label below the tags.
constexpr int syncMonitorShownTasks = 5;

// One running transfer: a rounded box filled from the left as far as the step has come.
class SyncMonitorTaskTag : public QWidget {
public:
    // The label stays empty here, because its text depends on the width and is set in resizeEvent.
    // The colours are read once; a tag lasts until the next rebuild replaces it.
    SyncMonitorTaskTag(const SyncTaskProgress& task, QWidget* parent) : QWidget(parent), task_(task)
    {
        setObjectName(QStringLiteral("syncActiveTask"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(10, 6, 10, 6);
        label_ = new QLabel(this);
        label_->setObjectName(QStringLiteral("syncActiveTaskLabel"));
        label_->setWordWrap(true);
        QFont font = label_->font();
        font.setPointSize(12);
        label_->setFont(font);
        const ColorScheme scheme = DesktopTheme::of(this);
        label_->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                                  .arg(DesktopTheme::css(DesktopTheme::roleOr(scheme, QStringLiteral("onSecondaryContainer"),
                                                                              QStringLiteral("onSecondary")))));
        layout->addWidget(label_);
        color_ = DesktopTheme::roleOr(scheme, QStringLiteral("secondaryContainer"), QStringLiteral("secondary"));
    }

    // The share done, from 0 to 1: 30 of 120 gives 0.25. A total of zero or less counts as nothing
    // done, which also avoids the division, and progress beyond the total is held at 1.
    double fraction() const
    {
        if (task_.total <= 0) {
            return 0.0;
        }
        return std::clamp(static_cast<double>(task_.progress) / static_cast<double>(task_.total), 0.0, 1.0);
    }

protected:
    // Starts from the full label at each resize, so a tag that becomes wider gets back the words
    // it had lost.
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // At most two lines, cut with an ellipsis.
        const QFontMetrics metrics(label_->font());
        const int width = std::max(1, label_->width());
        QString shown = task_.label;
        // The text is measured wrapped in a rectangle far higher than needed; a height above two
        // line spacings means that it takes a third line.
        if (metrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, shown).height() > metrics.lineSpacing() * 2) {
            // Eliding works on one long line, so the room is two label widths less two average
            // characters, a reserve for what word wrap leaves unused at a line's end. A width of
            // 200 and characters of 7 give 400 - 14 = 386 pixels.
            shown = metrics.elidedText(task_.label, Qt::ElideRight, width * 2 - metrics.averageCharWidth() * 2);
        }
        label_->setText(shown);
        label_->setToolTip(task_.label);
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), 6, 6);
        // The clip rounds the corners of both fills, so the progress part can be a plain
        // rectangle.
        painter.setClipPath(box);
        painter.fillRect(rect(), DesktopTheme::withOpacity(color_, 0.35));
        // A tag 200 wide at a fraction of 0.25 is filled for 50 pixels. This stronger layer is
        // painted over the faint one that covers the whole box.
        const int filled = static_cast<int>(std::lround(width() * fraction()));
        painter.fillRect(QRect(0, 0, filled, height()), DesktopTheme::withOpacity(color_, 0.75));
    }

private:
    SyncTaskProgress task_;
    QLabel* label_ = nullptr;
    QColor color_;
};

// Counts 1024 * 1024 bytes to the megabyte with two decimals: 1572864 bytes become 1.50.
QString syncMonitorMegabytes(qint64 bytes)
{
    return QString::number(static_cast<double>(bytes) / 1024.0 / 1024.0, 'f', 2);
}

// One line, cut with an ellipsis at the label's width.
class SyncMonitorLine : public QLabel {
public:
    // A label normally asks for the width of its text as its minimum. The explicit minimum of 1
    // lets the layout make the line narrower than its text.
    explicit SyncMonitorLine(QWidget* parent = nullptr) : QLabel(parent) { setMinimumWidth(1); }
    // The text goes through here and not through setText, or the next resize would bring back the
    // older full_.
    void setFullText(const QString& text)
    {
        full_ = text;
        setToolTip(text);
        elide();
    }
    const QString& fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    // Cuts from full_ and not from the shown text, which may already have lost its end.
    void elide() { setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(1, width()))); }
    QString full_;
};

} // namespace

// The minimum height of 26 plus a padding of 4 above and below makes 34 pixels; the radius of 17
// is half of that and gives round ends. A change to one of these numbers needs the others
// adjusted.
QString SyncMonitorPage::compactFilledButtonStyle(const QWidget* themed)
{
    const ColorScheme scheme = DesktopTheme::of(themed);
    return QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 17px; padding: 4px 12px; "
                          "min-height: 26px; }")
        .arg(DesktopTheme::css(DesktopTheme::roleOr(scheme, QStringLiteral("primary"), QStringLiteral("primary"))),
             DesktopTheme::css(DesktopTheme::roleOr(scheme, QStringLiteral("onPrimary"), QStringLiteral("onPrimary"))));
}

// The border adds a pixel above and below, so the minimum height is 24 here: 24 + 8 + 2 = 34, the
// same as the filled button. Disabled text and border share one faded colour.
QString SyncMonitorPage::compactOutlinedButtonStyle(const QWidget* themed)
{
    const ColorScheme scheme = DesktopTheme::of(themed);
    return QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; border-radius: 17px; "
                          "padding: 4px 12px; min-height: 24px; } QPushButton:disabled { color: %3; border-color: %3; }")
        .arg(DesktopTheme::css(DesktopTheme::roleOr(scheme, QStringLiteral("primary"), QStringLiteral("primary"))),
             DesktopTheme::css(DesktopTheme::roleOr(scheme, QStringLiteral("outline"), QStringLiteral("outline"))),
             DesktopTheme::css(DesktopTheme::withOpacity(
                 DesktopTheme::roleOr(scheme, QStringLiteral("onSurface"), QStringLiteral("onSurface")), 0.38)));
}

// The controller may be null: the page is then built in full, its buttons do nothing and rebuild
// shows the idle values.
SyncMonitorPage::SyncMonitorPage(SyncServiceController* controller, QWidget* parent) : QWidget(parent), sync_(controller)
{
    setObjectName(QStringLiteral("syncMonitorPage"));
    const S& s = S::texts();
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    auto* statusRow = new QHBoxLayout;
    // The members status_, lastSync_ and bytes_ are declared as QLabel but must hold a
    // SyncMonitorLine, since rebuild casts them back with static_cast, which checks nothing at run
    // time.
    auto* status = new SyncMonitorLine;
    status_ = status;
    status_->setObjectName(QStringLiteral("syncState"));
    count_ = new QLabel;
    count_->setObjectName(QStringLiteral("syncItemCount"));
    statusRow->addWidget(status_, 1);
    statusRow->addWidget(count_);
    layout->addLayout(statusRow);

    bar_ = new QProgressBar;
    bar_->setObjectName(QStringLiteral("syncProgress"));
    // The bar counts in thousandths, so a progress value between 0 and 1 is multiplied by 1000
    // before it is set.
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    layout->addWidget(bar_);

    tasks_ = new QWidget;
    tasks_->setObjectName(QStringLiteral("syncActiveTasks"));
    taskLayout_ = new QVBoxLayout(tasks_);
    taskLayout_->setContentsMargins(0, 0, 0, 0);
    taskLayout_->setSpacing(6);
    more_ = new QLabel;
    more_->setObjectName(QStringLiteral("syncMoreTasks"));
    layout->addWidget(tasks_);
    layout->addWidget(more_);

    auto* timeRow = new QHBoxLayout;
    auto* last = new SyncMonitorLine;
    lastSync_ = last;
    lastSync_->setObjectName(QStringLiteral("syncLastTime"));
    auto* bytes = new SyncMonitorLine;
    bytes_ = bytes;
    bytes_->setObjectName(QStringLiteral("syncBytes"));
    bytes_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The secondary lines take 0.9 of their own font size, so 10 points become 9.
    for (QLabel* small : {lastSync_, bytes_, more_}) {
        QFont font = small->font();
        font.setPointSizeF(font.pointSizeF() * 0.9);
        small->setFont(font);
    }
    timeRow->addWidget(lastSync_, 1);
    timeRow->addWidget(bytes_, 1); // at most half the row
    layout->addLayout(timeRow);
    failed_ = new QLabel;
    failed_->setObjectName(QStringLiteral("syncFailedBooks"));
    failed_->setWordWrap(true);
    layout->addWidget(failed_);

    auto* buttons = new QHBoxLayout;
    syncNow_ = new QPushButton(s.syncNow());
    syncNow_->setObjectName(QStringLiteral("syncNow"));
    syncNow_->setStyleSheet(compactFilledButtonStyle(this));
    cancel_ = new QPushButton(s.syncCancel());
    cancel_->setObjectName(QStringLiteral("syncCancel"));
    cancel_->setStyleSheet(compactOutlinedButtonStyle(this));
    buttons->addWidget(syncNow_, 1);
    buttons->addWidget(cancel_, 1);
    layout->addLayout(buttons);
    downloadAll_ = new QPushButton(s.downloadAll());
    downloadAll_->setObjectName(QStringLiteral("syncDownloadAll"));
    downloadAll_->setStyleSheet(compactOutlinedButtonStyle(this));
    layout->addWidget(downloadAll_);
    layout->addStretch(1);

    // The click handlers capture a guarded copy of the pointer, so a click after the controller is
    // gone does nothing.
    QPointer<SyncServiceController> sync = sync_;
    connect(syncNow_, &QPushButton::clicked, this, [sync]() {
        if (sync) {
            launchShown(sync->startSync(), QStringLiteral("sync now"));
        }
    });
    connect(cancel_, &QPushButton::clicked, this, [sync]() {
        if (sync) {
            sync->cancelSync();
        }
    });
    connect(downloadAll_, &QPushButton::clicked, this, [sync]() {
        if (sync) {
            launchShown(sync->downloadAllRemoteBooks(), QStringLiteral("download all"));
        }
    });
    if (sync_) {
        connect(sync_, &SyncServiceController::changed, this, &SyncMonitorPage::rebuild);
    }
    rebuild();
}

// Can run at any time, also without a controller: each value then falls back to zero, an empty
// list or the text for no task.
void SyncMonitorPage::rebuild()
{
    const S& s = S::texts();
    SyncServiceController* sync = sync_.data();
    static_cast<SyncMonitorLine*>(status_)->setFullText(sync ? sync->statusText() : s.noTask());
    count_->setText(QStringLiteral("%1/%2").arg(sync ? sync->monitorCompletedItems() : 0).arg(sync ? sync->monitorTotalItems() : 0));
    double value = sync ? sync->monitorProgressValue() : 0.0;
    // A value that is not finite or is negative shows as an empty bar; it must be caught before
    // the conversion to an integer below, which has no meaning for it.
    if (!std::isfinite(value) || value < 0.0) {
        value = 0.0;
    }
    // Values above 1 fill the bar, and 0.4567 gives step 457.
    bar_->setValue(static_cast<int>(std::lround(std::min(value, 1.0) * 1000)));

    // takeAt hands over the layout item but not its widget, so both are deleted. The loop ends
    // when the layout is empty and returns null.
    while (QLayoutItem* item = taskLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<SyncTaskProgress> tasks = sync ? sync->activeTransferProgresses() : QList<SyncTaskProgress>();
    for (qsizetype i = 0; i < tasks.size() && i < syncMonitorShownTasks; ++i) {
        taskLayout_->addWidget(new SyncMonitorTaskTag(tasks[i], tasks_));
    }
    tasks_->setVisible(!tasks.isEmpty());
    // Eight transfers leave 3 and show +3; three leave -2, which hides the label.
    const qsizetype hidden = tasks.size() - syncMonitorShownTasks;
    more_->setText(hidden > 0 ? QStringLiteral("+%1").arg(hidden) : QString());
    more_->setVisible(hidden > 0);

    // The word none stands for no last sync, both in the controller's value and on the page. A
    // time whose conversion throws is shown as the controller gave it.
    QString time = QStringLiteral("none");
    if (sync && sync->updateTime() != QLatin1String("none")) {
        try {
            time = convertTimeStampToDate(sync->updateTime().toLongLong());
        } catch (const std::exception&) {
            time = sync->updateTime();
        }
    }
    static_cast<SyncMonitorLine*>(lastSync_)->setFullText(s.lastSyncTime() + QStringLiteral(": ") + time);
    static_cast<SyncMonitorLine*>(bytes_)->setFullText(syncMonitorMegabytes(sync ? sync->monitorProgressBytes() : 0)
                                                       + QStringLiteral(" MB / ")
                                                       + syncMonitorMegabytes(sync ? sync->monitorTotalBytes() : 0)
                                                       + QStringLiteral(" MB"));
    // Needs a controller that is neither syncing nor downloading a book; a downloading id of 0
    // counts as no download.
    downloadAll_->setEnabled(sync && !sync->isSyncing() && sync->downloadingBookId() == 0);
    // The books the last run went on without, until the next run tries them again.
    QStringList failed;
    // While a sync runs the list stays empty and its label hidden, so failures of the previous run
    // do not appear beside the current one.
    if (sync && !sync->isSyncing()) {
        for (const SyncItemFailure& item : sync->lastRunResult().itemFailures) {
            failed.append(item.name + QStringLiteral(" (") + item.error + QLatin1Char(')'));
        }
    }
    failed_->setText(failed.isEmpty() ? QString() : s.syncBooksNotUploaded(failed.join(QStringLiteral(", "))));
    failed_->setVisible(!failed.isEmpty());
}
