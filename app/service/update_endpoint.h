#pragma once

#include "app/service/app_update_info.h"

#include <QSslConfiguration>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

// The update service's check: GET "/api/check_update/pc" under the base address, over
// https only, with the platform's certificate checks and a time-out.
class UpdateEndpoint {
public:
    static constexpr std::chrono::milliseconds defaultTimeout{15'000};
    // An update answer is a few kilobytes of release notes; anything far larger is not one.
    static constexpr qint64 maxResponseBytes = 1024 * 1024;

    // `tlsConfiguration` lets a test trust its own authority; checks stay on.
    explicit UpdateEndpoint(QString baseAddress, std::optional<QSslConfiguration> tlsConfiguration = std::nullopt,
                            std::chrono::milliseconds timeout = defaultTimeout);
    static UpdateEndpoint fromSettings();

    const QString& baseAddress() const { return baseAddress_; }
    QString checkAddress() const;

    // Fails with HttpError (transport, time-out, a status other than 200) or FormatError
    // (a body that is not a valid update answer).
    static QCoro::Task<AppUpdateInfo> fetchLatest(UpdateEndpoint endpoint, QString language);

private:
    QString baseAddress_;
    std::optional<QSslConfiguration> tlsConfiguration_;
    std::chrono::milliseconds timeout_;
};
