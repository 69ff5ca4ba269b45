#include "app/user_widget/read_widget/tts_voice_selection_sheet.h"

#include "app/generated/l10n.h"
#include "app/page_controller/tts_service_controller.h"

#include <QListWidget>
#include <QVBoxLayout>

TtsVoiceSelectionSheet::TtsVoiceSelectionSheet(TtsServiceController& service, QWidget* parent)
    : QWidget(parent), service_(service), list_(new QListWidget(this))
{
    setObjectName(QStringLiteral("tts-voice-selection"));
    list_->setObjectName(QStringLiteral("tts-voice-list"));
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
}

void TtsVoiceSelectionSheet::sync()
{
    list_->clear();
    const QList<ReaderTtsVoice> voices = service_.voices();
    if (voices.isEmpty()) {
        auto* none = new QListWidgetItem(S::texts().ttsNoVoices(), list_);
        none->setData(Qt::UserRole, -1);
        none->setFlags(Qt::ItemIsEnabled);
        return;
    }
    const std::optional<ReaderTtsVoice>& chosen = service_.selectedVoice();
    for (int i = 0; i < voices.size(); ++i) {
        const ReaderTtsVoice& voice = voices.at(i);
        const QString label =
            voice.locale.isEmpty() ? voice.name : voice.name + QStringLiteral(" (") + voice.locale + QLatin1Char(')');
        auto* item = new QListWidgetItem(label, list_);
        item->setData(Qt::UserRole, i);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(chosen && *chosen == voice ? Qt::Checked : Qt::Unchecked);
    }
}
