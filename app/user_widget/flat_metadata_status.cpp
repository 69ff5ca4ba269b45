/*
 * Shows a stream library's connection, scan and metadata fill as one line on a tool button, and
 * hides the button when none of them needs a word. Controller signals request a rebuild through
 * rebuildSoon_, and rebuild() derives the label, tooltip, enabled state and offline_ from the
 * controller's present state. resizeEvent() cuts the stored label_ to the new width, and press()
 * uses offline_ to choose between reconnecting and opening the monitor.
 */
#include "app/user_widget/flat_metadata_status.h"

#include "app/generated/l10n.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "platform/background_task.h"

#include <QResizeEvent>
#include <QStyle>

FlatMetadataStatus::FlatMetadataStatus(StreamBookController* stream, std::function<void()> openMonitor, QWidget* parent)
    : QToolButton(parent), stream_(stream), openMonitor_(std::move(openMonitor))
{
    setObjectName(QStringLiteral("flatMetadataStatus"));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAutoRaise(true);
    setFixedHeight(40);
    setText(QString());
    connect(this, &QToolButton::clicked, this, &FlatMetadataStatus::press);
    if (stream_) {
        // Offline, scanning or filling in: the connection, the scan and the shown books say.
        connect(stream_, &StreamBookController::connectionChanged, this, [this]() { rebuildSoon_.request(); });
        connect(&stream_->scan().state(), &StreamScanState::changed, this, [this]() { rebuildSoon_.request(); });
        connect(&stream_->listing(), &StreamListing::entriesReset, this, [this]() { rebuildSoon_.request(); });
    }
    rebuild();
}

void FlatMetadataStatus::rebuild()
{
    const S& s = S::texts();
    StreamBookController* stream = stream_.data();
    // Reset before the early returns, so a hidden button has an empty label and press() does not
    // act on an old offline_.
    label_.clear();
    offline_ = false;
    if (!stream || !stream->isFlatMode()) {
        hide();
        return;
    }
    const bool cached = stream->hasFlatCachedContent();
    // Being offline matters here when cached books are on show; without them a connection in
    // progress or an error does not set this.
    offline_ = cached && (stream->isConnecting() || stream->connectionError().has_value());
    const bool scanFailed = cached && stream->scan().state().progress().lastError.has_value();
    const bool incomplete = stream->flat().fill().isIncomplete();
    if (!offline_ && !scanFailed && !incomplete) {
        hide();
        return;
    }
    QString state = s.flatMetadataFailed();
    // Paused wins over the rest. Two failures with no scan running keep the failed text, while the
    // same two during a full or automatic scan read as updating.
    if (stream->flat().fill().isPaused()) {
        state = s.flatMetadataPaused();
    } else if (stream->flat().fill().failures() < 1 || stream->scan().isFullScanning() || stream->scan().isAutoScanning()) {
        state = s.flatMetadataUpdating();
    }
    QString tip;
    if (offline_) {
        label_ = stream->isConnecting() ? s.connecting() : s.cloudNotConnected() + QStringLiteral(" · ") + s.retry();
        tip = stream->connectionError().value_or(s.connecting());
    } else {
        // The counts are left out when the scan failed but the fill is complete. Otherwise 12 of
        // 80 appends " 12/80" to the state.
        label_ = !scanFailed || incomplete ? state + QLatin1Char(' ') + QString::number(stream->flat().fill().processed()) +
                                                 QLatin1Char('/') + QString::number(stream->flat().fill().total())
                                           : s.flatMetadataFailed();
        tip = scanFailed ? *stream->scan().state().progress().lastError : s.flatMetadataPartial();
    }
    setToolTip(tip);
    setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
    setEnabled(!(offline_ && stream->isConnecting()));
    // At width 300 with a 16 pixel icon the text gets 300 - 16 - 16 = 268 pixels; at width 50 the
    // 18 left over is raised to 40.
    setText(fontMetrics().elidedText(label_, Qt::ElideRight, std::max(40, width() - iconSize().width() - 16)));
    show();
}

void FlatMetadataStatus::resizeEvent(QResizeEvent* event)
{
    QToolButton::resizeEvent(event);
    if (!label_.isEmpty()) {
        // Cut from the full label_ and not from text(), so widening the button brings letters
        // back.
        setText(fontMetrics().elidedText(label_, Qt::ElideRight, std::max(40, width() - iconSize().width() - 16)));
    }
}

void FlatMetadataStatus::press()
{
    StreamBookController* stream = stream_.data();
    if (!stream) {
        return;
    }
    if (offline_) {
        if (!stream->isConnecting() && stream->mount()) {
            // Pointer and mount are parameters because a coroutine copies these into its frame,
            // while captures would die with the temporary lambda at the end of this statement. The
            // pointer is tested inside, as the controller may be gone by then.
            launchDetached([](QPointer<StreamBookController> controller, CloudMount mount) -> QCoro::Task<> {
                if (controller) {
                    co_await controller->connectToMount(mount);
                }
            }(stream_, *stream->mount()), QStringLiteral("flat reconnect"));
        }
        return;
    }
    if (openMonitor_) {
        openMonitor_();
    }
}
