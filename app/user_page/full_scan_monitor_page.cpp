/*
 * Shows the state of a library scan in a sheet and lets the user start, cancel or retry it. The
 * constructor builds the widgets once and connects the buttons to the controller; from then on
 * rebuild() derives texts, visibility and enabled states from the controller's current state. Scan
 * and connection changes request such a rebuild, so the handlers change the controller and leave
 * the widgets alone. Progress comes from one of two sources, the metadata fill of a flat library
 * or the scan itself. The controller is held by a guarded pointer, and without it the page shows
 * an idle state.
 */
#include "app/user_page/full_scan_monitor_page.h"

#include "app/generated/l10n.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/convert_time_stamp_to_date.h"
#include "app/service/shown_task.h"
#include "app/ui/library/library_sheet_frame.h"
#include "app/user_page/sync_monitor_page.h"
#include "app/user_widget/desktop_theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Upper limit of file names listed at once; the rest are summed up in one line.
constexpr int fullScanShownFiles = 5;

// Turns a stored time into display text and falls back to the stored text whenever it cannot: for
// "none", for text that is not a number, and when the conversion throws.
QString fullScanMonitorTime(const QString& stored)
{
    if (stored == QLatin1String("none")) {
        return stored;
    }
    bool ok = false;
    qint64 value = stored.toLongLong(&ok);
    if (!ok) {
        return stored;
    }
    // Ten digits are seconds.
    if (stored.size() == 10) {
        // The conversion is given milliseconds, so 1700000000 becomes 1700000000000, while a value
        // of thirteen digits is passed on as it is.
        value *= 1000;
    }
    try {
        return convertTimeStampToDate(value);
    } catch (const std::exception&) {
        return stored;
    }
}

// Makes a label at nine tenths of the default font size. It has no parent yet; the caller hands it
// over by adding it to a layout.
QLabel* fullScanSmallLabel(const QString& name)
{
    auto* label = new QLabel;
    label->setObjectName(name);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    return label;
}

} // namespace

// Maps the scan's phase names to translated text. Any other name, "idle" included, gives the "no
// task" text, which rebuild() may then replace for a finished scan or an unfinished metadata fill.
QString FullScanMonitorPage::phaseText(const QString& phase)
{
    const S& s = S::texts();
    if (phase == QLatin1String("listing")) {
        return s.scanListing();
    }
    if (phase == QLatin1String("indexing")) {
        return s.loadingFiles();
    }
    if (phase == QLatin1String("metadata")) {
        return s.scanMetadata();
    }
    if (phase == QLatin1String("cleanup")) {
        return s.scanCleanup();
    }
    if (phase == QLatin1String("folderCover")) {
        return s.scanFolderCover();
    }
    return s.noTask();
}

QCoro::Task<> FullScanMonitorPage::show(QPointer<QWidget> context, QPointer<StreamBookController> stream)
{
    // The last scan time is loaded before the sheet opens, so that the page's first rebuild can
    // already show it.
    if (stream) {
        co_await stream->scan().loadLastTime();
    }
    // Captures the guarded pointer, so a controller destroyed during the wait reaches the page as
    // null, which the page accepts.
    const std::function<QWidget*()> builder = [stream]() -> QWidget* { return new FullScanMonitorPage(stream); };
    co_await LibrarySheetFrame::show(context, S::texts().fullScan(), 0.65, builder);
}

