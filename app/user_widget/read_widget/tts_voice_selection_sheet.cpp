/*
 * Fills a voice list from the speech service and stores the voice the user taps. The service's
 * changed signal drives sync(), which redraws the whole sheet from the service's state and
 * pendingVoiceId_, so no other method touches the labels or the list afterwards. Loading, retrying
 * and choosing run as detached coroutines that hold QPointers, because the sheet or the service
 * can be destroyed while they wait. A tap passes from the list to selectVoice(), which marks the
 * choice as pending, waits for the service, then closes the sheet or frees the rows again.
 */
#include "app/user_widget/read_widget/tts_voice_selection_sheet.h"

#include "app/generated/l10n.h"
#include "app/page_controller/tts_service_controller.h"
#include "app/service/user_error_text.h"
#include "app/ui/library/empty_list_state.h"
#include "app/ui/settings_icons.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/read_widget/tts_voice_group_list.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/background_task.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The settings first, then the voices; a failed voice load is shown from lastError.
QCoro::Task<> prepareVoiceSheet(QPointer<TtsServiceController> service)
{
    try {
        co_await service->initData();
    } catch (const std::exception& error) {
        // A settings failure is only logged, so the voices are still loaded after it.
        debugLog(QStringLiteral("speech"), QStringLiteral("Speech settings not loaded: ") + errorText(error));
    }
    // The service may have been destroyed while the settings were loading.
    if (!service) {
        co_return;
    }
    try {
        co_await service->loadVoicesIfNeeded();
    } catch (const std::exception&) {
    }
}

// Swallows the failure so that it doesn't reach launchDetached; sync() shows the service's
// lastError() instead.
QCoro::Task<> retryVoiceLoad(QPointer<TtsServiceController> service)
{
    try {
        co_await service->refreshVoices(true);
    } catch (const std::exception&) {
    }
}

} // namespace

// The list is created without a parent and gets one when it joins the column of listHolder, which
// the scroll area then owns.
TtsVoiceSelectionSheet::TtsVoiceSelectionSheet(TtsServiceController& service, QWidget* parent)
    : QWidget(parent), service_(service), message_(new QLabel(this)), empty_(new QWidget(this)),
      emptyPlaceholder_(new EmptyListState(settingsIcon(SettingsIcon::speaker), S::current().ttsNoVoices(), true, empty_)),
      retry_(new QPushButton(settingsIcon(SettingsIcon::refresh, 18), S::current().retry(), empty_)),
      scroll_(new QScrollArea(this)), list_(new TtsVoiceGroupList)
{
    setObjectName(QStringLiteral("tts-voice-selection"));
    message_->setObjectName(QStringLiteral("tts-voice-message"));
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    // The label also shows error text, so characters that look like markup must appear literally.
    message_->setTextFormat(Qt::PlainText);
    retry_->setObjectName(QStringLiteral("tts-voice-retry"));
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(message_);
    emptyColumn->addWidget(emptyPlaceholder_);
    emptyColumn->addSpacing(12);
    emptyColumn->addWidget(retry_, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    auto* listHolder = new QWidget;
    auto* listColumn = new QVBoxLayout(listHolder);
    listColumn->setContentsMargins(8, 4, 8, 16);
    listColumn->addWidget(list_);
    listColumn->addStretch(1);
    scroll_->setWidget(listHolder);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // Both areas have the same stretch, but sync() shows one and hides the other, so the visible
    // one gets the full height.
    column->addWidget(empty_, 1);
    column->addWidget(scroll_, 1);

    QPointer<TtsServiceController> guard(&service_);
    connect(retry_, &QPushButton::clicked, this,
            [guard]() { launchDetached(retryVoiceLoad(guard), QStringLiteral("speech voices retry")); });
    connect(&service_, &TtsServiceController::changed, this, &TtsVoiceSelectionSheet::sync);
    sync();
    // After the first frame.
    QTimer::singleShot(0, this, [guard]() {
        launchDetached(prepareVoiceSheet(guard), QStringLiteral("speech voices"));
    });
}

// Picks one of three states. Loading wins even when voices are already known, so a refresh hides
// the list while it runs. An empty list counts as "empty" only once voicesLoaded() is true; before
// that it still reads as loading.
void TtsVoiceSelectionSheet::sync()
{
    const QList<ReaderTtsVoice> voices = service_.voices();
    const S& s = S::current();
    if (service_.isLoadingVoices() || (!service_.voicesLoaded() && voices.isEmpty())) {
        state_ = QStringLiteral("loading");
        message_->setText(s.ttsLoadingVoices());
        message_->show();
        emptyPlaceholder_->hide();
        retry_->hide();
        empty_->show();
        scroll_->hide();
        return;
    }
    if (voices.isEmpty()) {
        state_ = QStringLiteral("empty");
        const QString error = service_.lastError();
        // The error text and the "no voices" placeholder exclude each other, while Retry is
        // offered with both.
        message_->setText(error);
        message_->setVisible(!error.isEmpty());
        emptyPlaceholder_->setVisible(error.isEmpty());
        retry_->show();
        empty_->show();
        scroll_->hide();
        return;
    }
    state_ = QStringLiteral("voices");
    empty_->hide();
    scroll_->show();
    const std::optional<ReaderTtsVoice>& chosen = service_.selectedVoice();
    QPointer<TtsVoiceSelectionSheet> self(this);
    // The pending id is passed on every sync, so a changed signal that arrives during a choice
    // keeps the ring and the held rows.
    list_->setVoices(voices, chosen ? std::optional<QString>(chosen->id) : std::nullopt, pendingVoiceId_,
                     [self](const ReaderTtsVoice& voice) {
                         launchDetached(selectVoice(self, voice), QStringLiteral("speech voice choice"));
                     });
}

// Takes the voice by value: the copy lives in the coroutine, while the caller's reference may
// point into rows that the sync() below replaces.
QCoro::Task<> TtsVoiceSelectionSheet::selectVoice(QPointer<TtsVoiceSelectionSheet> self, ReaderTtsVoice voice)
{
    // One choice at a time: a second tap is dropped while the first is being stored.
    if (!self || self->pendingVoiceId_) {
        co_return;
    }
    self->pendingVoiceId_ = voice.id;
    self->sync();
    QPointer<TtsServiceController> service(&self->service_);
    std::optional<QString> failure;
    try {
        co_await service->selectVoiceAndWait(voice);
    } catch (...) {
        failure = userErrorText(std::current_exception());
    }
    // The sheet may have gone during the wait; then nothing is left to update and a failure is not
    // shown.
    if (!self) {
        co_return;
    }
    if (!failure) {
        // The pending id stays set on success, so the rows remain held while the sheet closes.
        if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::holding(self)) {
            sheet->close();
        }
        co_return;
    }
    // Must be cleared before sync(), which would otherwise draw the rows as held again.
    self->pendingVoiceId_.reset();
    self->sync();
    showDefaultToast(*failure);
}
