/*
 * Keeps at most one upload server current: start() stops and drops the previous service, creates
 * the next one, relays its signals and records the bound port or an error code. The starting_ flag
 * spans the whole asynchronous restart and turns overlapping calls away. stop() sets closed_ for
 * good, and start() checks it again after waiting for the old server.
 */
#include "app/page_controller/lan_import_controller.h"

#include "app/errors/lan_import_exception.h"
#include "platform/background_task.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

LanImportController::LanImportController(LanImportService::ImportCallback onImport, LanImportLabels labels,
                                         QString temporaryFolder, LanImportServiceOptions serviceOptions,
                                         int firstPort, QObject* parent)
    : QObject(parent), onImport_(std::move(onImport)), labels_(std::move(labels)),
      temporaryFolder_(std::move(temporaryFolder)), serviceOptions_(std::move(serviceOptions)), port_(firstPort)
{
}

bool LanImportController::busy() const
{
    return starting_ || (service_ && service_->uploading());
}

QStringList LanImportController::urls() const
{
    return service_ ? service_->urls() : QStringList();
}

QList<LanTransfer> LanImportController::transfers() const
{
    return service_ ? service_->transfers() : QList<LanTransfer>();
}

void LanImportController::onInit()
{
    launchDetached(start(), QStringLiteral("LAN import start"));
}

QCoro::Task<> LanImportController::start(std::optional<int> newPort)
{
    if (closed_ || busy()) {
        co_return;
    }
    // The controller can be destroyed during a wait below, so members are touched after one only
    // once this pointer is checked.
    QPointer<LanImportController> self(this);
    starting_ = true;
    error_.reset();
    emit changed();
    if (QPointer<LanImportService> previous = service_) {
        // Cut off before the stop, so that late signals of the old service cannot set error_ or
        // notify during the restart.
        previous->disconnect(this);
        const SharedFuture<void> stopped = previous->stop();
        co_await stopped;
        if (!self) {
            co_return;
        }
        // The old service may have been destroyed while its stop was awaited.
        if (previous) {
            previous->deleteLater();
        }
        service_ = nullptr;
    }
    if (closed_) {
        // Closed during the restart: no new server is left behind.
        starting_ = false;
        co_return;
    }
    if (newPort) {
        port_ = *newPort;
    }
    auto* service = new LanImportService(onImport_, labels_, temporaryFolder_, serviceOptions_, this);
    // Stored before the start is awaited, so a stop() arriving meanwhile reaches this service.
    service_ = service;
    connect(service, &LanImportService::changed, this, [this]() {
        if (!closed_) {
            emit changed();
        }
    });
    connect(service, &LanImportService::requestFailed, this, [this](const QString& message) {
        error_ = QStringLiteral("importFailed");
        reportBackgroundError(QStringLiteral("LAN import"), message);
        if (!closed_) {
            emit changed();
        }
    });
    try {
        co_await service->start(port_);
    } catch (const LanImportException& failure) {
        if (self) {
            error_ = failure.code();
        }
    } catch (const std::exception& failure) {
        debugLog(QStringLiteral("LAN import"), QStringLiteral("Cannot start the server: ") + errorText(failure));
        if (self) {
            error_ = QStringLiteral("startFailed");
        }
    }
    if (!self) {
        co_return;
    }
    if (port_ == 0 && service_ && service_->port() != 0) {
        // Any free port was asked for: the one bound is the one shown.
        port_ = service_->port();
    }
    starting_ = false;
    if (!closed_) {
        emit changed();
    }
}

SharedFuture<void> LanImportController::stop()
{
    // Set before the service is looked at: a start() still waiting for the old server then ends
    // without creating a new one.
    closed_ = true;
    if (!service_) {
        return SharedFuture<void>::ready();
    }
    return service_->stop();
}

void LanImportController::onClose()
{
    if (service_) {
        service_->disconnect(this);
    }
    const SharedFuture<void> stopping = stop();
    // The future is a parameter, not a capture: parameters live in the coroutine, while captures
    // would die with this local lambda when onClose() returns.
    auto wait = [](SharedFuture<void> stopping) -> QCoro::Task<> {
        try {
            co_await stopping;
        } catch (const std::exception& failure) {
            reportBackgroundError(QStringLiteral("LAN import stop"), errorText(failure));
        }
    };
    launchDetached(wait(stopping), QStringLiteral("LAN import stop"));
}
