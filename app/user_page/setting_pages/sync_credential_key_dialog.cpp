#include "app/user_page/setting_pages/sync_credential_key_dialog.h"

#include "app/generated/l10n.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/service/sync_credential_crypto.h"
#include "app/ui/settings_icons.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/outlined_text_field.h"
#include "app/user_widget/pc_dialog_styles.h"
#include "app/service/user_notice.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace detail {

// The dialog's content and its state: loading, then ready, submitting while a save runs.
class SyncCredentialKeyDialogContent : public QWidget {
public:
    SyncCredentialKeyDialogContent(DesktopDialog* dialog, bool forceSet, const QString& why);

    void submit();
    void focusKey() { key_->lineEdit()->setFocus(Qt::OtherFocusReason); }
    // The warning's height at this width while it is hidden: the dialog keeps room for it.
    int reservedHeight(int width) const;
    static QCoro::Task<> loadKeyState(QPointer<SyncCredentialKeyDialogContent> self);

private:
    static QCoro::Task<> runSubmit(QPointer<SyncCredentialKeyDialogContent> self, QString key, bool change);
    void refresh();
    OutlinedTextField* makeField(const QString& name, const QString& hint);

    QPointer<DesktopDialog> dialog_;
    bool forceSet_ = false;
    bool loading_ = true;
    bool submitting_ = false;
    bool keyExists_ = false;
    bool keyDecrypts_ = false;
    QProgressBar* progress_ = nullptr;
    QLabel* warning_ = nullptr;
    OutlinedTextField* key_ = nullptr;
    OutlinedTextField* confirmation_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* submitButton_ = nullptr;
};

SyncCredentialKeyDialogContent::SyncCredentialKeyDialogContent(DesktopDialog* dialog, bool forceSet,
                                                               const QString& why)
    : dialog_(dialog), forceSet_(forceSet)
{
    const S& s = DesktopDialog::textsAt(dialog);
    setObjectName(QStringLiteral("syncCredentialKeyContent"));
    // As wide as the dialog: the fields line up with its text and buttons.
    setMinimumWidth(300);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    QLabel* hint = dialog->createContentText(s.credentialSyncKeyHint());
    hint->setWordWrap(true);
    column->addWidget(hint);
    QLabel* local = dialog->createContentText(why.isEmpty() ? s.credentialSyncKeyStaysLocal() : why);
    local->setObjectName(QStringLiteral("syncCredentialKeyStaysLocal"));
    local->setWordWrap(true);
    column->addWidget(local);
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("syncCredentialKeyLoading"));
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(3);
    column->addWidget(progress_);
    warning_ = dialog->createContentText(s.credentialSyncKeyInvalid());
    warning_->setObjectName(QStringLiteral("syncCredentialKeyWarning"));
    warning_->setWordWrap(true);
    warning_->setStyleSheet(
        QStringLiteral("color: %1;").arg(DesktopTheme::css(DesktopTheme::of(dialog).role(QStringLiteral("error")))));
    column->addWidget(warning_);
    key_ = makeField(QStringLiteral("syncCredentialKeyField"), s.credentialSyncKey());
    confirmation_ = makeField(QStringLiteral("syncCredentialKeyConfirmField"), s.credentialSyncKeyConfirmHint());
    column->addWidget(key_);
    column->addWidget(confirmation_);
    // Room left over (the warning's, while hidden) goes below the fields, not between lines.
    column->addStretch(1);

    QPointer<SyncCredentialKeyDialogContent> self(this);
    cancel_ = dialog->addAction(s.cancel(), [self]() {
        if (self && self->dialog_ && !self->submitting_) {
            self->dialog_->close(false);
        }
    });
    cancel_->setObjectName(QStringLiteral("syncCredentialKeyCancel"));
    submitButton_ = dialog->addAction(s.sure(), [self]() {
        if (self) {
            self->submit();
        }
    });
    submitButton_->setObjectName(QStringLiteral("syncCredentialKeySubmit"));
    cancel_->setAutoDefault(false);
    submitButton_->setAutoDefault(false);
    refresh();
}

int SyncCredentialKeyDialogContent::reservedHeight(int width) const
{
    // Forced, the dialog never warns.
    if (forceSet_ || !warning_->isHidden()) {
        return 0;
    }
    const int wrapped = warning_->heightForWidth(width);
    return (wrapped > 0 ? wrapped : warning_->sizeHint().height()) + layout()->spacing();
}

// Tall enough for its content at the dialog's width, warning included, so the dialog does
// not change height when the key state arrives; a short window scrolls it.
class SyncCredentialKeyScroll : public QScrollArea {
public:
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        auto* content = static_cast<const SyncCredentialKeyDialogContent*>(widget());
        if (!content) {
            return QScrollArea::heightForWidth(width);
        }
        const int inner = qMax(1, width - 2 * frameWidth());
        const int wanted = content->hasHeightForWidth() ? content->heightForWidth(inner) : content->sizeHint().height();
        return wanted + content->reservedHeight(inner) + 2 * frameWidth();
    }
    QSize sizeHint() const override
    {
        const int width = widget() ? widget()->minimumSizeHint().width() + 2 * frameWidth() : QScrollArea::sizeHint().width();
        return {width, heightForWidth(width)};
    }
};

