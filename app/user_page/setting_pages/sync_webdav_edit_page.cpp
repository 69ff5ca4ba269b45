/*
 * Builds the form for the WebDAV, SMB or FTP server used by sync, and runs its test and its save.
 * The stored address is split over the fields and buildUrl joins them again; testConnection and
 * confirm pass that text through validateUrl and then confirmCleartext before they call the
 * controller member that syncWebDavAction picks. Both are coroutines and the page can be destroyed
 * while they wait, so they hold a QPointer to it and check that before they use its members again.
 * A type other than smb and ftp is handled as WebDAV throughout.
 */
#include "app/user_page/setting_pages/sync_webdav_edit_page.h"

#include "app/generated/l10n.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/cloud/ftp_mount_address.h"
#include "app/service/cloud/smb_mount_address.h"
#include "app/service/shown_task.h"
#include "app/service/user_notice.h"
#include "app/ui/connection_form_icons.h"
#include "app/ui/settings_icons.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/settings/mount_form_layout.h"
#include "app/user_widget/settings/mount_form_questions.h"
#include "app/user_widget/settings/settings_items.h"
#include "app/user_widget/settings/text_field_item.h"
#include "app/user_widget/settings/url_input_row.h"
#include "platform/background_task.h"
#include "platform/tarvo_error.h"

#include <QLineEdit>
#include <QVBoxLayout>

namespace {

QWidget* syncWebDavGroup(const QString& title, const QList<QWidget*>& rows, const QString& footer = {})
{
    GroupSettings::Options options;
    options.title = title;
    options.rows = rows;
    options.footer = footer;
    return new GroupSettings(options);
}

// The test or the save of the settings controller for the target type.
using SyncWebDavAction = QCoro::Task<bool> (SettingsPageController::*)(QString, QString, QString);
// Returns a pointer to member, so the caller supplies the controller: ("smb", true) gives
// saveSyncSmb and ("smb", false) gives testSyncSmb. The six targets must keep one signature, with
// the arguments in the order address, account, password.
SyncWebDavAction syncWebDavAction(const QString& type, bool save)
{
    if (type == QLatin1String("smb")) {
        return save ? &SettingsPageController::saveSyncSmb : &SettingsPageController::testSyncSmb;
    }
    if (type == QLatin1String("ftp")) {
        return save ? &SettingsPageController::saveSyncFtp : &SettingsPageController::testSyncFtp;
    }
    return save ? &SettingsPageController::saveSyncWebdav : &SettingsPageController::testWebdav;
}

} // namespace

DefaultModalBottomSheet* SyncWebDavEditPage::show(QWidget* context, SettingsPageController& settings,
                                                  std::optional<QString> account, std::optional<QString> password,
                                                  std::optional<QString> address, const QString& sourceType)
{
    // The builder below may run after this function has returned, so it holds a guarded pointer
    // and makes an empty widget if the controller is gone by then.
    QPointer<SettingsPageController> owner(&settings);
    // Folds each type that is neither smb nor ftp into "webdav", because protocolsFor answers
    // https first for all of those. The title and the page then work with one of three known
    // names.
    const QString type = protocolsFor(sourceType).first() == QLatin1String("https") ? QStringLiteral("webdav") : sourceType;
    DefaultModalBottomSheet::Options options;
    options.context = context;
    options.title = titleFor(type);
    options.fixedHeight = 470;
    options.keyboardInset = true;
    options.builder = [owner, account, password, address, type]() -> QWidget* {
        return owner ? new SyncWebDavEditPage(*owner, account, password, address, type) : new QWidget;
    };
    // The sheet has to be launched before openOver looks for it; in the other order there would be
    // no new sheet to return.
    launchDetached(DefaultModalBottomSheet::show(std::move(options)), QStringLiteral("sync target sheet"));
    return DefaultModalBottomSheet::openOver(context);
}

QString SyncWebDavEditPage::titleFor(const QString& type)
{
    const S& s = S::current();
    if (type == QLatin1String("ftp")) {
        return s.addCloudMountFtp();
    }
    if (type == QLatin1String("smb")) {
        return s.addCloudMountSmb();
    }
    return s.webdavSettings();
}

QStringList SyncWebDavEditPage::protocolsFor(const QString& type)
{
    if (type == QLatin1String("smb") || type == QLatin1String("ftp")) {
        return {type};
    }
    return {QStringLiteral("https"), QStringLiteral("http")};
}

MountUrlPolicy SyncWebDavEditPage::urlPolicy()
{
    MountUrlPolicy policy;
    policy.defaultProtocol = QStringLiteral("https");
    policy.pasteForeignProtocols = true;
    return policy;
}

