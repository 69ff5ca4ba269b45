/*
 * Shows the form for one cloud mount, new or stored, and tests, browses and saves what is typed in
 * it. The mount type is settled in the constructor and decides the hints, the protocols offered,
 * the checks and the way of saving. Testing, picking a library folder and saving pass the same
 * gate in the same order: a non-empty address, validateServerUrls, then confirmCleartext.
 * Confirming copies the form into a SaveRequest, closes the sheet that holds it and hands the copy
 * to static steps, which never touch the form because it may be gone by then. Code that goes on
 * after a wait tests its QPointer before it uses the form or the controller again.
 */
#include "app/user_page/setting_pages/web_dav_edit_form.h"

#include "app/generated/l10n.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/user_page/setting_pages/komga_edit_page.h"
#include "app/user_page/setting_pages/mount_save_runner.h"
#include "app/service/cloud/ftp_mount_address.h"
#include "app/service/cloud/smb_mount_address.h"
#include "app/service/shown_task.h"
#include "app/service/user_notice.h"
#include "app/ui/connection_form_icons.h"
#include "app/ui/settings_icons.h"
#include "app/user_widget/baidu_folder_picker.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/settings/mount_form_layout.h"
#include "app/user_widget/settings/mount_form_questions.h"
#include "app/user_widget/settings/settings_items.h"
#include "app/user_widget/settings/text_field_item.h"
#include "app/user_widget/settings/url_input_row.h"
#include "platform/tarvo_error.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

bool webDavFormIsWebType(const QString& type)
{
    return type == QLatin1String("webdav") || type == QLatin1String("cloudreve");
}

// These kinds offer the server's own libraries instead of folders, so they take a different
// picker, extra path checks and a different settings call when saved.
bool webDavFormIsBookServer(const QString& type)
{
    return type == QLatin1String("komga") || type == QLatin1String("kavita");
}

// A library a book server mount can stream from: the whole server or one of its libraries.
bool webDavFormIsServerLibraryPath(const QString& path)
{
    // For example "/" and "/libraries/7" pass, while "/libraries", "/books" and an empty path do
    // not.
    return path == QLatin1String("/") || path.startsWith(QLatin1String("/libraries/"));
}

// Used for book servers and OPDS only. A new Komga mount starts with library mode and streaming
// both on; a new OPDS mount starts with library mode on and streaming off.
MountAdvancedSettings::Values webDavFormStartingAdvanced(const std::optional<CloudMount>& mount, const QString& type)
{
    const bool bookServer = webDavFormIsBookServer(type);
    if (!mount) {
        MountAdvancedSettings::Values values;
        // Book servers stream by default; an OPDS catalogue starts as a library.
        values.libraryMode = bookServer || type == QLatin1String("opds");
        values.streamReading = bookServer;
        return values;
    }
    // Stream reading needs library mode: a mount stored with one and not the other opens with both.
    return {mount->libraryMode || mount->streamEnabled, mount->streamEnabled, mount->streamCacheSize,
            mount->multiThreadScan, mount->scanThreadCount};
}

QWidget* webDavFormGroup(const QString& title, const QList<QWidget*>& rows, const QString& footer = {})
{
    GroupSettings::Options options;
    options.title = title;
    options.rows = rows;
    options.footer = footer;
    return new GroupSettings(options);
}

} // namespace

// A copy of all that a save needs, taken when the user confirms. The save steps read nothing else,
// so later edits or the end of the form cannot change a running save.
struct WebDavEditForm::SaveRequest {
    std::optional<qint64> mountId; // none: a new mount
    QString title;
    QString alias;
    QString type;
    QString url;
    QString account;
    QString password;
    QString backupUrl;
    QString backupAccount;
    QString backupPassword;
    bool useBackup = false;
    MountAdvancedSettings::Values advanced;
    QList<CloudMountLibrary> libraries;
    // Set when the controller reports that the new address or account changes the key of a stored
    // mount.
    bool keyChanged = false;
    // The user's answer about preserving the libraries. It is asked for, and looked at, only when
    // keyChanged is set.
    bool keep = false;
    bool bookServer = false;
    bool opds = false;
    // The mount as typed, not as stored; it serves to look up on the new server the libraries that
    // are to be kept.
    CloudMount transient;
};