FullScanMonitorPage::FullScanMonitorPage(QPointer<StreamBookController> scanned, QWidget* parent)
    : QWidget(parent), stream_(std::move(scanned))
{
    setObjectName(QStringLiteral("fullScanMonitorPage"));
    const S& s = S::texts();
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    auto* row = new QHBoxLayout;
    phase_ = new QLabel;
    phase_->setObjectName(QStringLiteral("fullScanPhase"));
    // Lets the label shrink below the width of its text; otherwise a long phase text would force
    // the sheet wider instead of being shortened.
    phase_->setMinimumWidth(1);
    count_ = new QLabel;
    count_->setObjectName(QStringLiteral("fullScanCount"));
    row->addWidget(phase_, 1);
    row->addWidget(count_);
    layout->addLayout(row);

    bar_ = new QProgressBar;
    bar_->setObjectName(QStringLiteral("fullScanProgress"));
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    layout->addWidget(bar_);

    partial_ = fullScanSmallLabel(QStringLiteral("fullScanPartial"));
    partial_->setWordWrap(true);
    partial_->setText(s.flatMetadataPartial());
    layout->addWidget(partial_);
    failures_ = new QLabel;
    failures_->setObjectName(QStringLiteral("fullScanFailures"));
    layout->addWidget(failures_);
    // Two buttons with the same text but different work: this one resumes the metadata fill, the
    // next one requests a new scan. The conditions in rebuild() exclude each other, so they are
    // not shown together.
    retryBackfill_ = new QPushButton(s.retry());
    retryBackfill_->setObjectName(QStringLiteral("fullScanRetryBackfill"));
    retryBackfill_->setFlat(true);
    retryScan_ = new QPushButton(s.retry());
    retryScan_->setObjectName(QStringLiteral("fullScanRetryScan"));
    retryScan_->setFlat(true);
    for (QPushButton* retry : {retryBackfill_, retryScan_}) {
        layout->addWidget(retry, 0, Qt::AlignLeft);
    }

    error_ = new QLabel;
    error_->setObjectName(QStringLiteral("fullScanError"));
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: %1;").arg(DesktopTheme::css(
        DesktopTheme::roleOr(DesktopTheme::of(this), QStringLiteral("error"), QStringLiteral("error")))));
    // Room for three lines and two spare pixels: a line spacing of 16 gives 50. A long error
    // message is cut off there and cannot push the buttons out of the sheet.
    error_->setMaximumHeight(error_->fontMetrics().lineSpacing() * 3 + 2);
    layout->addWidget(error_);

    active_ = new QWidget;
    active_->setObjectName(QStringLiteral("fullScanActiveFiles"));
    activeLayout_ = new QVBoxLayout(active_);
    activeLayout_->setContentsMargins(0, 0, 0, 0);
    activeLayout_->setSpacing(6);
    layout->addWidget(active_);

    metadataSwitch_ = new QCheckBox(s.scanMetadataWhileScanning());
    metadataSwitch_->setObjectName(QStringLiteral("fullScanMetadataSwitch"));
    layout->addWidget(metadataSwitch_);

    lastTime_ = fullScanSmallLabel(QStringLiteral("fullScanLastTime"));
    layout->addWidget(lastTime_);

    auto* buttons = new QHBoxLayout;
    changeScan_ = new QPushButton(s.changeScan());
    changeScan_->setObjectName(QStringLiteral("fullScanChangeScan"));
    fullRescan_ = new QPushButton(s.fullRescan());
    fullRescan_->setObjectName(QStringLiteral("fullScanFullRescan"));
    cancel_ = new QPushButton(s.cancelScan());
    cancel_->setObjectName(QStringLiteral("fullScanCancel"));
    // A filled button that reads as unavailable while a scan runs.
    changeScan_->setStyleSheet(SyncMonitorPage::compactFilledButtonStyle(this) +
                               QStringLiteral(" QPushButton:disabled { background: %1; color: %2; }")
                                   .arg(DesktopTheme::css(DesktopTheme::withOpacity(
                                            DesktopTheme::roleOr(DesktopTheme::of(this), QStringLiteral("onSurface"),
                                                                 QStringLiteral("onSurface")),
                                            0.12)),
                                        DesktopTheme::css(DesktopTheme::withOpacity(
                                            DesktopTheme::roleOr(DesktopTheme::of(this), QStringLiteral("onSurface"),
                                                                 QStringLiteral("onSurface")),
                                            0.38))));
    fullRescan_->setStyleSheet(SyncMonitorPage::compactOutlinedButtonStyle(this));
    cancel_->setStyleSheet(SyncMonitorPage::compactOutlinedButtonStyle(this));
    for (QPushButton* button : {changeScan_, fullRescan_, cancel_}) {
        buttons->addWidget(button, 1);
    }
    layout->addLayout(buttons);
    layout->addStretch(1);

    // The handlers capture this guarded copy and not the page, and test it on each click, since
    // the controller may go before the page does.
    QPointer<StreamBookController> stream = stream_;
    // Both scan buttons call the same start(); false asks for the change scan, true for the full
    // rescan.
    connect(changeScan_, &QPushButton::clicked, this, [stream]() {
        if (stream) {
            launchShown(stream->scan().start(false), QStringLiteral("change scan"));
        }
    });
    connect(fullRescan_, &QPushButton::clicked, this, [stream]() {
        if (stream) {
            launchShown(stream->scan().start(true), QStringLiteral("full rescan"));
        }
    });
    connect(cancel_, &QPushButton::clicked, this, [stream]() {
        if (stream) {
            stream->scan().cancel();
        }
    });
    connect(retryBackfill_, &QPushButton::clicked, this, [stream]() {
        if (stream) {
            launchShown(stream->flat().fill().retry(), QStringLiteral("metadata retry"));
        }
    });
    connect(retryScan_, &QPushButton::clicked, this, [stream]() {
        if (stream) {
            launchShown(stream->flat().requestAutoScan(true), QStringLiteral("flat scan"));
        }
    });
    // Connected to clicked, which only the user triggers. rebuild() sets the box with setChecked,
    // which does not emit clicked, so showing the stored value does not write it back.
    connect(metadataSwitch_, &QCheckBox::clicked, this, [stream](bool on) {
        if (stream) {
            launchShown(stream->scan().setMetadataEnabled(on), QStringLiteral("scan metadata"));
        }
    });
    // Without a controller there is nothing to follow; the page then keeps the idle state from the
    // first rebuild.
    if (stream_) {
        connect(&stream_->scan().state(), &StreamScanState::changed, this, [this]() { rebuildSoon_.request(); });
        // The mount's "fetch metadata while scanning" switch.
        connect(stream_, &StreamBookController::connectionChanged, this, [this]() { rebuildSoon_.request(); });
    }
    // Fills the widgets at once, as the signals above report only later changes.
    rebuild();
}

