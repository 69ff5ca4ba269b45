#pragma once

#include "platform/shared_future.h"

#include <QDBusConnection>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

// Fingerprint checks through fprintd on the system bus. Without fprintd, a reader or an
// enrolled finger, every question answers false; no failure comes out of here.
class BiometricAuthService {
public:
    virtual ~BiometricAuthService() = default;
    static BiometricAuthService& instance();

    // A reader is there and the user has at least one finger enrolled on it.
    virtual QCoro::Task<bool> canCheckBiometrics();
    // A reader is there at all.
    virtual QCoro::Task<bool> isDeviceSupported();
    // One verification with `reason` shown over `context` and a way to cancel it; true
    // only on a matching finger.
    virtual QCoro::Task<bool> authenticate(QString reason, QPointer<QWidget> context);

protected:
    virtual QDBusConnection bus() const { return QDBusConnection::systemBus(); }
};

namespace detail {

// Receives the reader's VerifyStatus signals of one verification.
class BiometricVerifyListener : public QObject {
    Q_OBJECT
public:
    Completer<bool> done;
    bool finished = false;
    void finish(bool matched);

public slots:
    void onVerifyStatus(const QString& result, bool last);
};

} // namespace detail