// Types without a branch are labelled WebDAV. Besides being shown, the label is the starting alias
// of a new book server and stands in for an empty alias in transientMount.
QString WebDavEditForm::typeLabel(const QString& type)
{
    if (type == QLatin1String("smb")) {
        return QStringLiteral("SMB");
    }
    if (type == QLatin1String("ftp")) {
        return S::current().addCloudMountFtp();
    }
    if (type == QLatin1String("cloudreve")) {
        return QStringLiteral("Cloudreve");
    }
    if (type == QLatin1String("komga")) {
        return QStringLiteral("Komga");
    }
    if (type == QLatin1String("kavita")) {
        return QStringLiteral("Kavita");
    }
    if (type == QLatin1String("opds")) {
        return QStringLiteral("OPDS");
    }
    return QStringLiteral("WebDAV");
}

// The order matters: the first entry is the protocol of an empty form and the fallback for a
// stored one that is not in the list. A web form therefore starts with https, while SMB and FTP
// have just their own.
QStringList WebDavEditForm::protocolsFor(const QString& type)
{
    if (type == QLatin1String("smb") || type == QLatin1String("ftp")) {
        return {type};
    }
    return {QStringLiteral("https"), QStringLiteral("http")};
}

// The type of a stored mount wins over sourceType, and with neither the form is a WebDAV one.
// type_ reads mount_, and protocols_ reads type_, so the class has to declare the three in that
// order.
WebDavEditForm::WebDavEditForm(CloudMountController& controller, std::optional<CloudMount> mount,
                               const QString& sourceType, QWidget* parent)
    : QWidget(parent), controller_(&controller), mount_(std::move(mount)),
      type_(mount_ ? mount_->type : (sourceType.isEmpty() ? QStringLiteral("webdav") : sourceType)),
      protocols_(protocolsFor(type_))
{
    setObjectName(QStringLiteral("WebDavEditForm"));
    const S& s = S::current();
    const bool smb = type_ == QLatin1String("smb");
    const bool ftp = type_ == QLatin1String("ftp");
    const bool cloudreve = type_ == QLatin1String("cloudreve");
    const bool bookServer = webDavFormIsBookServer(type_);
    const bool opds = type_ == QLatin1String("opds");
    const MountUrlFields::Policy policy{.defaultProtocol = protocols_.first()};
    // A new mount, or one without an address, goes through the parser as an empty string, so the
    // fields below are filled the same way in each case.
    const MountUrlFields main = MountUrlFields::parse(mount_ ? mount_->url.value_or(QString()) : QString(), policy);
    const MountUrlFields backup = MountUrlFields::parse(mount_ ? mount_->backupUrl.value_or(QString()) : QString(), policy);
    const QString portHint = UrlInputRow::portHintFor(protocols_.first(), s.port());
    const QString pathHint = smb ? s.smbSharePath() : s.path();
    const QString accountHint = smb ? s.smbAccountHint() : ftp ? s.ftpAccountHint() : cloudreve ? s.email() : s.account();
    const QString passwordHint = cloudreve ? s.cloudrevePasswordHint() : bookServer ? s.komgaPasswordOrApiKey() : s.password();
    // The note under the credentials: Cloudreve's sign-in forms; FTP's clear-text password.
    const QString credentialsNote = cloudreve ? s.cloudreveMountHint() : ftp ? s.ftpCleartextPasswordHint() : QString();

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    alias_ = new TextFieldItem(connectionIcon(ConnectionIcon::tag), s.cloudMountAlias());
    alias_->setObjectName(QStringLiteral("mountAlias"));
    // A new book server starts with its label, such as "Komga". The other new kinds start empty,
    // and confirm refuses them until an alias is typed.
    alias_->setText(mount_ ? mount_->alias : bookServer ? typeLabel(type_) : QString());
    column->addWidget(webDavFormGroup(s.cloudMountAlias(), {alias_}));

    // A stored protocol that this type does not offer is replaced by the first of the list, since
    // the row can only show a protocol it knows.
    mainRow_ = new UrlInputRow(protocols_, protocols_.contains(main.protocol) ? main.protocol : protocols_.first(), portHint);
    mainRow_->hostField()->setText(main.host);
    mainRow_->portField()->setText(main.port);
    path_ = new TextFieldItem(connectionIcon(ConnectionIcon::folder), pathHint, false, QStringLiteral("/"));
    path_->setObjectName(QStringLiteral("mountPath"));
    path_->setText(main.path);
    column->addWidget(webDavFormGroup(s.serverAddress(), {mainRow_, path_}));

    account_ = new TextFieldItem(connectionIcon(ConnectionIcon::person), accountHint);
    account_->setObjectName(QStringLiteral("mountAccount"));
    account_->setText(mount_ ? mount_->account.value_or(QString()) : QString());
    password_ = new TextFieldItem(settingsIcon(SettingsIcon::padlock), passwordHint, true);
    password_->setObjectName(QStringLiteral("mountPassword"));
    password_->setText(mount_ ? mount_->password.value_or(QString()) : QString());
    column->addWidget(webDavFormGroup(s.credentials(), {account_, password_}, credentialsNote));

    useBackup_ = mount_ && mount_->useBackupUrl;
    backupSwitch_ = new SwitchSettingsItem(settingsIcon(SettingsIcon::syncArrows, 20), s.backupUrl(), useBackup_,
                                           [this](bool on) {
                                               // Queued, so the group is shown or hidden after the
                                               // switch has finished with its own change. With the
                                               // form as receiver, a call still waiting is dropped
                                               // when the form is destroyed.
                                               QMetaObject::invokeMethod(this, [this, on]() { setUseBackup(on); },
                                                                         Qt::QueuedConnection);
                                           });
    backupSwitch_->setObjectName(QStringLiteral("mountUseBackup"));
    column->addWidget(webDavFormGroup(s.backupUrl(), {backupSwitch_}));
    backupGroups_ = new QWidget;
    auto* backupColumn = new QVBoxLayout(backupGroups_);
    backupColumn->setContentsMargins(0, 0, 0, 0);
    backupColumn->setSpacing(12);
    backupRow_ = new UrlInputRow(protocols_, protocols_.contains(backup.protocol) ? backup.protocol : protocols_.first(),
                                 portHint);
    backupRow_->setObjectName(QStringLiteral("backupUrlInputRow"));
    backupRow_->hostField()->setText(backup.host);
    backupRow_->portField()->setText(backup.port);
    backupPath_ = new TextFieldItem(connectionIcon(ConnectionIcon::folder), pathHint, false, QStringLiteral("/"));
    backupPath_->setObjectName(QStringLiteral("mountBackupPath"));
    backupPath_->setText(backup.path);
    backupColumn->addWidget(webDavFormGroup(s.backupServerAddress(), {backupRow_, backupPath_}));
    backupAccount_ = new TextFieldItem(connectionIcon(ConnectionIcon::person), accountHint);
    backupAccount_->setObjectName(QStringLiteral("mountBackupAccount"));
    backupAccount_->setText(mount_ ? mount_->backupAccount.value_or(QString()) : QString());
    backupPassword_ = new TextFieldItem(settingsIcon(SettingsIcon::padlock), passwordHint, true);
    backupPassword_->setObjectName(QStringLiteral("mountBackupPassword"));
    backupPassword_->setText(mount_ ? mount_->backupPassword.value_or(QString()) : QString());
    backupColumn->addWidget(webDavFormGroup(s.backupCredentials(), {backupAccount_, backupPassword_}, credentialsNote));
    column->addWidget(backupGroups_);
    backupGroups_->setVisible(useBackup_);

    // 0 stands for a mount that is not stored yet, and also for one whose id is not a number.
    const qint64 mountId = mount_ ? mount_->numericId().value_or(0) : 0;
    // An OPDS catalogue has no libraries: the list stays empty and no editor shows.
    libraries_ = new CloudMountLibraryList(
        opds ? QList<CloudMountLibrary>() : CloudMountLibraryEditor::startingLibraries(controller, mount_, type_), this);
    QPointer<WebDavEditForm> self(this);
    if (!opds) {
    libraryEditor_ = new CloudMountLibraryEditor(
        {.libraries = libraries_,
         .mountId = mountId,
         .sourceType = type_,
         .controller = &controller,
         .pickPath = [self](QString initial) -> QCoro::Task<std::optional<CloudMountLibraryPickResult>> {
             // The editor may still hold this callback when the form is gone; it then gets a
             // finished task with no choice. The lambda is not a coroutine itself, so the empty
             // answer comes from a small one called on the spot.
             if (!self) {
                 return []() -> QCoro::Task<std::optional<CloudMountLibraryPickResult>> { co_return std::nullopt; }();
             }
             return self->pickLibraryPath(std::move(initial));
         }});
    column->addWidget(libraryEditor_);
    }

    // The server kinds keep their stored pair; book servers and catalogues couple them.
    const MountAdvancedSettings::Values advanced =
        bookServer || opds ? webDavFormStartingAdvanced(mount_, type_)
        : mount_ ? MountAdvancedSettings::Values{mount_->libraryMode, mount_->streamEnabled, mount_->streamCacheSize,
                                                 mount_->multiThreadScan, mount_->scanThreadCount}
                 : MountAdvancedSettings::Values{};
    advanced_ = new MountAdvancedSettings(advanced, nullptr, !bookServer);
    column->addWidget(advanced_);
    column->addStretch(1);

    MountFormLayout::install(
        this, content, [this]() { launchShown(testConnection(), QStringLiteral("mount test")); },
        [this]() { launchShown(confirm(), QStringLiteral("mount save")); });

    // Attached after the stored values are in, so only the user's changes split.
    autoDetect(mainRow_, path_->field());
    autoDetect(backupRow_, backupPath_->field());
}

