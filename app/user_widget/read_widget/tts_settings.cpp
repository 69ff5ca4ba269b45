/*
 * Builds the speech settings panel and keeps it in step with TtsServiceController, which holds the
 * actual settings. Controls start detached coroutines that change the service, and the service's
 * changed signal runs rebuild, which replaces the settings group if something it shows has changed
 * and switches the voice block between loading, empty and list. The preview text is read from the
 * service once, after initData has loaded it; from then on edits flow from the field to the
 * service. Coroutines and stored callbacks hold QPointer guards, because the panel, a dialog or
 * the service may be gone when they run.
 */
#include "app/user_widget/read_widget/tts_settings.h"

#include "app/generated/l10n.h"
#include "app/page_controller/tts_service_controller.h"
#include "app/service/azure_reader_tts_engine.h"
#include "app/service/user_error_text.h"
#include "app/ui/library/empty_list_state.h"
#include "app/ui/settings_icons.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/outlined_text_field.h"
#include "app/user_widget/pc_dialog_styles.h"
#include "app/user_widget/read_widget/tts_voice_group_list.h"
#include "app/user_widget/settings/settings_items.h"
#include "app/user_widget/settings/settings_page_scaffold.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/background_task.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

QString rateText(double rate)
{
    return QString::number(rate, 'f', 1);
}

// A small bold title over a framed panel across the full width.
QWidget* speechSettingsBlock(const QString& title, QWidget* content, QWidget* parent)
{
    auto* block = new QWidget(parent);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 16, 0, 0);
    column->setSpacing(8);
    auto* label = new QLabel(title, block);
    QFont font = label->font();
    font.setPixelSize(13);
    font.setBold(true);
    label->setFont(font);
    column->addWidget(label);
    auto* frame = new QFrame(block);
    frame->setObjectName(QStringLiteral("tts-settings-block"));
    frame->setFrameShape(QFrame::StyledPanel);
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(12, 12, 12, 12);
    // The layout makes the frame the parent of the content, so callers can create the content
    // without one.
    inner->addWidget(content);
    column->addWidget(frame);
    return block;
}

OutlinedTextField* credentialField(QWidget* context, const QString& label, const QString& value, bool obscured,
                                   const QString& hint = {})
{
    PcDialogStyles::InputDecorationOptions options;
    options.labelText = label;
    if (!hint.isEmpty()) {
        options.hintText = hint;
    }
    // The field has no parent yet; the context serves only the decoration. The column built by
    // narrowColumn takes the field over.
    auto* field = new OutlinedTextField(PcDialogStyles::outlinedInputDecoration(context, options));
    field->lineEdit()->setText(value);
    if (obscured) {
        // Each character as "•"; nothing typed here is shown or copied out.
        field->lineEdit()->setEchoMode(QLineEdit::Password);
        // 8226 is the decimal code point of the bullet; without this the password character would
        // depend on the style in use.
        field->lineEdit()->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    }
    return field;
}

QWidget* narrowColumn(const QList<QWidget*>& rows)
{
    auto* column = new QWidget;
    // Keeps the dialog between 360 and 420 wide, so a long hint wraps instead of stretching it.
    column->setMaximumWidth(420);
    column->setMinimumWidth(360);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    for (QWidget* row : rows) {
        layout->addWidget(row);
    }
    return column;
}

// The strings are taken by value, so they live in the coroutine while the save is suspended, even
// if the dialog and its fields are destroyed. The caller must have checked the service just
// before.
QCoro::Task<> saveAliyunConfig(QPointer<TtsServiceController> service, QPointer<DesktopDialog> dialog, QString id,
                               QString secret, QString appKey, QString token)
{
    try {
        co_await service->saveAliyunTtsConfig(id, secret, appKey, token);
    } catch (...) {
        // A failed save leaves the dialog open with what was typed, so the user can correct it and
        // try again.
        showDefaultToast(userErrorText(std::current_exception()));
        co_return;
    }
    // The dialog may have been destroyed while the save ran.
    if (dialog) {
        dialog->close();
    }
}