void FullScanMonitorPage::rebuild()
{
    const S& s = S::texts();
    StreamBookController* stream = stream_.data();
    // Covers full and automatic scans alike; it locks the start buttons and the metadata switch
    // and enables cancel.
    const bool running = stream && (stream->scan().isFullScanning() || stream->scan().isAutoScanning());
    // Chooses the source of the counts. A metadata fill with a session wins unless a full scan is
    // running, which then shows its own numbers; an automatic scan does not displace the fill.
    const bool flatProgress = stream && stream->flat().fill().hasSession() && !stream->scan().isFullScanning();
    const bool incomplete = flatProgress && stream->flat().fill().isIncomplete();
    const int processed = !stream ? 0 : flatProgress ? stream->flat().fill().processed() : stream->scan().state().progress().processed;
    const int total = !stream ? 0 : flatProgress ? stream->flat().fill().total() : stream->scan().state().progress().total;
    const QString phase = stream ? stream->scan().state().progress().phase : QStringLiteral("idle");

    QString text = phaseText(phase);
    // A scan that ran to its end says so instead of "No Task" beside its full bar.
    const std::optional<int> finished = stream ? stream->scan().state().progress().finishedBooks : std::nullopt;
    // An idle phase alone is not enough: finishedBooks must hold a value, so a page opened before
    // any finished scan still says that there is no task. An unfinished fill takes precedence.
    if (!running && !incomplete && phase == QLatin1String("idle") && finished) {
        text = s.scanFinished(*finished);
    }
    // True only with a controller present, as it is derived from flatProgress, so the pointer
    // needs no test here.
    if (incomplete) {
        text = stream->flat().fill().isPaused() ? s.flatMetadataPaused() : s.flatMetadataUpdating();
    }
    // Holds the full text, because the label itself may show a shortened one.
    phase_->setToolTip(text);
    phase_->setText(phase_->fontMetrics().elidedText(text, Qt::ElideRight, std::max(1, phase_->width())));
    // Before the first layout the width says nothing useful, and eliding to it would leave hardly
    // more than the dots.
    if (phase_->width() < 10) {
        phase_->setText(text); // not laid out yet
    }
    count_->setText(QStringLiteral("%1/%2").arg(processed).arg(total));

    if (running && (phase == QLatin1String("listing") || phase == QLatin1String("cleanup"))) {
        // A range from 0 to 0 makes Qt show a busy bar, used for the two phases in which the
        // counts are not turned into a share.
        bar_->setRange(0, 0);
    } else {
        bar_->setRange(0, 1000);
        // The share is scaled to 1000 steps: 37 of 120 gives 0.308 and the value 308. A total of 0
        // gives an empty bar without dividing, and more processed than expected stops at 1000.
        double value = total > 0 ? static_cast<double>(processed) / total : 0.0;
        if (!std::isfinite(value) || value < 0.0) {
            value = 0.0;
        }
        bar_->setValue(static_cast<int>(std::lround(std::min(value, 1.0) * 1000)));
    }

    partial_->setVisible(incomplete);
    // Failures are counted for the metadata fill only; in other cases the number is 0 and the line
    // stays hidden.
    const int failures = flatProgress ? stream->flat().fill().failures() : 0;
    failures_->setText(s.flatMetadataFailureCount() + QStringLiteral(": ") + QString::number(failures));
    failures_->setVisible(failures > 0);
    retryBackfill_->setVisible(incomplete && !running);
    const std::optional<QString> error = stream ? stream->scan().state().progress().lastError : std::nullopt;
    // An empty message counts as no error, just like a missing one.
    const bool hasError = error && !error->isEmpty();
    // Offered only for a flat library whose last scan left an error, while neither a scan nor a
    // metadata session has taken over.
    retryScan_->setVisible(stream && stream->isFlatMode() && !flatProgress && !running && hasError);
    error_->setText(hasError ? *error : QString());
    error_->setVisible(!running && hasError);

    // takeAt() hands the item to the caller but does not delete its widget, so both are deleted
    // here. Otherwise the old file names would remain as children of the container and pile up
    // with every rebuild.
    while (QLayoutItem* item = activeLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QStringList names = stream ? stream->scan().state().activeFileNames() : QStringList();
    const ColorScheme scheme = DesktopTheme::of(this);
    const QString chip = QStringLiteral("background: %1; color: %2; border-radius: 6px; padding: 6px 10px;")
                             .arg(DesktopTheme::css(DesktopTheme::withOpacity(
                                      DesktopTheme::roleOr(scheme, QStringLiteral("secondaryContainer"), QStringLiteral("secondary")),
                                      0.45)),
                                  DesktopTheme::css(DesktopTheme::roleOr(scheme, QStringLiteral("onSecondaryContainer"),
                                                                         QStringLiteral("onSecondary"))));
    for (qsizetype i = 0; i < names.size() && i < fullScanShownFiles; ++i) {
        QLabel* name = fullScanSmallLabel(QStringLiteral("fullScanActiveFile"));
        name->setWordWrap(true);
        name->setText(names[i]);
        name->setToolTip(names[i]);
        // Two lines plus 14 pixels, of which 12 are the style's padding above and below. The
        // tooltip keeps the full name for longer ones.
        name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2 + 14);
        name->setStyleSheet(chip);
        activeLayout_->addWidget(name);
    }
    // With 8 active files, 5 names are listed and this line reads "+3"; with exactly 5 it is not
    // added.
    if (names.size() > fullScanShownFiles) {
        QLabel* more = fullScanSmallLabel(QStringLiteral("fullScanMoreFiles"));
        more->setText(QStringLiteral("+%1").arg(names.size() - fullScanShownFiles));
        activeLayout_->addWidget(more);
    }
    active_->setVisible(!names.isEmpty());

    // The metadata switch applies only to mounts of a file tree type, so a controller with a mount
    // is required first.
    const bool fileTree = stream && stream->mount() && StreamBookController::isFileTreeType(stream->mount()->type);
    metadataSwitch_->setVisible(fileTree);
    // The mount is read only when fileTree is true, which guarantees that it exists; otherwise the
    // hidden box is simply unticked.
    metadataSwitch_->setChecked(fileTree && stream->mount()->scanMetadataEnabled);
    metadataSwitch_->setEnabled(!running);

    // In flat mode the same stored time is labelled as the time of the index update instead of the
    // last full scan.
    const QString label = stream && stream->isFlatMode() ? s.flatIndexUpdated() : s.lastFullScanTime();
    lastTime_->setText(label + QStringLiteral(": ") +
                       fullScanMonitorTime(stream ? stream->scan().state().progress().lastTime : QStringLiteral("none")));

    // Starting needs a controller and no running scan. Cancel is the exact opposite while a
    // controller exists; without one all three buttons are disabled, as running is false then.
    changeScan_->setEnabled(stream && !running);
    fullRescan_->setEnabled(stream && !running);
    cancel_->setEnabled(running);
}