WebDavEditForm::~WebDavEditForm() = default;

QString WebDavEditForm::title() const { return titleFor(type_, mount_.has_value()); }

// Static, so the title can be had from the type alone, without building a form. Types without a
// branch get the WebDAV titles.
QString WebDavEditForm::titleFor(const QString& type, bool editing)
{
    const S& s = S::current();
    if (type == QLatin1String("komga")) {
        return editing ? s.editKomgaMount() : s.addKomgaMount();
    }
    if (type == QLatin1String("kavita")) {
        return editing ? s.editKavitaMount() : s.addKavitaMount();
    }
    if (type == QLatin1String("opds")) {
        return editing ? s.editOpdsMount() : s.addOpdsMount();
    }
    if (type == QLatin1String("smb")) {
        return editing ? s.editSmbMount() : s.addSmbMount();
    }
    if (type == QLatin1String("ftp")) {
        return editing ? s.editFtpMount() : s.addFtpMount();
    }
    if (type == QLatin1String("cloudreve")) {
        return editing ? s.editCloudreveMount() : s.addCloudreveMount();
    }
    return editing ? s.editWebdavMount() : s.addWebdavMount();
}

QLineEdit* WebDavEditForm::aliasField() const { return alias_->field(); }
QLineEdit* WebDavEditForm::pathField() const { return path_->field(); }
QLineEdit* WebDavEditForm::backupPathField() const { return backupPath_->field(); }
QLineEdit* WebDavEditForm::accountField() const { return account_->field(); }
QLineEdit* WebDavEditForm::passwordField() const { return password_->field(); }
QLineEdit* WebDavEditForm::backupAccountField() const { return backupAccount_->field(); }
QLineEdit* WebDavEditForm::backupPasswordField() const { return backupPassword_->field(); }