// Works as saveAliyunConfig does: a failure is told in a toast and keeps the dialog open, and only
// a finished save closes it.
QCoro::Task<> saveAzureConfig(QPointer<TtsServiceController> service, QPointer<DesktopDialog> dialog, QString key,
                              QString region)
{
    try {
        co_await service->saveAzureTtsConfig(key, region);
    } catch (...) {
        showDefaultToast(userErrorText(std::current_exception()));
        co_return;
    }
    if (dialog) {
        dialog->close();
    }
}

// Wraps a service call whose failure should not disturb the reader: the error goes to the log and
// no toast appears. The task is held by value, so it stays alive until it has finished.
QCoro::Task<> runSpeechSetting(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("speech"), QStringLiteral("Speech setting not applied: ") + errorText(error));
    }
}

} // namespace

// Most widgets are created here without a parent and adopted through the layouts below.
// groupHolder_, voiceBlock_ and voiceEmpty_ stay null until the body fills them, so rebuild must
// not run before that.
TtsSettings::TtsSettings(TtsServiceController& service, bool embedded, QWidget* parent)
    : QWidget(parent), service_(service), groupHolder_(nullptr), previewField_(new QPlainTextEdit),
      previewButton_(new QPushButton(settingsIcon(SettingsIcon::play, 18), S::current().ttsPreview())),
      voiceBlock_(nullptr), voiceMessage_(new QLabel), voiceEmpty_(nullptr), voiceList_(new TtsVoiceGroupList)
{
    setObjectName(QStringLiteral("tts-settings"));
    const S& s = S::current();
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // A box of its own keeps the group's place at the top, so rebuildGroup can swap the group
    // without touching the blocks below.
    auto* groupBox = new QWidget(content);
    groupHolder_ = new QVBoxLayout(groupBox);
    groupHolder_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(groupBox);

    // Preview.
    auto* preview = new QWidget;
    auto* previewColumn = new QVBoxLayout(preview);
    previewColumn->setContentsMargins(0, 0, 0, 0);
    previewColumn->setSpacing(8);
    previewField_->setObjectName(QStringLiteral("tts-preview-text"));
    previewField_->setPlaceholderText(s.ttsPreviewText());
    previewField_->setToolTip(s.ttsPreview());
    const int line = previewField_->fontMetrics().lineSpacing();
    // Room for two to four lines plus 16 for the margins: a line spacing of 20 gives a height
    // between 56 and 96.
    previewField_->setMinimumHeight(line * 2 + 16);
    previewField_->setMaximumHeight(line * 4 + 16);
    previewColumn->addWidget(previewField_);
    previewButton_->setObjectName(QStringLiteral("tts-preview-button"));
    previewButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    previewColumn->addWidget(previewButton_);
    column->addWidget(speechSettingsBlock(s.ttsPreview(), preview, content));

    // Voices.
    auto* voices = new QWidget;
    auto* voicesColumn = new QVBoxLayout(voices);
    voicesColumn->setContentsMargins(0, 0, 0, 0);
    voiceMessage_->setObjectName(QStringLiteral("tts-voice-message"));
    voiceMessage_->setAlignment(Qt::AlignCenter);
    voiceMessage_->setTextFormat(Qt::PlainText);
    voicesColumn->addWidget(voiceMessage_);
    // The message, this empty state and the list share one column. syncVoices shows exactly one of
    // them, and the first rebuild below sets that up before the panel appears.
    voiceEmpty_ = new EmptyListState(settingsIcon(SettingsIcon::speaker), s.ttsNoVoices(), false);
    voiceEmpty_->setMinimumHeight(160);
    voicesColumn->addWidget(voiceEmpty_);
    voicesColumn->addWidget(voiceList_);
    voiceBlock_ = speechSettingsBlock(s.ttsVoice(), voices, content);
    column->addWidget(voiceBlock_);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Embedded, the panel brings its own scroll area and limits the width of its content;
    // otherwise the page scaffold supplies the frame and the title.
    if (embedded) {
        auto* scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        auto* centred = new QWidget;
        auto* row = new QHBoxLayout(centred);
        row->setContentsMargins(16, 8, 16, 24);
        content->setMaximumWidth(SettingsPageScaffold::maxBodyWidth);
        row->addWidget(content);
        scroll->setWidget(centred);
        outer->addWidget(scroll);
    } else {
        SettingsPageScaffold::Options options;
        options.title = s.speechReading();
        options.body = content;
        outer->addWidget(new SettingsPageScaffold(std::move(options)));
    }

    QPointer<TtsSettings> self(this);
    // Every edit is passed to the service as it happens; there is no separate save step.
    connect(previewField_, &QPlainTextEdit::textChanged, this, [self]() {
        if (self) {
            launchDetached(runSpeechSetting(self->service_.setPreviewText(self->previewField_->toPlainText())),
                           QStringLiteral("speech preview text"));
        }
    });
    connect(previewButton_, &QPushButton::clicked, this,
            [self]() { launchDetached(TtsSettings::preview(self), QStringLiteral("speech preview")); });
    connect(&service_, &TtsServiceController::changed, this, &TtsSettings::rebuild);
    // Shows what the service already knows, without waiting for the load started below.
    rebuild();
    // Comes last because the coroutine starts running at once and uses the members set up above.
    launchDetached(initData(self), QStringLiteral("speech settings"));
}

