/*
 * Turns an exception into the sentence a user reads, and reports the technical text separately.
 * userErrorText logs the redacted error, then lets userErrorMessage choose words by the
 * exception's type, redacts those and swaps known English reasons for localized ones.
 * serverFailureMessage handles cloud servers and may decline, in which case the more general cases
 * take over. An empty outcome becomes the general error text.
 */
#include "app/service/user_error_text.h"

#include "app/database_controller/database_error.h"
#include "app/database_controller/library_import_steps.h"
#include "app/errors/cloud_http_error.h"
#include "app/errors/reader_error_text.h"
#include "app/generated/l10n.h"
#include "app/service/archive/archive_error_message.h"
#include "app/service/translation/translate_interface.h"

#include "platform/diagnostics.h"
#include "platform/file_system_error.h"
#include "platform/secret_redaction.h"
#include "platform/tarvo_error.h"

#include <optional>

namespace {

// The answers and breaks of a server that a person can act on, said in their words: the
// status alone ("HTTP 507 from ...") tells them nothing.
std::optional<QString> serverFailureMessage(const CloudHttpError& error)
{
    const S& texts = S::texts();
    // The status counts only when the server really answered; other failures are judged by their
    // transport text further down.
    if (const std::optional<int> status = error.status(); status && error.transport() == CloudHttpError::Transport::BadResponse) {
        // These two statuses are settled before the kind, so a 507 reads as a full server whatever
        // kind the connector gave it.
        if (*status == 507) {
            return texts.serverFullError();
        }
        if (*status == 405) {
            return texts.serverRefusedMethodError();
        }
        // The kind first: a connector may know a status means more (Dropbox's 409
        // "path/not_found" is a missing file).
        switch (error.kind()) {
        case CloudErrorKind::notFound:
            return texts.serverNotFoundError();
        case CloudErrorKind::loginRefused:
            return texts.serverAccessRefusedError();
        case CloudErrorKind::conflict:
            return texts.serverConflictError();
        case CloudErrorKind::throttled:
            return texts.serverThrottledError();
        case CloudErrorKind::unsupported:
            return texts.serverRefusedMethodError();
        // Kinds without words of their own fall through to the plain status, so a 503 of such a
        // kind still becomes the server trouble text.
        default:
            break;
        }
        if (*status == 403) {
            return texts.serverAccessRefusedError();
        }
        if (*status == 409) {
            return texts.serverConflictError();
        }
        if (*status >= 500 && *status < 600) {
            return texts.serverTroubleError();
        }
        // No words for this one, for instance a 418 of an unlisted kind; userErrorMessage then
        // goes on to its later cases.
        return std::nullopt;
    }
    const QString transport = error.transportError();
    if (transport.contains(QLatin1String("connection closed"), Qt::CaseInsensitive) ||
        transport.contains(QLatin1String("closed the connection"), Qt::CaseInsensitive)) {
        return texts.serverClosedConnectionError();
    }
    return std::nullopt;
}

QString userErrorMessage(const std::exception& error)
{
    // The order matters from here on: the first matching type wins, so special types must stand
    // before their bases. TranslateKeyMissingError derives from TarvoError and would show its
    // technical message if the TarvoError case came first.
    if (const auto* server = dynamic_cast<const CloudHttpError*>(&error)) {
        if (std::optional<QString> words = serverFailureMessage(*server)) {
            return *words;
        }
    }
    if (const std::optional<QString> archive = archiveErrorOwnMessage(error)) {
        return *archive;
    }
    if (dynamic_cast<const LibraryImportSteps::FilePasswordCancelledException*>(&error)) {
        return S::texts().passwordWrong();
    }
    if (dynamic_cast<const TranslateKeyMissingError*>(&error)) {
        return S::texts().translateKeyMissing();
    }
    if (const auto* file = dynamic_cast<const FileSystemError*>(&error)) {
        // The path tells the user which file or folder; the system's reason says why.
        QString text = withoutErrorKind(file->message());
        // Path and reason are added only when present: "Cannot open asset" with path "assets/a.md"
        // and no system reason reads "Cannot open asset: assets/a.md".
        if (!file->path().isEmpty()) {
            text += QStringLiteral(": ") + file->path();
        }
        if (!file->osError().isEmpty()) {
            text += QStringLiteral(" (") + file->osError() + QLatin1Char(')');
        }
        return text;
    }
    if (const auto* own = dynamic_cast<const TarvoError*>(&error)) {
        // A message that crossed a worker carries the kinds it met on the way.
        return withoutErrorKind(own->message());
    }
    return withoutErrorKind(QString::fromUtf8(error.what()));
}

} // namespace

QString withReasonsInUsersWords(QString text)
{
    const S& s = S::texts();
    // Here the whole text is replaced, while the reasons below are swapped in place and keep what
    // surrounds them.
    if (text.startsWith(QLatin1String("System speech is not available"))) {
        return s.systemSpeechUnavailable();
    }
    // The words of the sockets and of the C library, as Qt and the connectors pass them on.
    const std::pair<const char*, QString> reasons[] = {
        {"Connection refused", s.reasonConnectionRefused()},
        {"Connection timed out", s.reasonConnectionTimedOut()},
        {"Host not found", s.reasonHostNotFound()},
        {"Network is unreachable", s.reasonNetworkUnreachable()},
        {"No route to host", s.reasonNoRouteToHost()},
        {"Remote host closed the connection", s.reasonConnectionClosed()},
        {"Connection reset by peer", s.reasonConnectionReset()},
        {"Permission denied", s.reasonPermissionDenied()},
        {"Operation cancelled", s.reasonOperationCancelled()},
        {"No such file or directory", s.reasonNoSuchFile()},
        {"SSL handshake failed", s.reasonSslHandshakeFailed()},
    };
    // Upper and lower case do not matter, and one text may have several reasons replaced. "Sync
    // failed: connection refused" keeps "Sync failed: " and gets the localized reason after it.
    for (const auto& [english, words] : reasons) {
        text.replace(QLatin1String(english), words, Qt::CaseInsensitive);
    }
    return text;
}

QString userErrorText(const std::exception& error, const QString& label)
{
    // Two texts come from one error: this one keeps the error's full text form for the log, the
    // shown one is reworded. Each is redacted on its own, since they are built separately.
    const QString detail = redactSecrets(errorText(error));
    reportBackgroundError(label.isEmpty() ? QStringLiteral("shown error") : label, detail);
    // Redaction comes before the rewording, so it works on the original text and not on localized
    // words.
    const QString shown = withReasonsInUsersWords(redactSecrets(userErrorMessage(error)));
    return shown.isEmpty() ? S::texts().error() : shown;
}

QString userErrorText(std::exception_ptr error, const QString& label)
{
    // Rethrowing a null exception_ptr is undefined, so it is answered first, with the general text
    // and no log entry.
    if (!error) {
        return S::texts().error();
    }
    try {
        // Rethrowing is the way to get the typed exception back out of the pointer, which the
        // casts in userErrorMessage need.
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return userErrorText(caught, label);
    } catch (...) {
        // Something not derived from std::exception has no text to read, so the log gets a fixed
        // one under the same label rule.
        reportBackgroundError(label.isEmpty() ? QStringLiteral("shown error") : label, QStringLiteral("Unknown error"));
        return S::texts().error();
    }
}