// Hiding the group does not empty it: the backup address and credentials are still saved, with
// useBackup false beside them, and show again when the switch is turned back on.
void WebDavEditForm::setUseBackup(bool on)
{
    useBackup_ = on;
    backupGroups_->setVisible(on);
    // Brings the switch into line when the call did not come from it. Should that change queue
    // another call, it finds the switch already matching and the exchange ends there.
    if (backupSwitch_->toggle()->isChecked() != on) {
        backupSwitch_->toggle()->setChecked(on);
    }
}

// Splits a whole address pasted into the host field over the protocol, host, port and path fields.
// Text that fromPastedHost does not take for an address is left as typed.
void WebDavEditForm::autoDetect(UrlInputRow* row, QLineEdit* path)
{
    connect(row->hostField(), &QLineEdit::textChanged, this, [this, row, path](const QString& text) {
        if (detecting_) {
            return; // the detector's own writes
        }
        const std::optional<MountUrlFields> fields = MountUrlFields::fromPastedHost(text, protocols_);
        if (!fields) {
            return;
        }
        const bool share = MountUrlFields::isFileShareForm(protocols_);
        // Set before the first write, because setText on the host field emits textChanged at once
        // and would start the split again from inside itself.
        detecting_ = true;
        row->hostField()->setText(fields->host);
        row->hostField()->setCursorPosition(static_cast<int>(fields->host.size()));
        row->setProtocol(fields->protocol);
        // A web form overwrites port and path only with what the address contains: with no port
        // and the path "/dav", a port typed earlier stays and the path becomes "/dav". A file
        // share form takes both as they come, so there the same address would empty the port.
        if (share || !fields->port.isEmpty()) {
            row->portField()->setText(fields->port);
        }
        if (share || !fields->path.isEmpty()) {
            path->setText(fields->path);
        }
        detecting_ = false;
    });
}