TtsSettings::~TtsSettings() = default;

// Static, with a guarded pointer in place of this, because the panel can be destroyed while the
// load is suspended. The pointer must be valid on entry.
QCoro::Task<> TtsSettings::initData(QPointer<TtsSettings> self)
{
    // Taken before the first suspension, while the panel is certain to exist; afterwards the
    // service can be checked without going through it.
    QPointer<TtsServiceController> service(&self->service_);
    try {
        co_await service->initData();
    } catch (const std::exception& error) {
        // A failed load does not end the set-up: the field and the voices still get whatever the
        // service holds.
        debugLog(QStringLiteral("speech"), QStringLiteral("Speech settings not loaded: ") + errorText(error));
    }
    if (!self || !service) {
        co_return;
    }
    {
        // Without the blocker, filling the field would emit textChanged and send the text just
        // loaded straight back to the service.
        const QSignalBlocker quiet(self->previewField_);
        self->previewField_->setPlainText(service->previewCustomText());
    }
    // After the next frame.
    QTimer::singleShot(0, self, [service]() {
        // The panel is the timer's context, so nothing runs once it is destroyed; the service has
        // to be checked separately.
        if (service) {
            launchDetached(runSpeechSetting(service->loadVoicesIfNeeded()), QStringLiteral("speech voices"));
        }
    });
}

QList<SelectMenuItem<QString>> TtsSettings::engineOptions(const TtsServiceController& service)
{
    const S& s = S::current();
    QList<SelectMenuItem<QString>> items;
    for (const ReaderTtsEngineOption& engine : service.engines()) {
        SelectMenuItem<QString> item;
        // An engine without a label is listed under the system engine's name.
        item.title = engine.label.isEmpty() ? s.ttsSystem() : engine.label;
        item.value = engine.id;
        items.append(item);
    }
    // With no engines reported, one entry carrying the selected id keeps the menu from being empty
    // and lets the current value still match a row.
    if (items.isEmpty()) {
        SelectMenuItem<QString> item;
        item.title = s.ttsSystem();
        item.value = service.selectedEngineId();
        items.append(item);
    }
    return items;
}

QList<SelectMenuItem<QString>> TtsSettings::speedOptions()
{
    QList<SelectMenuItem<QString>> items;
    // Counting in whole tenths avoids the rounding error of adding 0.1 repeatedly: 1 gives "0.1",
    // 10 gives "1.0" and 30 gives "3.0", the last of 30 entries.
    for (int tenth = 1; tenth <= 30; ++tenth) {
        SelectMenuItem<QString> item;
        item.value = rateText(tenth / 10.0);
        item.title = item.value + QLatin1Char('x');
        items.append(item);
    }
    return items;
}

// Runs on every change of the service. The group is often left as it was, while the voice block is
// brought up to date each time.
void TtsSettings::rebuild()
{
    rebuildGroup();
    syncVoices();
}

