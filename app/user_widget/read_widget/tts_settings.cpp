#include "app/user_widget/read_widget/tts_settings.h"

#include "app/generated/l10n.h"
#include "app/page_controller/tts_service_controller.h"
#include "app/user_widget/read_widget/tts_speech_rate_control.h"
#include "app/user_widget/read_widget/tts_voice_selection_sheet.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/background_task.h"
#include "platform/tarvo_error.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

TtsSettings::TtsSettings(TtsServiceController& service, bool embedded, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("tts-settings"));
    auto* column = new QVBoxLayout(this);
    if (embedded) {
        column->setContentsMargins(0, 0, 0, 0);
    } else {
        auto* title = new QLabel(S::texts().speechReading(), this);
        QFont font = title->font();
        font.setBold(true);
        title->setFont(font);
        column->addWidget(title);
    }
    QPointer<TtsServiceController> guard(&service);
    rate_ = new TtsSpeechRateControl(
        [guard](double rate) {
            if (!guard) {
                return;
            }
            launchDetached(
                [](QPointer<TtsServiceController> service, double rate) -> QCoro::Task<> {
                    try {
                        co_await service->setSpeechRate(rate);
                    } catch (...) {
                        const QString error = errorText(std::current_exception());
                        showDefaultToast(S::texts().loadFailed() + QStringLiteral(": ") + error);
                    }
                }(guard, rate),
                QStringLiteral("speech rate"));
        },
        this);
    rate_->setRate(service.speechRate());
    connect(&service, &TtsServiceController::changed, rate_, [this, guard] {
        if (guard) {
            rate_->setRate(guard->speechRate());
        }
    });
    column->addWidget(rate_);
    voices_ = new TtsVoiceSelectionSheet(service, this);
    column->addWidget(voices_, 1);
}