// Host, port and path are trimmed here; account and password are read elsewhere exactly as typed,
// since a space may belong to them.
MountUrlFields WebDavEditForm::mainFields() const
{
    return {mainRow_->protocol(), mainRow_->hostField()->text().trimmed(), mainRow_->portField()->text().trimmed(),
            path_->text().trimmed()};
}

MountUrlFields WebDavEditForm::backupFields() const
{
    return {backupRow_->protocol(), backupRow_->hostField()->text().trimmed(), backupRow_->portField()->text().trimmed(),
            backupPath_->text().trimmed()};
}

// The stored address goes along with the fields, or an empty string for a new mount. Callers take
// an empty result to mean that no address was entered.
QString WebDavEditForm::buildMainUrl() const
{
    return mainFields().buildKeeping(mount_ ? mount_->url.value_or(QString()) : QString());
}

QString WebDavEditForm::buildBackupUrl() const
{
    return backupFields().buildKeeping(mount_ ? mount_->backupUrl.value_or(QString()) : QString());
}

// Shows its own toast on failure, so callers simply stop. It looks at the syntax alone and does
// not contact the server.
bool WebDavEditForm::validateServerUrls() const
{
    // Only SMB and FTP addresses have a parser of their own to pass.
    if (type_ != QLatin1String("smb") && type_ != QLatin1String("ftp")) {
        return true;
    }
    const bool smb = type_ == QLatin1String("smb");
    QStringList addresses{buildMainUrl()};
    // A backup address counts only while the switch is on and something is entered, so a malformed
    // one behind a switched-off backup does not block saving.
    if (useBackup_ && !buildBackupUrl().isEmpty()) {
        addresses << buildBackupUrl();
    }
    // Parsing is done for its exception alone; the results are dropped. The first address that
    // fails ends the loop, so two bad addresses give one toast.
    try {
        for (const QString& address : addresses) {
            if (smb) {
                SmbMountAddress::parse(address);
            } else {
                FtpMountAddress::parse(address);
            }
        }
    } catch (const FormatError&) {
        const S& s = S::current();
        UserNotice::current().showToast(smb ? s.smbInvalidAddress() : s.ftpInvalidAddress());
        return false;
    }
    return true;
}

// Describes the mount as the form shows it now, so a connection can be tested or browsed before
// anything is saved. An empty alias is filled with the type label, because neither of these needs
// the user to have named the mount. A new mount has an empty id.
CloudMount WebDavEditForm::transientMount() const
{
    CloudMount mount;
    mount.id = mount_ ? mount_->id : QString();
    const QString alias = alias_->text();
    mount.alias = alias.isEmpty() ? typeLabel(type_) : alias;
    mount.type = type_;
    mount.url = buildMainUrl();
    mount.account = account_->text();
    mount.password = password_->text();
    mount.backupUrl = buildBackupUrl();
    mount.backupAccount = backupAccount_->text();
    mount.backupPassword = backupPassword_->text();
    mount.useBackupUrl = useBackup_;
    return mount;
}