void TtsSettings::rebuildGroup()
{
    const S& s = S::current();
    // The key gathers what the rows display: engine, rate, both configured flags and the engine
    // list. Anything new shown in a row must be added here, or the row would go stale when only
    // that changes.
    QStringList key{service_.selectedEngineId(), rateText(service_.speechRate()),
                    service_.aliyunTtsConfigured() ? QStringLiteral("a1") : QStringLiteral("a0"),
                    service_.azureTtsConfigured() ? QStringLiteral("z1") : QStringLiteral("z0")};
    for (const ReaderTtsEngineOption& engine : service_.engines()) {
        key << engine.id << engine.label;
    }
    const QString groupKey = key.join(QLatin1Char('\n'));
    // An unchanged key keeps the existing rows, so a change that concerns only voices does not
    // rebuild a row the user is working with. The first call has no group yet and goes on to build
    // one.
    if (group_ && groupKey == groupKey_) {
        return;
    }
    groupKey_ = groupKey;
    if (group_) {
        // A menu's choice may still be on its way out of one of the old rows.
        group_->hide();
        // Taken out of the layout now, so the old rows do not take up space beside the new group
        // while their deletion waits for the event loop.
        groupHolder_->removeWidget(group_);
        group_->deleteLater();
    }
    QPointer<TtsServiceController> service(&service_);
    QPointer<TtsSettings> self(this);
    QList<QWidget*> rows;
    engine_ = new SelectionSettingsItem(settingsIcon(SettingsIcon::waveform, 20), s.ttsSpeechEngine(),
                                        service_.selectedEngineId(), engineOptions(service_), [service](QString id) {
                                            if (service) {
                                                launchDetached(runSpeechSetting(service->selectEngine(id)),
                                                               QStringLiteral("speech engine"));
                                            }
                                        });
    engine_->setObjectName(QStringLiteral("tts-engine"));
    rows.append(engine_);
    // These pointed to rows of the old group. They stay null unless the matching engine is
    // selected below.
    aliyun_ = nullptr;
    azure_ = nullptr;
    // The helper may capture by reference because it is used only within this call. The onTap it
    // creates outlives the call and therefore takes its guards and the flag by value.
    auto configItem = [&](const QString& title, bool configured, bool aliyunDialog) {
        DefaultSettingsItem::Options options;
        options.icon = settingsIcon(SettingsIcon::cloud, 20);
        options.title = title;
        options.subtitle = configured ? s.alreadyConfig() : s.noConfig();
        options.onTap = [service, self, aliyunDialog]() {
            if (!service || !self) {
                return;
            }
            if (aliyunDialog) {
                showAliyunConfigDialog(*service, self);
            } else {
                showAzureConfigDialog(*service, self);
            }
        };
        return new DefaultSettingsItem(std::move(options));
    };
    // A credentials row appears only while its engine is selected, so switching engines changes
    // the number of rows.
    if (service_.isAliyunEngineSelected()) {
        aliyun_ = configItem(s.ttsAliyunEngine(), service_.aliyunTtsConfigured(), true);
        aliyun_->setObjectName(QStringLiteral("tts-aliyun-config"));
        rows.append(aliyun_);
    }
    if (service_.isAzureEngineSelected()) {
        azure_ = configItem(s.ttsAzureEngine(), service_.azureTtsConfigured(), false);
        azure_->setObjectName(QStringLiteral("tts-azure-config"));
        rows.append(azure_);
    }
    speed_ = new SelectionSettingsItem(settingsIcon(SettingsIcon::speedometer, 20), s.ttsSpeechRate(),
                                       rateText(service_.speechRate()), speedOptions(), [service](QString value) {
                                           bool ok = false;
                                           // The menu hands back the text made by rateText, so
                                           // "1.5" becomes 1.5 here; text that does not parse is
                                           // dropped.
                                           const double rate = value.toDouble(&ok);
                                           if (ok && service) {
                                               launchDetached(runSpeechSetting(service->setSpeechRate(rate)),
                                                              QStringLiteral("speech rate"));
                                           }
                                       });
    speed_->setObjectName(QStringLiteral("tts-speed"));
    rows.append(speed_);
    GroupSettings::Options options;
    options.rows = rows;
    group_ = new GroupSettings(std::move(options));
    groupHolder_->addWidget(group_);
}