OutlinedTextField* SyncCredentialKeyDialogContent::makeField(const QString& name, const QString& hint)
{
    PcDialogStyles::InputDecorationOptions options;
    options.hintText = hint;
    options.prefixIcon = settingsIcon(SettingsIcon::padlock, 20);
    auto* field = new OutlinedTextField(PcDialogStyles::outlinedInputDecoration(dialog_, options));
    field->setObjectName(name);
    field->lineEdit()->setEchoMode(QLineEdit::Password);
    field->lineEdit()->setAttribute(Qt::WA_InputMethodEnabled, false);
    connect(field->lineEdit(), &QLineEdit::returnPressed, this, &SyncCredentialKeyDialogContent::submit);
    return field;
}

void SyncCredentialKeyDialogContent::refresh()
{
    const S& s = DesktopDialog::textsAt(dialog_);
    progress_->setVisible(loading_);
    warning_->setVisible(keyExists_ && !forceSet_ && !loading_ && !keyDecrypts_);
    submitButton_->setText(keyDecrypts_ ? s.changeCredentialSyncKey() : s.sure());
    submitButton_->setEnabled(!loading_ && !submitting_);
    cancel_->setEnabled(!submitting_);
    key_->lineEdit()->setEnabled(!submitting_);
    confirmation_->lineEdit()->setEnabled(!submitting_);
}

QCoro::Task<> SyncCredentialKeyDialogContent::loadKeyState(QPointer<SyncCredentialKeyDialogContent> self)
{
    if (!self) {
        co_return;
    }
    const bool force = self->forceSet_;
    bool exists = false;
    bool decrypts = false;
    try {
        exists = co_await SyncCredentialCrypto::hasSyncKey();
        if (exists && !force) {
            decrypts = co_await SyncCredentialCrypto::canDecryptSavedCredentials();
        }
    } catch (...) {
        // An unreadable keychain reads as "no key": the user can still set one.
        exists = false;
        decrypts = false;
    }
    if (!self) {
        co_return;
    }
    self->keyExists_ = exists;
    self->keyDecrypts_ = decrypts;
    self->loading_ = false;
    self->refresh();
}

void SyncCredentialKeyDialogContent::submit()
{
    if (loading_ || submitting_ || !dialog_ || dialog_->isClosed()) {
        return;
    }
    const QString key = key_->lineEdit()->text();
    const QString problem = SyncCredentialKeyDialog::validateKey(key, confirmation_->lineEdit()->text());
    if (!problem.isEmpty()) {
        UserNotice::current().showToast(problem);
        return;
    }
    submitting_ = true;
    refresh();
    launchDetached(runSubmit(QPointer<SyncCredentialKeyDialogContent>(this), key, keyDecrypts_),
                   QStringLiteral("credential sync key"));
}

QCoro::Task<> SyncCredentialKeyDialogContent::runSubmit(QPointer<SyncCredentialKeyDialogContent> self, QString key,
                                                        bool change)
{
    bool stored = true;
    try {
        if (change) {
            stored = co_await SyncCredentialCrypto::changeSyncKey(key);
        } else {
            co_await SyncCredentialCrypto::saveSyncKey(key);
        }
    } catch (...) {
        stored = false;
    }
    if (!stored) {
        if (self) {
            self->submitting_ = false;
            self->refresh();
            UserNotice::current().showToast(DesktopDialog::textsAt(self->dialog_).credentialSyncKeyInvalid());
        }
        co_return;
    }
    // Mounts whose credentials open with the new key become usable.
    if (auto* mounts = ControllerRegistry::instance().tryFind<CloudMountController>()) {
        try {
            co_await mounts->loadMounts();
        } catch (...) {
        }
    }
    if (self && self->dialog_ && !self->dialog_->isClosed()) {
        self->dialog_->close(true);
    }
}

} // namespace detail

QString SyncCredentialKeyDialog::validateKey(const QString& key, const QString& confirmation)
{
    const S& s = S::current();
    if (key.isEmpty()) {
        return s.credentialSyncKeyRequired();
    }
    if (key != confirmation) {
        return s.credentialSyncKeyMismatch();
    }
    return {};
}

QCoro::Task<std::optional<bool>> SyncCredentialKeyDialog::showSetKeyDialog(QPointer<QWidget> context, bool forceSet,
                                                                           QString why)
{
    if (!context || !context->isVisible()) {
        co_return false;
    }
    auto* dialog = new DesktopDialog(context, DesktopDialog::textsAt(context).credentialSyncKey());
    dialog->setObjectName(QStringLiteral("syncCredentialKeyDialog"));
    auto* content = new detail::SyncCredentialKeyDialogContent(dialog, forceSet, why);
    auto* scroll = new detail::SyncCredentialKeyScroll;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    scroll->setMinimumWidth(content->minimumWidth());
    // The panel's colour shows through, kept room included.
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    dialog->setContent(scroll);
    const SharedFuture<QVariant> answer = dialog->result();
    dialog->open();
    content->focusKey();
    launchDetached(detail::SyncCredentialKeyDialogContent::loadKeyState(content), QStringLiteral("credential sync key"));
    const QVariant result = co_await answer;
    if (!result.isValid()) {
        co_return std::nullopt;
    }
    co_return result.toBool();
}

QCoro::Task<bool> SyncCredentialKeyDialog::ensureKey(QPointer<QWidget> context)
{
    bool exists = false;
    try {
        exists = co_await SyncCredentialCrypto::hasSyncKey();
    } catch (...) {
        exists = false;
    }
    if (exists) {
        co_return true;
    }
    if (!context) {
        co_return false;
    }
    const std::optional<bool> stored =
        co_await showSetKeyDialog(context, true, DesktopDialog::textsAt(context).credentialSyncKeyNeededForSignIn());
    co_return stored.value_or(false);
}