// Gives true when there is nothing to ask or the user agrees. False means refused, or that the
// form was destroyed during the question, so callers must test their own pointer before they touch
// it.
QCoro::Task<bool> WebDavEditForm::confirmCleartext()
{
    if (!webDavFormIsWebType(type_) && !webDavFormIsBookServer(type_)) {
        co_return true;
    }
    // A password on a plain http address travels readable; the user says so once per host.
    QStringList clear;
    if (mainRow_->protocol() == QLatin1String("http") && !password_->text().isEmpty()) {
        clear.append(mainRow_->hostField()->text().trimmed().toLower());
    }
    // Either password is enough to count the backup host: with the backup password empty and the
    // main one filled, the question is still asked.
    if (useBackup_ && backupRow_->protocol() == QLatin1String("http") &&
        !backupRow_->hostField()->text().trimmed().isEmpty() &&
        !(backupPassword_->text().isEmpty() && password_->text().isEmpty())) {
        clear.append(backupRow_->hostField()->text().trimmed().toLower());
    }
    // Hosts were trimmed and put in lower case above, so "NAS" and "nas" count as one. The port is
    // not part of the entry, and a new port on a confirmed host does not ask again.
    clear.removeIf([this](const QString& address) { return cleartextConfirmed_.contains(address); });
    if (clear.isEmpty()) {
        co_return true;
    }
    QPointer<WebDavEditForm> self(this);
    const bool go = co_await MountFormQuestions::askCleartextPassword(this);
    // Only a yes is remembered; after a no, the next test, pick or save asks again.
    if (self && go) {
        self->cleartextConfirmed_.append(clear);
    }
    co_return go && self;
}

// Tries the mount as typed and reports the result in a toast; nothing is stored.
QCoro::Task<> WebDavEditForm::testConnection()
{
    const S& s = S::current();
    if (buildMainUrl().isEmpty()) {
        UserNotice::current().showToast(s.urlRequired());
        co_return;
    }
    if (!validateServerUrls()) {
        co_return;
    }
    QPointer<WebDavEditForm> self(this);
    const bool confirmed = co_await confirmCleartext();
    // `self` must be tested before any member is read, as the form may have been closed while the
    // question was open.
    if (!confirmed || !self) {
        co_return;
    }
    QPointer<CloudMountController> controller = controller_;
    // Taken before the request goes out, so typing during the test does not change what is tested.
    const CloudMount mount = transientMount();
    if (!controller) {
        co_return;
    }
    // A local object, so its destructor runs however the coroutine ends, also when the test
    // throws.
    const MountFormLayout::TestBusy busy(this);
    MountTestResult result;
    if (webDavFormIsBookServer(type_) || type_ == QLatin1String("opds")) {
        // A server that answers oddly (a log-in without a token) is a failed test, said so.
        try {
            result = co_await controller->testMountConnection(mount);
        } catch (...) {
            result = MountTestResult();
        }
    } else {
        // For the other kinds an exception is not turned into a result here; it leaves the
        // coroutine and goes to whoever launched it.
        result = co_await controller->testMountConnection(mount);
    }
    UserNotice::current().showToast(result.toastText());
}