// Chooses what the voice block shows, testing for loading first, then for an empty list, then for
// voices. Each branch sets the visibility of all three widgets, so the previous state does not
// matter.
void TtsSettings::syncVoices()
{
    const QList<ReaderTtsVoice> voices = service_.voices();
    const S& s = S::current();
    // Having no voices before any load has finished counts as loading, so a freshly opened panel
    // does not claim that there are none.
    if (service_.isLoadingVoices() || (!service_.voicesLoaded() && voices.isEmpty())) {
        voiceState_ = QStringLiteral("loading");
        voiceMessage_->setText(s.ttsLoadingVoices());
        voiceMessage_->show();
        voiceEmpty_->hide();
        voiceList_->hide();
        return;
    }
    if (voices.isEmpty()) {
        voiceState_ = QStringLiteral("empty");
        // The last error tells a failed load from one that found nothing: the first shows the
        // plain message, the second the empty state with its icon.
        const bool failed = !service_.lastError().isEmpty();
        voiceMessage_->setText(s.ttsNoVoices());
        voiceMessage_->setVisible(failed);
        voiceEmpty_->setVisible(!failed);
        voiceList_->hide();
        return;
    }
    voiceState_ = QStringLiteral("voices");
    voiceMessage_->hide();
    voiceEmpty_->hide();
    voiceList_->show();
    const std::optional<ReaderTtsVoice>& chosen = service_.selectedVoice();
    QPointer<TtsSettings> self(this);
    // Without a chosen voice the list gets no id. The callback holds the guarded panel, since a
    // click may start work that outlasts it.
    voiceList_->setVoices(voices, chosen ? std::optional<QString>(chosen->id) : std::nullopt, std::nullopt,
                          [self](const ReaderTtsVoice& voice) {
                              launchDetached(chooseVoice(self, voice), QStringLiteral("speech voice"));
                          });
}

// The voice is taken by value, so it stays valid in the coroutine even if selecting it refills the
// list it came from.
QCoro::Task<> TtsSettings::chooseVoice(QPointer<TtsSettings> self, ReaderTtsVoice voice)
{
    if (!self) {
        co_return;
    }
    // Selection has to come before the preview, which stops with a toast while no voice is
    // selected.
    self->service_.selectVoice(voice);
    co_await preview(self);
}

QCoro::Task<> TtsSettings::preview(QPointer<TtsSettings> self)
{
    if (!self) {
        co_return;
    }
    const S& s = S::current();
    // Guarded apart from the panel, because the code after the wait needs only the service.
    QPointer<TtsServiceController> service(&self->service_);
    if (!service->selectedVoice()) {
        showDefaultToast(s.ttsSelectVoiceFirst());
        co_return;
    }
    // A field holding only spaces counts as empty, and the sample text that also serves as the
    // placeholder is spoken instead.
    QString text = self->previewField_->toPlainText().trimmed();
    if (text.isEmpty()) {
        text = s.ttsPreviewText();
    }
    const bool spoken = co_await service->preview(text);
    // The panel is not touched after the wait, so an error is still told if it was closed
    // meanwhile. A false result without an error text ends silently.
    if (!spoken && service && !service->lastError().isEmpty()) {
        showDefaultToast(service->lastError());
    }
}

