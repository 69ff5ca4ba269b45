/*
 * Shows the sheet through which files are sent to the app over the local network.
 * showLanImportSheet creates one controller per sheet, waits until the sheet closes, then stops
 * and deletes the controller. LanImportConnectionContent is the view: its first showing starts the
 * controller through onInit, and each changed signal leads to refresh, which copies port, error,
 * addresses and transfers into the widgets. The view keeps little state of its own, mainly the
 * addresses it last drew. Changing the port runs as a detached coroutine, so what it uses is held
 * by guarded pointers and checked again after the wait.
 */
#include "app/user_widget/lan_import_sheet.h"

#include "app/generated/l10n.h"
#include "app/page_controller/lan_import_controller.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/outlined_text_field.h"
#include "app/user_widget/pc_dialog_styles.h"
#include "app/user_widget/qr_code_view.h"
#include "app/user_widget/show_default_toast.h"
#include "app/user_widget/show_error_dialog.h"
#include "platform/background_task.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// One value for the whole process, created on first use. setLanImportSheetServiceOptions writes it
// and showLanImportSheet reads it when a sheet opens.
LanImportServiceOptions& sheetServiceOptions()
{
    static LanImportServiceOptions options;
    return options;
}

int& sheetFirstPort()
{
    static int port = LanImportController::kDefaultPort;
    return port;
}

// Turns an error code into its text. A missing code and a code without a label both give the
// fallback, so the user does not see a raw code.
QString labelOr(const LanImportLabels& labels, const std::optional<QString>& code, const QString& fallback)
{
    return code && labels.contains(*code) ? labels.value(*code) : fallback;
}

QLabel* wrappedLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    // QLabel otherwise guesses whether a text is rich. Transfer names pass through here, and one
    // that looks like HTML would be rendered instead of shown as written.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A Wi-Fi mark: three arcs over a dot.
QPixmap wifiPixmap(int side, const QColor& color, qreal ratio)
{
    // Allocated in device pixels but drawn in logical ones: side 48 at ratio 2 gives a 96 x 96
    // pixmap, and the numbers below still count to 48.
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, side / 12.0, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    const QPointF centre(side / 2.0, side * 0.78);
    for (int i = 1; i <= 3; ++i) {
        const double r = side * 0.16 * i;
        // Qt counts angles in sixteenths of a degree: each arc starts at 45 degrees and spans 90,
        // so it opens upwards. With side 48 the radii are 7.68, 15.36 and 23.04 around a centre at
        // y = 37.44, which puts the top of the widest arc at 14.4, inside the pixmap.
        painter.drawArc(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(centre, side / 16.0, side / 16.0);
    return pixmap;
}

// One line, cut with an ellipsis where the row is too narrow; the whole text as tooltip.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override { return QSize(40, QLabel::minimumSizeHint().height()); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        // Cut anew at each paint, so the text follows the row's width while text() keeps the whole
        // string.
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
        painter.drawText(contentsRect(), Qt::AlignVCenter | Qt::AlignLeft, shown);
    }
};

// Asks for a port in a dialog and gives nullopt when it is closed without one. The context is a
// guarded pointer taken by value, since the widget may be gone by the time the coroutine runs.
QCoro::Task<std::optional<int>> askPort(QPointer<QWidget> context, int current)
{
    if (!context) {
        co_return std::nullopt;
    }
    const S& s = S::texts();
    PcDialogStyles::InputDecorationOptions options;
    options.labelText = s.lanImportPort();
    options.helperText = QStringLiteral("1024–65535");
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* field = new OutlinedTextField(PcDialogStyles::outlinedInputDecoration(context, options));
    field->setObjectName(QStringLiteral("lanImportPortField"));
    // Limits typing to five digits and no more: 80 and 99999 both pass here, and so does an empty
    // field. The range is checked by parsePort on saving.
    field->lineEdit()->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")),
                                                                    field->lineEdit()));
    field->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    field->lineEdit()->setText(QString::number(current));
    field->setMinimumWidth(280);
    layout->addWidget(field);
    auto* dialog = new DesktopDialog(context, s.lanImportPort(), content);
    dialog->setObjectName(QStringLiteral("lanImportPortDialog"));
    QPointer<DesktopDialog> guard(dialog);
    QPointer<OutlinedTextField> fieldGuard(field);
    dialog->addAction(s.cancel(), [guard]() {
        if (guard) {
            guard->close();
        }
    });
    // A valid port closes the dialog with that number as its answer. An invalid one sets the error
    // text and leaves the dialog open for another try.
    QPushButton* save = dialog->addAction(s.save(), [guard, fieldGuard]() {
        if (!guard || !fieldGuard) {
            return;
        }
        if (const std::optional<int> port = LanImportConnectionContent::parsePort(fieldGuard->lineEdit()->text())) {
            guard->close(*port);
        } else {
            fieldGuard->setErrorText(S::texts().lanImportPortInvalid());
        }
    });
    save->setObjectName(QStringLiteral("lanImportPortSave"));
    // Return clicks the save button, so it goes through the same check.
    QObject::connect(field->lineEdit(), &QLineEdit::returnPressed, save, &QPushButton::click);
    dialog->open();
    field->lineEdit()->setFocus();
    field->lineEdit()->selectAll();
    const QVariant answer = co_await dialog->result();
    // An invalid QVariant means that no port was chosen, as after cancel; toInt would turn it into
    // 0.
    if (!answer.isValid()) {
        co_return std::nullopt;
    }
    co_return answer.toInt();
}