// Every way of not choosing ends in nullopt: no address, a malformed one, a refused question, a
// closed form or a cancelled picker.
QCoro::Task<std::optional<CloudMountLibraryPickResult>> WebDavEditForm::pickLibraryPath(QString initialPath)
{
    if (buildMainUrl().isEmpty()) {
        UserNotice::current().showToast(S::current().urlRequired());
        co_return std::nullopt;
    }
    if (!validateServerUrls()) {
        co_return std::nullopt;
    }
    QPointer<WebDavEditForm> self(this);
    const bool confirmed = co_await confirmCleartext();
    if (!confirmed || !self) {
        co_return std::nullopt;
    }
    if (webDavFormIsBookServer(type_)) {
        // Both pickers load through the mount as typed, so libraries can be picked before the
        // mount is saved. This one returns a path together with the library's name.
        const std::optional<KomgaLibrarySelection> chosen = co_await KomgaLibraryPicker::show(
            mountPickerLoader(self->controller_, self->transientMount(), &CloudMountController::connectKomgaMountRoot), self, initialPath);
        if (!chosen) {
            co_return std::nullopt;
        }
        co_return CloudMountLibraryPickResult{chosen->path, chosen->name};
    }
    const BaiduFolderPicker::Loader loader = mountPickerLoader(self->controller_, self->transientMount(), &CloudMountController::connectMount);
    const std::optional<QString> picked =
        co_await BaiduFolderPicker::show(self, initialPath, std::shared_ptr<CloudInterface>(), loader);
    if (!picked) {
        co_return std::nullopt;
    }
    // The folder picker gives just a path, so the rest of the result is derived from it.
    co_return CloudMountLibraryPickResult::fromPath(*picked);
}

