#include "app/service/cloud/connect_failure_text.h"

#include "app/errors/cloud_http_error.h"
#include "app/generated/l10n.h"
#include "platform/secret_redaction.h"
#include "platform/tarvo_error.h"

QString connectFailureText(const std::exception& error)
{
    // A server's 401 means one thing to the person at the form, whatever its wording.
    if (const auto* http = dynamic_cast<const CloudHttpError*>(&error); http && http->kind() == CloudErrorKind::loginRefused) {
        return S::texts().wrongUserNameOrPassword();
    }
    if (const auto* own = dynamic_cast<const TarvoError*>(&error)) {
        return redactSecrets(own->message());
    }
    return redactSecrets(QString::fromUtf8(error.what()));
}