// The address is kept twice: whole in storedAddress_, for buildUrl to compare with, and split into
// the fields for editing. Absent optionals become empty fields.
SyncWebDavEditPage::SyncWebDavEditPage(SettingsPageController& settings, std::optional<QString> account,
                                       std::optional<QString> password, std::optional<QString> address,
                                       const QString& sourceType, QWidget* parent)
    : QWidget(parent), settings_(&settings), type_(sourceType), protocols_(protocolsFor(sourceType)),
      storedAddress_(address.value_or(QString()))
{
    setObjectName(QStringLiteral("SyncWebDavEditPage"));
    const S& s = S::current();
    const bool smb = type_ == QLatin1String("smb");
    const bool ftp = type_ == QLatin1String("ftp");
    MountUrlFields stored = MountUrlFields::parse(storedAddress_, urlPolicy());
    // An SMB or FTP form offers a single scheme, so the parsed one is overruled by the type.
    if (smb || ftp) {
        stored.protocol = type_; // whatever the stored text said
    }

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // A stored scheme that this form doesn't offer falls back to the first in the list, which is
    // https for WebDAV. The port hint is also taken from the first scheme, not from the selected
    // one.
    const QString protocol = protocols_.contains(stored.protocol) ? stored.protocol : protocols_.first();
    urlRow_ = new UrlInputRow(protocols_, protocol, UrlInputRow::portHintFor(protocols_.first(), s.port()));
    urlRow_->hostField()->setText(stored.host);
    urlRow_->portField()->setText(stored.port);
    path_ = new TextFieldItem(connectionIcon(ConnectionIcon::folder), smb ? s.smbSharePath() : s.path(), false,
                              QStringLiteral("/"));
    path_->setObjectName(QStringLiteral("syncPath"));
    path_->setText(stored.path);
    column->addWidget(syncWebDavGroup(s.serverAddress(), {urlRow_, path_}));

    account_ = new TextFieldItem(connectionIcon(ConnectionIcon::person),
                                 smb ? s.smbAccountHint() : ftp ? s.ftpAccountHint() : s.account());
    account_->setObjectName(QStringLiteral("syncAccount"));
    account_->setText(account.value_or(QString()));
    password_ = new TextFieldItem(settingsIcon(SettingsIcon::padlock), s.password(), true);
    password_->setObjectName(QStringLiteral("syncPassword"));
    password_->setText(password.value_or(QString()));
    column->addWidget(syncWebDavGroup(s.credentials(), {account_, password_}, ftp ? s.ftpCleartextPasswordHint() : QString()));
    column->addStretch(1);

    MountFormLayout::install(
        this, content, [this]() { launchShown(testConnection(), QStringLiteral("sync target test")); },
        [this]() { launchShown(confirm(), QStringLiteral("sync target save")); });
    // Attached after the stored values are in, so only the user's changes split.
    autoDetect();
}

QLineEdit* SyncWebDavEditPage::pathField() const { return path_->field(); }
QLineEdit* SyncWebDavEditPage::accountField() const { return account_->field(); }
QLineEdit* SyncWebDavEditPage::passwordField() const { return password_->field(); }

// Listens to the host field alone. When its text splits as a full address, the parts are spread
// over the other fields; otherwise the text stays as typed.
void SyncWebDavEditPage::autoDetect()
{
    connect(urlRow_->hostField(), &QLineEdit::textChanged, this, [this](const QString& text) {
        // The setText below emits textChanged synchronously and re-enters this handler. Without
        // the flag the shortened host would be examined as if it were a new paste.
        if (detecting_) {
            return; // the detector's own writes
        }
        const std::optional<MountUrlFields> fields = MountUrlFields::fromPastedHost(text, protocols_, urlPolicy());
        if (!fields) {
            return;
        }
        const bool share = MountUrlFields::isFileShareForm(protocols_);
        detecting_ = true;
        urlRow_->hostField()->setText(fields->host);
        urlRow_->hostField()->setCursorPosition(static_cast<int>(fields->host.size()));
        // An address of a scheme that isn't offered still fills the host, port and path, but
        // leaves the protocol choice as it was.
        if (protocols_.contains(fields->protocol)) {
            urlRow_->setProtocol(fields->protocol);
        }
        // For a file share the new address replaces port and path even when they are empty, so
        // nothing of the previous server remains. For WebDAV an empty part leaves the field alone:
        // a port of 8443 already typed survives an address that names no port.
        if (share || !fields->port.isEmpty()) {
            urlRow_->portField()->setText(fields->port);
        }
        if (share || !fields->path.isEmpty()) {
            path_->setText(fields->path);
        }
        detecting_ = false;
    });
}

