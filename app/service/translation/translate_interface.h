#pragma once

#include "app/service/network_tools.h"
#include "platform/tarvo_error.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

// A failure of a translation as the user reads it ("Failed to translate text: ..."): its
// text form is the message alone.
class TranslateError : public TarvoError {
public:
    using TarvoError::TarvoError;
    QString toString() const override { return message(); }
};

// A service asked to translate without the key the user gives it: its text is the
// service's own, the user is told in their words what to do.
class TranslateKeyMissingError : public TranslateError {
public:
    using TranslateError::TranslateError;
};

// What a service answered instead of a translation; written "Exception: <message>", the
// way the wrapped failure reads inside "Failed to translate text: ...".
class TranslateServiceError : public TarvoError {
public:
    using TarvoError::TarvoError;
    QString toString() const override { return QStringLiteral("Exception: ") + message(); }
};

// The user's keys for the three services, as the secure store holds them.
struct TranslateCredentials {
    QString baiduAppId;
    QString baiduAppKey;
    QString bingAppKey;
    QString bingRegion;
    QString googleAppKey;

    // The settings controller's current values; all empty without one.
    static TranslateCredentials fromSettings();
};

// Where a service sends its requests and what it accepts back. The hosts are the public
// ones; a test hands its stand-in's address instead.
struct TranslateEndpoint {
    QString base; // scheme and host, no path
    HttpRequestPolicy policy;
    // Read at each call, so a changed key applies to the next translation.
    std::function<TranslateCredentials()> credentials = &TranslateCredentials::fromSettings;
};

// One online translation service. The codes are the app's own (Baidu's) codes; "auto"
// as the source lets the service detect the language. Keeps nothing between calls.
class TranslateInterface {
public:
    virtual ~TranslateInterface() = default;
    virtual QCoro::Task<QString> translateText(QString text, QString from, QString to) = 0;
};

// The service the setting names: "bing" Microsoft, "google" Google, anything else Baidu.
// Without an endpoint, the service's public host.
std::unique_ptr<TranslateInterface> createTranslateService(const QString& engine);
std::unique_ptr<TranslateInterface> createTranslateService(const QString& engine, TranslateEndpoint endpoint);

namespace detail {
// The answers a translation takes: at most 1 MiB and 30 s, https to a public host.
HttpRequestPolicy translateRequestPolicy();
// Takes every value in `secrets` (and its percent-encoded form) out of an error text.
QString redactTranslateSecrets(QString text, const QStringList& secrets);
// Runs one request and its decoding; any failure becomes "Failed to translate text: "
// and its text form, with the secrets taken out.
QCoro::Task<QString> wrapTranslateFailure(QCoro::Task<QString> attempt, QStringList secrets);
} // namespace detail
