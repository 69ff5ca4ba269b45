#include "app/user_widget/speech/run_reader_speech_action.h"

#include "app/errors/reader_error_text.h"
#include "app/generated/l10n.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

QCoro::Task<> runReaderSpeechAction(QCoro::Task<> action)
{
    try {
        co_await std::move(action);
    } catch (...) {
        // The toast says what failed; the error's kind goes to the log only.
        const QString detail = errorText(std::current_exception());
        debugLog(QStringLiteral("speech"), QStringLiteral("Speech action failed: ") + detail);
        showDefaultToast(S::texts().loadFailed() + QStringLiteral(": ") + withoutErrorKind(detail));
    }
}