// Trims the host, port and path, so blanks around a pasted value don't count as an edit. The
// initialiser relies on the member order protocol, host, port, path.
QString SyncWebDavEditPage::buildUrl() const
{
    const MountUrlFields fields{urlRow_->protocol(), urlRow_->hostField()->text().trimmed(),
                                urlRow_->portField()->text().trimmed(), path_->text().trimmed()};
    return fields.buildKeeping(storedAddress_, urlPolicy());
}

// The parsers are called only for the exception they throw; their results are dropped. A WebDAV
// address is checked here for emptiness and nothing else.
bool SyncWebDavEditPage::validateUrl(const QString& address) const
{
    const S& s = S::current();
    if (address.isEmpty()) {
        UserNotice::current().showToast(s.urlRequired());
        return false;
    }
    const bool smb = type_ == QLatin1String("smb");
    try {
        if (smb) {
            SmbMountAddress::parse(address);
        } else if (type_ == QLatin1String("ftp")) {
            FtpMountAddress::parse(address);
        }
    } catch (const FormatError&) {
        UserNotice::current().showToast(smb ? s.smbInvalidAddress() : s.ftpInvalidAddress());
        return false;
    }
    return true;
}

// Answers true at once when there is nothing to ask: another scheme than http, no password, or a
// host already agreed to. Otherwise it waits for the user's answer, and gives false if that is no
// or the page has gone meanwhile.
QCoro::Task<bool> SyncWebDavEditPage::confirmCleartext()
{
    // A password on a plain http address travels readable; the user says so once per host.
    const QString address = urlRow_->hostField()->text().trimmed().toLower();
    // The host was trimmed and lowercased above, so "NAS.local" and "nas.local" share one answer.
    // The port isn't part of the key, so a second port on the same host doesn't ask again.
    if (urlRow_->protocol() != QLatin1String("http") || password_->text().isEmpty() ||
        cleartextConfirmed_.contains(address)) {
        co_return true;
    }
    QPointer<SyncWebDavEditPage> self(this);
    const bool go = co_await MountFormQuestions::askCleartextPassword(this);
    // The page may have closed while the question was open, so the list is reached through the
    // guarded pointer. A refusal isn't remembered and the next attempt asks again.
    if (self && go) {
        self->cleartextConfirmed_.append(address);
    }
    co_return go && self;
}

QCoro::Task<> SyncWebDavEditPage::testConnection()
{
    const QString address = buildUrl();
    if (!validateUrl(address)) {
        co_return;
    }
    QPointer<SyncWebDavEditPage> self(this);
    // The order of the operands matters: the wait comes first, then the page is checked, and only
    // then is its controller read.
    if (!co_await confirmCleartext() || !self || !self->settings_) {
        co_return;
    }
    const S& s = S::current();
    SettingsPageController* settings = self->settings_;
    const QString account = self->account_->text();
    const QString password = self->password_->text();
    // Lives until the coroutine ends, so it spans the whole call to the controller as well as the
    // toast.
    const MountFormLayout::TestBusy busy(self);
    bool passed = false;
    try {
        // The last use of the page's own members in this method. The arguments are local copies,
        // and after the wait only local values are used, so the result is still shown if the sheet
        // was closed during the test.
        passed = co_await (settings->*syncWebDavAction(type_, false))(address, account, password);
    } catch (const std::exception&) {
        passed = false; // a connector's own error is a failed test here
    }
    UserNotice::current().showToast(passed ? s.testSuccess() : s.testFailed());
}

QCoro::Task<> SyncWebDavEditPage::confirm()
{
    // A second press while a save is waiting does nothing.
    if (saving_) {
        co_return;
    }
    const QString address = buildUrl();
    if (!validateUrl(address)) {
        co_return;
    }
    // Set only once the address has passed, so a refused address leaves the next press free. It is
    // set before the first wait, because another press could arrive during the question.
    saving_ = true;
    QPointer<SyncWebDavEditPage> self(this);
    if (!co_await confirmCleartext() || !self || !self->settings_) {
        // A declined question must clear the flag again, or the sheet could not save any more.
        if (self) {
            self->saving_ = false;
        }
        co_return;
    }
    SettingsPageController* settings = self->settings_;
    const QString account = self->account_->text();
    const QString password = self->password_->text();
    bool saved = false;
    try {
        saved = co_await (settings->*syncWebDavAction(type_, true))(address, account, password);
    } catch (const TarvoError& error) {
        // After this toast saved is still false, so the sheet stays open with the entries in place
        // for correction.
        UserNotice::current().showToast(error.message()); // the address parser's own words
    }
    // The save may outlast the page; from here on its members are used again.
    if (!self) {
        co_return;
    }
    self->saving_ = false;
    if (saved) {
        if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::holding(self)) {
            sheet->close();
        }
    }
}
