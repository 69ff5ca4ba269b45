#pragma once

#include "app/model/lan_transfer.h"
#include "app/page_controller/lan_import_controller.h"
#include "app/service/lan_import_service.h"
#include "app/service/lan_import_web_page.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// Opens the LAN import sheet over `context`'s window: the server runs while it is open
// and stops when it closes. Completes once the sheet is closed and the server stopped.
QCoro::Task<> showLanImportSheet(QPointer<QWidget> context, LanImportService::ImportCallback onImport);
// Tests: what every sheet's server is made with (the addresses to bind, the clock), and
// the port its first start takes (0: any free one).
void setLanImportSheetServiceOptions(LanImportServiceOptions options, int firstPort = LanImportController::kDefaultPort);

// The sheet's content, bound to its controller and rebuilt from it on every change:
// port, addresses with copy buttons, the QR code of the first, hints and transfers.
class LanImportConnectionContent : public QWidget {
    Q_OBJECT
public:
    explicit LanImportConnectionContent(LanImportController* controller, QWidget* parent = nullptr);

    LanImportController* controller() const { return controller_; }

    // "1024"…"65535" as a port; none for anything else.
    static std::optional<int> parsePort(const QString& text);
    // One decimal in KB below 1,048,576 bytes, in MB from there.
    static QString sizeText(qint64 bytes);
    // The status line of a transfer row.
    static QString statusText(const LanTransfer& transfer, const LanImportLabels& labels);

    // Opens the port dialog (also what the port button does).
    void editPort();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void rebuildAddresses(const QStringList& urls);
    void rebuildTransfers(const QList<LanTransfer>& transfers, const LanImportLabels& labels);

    QPointer<LanImportController> controller_;
    bool initialized_ = false;
    QToolButton* portButton_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QWidget* errorBox_ = nullptr;
    QLabel* errorText_ = nullptr;
    QWidget* addresses_ = nullptr;
    QVBoxLayout* addressesLayout_ = nullptr;
    QWidget* scanBox_ = nullptr;
    QVBoxLayout* scanLayout_ = nullptr;
    QLabel* waiting_ = nullptr;
    QWidget* transfersBox_ = nullptr;
    QVBoxLayout* transfersLayout_ = nullptr;
    QStringList shownUrls_;
};