// A free coroutine on a guarded pointer rather than a member: the content can be destroyed while
// the dialog is open, and a member would then resume on a dead object.
QCoro::Task<> editPortOf(QPointer<LanImportConnectionContent> content)
{
    if (!content || !content->controller() || content->controller()->busy()) {
        co_return;
    }
    const std::optional<int> port = co_await askPort(QPointer<QWidget>(content.data()), content->controller()->port());
    // The sheet may have closed, or an upload begun, while the dialog was open.
    if (!port || !content || !content->controller() || content->controller()->busy() ||
        content->controller()->isClosed()) {
        co_return;
    }
    co_await content->controller()->start(*port);
}

} // namespace

// Takes effect for sheets opened afterwards; an open sheet's controller was already given its
// port.
void setLanImportSheetServiceOptions(LanImportServiceOptions options, int firstPort)
{
    sheetServiceOptions() = std::move(options);
    sheetFirstPort() = firstPort;
}

// The controller is created after the checks, so the early returns leave nothing to tidy up. From
// then on both ways out of the sheet, normal or by exception, pass through the stop below.
QCoro::Task<> showLanImportSheet(QPointer<QWidget> context, LanImportService::ImportCallback onImport)
{
    const QString temporary = QDir::tempPath();
    if (temporary.isEmpty() || !QDir(temporary).exists()) {
        showErrorDialog(QStringLiteral("No temporary folder: ") + temporary);
        co_return;
    }
    if (!context) {
        co_return;
    }
    // Owned here, not by the controller container: one per opened sheet. A child of the
    // application, so a quit with the sheet open still removes the upload folder.
    auto* controller = new LanImportController(std::move(onImport), lanImportLabels(), temporary, sheetServiceOptions(),
                                               sheetFirstPort(), qApp);
    QPointer<LanImportController> guard(controller);
    DefaultModalBottomSheet::Options options;
    options.context = context;
    options.title = S::texts().lanImportTitle();
    options.heightFactor = 0.9;
    options.builder = [guard]() -> QWidget* { return new LanImportConnectionContent(guard); };
    // co_await is not allowed inside a catch block, so the exception is kept here, the controller
    // is stopped first, and the exception is thrown on at the end.
    std::exception_ptr failure;
    try {
        co_await DefaultModalBottomSheet::show(options);
    } catch (...) {
        failure = std::current_exception();
    }
    if (guard) {
        const SharedFuture<void> stopped = guard->stop();
        co_await stopped;
        // Checked a second time because the application, as the parent, may have deleted the
        // controller during the wait. deleteLater leaves the deletion to the event loop, after the
        // code that resumed this coroutine has returned.
        if (guard) {
            guard->deleteLater();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

LanImportConnectionContent::LanImportConnectionContent(LanImportController* controller, QWidget* parent)
    : QWidget(parent), controller_(controller)
{
    setObjectName(QStringLiteral("lanImportContent"));
    const S& s = S::texts();
    const ColorScheme scheme = DesktopTheme::of(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    // The page takes the width of the view, so with the horizontal bar off the long texts wrap
    // instead of running out of sight.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("lanImportPage"));
    scroll->setWidget(page);
    auto* centring = new QHBoxLayout(page);
    centring->setContentsMargins(16, 8, 16, 24);
    auto* column = new QWidget(page);
    // On a wide sheet the column stops growing and is centred: a page 1000 wide leaves 968 between
    // the margins, so 124 stay free on either side of the column.
    column->setMaximumWidth(720);
    centring->addWidget(column);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    const QColor primary = scheme.primary();
    const QColor muted = DesktopTheme::roleOr(scheme, QStringLiteral("onSurfaceVariant"), QStringLiteral("#5f6368"));
    const QColor outline = DesktopTheme::roleOr(scheme, QStringLiteral("outlineVariant"), QStringLiteral("#d0d4da"));
    const QString mutedCss = QStringLiteral("color: %1;").arg(DesktopTheme::css(muted));

    auto* header = new QHBoxLayout;
    auto* wifi = new QLabel(column);
    wifi->setPixmap(wifiPixmap(48, primary, devicePixelRatioF()));
    wifi->setFixedSize(48, 48);
    header->addWidget(wifi);
    portButton_ = new QToolButton(column);
    portButton_->setObjectName(QStringLiteral("lanImportPortButton"));
    portButton_->setAutoRaise(true);
    portButton_->setCursor(Qt::PointingHandCursor);
    portButton_->setStyleSheet(QStringLiteral("QToolButton { color: %1; font-weight: 600; padding: 6px 10px; }")
                                   .arg(DesktopTheme::css(primary)));
    connect(portButton_, &QToolButton::clicked, this, &LanImportConnectionContent::editPort);
    header->addWidget(portButton_);
    header->addStretch(1);
    layout->addLayout(header);

    layout->addWidget(wrappedLabel(s.lanImportBrowserHint(), column));

    spinner_ = new QProgressBar(column);
    spinner_->setObjectName(QStringLiteral("lanImportSpinner"));
    // An empty range makes the bar a busy indicator without a value.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setMaximumHeight(6);
    layout->addWidget(spinner_);

    errorBox_ = new QWidget(column);
    auto* errorLayout = new QHBoxLayout(errorBox_);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorText_ = wrappedLabel(QString(), errorBox_);
    errorText_->setObjectName(QStringLiteral("lanImportError"));
    errorText_->setStyleSheet(QStringLiteral("color: %1;").arg(DesktopTheme::css(scheme.role(QStringLiteral("error")))));
    errorLayout->addWidget(errorText_, 1);
    auto* retry = new QPushButton(s.retry(), errorBox_);
    retry->setObjectName(QStringLiteral("lanImportRetry"));
    connect(retry, &QPushButton::clicked, this, [this]() {
        if (controller_) {
            launchDetached(controller_->start(), QStringLiteral("LAN import retry"));
        }
    });
    errorLayout->addWidget(retry);
    layout->addWidget(errorBox_);

    addresses_ = new QWidget(column);
    addressesLayout_ = new QVBoxLayout(addresses_);
    addressesLayout_->setContentsMargins(0, 0, 0, 0);
    addressesLayout_->setSpacing(8);
    // Set on the container, so it also reaches boxes that rebuildAddresses adds later. The object
    // name matters: QLabel is a QFrame too, and a rule for plain QFrame would draw a border around
    // the labels inside each box.
    addresses_->setStyleSheet(QStringLiteral("QFrame#lanImportAddressBox { border: 1px solid %1; border-radius: 10px; }")
                                  .arg(DesktopTheme::css(outline)));
    layout->addWidget(addresses_);

    scanBox_ = new QWidget(column);
    scanLayout_ = new QVBoxLayout(scanBox_);
    scanLayout_->setContentsMargins(0, 4, 0, 4);
    auto* scanHint = wrappedLabel(s.lanImportScanHint(), scanBox_);
    scanHint->setObjectName(QStringLiteral("lanImportScanHint"));
    scanHint->setAlignment(Qt::AlignCenter);
    // Must stay the first item: rebuildAddresses clears this layout from index 1 on.
    scanLayout_->addWidget(scanHint);
    layout->addWidget(scanBox_);

    layout->addWidget(wrappedLabel(s.lanImportSameNetwork(), column));
    layout->addWidget(wrappedLabel(s.lanImportKeepOpen(), column));
    auto* closeHint = wrappedLabel(s.lanImportCloseHint(), column);
    closeHint->setStyleSheet(mutedCss);
    layout->addWidget(closeHint);

    auto* heading = new QLabel(s.lanImportTransfers(), column);
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.1);
    heading->setFont(bold);
    layout->addSpacing(4);
    layout->addWidget(heading);
    waiting_ = wrappedLabel(s.lanImportWaiting(), column);
    waiting_->setObjectName(QStringLiteral("lanImportWaiting"));
    waiting_->setStyleSheet(mutedCss);
    layout->addWidget(waiting_);
    transfersBox_ = new QWidget(column);
    transfersLayout_ = new QVBoxLayout(transfersBox_);
    transfersLayout_->setContentsMargins(0, 0, 0, 0);
    transfersLayout_->setSpacing(10);
    layout->addWidget(transfersBox_);
    layout->addStretch(1);

    if (controller_) {
        // Connected before the first showing calls onInit, so changes signalled during the start
        // reach refresh.
        connect(controller_, &LanImportController::changed, this, &LanImportConnectionContent::refresh);
    }
    // Needed although the list is empty: refresh skips the addresses when they equal shownUrls_,
    // which starts out empty as well, and it does nothing without a controller. Without this call
    // the scan hint would be visible with no code under it.
    rebuildAddresses({});
    refresh();
}

void LanImportConnectionContent::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A widget can be shown again after being hidden; the flag keeps the controller from being
    // initialised twice.
    if (!initialized_ && controller_) {
        initialized_ = true;
        controller_->onInit();
    }
}

// Accepts 1024 to 65535, which leaves out the system ports. " 8080 " gives 8080; "80", "70000",
// letters and an empty text give nullopt.
std::optional<int> LanImportConnectionContent::parsePort(const QString& text)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    if (!ok || port < 1024 || port > 65535) {
        return std::nullopt;
    }
    return port;
}

// Counts in steps of 1024, with one decimal: 1536 gives 1.5 KB and 1048576 gives 1.0 MB. Smaller
// sizes stay in KB, so 0 reads 0.0 KB.
QString LanImportConnectionContent::sizeText(qint64 bytes)
{
    if (bytes >= 1048576) {
        return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
    }
    return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
}

QString LanImportConnectionContent::statusText(const LanTransfer& transfer, const LanImportLabels& labels)
{
    const S& s = S::texts();
    switch (transfer.phase) {
    case LanTransferPhase::receiving: {
        // An unknown total of 0 counts as no progress instead of dividing by it, and the clamp
        // holds the value at 100 % if more arrives than announced. 524288 of 2097152 bytes gives
        // 0.25, shown as 25% with 512.0 KB / 2.0 MB.
        const double fraction =
            transfer.total > 0 ? std::clamp(double(transfer.received) / double(transfer.total), 0.0, 1.0) : 0.0;
        const int percent = int(std::floor(fraction * 100.0 + 0.5));
        return s.lanImportReceiving() + u' ' + QString::number(percent) + QStringLiteral("% · ") +
               sizeText(transfer.received) + QStringLiteral(" / ") + sizeText(transfer.total);
    }
    case LanTransferPhase::importing:
        return s.importing();
    case LanTransferPhase::complete:
        return s.lanImportComplete();
    case LanTransferPhase::failed:
        // Leaves the switch for the return at the end, where the error code is turned into text.
        break;
    }
    return s.failure() + QStringLiteral(": ") + labelOr(labels, transfer.error, s.lanImportFailed());
}

void LanImportConnectionContent::editPort()
{
    launchDetached(editPortOf(QPointer<LanImportConnectionContent>(this)), QStringLiteral("LAN import port"));
}

// Brings the widgets in line with the controller. It can be called at any time after the
// constructor has built them, and it does nothing once the controller is gone.
void LanImportConnectionContent::refresh()
{
    if (!controller_) {
        return;
    }
    const S& s = S::texts();
    const LanImportLabels labels = lanImportLabels();
    portButton_->setText(QStringLiteral("✎ ") + s.lanImportPort() + QStringLiteral(": ") +
                         QString::number(controller_->port()));
    // Blocks a port change while the controller is busy; editPortOf checks the same again, before
    // and after its dialog.
    portButton_->setEnabled(!controller_->busy());
    spinner_->setVisible(controller_->starting());
    const std::optional<QString>& error = controller_->error();
    errorBox_->setVisible(error.has_value());
    // Without an error this sets the fallback text, which stays unseen because the box was just
    // hidden.
    errorText_->setText(labelOr(labels, error, s.lanImportStartFailed()));
    const QStringList urls = controller_->urls();
    // The rows and the QR code are made again when the list differs, not at each change signal, so
    // a copy button is not replaced under the pointer for nothing.
    if (urls != shownUrls_) {
        rebuildAddresses(urls);
    }
    rebuildTransfers(controller_->transfers(), labels);
}

void LanImportConnectionContent::rebuildAddresses(const QStringList& urls)
{
    shownUrls_ = urls;
    // Taking an item out of a layout does not delete its widget, so both are deleted here; the
    // widget goes first because it is reached through the item.
    while (QLayoutItem* item = addressesLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const S& s = S::texts();
    for (const QString& url : urls) {
        auto* box = new QFrame(addresses_);
        box->setObjectName(QStringLiteral("lanImportAddressBox"));
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(12, 6, 6, 6);
        auto* link = new QLabel(QStringLiteral("🔗"), box);
        row->addWidget(link);
        auto* address = new ElidedLabel(url, box);
        address->setObjectName(QStringLiteral("lanImportAddress"));
        address->setToolTip(url);
        // Ignored lets the layout disregard the text's width, so a long address cannot push the
        // copy button out of the row. The stretch gives the label what space is left, and
        // ElidedLabel cuts the text to it.
        address->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(address, 1);
        auto* copy = new QToolButton(box);
        copy->setObjectName(QStringLiteral("lanImportCopy"));
        copy->setText(QStringLiteral("⧉"));
        copy->setToolTip(s.copy());
        copy->setAutoRaise(true);
        QPointer<QWidget> guard(this);
        // The address is captured by value, since the loop's reference does not last until the
        // click. The toast is left out when the sheet is no longer visible.
        connect(copy, &QToolButton::clicked, this, [guard, url]() {
            QApplication::clipboard()->setText(url);
            if (guard && guard->isVisible()) {
                showDefaultToast(S::texts().lanImportCopied());
            }
        });
        row->addWidget(copy);
        addressesLayout_->addWidget(box);
    }
    // The scan hint stays; the code of the first address is made again.
    while (scanLayout_->count() > 1) {
        QLayoutItem* item = scanLayout_->takeAt(1);
        delete item->widget();
        delete item;
    }
    scanBox_->setVisible(!urls.isEmpty());
    // The code holds the first address alone; further ones can be copied from their rows. Without
    // an address the whole box, hint included, is hidden.
    if (!urls.isEmpty()) {
        auto* code = new QrCodeView(urls.first(), 200, scanBox_);
        code->setObjectName(QStringLiteral("lanImportQr"));
        scanLayout_->addWidget(code, 0, Qt::AlignHCenter);
    }
}

// Throws the rows away and builds them again on each refresh, so no row has to be matched to its
// transfer. Pointers to row widgets must not be kept across calls.
void LanImportConnectionContent::rebuildTransfers(const QList<LanTransfer>& transfers, const LanImportLabels& labels)
{
    waiting_->setVisible(transfers.isEmpty());
    while (QLayoutItem* item = transfersLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const ColorScheme scheme = DesktopTheme::of(this);
    const QString errorCss = QStringLiteral("color: %1;").arg(DesktopTheme::css(scheme.role(QStringLiteral("error"))));
    // Walks the list backwards, so its last transfer stands on top: a, b, c is shown as c, b, a.
    for (auto it = transfers.crbegin(); it != transfers.crend(); ++it) {
        const LanTransfer& transfer = *it;
        auto* row = new QWidget(transfersBox_);
        row->setObjectName(QStringLiteral("lanImportTransfer"));
        auto* rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(4);
        auto* name = wrappedLabel(transfer.name, row);
        name->setObjectName(QStringLiteral("lanImportTransferName"));
        // Two lines at most.
        name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2 + 2);
        rowLayout->addWidget(name);
        auto* bar = new QProgressBar(row);
        bar->setTextVisible(false);
        bar->setMaximumHeight(6);
        // Importing has no measurable progress here, so the bar turns into a busy indicator.
        if (transfer.phase == LanTransferPhase::importing) {
            bar->setRange(0, 0);
        } else {
            bar->setRange(0, 1000);
            // Counted in thousandths: 300 of 1200 bytes sets 250. Complete and failed transfers
            // both fill the bar, so a failure is told by the status text and its colour.
            const double fraction =
                transfer.phase == LanTransferPhase::receiving
                    ? (transfer.total > 0 ? std::clamp(double(transfer.received) / double(transfer.total), 0.0, 1.0) : 0.0)
                    : 1.0;
            bar->setValue(int(fraction * 1000));
        }
        rowLayout->addWidget(bar);
        auto* status = wrappedLabel(statusText(transfer, labels), row);
        status->setObjectName(QStringLiteral("lanImportTransferStatus"));
        if (transfer.phase == LanTransferPhase::failed) {
            status->setStyleSheet(errorCss);
        }
        rowLayout->addWidget(status);
        transfersLayout_->addWidget(row);
    }
}