// Checks run from cheap to costly: the fields first, then the questions to the user. A failed
// check leaves the form open with its contents untouched.
QCoro::Task<> WebDavEditForm::confirm()
{
    const S& s = S::current();
    if (busy_) {
        co_return;
    }
    // The alias is kept as typed: only an empty one is refused.
    if (alias_->text().isEmpty()) {
        UserNotice::current().showToast(s.aliasRequired());
        co_return;
    }
    if (buildMainUrl().isEmpty()) {
        UserNotice::current().showToast(s.urlRequired());
        co_return;
    }
    if (!validateServerUrls()) {
        co_return;
    }
    // Set before the first wait, so a second press while a question is open does nothing. Each
    // later exit that leaves the form open for another try has to clear it.
    busy_ = true;
    QPointer<WebDavEditForm> self(this);
    if (!co_await confirmCleartext()) {
        if (self) {
            self->busy_ = false;
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    // Read only after the question was answered, since the fields may have changed while it was
    // open.
    SaveRequest request;
    request.mountId = mount_ ? mount_->numericId() : std::nullopt;
    request.title = title();
    request.alias = alias_->text();
    request.type = type_;
    request.url = buildMainUrl();
    request.account = account_->text();
    request.password = password_->text();
    request.backupUrl = buildBackupUrl();
    request.backupAccount = backupAccount_->text();
    request.backupPassword = backupPassword_->text();
    request.useBackup = useBackup_;
    request.advanced = advanced_->values();
    request.libraries = CloudMountLibraryEditor::prepareLibraries(libraries_->value());
    request.transient = transientMount();
    // transientMount may have put the type label in place of an empty alias; this makes both parts
    // of the request carry the same one.
    request.transient.alias = request.alias;
    if (CloudMountLibraryEditor::hasEmptyAlias(request.libraries)) {
        UserNotice::current().showToast(s.aliasRequired());
        busy_ = false;
        co_return;
    }
    request.bookServer = webDavFormIsBookServer(type_);
    request.opds = type_ == QLatin1String("opds");
    // In either mode each library of a book server must be one the server can stream from. A Komga
    // library at "/books" stops the save here; with both modes off the same path is accepted.
    if (request.bookServer && (request.advanced.libraryMode || request.advanced.streamReading)) {
        for (const CloudMountLibrary& library : request.libraries) {
            if (!webDavFormIsServerLibraryPath(library.path)) {
                UserNotice::current().showToast(s.komgaSelectLibrary());
                busy_ = false;
                co_return;
            }
        }
    }
    // A catalogue has no libraries to keep: its controller clears what was streamed.
    if (!request.opds && request.mountId && controller_ && controller_->mountKeyChanges(*request.mountId, request.url, request.account)) {
        request.keyChanged = true;
        // Three answers are possible: yes, no, and none when the question is dismissed. No still
        // saves, without keeping the libraries; none cancels the save and returns to the form.
        const std::optional<bool> keep = co_await MountFormQuestions::askPreserveLibraries(this);
        if (!self) {
            co_return;
        }
        if (!keep) {
            self->busy_ = false;
            co_return;
        }
        request.keep = *keep;
    }
    if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::holding(self)) {
        sheet->close();
    }
    // The request is moved into a static function, so the save can run to its end after the closed
    // sheet has taken the form with it.
    launchShown(runSave(controller_, std::move(request)), QStringLiteral("mount save"));
}

// Not a coroutine itself: it passes the request and the steps to runMountSave and returns that
// task.
QCoro::Task<> WebDavEditForm::runSave(QPointer<CloudMountController> controller, SaveRequest request)
{
    return runMountSave(std::move(controller), std::move(request), &saveSteps);
}

// Writes the mount itself first, as the later calls need its id, and then the settings for its
// kind. The controller may go away during any wait and is tested before each further call on it.
QCoro::Task<> WebDavEditForm::saveSteps(QPointer<CloudMountController> c, SaveRequest r)
{
    if (!c) {
        co_return;
    }
    std::optional<qint64> id = r.mountId;
    std::optional<QList<CloudMountLibrary>> savedLibraries;
    if (id) {
        // What is passed on depends on the request. Key unchanged: the form's list. Key changed
        // and keep: the list looked up on the new server, with the last argument of updateMount
        // true. Key changed without keep, or OPDS: no list at all.
        std::optional<QList<CloudMountLibrary>> libraries = r.libraries;
        if (r.opds) {
            libraries = std::nullopt;
        } else if (r.keyChanged) {
            // A refused address changes nothing: checked before any library is
            // looked up (and its data cleared) on the new server.
            const std::optional<CloudMount> other = co_await c->findDuplicateMount(r.url, r.account, id);
            if (!c) {
                co_return;
            }
            if (other) {
                UserNotice::current().showToast(S::current().duplicateMount() + other->alias);
                co_return;
            }
            if (r.keep) {
                libraries = co_await c->existingLibrariesForServer(r.transient, r.libraries);
            } else {
                libraries = std::nullopt;
            }
            if (!c) {
                co_return;
            }
        }
        savedLibraries = libraries;
        // The steps below address the mount by the id returned here, not by the one in the
        // request.
        id = co_await c->updateMount(*id, r.alias, r.url, r.account, r.password, r.backupAccount,
                                     r.backupPassword, r.backupUrl, r.useBackup, libraries,
                                     r.keyChanged && r.keep);
    } else {
        // Of the argument's own type: g++ 12 destroys a converted temporary twice.
        const std::optional<QList<CloudMountLibrary>> libraries =
            r.opds ? std::optional<QList<CloudMountLibrary>>() : std::optional<QList<CloudMountLibrary>>(r.libraries);
        // Only adding passes the type; an edit keeps the type the mount was created with.
        const std::optional<CloudMount> added =
            co_await c->addMount(r.alias, r.type, r.url, r.account, r.password, r.backupAccount,
                                 r.backupPassword, r.backupUrl, r.useBackup, libraries);
        if (!added || !added->numericId()) {
            co_return; // refused as a duplicate, with the controller's toast
        }
        savedLibraries = libraries;
        id = added->numericId();
    }
    if (!c) {
        co_return;
    }
    // One call carries the mode, the streaming values and the same libraries that were just saved
    // with the mount. Book servers end here, so the separate calls and the closing toast below are
    // for the other kinds.
    if (r.bookServer) {
        const std::optional<QList<CloudMountLibrary>> kept = savedLibraries;
        co_await c->updateKomgaMountSettings(*id, r.alias, r.advanced.libraryMode, kept, r.advanced.cacheSize,
                                             r.advanced.streamReading);
        co_return;
    }
    // The three settings are written one after the other, so an exception in one leaves those
    // after it unwritten.
    co_await c->updateMountStreamSettings(*id, r.advanced.streamReading, r.advanced.cacheSize);
    if (!c) {
        co_return;
    }
    co_await c->updateMountLibraryMode(*id, r.advanced.libraryMode);
    if (!c) {
        co_return;
    }
    co_await c->updateMountScanSettings(*id, r.advanced.multiThreadScan, r.advanced.threadCount);
    // A new mount that gets no library in the rail would seem to vanish: say where its books are.
    if (!r.mountId && !r.advanced.streamReading && !r.advanced.libraryMode) {
        UserNotice::current().showToast(S::current().mountAddedForImport());
    }
}
