#include "app/user_widget/read_widget/tts_voice_selection_sheet.h"

#include "app/generated/l10n.h"
#include "app/page_controller/tts_service_controller.h"
#include "platform/background_task.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// The settings first, then the voices; a failed voice load is shown from lastError.
QCoro::Task<> prepareVoiceSheet(QPointer<TtsServiceController> service)
{
    try {
        co_await service->initData();
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("speech"), QStringLiteral("Speech settings not loaded: ") + errorText(error));
    }
    if (!service) {
        co_return;
    }
    try {
        co_await service->loadVoicesIfNeeded();
    } catch (const std::exception&) {
    }
}

} // namespace

TtsVoiceSelectionSheet::TtsVoiceSelectionSheet(TtsServiceController& service, QWidget* parent)
    : QWidget(parent), service_(service), list_(new QListWidget(this))
{
    setObjectName(QStringLiteral("tts-voice-selection"));
    list_->setObjectName(QStringLiteral("tts-voice-list"));
    list_->setUniformItemSizes(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(list_);
    connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        const int index = item->data(Qt::UserRole).toInt();
        const QList<ReaderTtsVoice> voices = service_.voices();
        if (index >= 0 && index < voices.size()) {
            service_.selectVoice(voices.at(index));
        }
    });
    connect(&service_, &TtsServiceController::changed, this, &TtsVoiceSelectionSheet::sync);
    sync();
    launchDetached(prepareVoiceSheet(QPointer<TtsServiceController>(&service_)), QStringLiteral("speech voices"));
}

void TtsVoiceSelectionSheet::sync()
{
    const QList<ReaderTtsVoice> voices = service_.voices();
    if (voices.isEmpty()) {
        list_->clear();
        shown_.clear();
        showsVoices_ = false;
        QString text = service_.isLoadingVoices() ? S::texts().ttsLoadingVoices() : S::texts().ttsNoVoices();
        if (!service_.isLoadingVoices() && !service_.lastError().isEmpty()) {
            text += QLatin1Char('\n') + service_.lastError();
        }
        auto* none = new QListWidgetItem(text, list_);
        none->setData(Qt::UserRole, -1);
        none->setFlags(Qt::ItemIsEnabled);
        return;
    }
    const std::optional<ReaderTtsVoice>& chosen = service_.selectedVoice();
    if (!showsVoices_ || shown_ != voices) {
        list_->clear();
        shown_ = voices;
        showsVoices_ = true;
        list_->setUpdatesEnabled(false);
        for (int i = 0; i < voices.size(); ++i) {
            const ReaderTtsVoice& voice = voices.at(i);
            const QString label =
                voice.locale.isEmpty() ? voice.name : voice.name + QStringLiteral(" (") + voice.locale + QLatin1Char(')');
            auto* item = new QListWidgetItem(label, list_);
            item->setData(Qt::UserRole, i);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Unchecked);
        }
        list_->setUpdatesEnabled(true);
    }
    for (int i = 0; i < list_->count(); ++i) {
        QListWidgetItem* item = list_->item(i);
        const Qt::CheckState state = chosen && *chosen == voices.at(i) ? Qt::Checked : Qt::Unchecked;
        if (item->checkState() != state) {
            item->setCheckState(state);
        }
    }
}
