#include "app/service/cloud/connect_failure_text.h"

#include "platform/secret_redaction.h"
#include "platform/tarvo_error.h"

QString connectFailureText(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const TarvoError*>(&error)) {
        return redactSecrets(own->message());
    }
    return redactSecrets(QString::fromUtf8(error.what()));
}
