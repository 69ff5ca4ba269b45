#include "app/user_widget/speech/run_reader_speech_action.h"

#include "app/generated/l10n.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/tarvo_error.h"

QCoro::Task<> runReaderSpeechAction(QCoro::Task<> action)
{
    try {
        co_await std::move(action);
    } catch (...) {
        showDefaultToast(S::texts().loadFailed() + QStringLiteral(": ") + errorText(std::current_exception()));
    }
}
