#pragma once

#include "app/model/lan_transfer.h"
#include "app/service/lan_import_service.h"
#include "app/service/lan_import_web_page.h"
#include "platform/shared_future.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

// The LAN import sheet's state: owns the running LanImportService, restarts it on a new
// port or after a failure, and notifies the sheet on every change. One per opened sheet;
// closed once, when the sheet closes, and never serving again after that.
class LanImportController : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultPort = 8080;

    // `firstPort` is for tests (0: any free one, which then becomes the port).
    LanImportController(LanImportService::ImportCallback onImport, LanImportLabels labels, QString temporaryFolder,
                        LanImportServiceOptions serviceOptions = {}, int firstPort = kDefaultPort,
                        QObject* parent = nullptr);

    int port() const { return port_; }
    bool starting() const { return starting_; }
    bool isClosed() const { return closed_; }
    // An error code of the service ("noNetwork", "importFailed"...) or "startFailed".
    const std::optional<QString>& error() const { return error_; }
    // Starting, or an upload being received or imported: no restart now.
    bool busy() const;
    QStringList urls() const;
    QList<LanTransfer> transfers() const;
    const LanImportLabels& labels() const { return labels_; }

    // Starts the server without waiting (the sheet's first show).
    void onInit();
    // (Re)starts the server, on `newPort` when given; nothing while closed or busy.
    QCoro::Task<> start(std::optional<int> newPort = std::nullopt);
    // Closes the controller and stops the current service; the stop's future.
    SharedFuture<void> stop();
    // For a container that closes it: stops, and reports a failure of the stop.
    void onClose();

signals:
    void changed();

private:
    LanImportService::ImportCallback onImport_;
    LanImportLabels labels_;
    QString temporaryFolder_;
    LanImportServiceOptions serviceOptions_;
    int port_ = kDefaultPort;
    bool starting_ = false;
    bool closed_ = false;
    std::optional<QString> error_;
    QPointer<LanImportService> service_;
};