// Builds the dialog filled with the stored credentials, opens it and returns it. It needs no
// panel, only a service and a widget to belong to.
DesktopDialog* TtsSettings::showAliyunConfigDialog(TtsServiceController& service, QWidget* context)
{
    const S& s = S::current();
    auto* dialog = new DesktopDialog(context, s.serviceConfig());
    dialog->setObjectName(QStringLiteral("tts-aliyun-dialog"));
    auto* hint = new QLabel(s.ttsAliyunTokenRequired());
    hint->setWordWrap(true);
    auto* appKey = credentialField(dialog, s.ttsAliyunAppKeyLabel(), service.aliyunAppKey(), false);
    appKey->setObjectName(QStringLiteral("aliyun-app-key"));
    // The token and the access key secret are obscured; the app key and the access key id stay
    // readable.
    auto* token = credentialField(dialog, s.ttsAliyunTokenLabel(), service.aliyunToken(), true);
    token->setObjectName(QStringLiteral("aliyun-token"));
    auto* id = credentialField(dialog, s.ttsAliyunAccessKeyIdLabel(), service.aliyunAccessKeyId(), false);
    id->setObjectName(QStringLiteral("aliyun-access-key-id"));
    auto* secret = credentialField(dialog, s.ttsAliyunAccessKeySecretLabel(), service.aliyunAccessKeySecret(), true);
    secret->setObjectName(QStringLiteral("aliyun-access-key-secret"));
    dialog->setContent(narrowColumn({hint, appKey, token, id, secret}));
    QPointer<TtsServiceController> guard(&service);
    // The four fields live inside the dialog, so this one guard also covers the raw field pointers
    // captured below.
    QPointer<DesktopDialog> open(dialog);
    dialog->addAction(s.sure(), [guard, open, appKey, token, id, secret]() {
        if (!guard || !open) {
            return;
        }
        // Trimmed because pasted credentials often bring spaces or a line end along.
        const QString appKeyText = appKey->lineEdit()->text().trimmed();
        const QString tokenText = token->lineEdit()->text().trimmed();
        const QString idText = id->lineEdit()->text().trimmed();
        const QString secretText = secret->lineEdit()->text().trimmed();
        const S& texts = S::current();
        // The app key is required whichever way the user signs in.
        if (appKeyText.isEmpty()) {
            showDefaultToast(texts.ttsAliyunAppKeyRequired());
            return;
        }
        // Either a token or the complete id and secret pair is enough. A token alone passes; an id
        // without its secret and without a token is turned down.
        if (tokenText.isEmpty() && (idText.isEmpty() || secretText.isEmpty())) {
            showDefaultToast(texts.ttsAliyunTokenRequired());
            return;
        }
        // The order is id, secret, app key, token, unlike the order of the fields on screen. All
        // four are strings, so the compiler would not notice a swap.
        launchDetached(saveAliyunConfig(guard, open, idText, secretText, appKeyText, tokenText),
                       QStringLiteral("speech credentials"));
    });
    dialog->open();
    return dialog;
}

// The counterpart for the other service, with two fields that are both required. The key is
// obscured and the region stays readable.
DesktopDialog* TtsSettings::showAzureConfigDialog(TtsServiceController& service, QWidget* context)
{
    const S& s = S::current();
    auto* dialog = new DesktopDialog(context, s.serviceConfig());
    dialog->setObjectName(QStringLiteral("tts-azure-dialog"));
    auto* key = credentialField(dialog, s.ttsAzureApiKeyLabel(), service.azureApiKey(), true);
    key->setObjectName(QStringLiteral("azure-api-key"));
    auto* region = credentialField(dialog, s.ttsAzureRegionLabel(), service.azureRegion(), false, s.ttsAzureRegionHint());
    region->setObjectName(QStringLiteral("azure-region"));
    dialog->setContent(narrowColumn({key, region}));
    QPointer<TtsServiceController> guard(&service);
    // As both fields belong to the dialog, a live dialog means that their captured pointers can be
    // used.
    QPointer<DesktopDialog> open(dialog);
    dialog->addAction(s.sure(), [guard, open, key, region]() {
        if (!guard || !open) {
            return;
        }
        const QString keyText = key->lineEdit()->text().trimmed();
        const QString regionText = region->lineEdit()->text().trimmed();
        const S& texts = S::current();
        // Neither value can stand in for the other, so one blank field is enough to stop the save
        // and keep the dialog open.
        if (keyText.isEmpty() || regionText.isEmpty()) {
            showDefaultToast(texts.emptyIsNotAllowed());
            return;
        }
        // The region names the host the key is sent to: only a plain region name is kept.
        if (!AzureReaderTtsEngine::regionHost(regionText.toLower(), AzureTtsEndpoints{}.hostSuffix)) {
            // The field's own hint doubles as the error text, and the dialog stays open so the
            // region can be corrected.
            showDefaultToast(texts.ttsAzureRegionHint());
            return;
        }
        // Reached only when both values are filled in and the region has passed the check above;
        // the dialog closes once the save has succeeded.
        launchDetached(saveAzureConfig(guard, open, keyText, regionText), QStringLiteral("speech credentials"));
    });
    dialog->open();
    return dialog;
}
