/*
 * Signs the user in to a cloud drive with the help of a broker service, either for a mount or for
 * sync. start asks the broker for a session and the browser opens; poll then asks for the result
 * until it arrives, and runSave hands it to the mounts or the settings. The pending record is kept
 * in storage along the way, so a later launch can reopen the page and go on. The flags busy_,
 * polling_ and finished_ keep these steps from overlapping, and rebuild redraws the body from the
 * current state.
 */
#include "app/user_page/cloud_drive_auth_page.h"

#include "app/errors/cloud_oauth_exception.h"
#include "app/generated/l10n.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/cloud/cloud_oauth_pending_store.h"
#include "app/service/cloud/cloud_oauth_return_service.h"
#include "app/service/cloud/cloud_sync_accounts.h"
#include "app/service/main_controller.h"
#include "app/service/reader_book_route.h"
#include "app/service/shared_files_channel.h"
#include "app/service/user_notice.h"
#include "app/ui/reader_menu_icons.h"
#include "app/user_page/setting_pages/baidu_netdisk_edit_page.h"
#include "app/user_page/setting_pages/sync_credential_key_dialog.h"
#include "app/user_widget/desktop_icon_button.h"
#include "app/user_widget/desktop_page_command_bar.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/settings/mount_form_layout.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/page_navigator.h"
#include "platform/tarvo_error.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Gives the code of a CloudOAuthException and a null string for any other exception. It has to be
// given a live exception pointer, as it rethrows it to find the type.
QString driveAuthCodeOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CloudOAuthException& oauth) {
        return oauth.code();
    } catch (...) {
        return {};
    }
}

// Reduces an address to scheme, host and port, so that two addresses can be compared without their
// paths. The default port is filled in: an https address without a port and the same one with :443
// both end in ":443".
QString driveAuthOrigin(const QUrl& url)
{
    return url.scheme().toLower() + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(url.port(url.scheme() == QLatin1String("http") ? 80 : 443));
}

QString driveAuthIconPath(const QString& provider)
{
    return provider == QLatin1String("onedrive") ? QStringLiteral(":/assets/onedrive_icon.png")
                                                 : QStringLiteral(":/assets/dropbox_icon.png");
}

// The start-up handler: reopens the page for a pending sign-in, or drops one that has
// nothing left to finish.
QCoro::Task<> driveAuthDefaultReturn()
{
    // Works without a page, so the storage and the clock come from the application's own
    // environment.
    CloudOAuthSignInFlow::Environment environment = CloudOAuthSignInFlow::Environment::application();
    CloudOAuthPendingStore store(environment.storage, environment.now);
    const std::optional<PendingCloudOAuth> pending = co_await store.read();
    if (!pending) {
        CloudOAuthSignInFlow::endIdleSyncSignIns(environment.syncAccounts);
        co_return;
    }
    QWidget* context = ReaderBookRoute::navigator();
    if (pending->isSync) {
        CloudDriveAuthPage::open(context, pending->provider, std::nullopt, true, pending);
        co_return;
    }
    std::optional<CloudMount> mount;
    // A record without a mount id belongs to a drive that is still to be added, and the page opens
    // without a mount.
    if (pending->mountId) {
        auto* mounts = ControllerRegistry::instance().tryFind<CloudMountController>();
        if (mounts) {
            for (const CloudMount& candidate : mounts->mounts()) {
                if (candidate.numericId() == pending->mountId) {
                    mount = candidate;
                }
            }
        }
        // The mount was removed or is now of another type, so the result would have no place to
        // go. Clearing the record keeps the next start from finding it again.
        if (!mount || mount->type != pending->provider) {
            co_await store.clear(pending->session.sessionId);
            co_return;
        }
    }
    CloudDriveAuthPage::open(context, pending->provider, mount, false, pending);
}

} // namespace

QCoro::Task<> CloudDriveAuthPage::initializeReturns()
{
    CloudOAuthReturnService& returns = CloudOAuthReturnService::instance();
    // Guards against a second call, which would connect the channel's signal twice.
    if (returns.isInitialized()) {
        co_return;
    }
    // A later launch by the browser reaches this one over the single-instance channel; it
    // only means "poll now": nothing is read from the address it came with.
    if (SharedFilesChannel* channel = SharedFilesChannel::instance()) {
        QObject::connect(channel, &SharedFilesChannel::oauthReturned, channel,
                         []() { CloudOAuthReturnService::instance().onOAuthReturn(); });
    }
    // A slow broker must not hold up the start: the first dispatch runs on its own.
    launchDetached(returns.initialize([]() { return driveAuthDefaultReturn(); }), QStringLiteral("cloud OAuth return"));
    co_return;
}

CloudDriveAuthPage* CloudDriveAuthPage::open(QWidget* context, QString provider, std::optional<CloudMount> mount,
                                             bool sync, std::optional<PendingCloudOAuth> pending)
{
    Q_UNUSED(context);
    PageNavigator* navigator = ReaderBookRoute::navigator();
    // Callers must expect null: without a navigator there is nowhere to show the page, and none is
    // created.
    if (!navigator) {
        return nullptr;
    }
    auto* page = new CloudDriveAuthPage({std::move(provider), std::move(mount), std::move(pending), sync},
                                        CloudOAuthSignInFlow::Environment::application());
    navigator->push(page, QStringLiteral("/cloud-drive-auth"));
    return page;
}

// Turns a code into text for the user. Codes without a text of their own, and the null or empty
// code of an unrelated exception, end in the general failure message; PROVIDER_DENIED is one of
// these.
QString CloudDriveAuthPage::errorText(const QString& code)
{
    const S& s = S::current();
    if (code == QLatin1String("CREDENTIAL_SYNC_KEY_REQUIRED")) {
        return s.credentialSyncKeyRequired();
    }
    if (code == QLatin1String("TOKEN_BINDING_ACCOUNT_MISMATCH")) {
        return s.cloudDriveAccountMismatch();
    }
    if (code == QLatin1String("SYNC_AUTHORIZATION_IN_PROGRESS")) {
        return s.taskNotFinished();
    }
    if (code == QLatin1String("SYNC_ACCOUNT_CHANGED")) {
        return s.noSyncInfo();
    }
    if (code == QLatin1String("SESSION_EXPIRED")) {
        return s.cloudDriveAuthExpired();
    }
    if (code == QLatin1String("PROVIDER_DISABLED")) {
        return s.cloudDriveProviderDisabled();
    }
    return s.cloudDriveAuthFailed();
}

// The configured address is the one used, whatever the stored one says. The stored address only
// decides whether foreignHost is filled, which tells the page that the earlier sign-in was made
// through another broker.
CloudDriveAuthPage::BrokerChoice CloudDriveAuthPage::chooseBroker(const QString& configured, const QString& stored)
{
    BrokerChoice choice{configured.trimmed(), QString()};
    const QUrl storedUrl(stored.trimmed());
    if (choice.address.isEmpty() || stored.trimmed().isEmpty() || !storedUrl.isValid() || storedUrl.host().isEmpty()) {
        return choice;
    }
    // The whole origin counts, not just the host: the same host on port 8443 instead of 443 is
    // foreign too.
    if (driveAuthOrigin(storedUrl) != driveAuthOrigin(QUrl(choice.address))) {
        choice.foreignHost = storedUrl.host();
    }
    return choice;
}

CloudDriveAuthPage::CloudDriveAuthPage(Options options, CloudOAuthSignInFlow::Environment environment, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), environment_(std::move(environment))
{
    setObjectName(QStringLiteral("CloudDriveAuthPage"));
    // Has to be set before storedBroker is called below, which picks its source by this flag.
    syncMode_ = options_.sync || (options_.pending && options_.pending->isSync);
    // Single shot, so the next poll is timed from the end of the last one and slow answers do not
    // pile up.
    pollTimer_.setSingleShot(true);
    connect(&pollTimer_, &QTimer::timeout, this, &CloudDriveAuthPage::poll);
    const BrokerChoice broker = chooseBroker(CloudOAuthSignInFlow::configuredBroker(), storedBroker());
    broker_ = broker.address;
    foreignHost_ = broker.foreignHost;
    // A pending sign-in of another broker cannot be polled here: it starts over.
    if (options_.pending && foreignHost_.isEmpty()) {
        pending_ = options_.pending;
        // Tells the first start to poll the session already open instead of beginning a new one.
        resumePending_ = true;
    }

    const S& s = S::current();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* back = new DesktopIconButton(readerMenuIcon(ReaderMenuIcon::back), s.back());
    back->setObjectName(QStringLiteral("cloudDriveAuthBack"));
    connect(back, &QToolButton::clicked, this, &CloudDriveAuthPage::cancel);
    auto* titleLabel = new QLabel(title());
    titleLabel->setObjectName(QStringLiteral("cloudDriveAuthTitle"));
    QFont titleFont = titleLabel->font();
    titleFont.setPixelSize(22);
    titleFont.setBold(true);
    titleLabel->setFont(titleFont);
    column->addWidget(new DesktopPageCommandBar(titleLabel, back));
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* holder = new QWidget;
    auto* centre = new QHBoxLayout(holder);
    auto* bodyWidget = new QWidget;
    bodyWidget->setMaximumWidth(640);
    body_ = new QVBoxLayout(bodyWidget);
    body_->setContentsMargins(24, 32, 24, 32);
    body_->setSpacing(16);
    centre->addStretch(1);
    centre->addWidget(bodyWidget, 4);
    centre->addStretch(1);
    scroll->setWidget(holder);
    column->addWidget(scroll, 1);

    // The handler holds a QPointer, so a call that arrives after the page is gone does nothing.
    // The destructor takes it out again.
    CloudOAuthReturnService::instance().setActiveHandler(this, [self = QPointer<CloudDriveAuthPage>(this)]() {
        return returnHandler(self);
    });
    // Coming back to the application window usually means the browser step is over, so it triggers
    // a poll without waiting for the timer. The cast gives null under a plain QCoreApplication,
    // which has no such signal.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) {
                returnToApp();
            }
        });
    }
    rebuild();
    if (!broker_.isEmpty()) {
        // Deferred to the event loop, so the constructor has finished and the caller can connect
        // to done first. Without a broker address nothing starts until saveBroker has one.
        QTimer::singleShot(0, this, &CloudDriveAuthPage::start);
    }
}

// Leaves the pending record in storage: a page closed without cancel can be taken up again at the
// next launch. Only the sync authorization is given back here, and only if this page still holds
// it.
CloudDriveAuthPage::~CloudDriveAuthPage()
{
    pollTimer_.stop();
    CloudOAuthReturnService::instance().clearActiveHandler(this);
    if (syncBegun_) {
        if (auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>()) {
            settings->endSyncCloudAuthorization(options_.provider);
        }
    }
}

// Finds the broker the earlier sign-in went through: the pending record comes first, then the sync
// account or the mount, depending on the mode. An empty result means there is nothing to compare
// with.
QString CloudDriveAuthPage::storedBroker() const
{
    if (options_.pending) {
        return options_.pending->backendUrl;
    }
    if (syncMode_) {
        if (auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>()) {
            if (const std::optional<CloudSyncAccount> account = settings->syncCloudAccount(options_.provider)) {
                return account->backendUrl;
            }
        }
        return {};
    }
    return options_.mount ? options_.mount->url.value_or(QString()) : QString();
}

QString CloudDriveAuthPage::title() const
{
    const QString name = CloudMountController::internationalDriveName(options_.provider);
    const S& s = S::current();
    return syncMode_ ? name + QStringLiteral(" · ") + s.syncSettings() : s.cloudDriveAuthorize(name);
}

// Empties the body and builds it anew from the flags, so a change of state has to be followed by a
// call to this. It shows one of two forms: the address form, or the sign-in state with either a
// progress bar or an error.
void CloudDriveAuthPage::rebuild()
{
    MountFormLayout::clear(body_);
    // The old field goes with the cleared layout; null tells saveBroker that no address form is
    // showing.
    brokerField_ = nullptr;
    const S& s = S::current();
    const QString name = CloudMountController::internationalDriveName(options_.provider);
    const QColor error = DesktopTheme::roleOr(DesktopTheme::of(this), QStringLiteral("error"), QStringLiteral("error"));
    auto* icon = new QLabel;
    icon->setPixmap(QPixmap(driveAuthIconPath(options_.provider)).scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon->setAccessibleName(name);
    icon->setFixedSize(48, 48);
    body_->addWidget(icon, 0, Qt::AlignHCenter);
    if (broker_.isEmpty() || changingBroker_) {
        auto* note = new QLabel(s.oauthBrokerNotConfigured());
        note->setObjectName(QStringLiteral("cloudDriveBrokerMissing"));
        note->setAlignment(Qt::AlignCenter);
        body_->addWidget(note);
        auto* what = new QLabel(s.oauthBrokerExplained(name));
        what->setObjectName(QStringLiteral("cloudDriveBrokerExplained"));
        what->setWordWrap(true);
        what->setAlignment(Qt::AlignCenter);
        body_->addWidget(what);
        brokerField_ = new QLineEdit;
        brokerField_->setObjectName(QStringLiteral("cloudDriveBrokerField"));
        brokerField_->setPlaceholderText(s.oauthBrokerAddress());
        brokerField_->setText(broker_.isEmpty() ? QStringLiteral("https://") : broker_);
        body_->addWidget(brokerField_);
        auto* save = new QPushButton(s.save());
        save->setObjectName(QStringLiteral("cloudDriveBrokerSave"));
        connect(save, &QPushButton::clicked, this, &CloudDriveAuthPage::saveBroker);
        body_->addWidget(save, 0, Qt::AlignHCenter);
        body_->addStretch(1);
        // This form has no cancel button of its own; the back button sits in the command bar
        // outside body_ and stays usable.
        return;
    }
    // The browser step is named only once the browser was asked to open.
    if (pending_ || error_.isEmpty()) {
        auto* hint = new QLabel(pending_ ? s.cloudDriveBrowserHint(name) : s.oauthBrokerConnecting(QUrl(broker_).host()));
        hint->setObjectName(QStringLiteral("cloudDriveBrowserHint"));
        hint->setWordWrap(true);
        hint->setAlignment(Qt::AlignCenter);
        body_->addWidget(hint);
    }
    if (!foreignHost_.isEmpty()) {
        auto* foreign = new QLabel(s.oauthBrokerForeign() + QStringLiteral(" (") + foreignHost_ + QLatin1Char(')'));
        foreign->setObjectName(QStringLiteral("cloudDriveBrokerForeign"));
        foreign->setTextFormat(Qt::PlainText);
        foreign->setWordWrap(true);
        foreign->setAlignment(Qt::AlignCenter);
        body_->addWidget(foreign);
    }
    if (error_.isEmpty()) {
        auto* progress = new QProgressBar;
        progress->setObjectName(QStringLiteral("cloudDriveAuthProgress"));
        // An empty range makes the bar show activity without a percentage.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedSize(160, 4);
        body_->addWidget(progress, 0, Qt::AlignHCenter);
    } else {
        auto* message = new QLabel(error_);
        message->setObjectName(QStringLiteral("cloudDriveAuthError"));
        message->setTextFormat(Qt::PlainText);
        message->setWordWrap(true);
        message->setAlignment(Qt::AlignCenter);
        message->setStyleSheet(QStringLiteral("color: %1;").arg(DesktopTheme::css(error)));
        body_->addWidget(message);
    }
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    if (!error_.isEmpty()) {
        auto* retry = new QPushButton(s.retry());
        retry->setObjectName(QStringLiteral("cloudDriveAuthRetry"));
        retry->setEnabled(!busy_);
        connect(retry, &QPushButton::clicked, this, &CloudDriveAuthPage::start);
        buttons->addWidget(retry);
    }
    // Offered only while no request is out, since the running coroutines still work with the old
    // session.
    if (!busy_ && !polling_ && !syncMode_) {
        // The saved address can be corrected here; the sign-in starts over with the new one.
        auto* change = new QPushButton(s.oauthBrokerChange());
        change->setObjectName(QStringLiteral("cloudDriveBrokerChange"));
        change->setFlat(true);
        connect(change, &QPushButton::clicked, this, [this]() {
            // A poll that fails would call rebuild and replace the field the user is typing in, so
            // the waiting tick is dropped first.
            pollTimer_.stop();
            changingBroker_ = true;
            rebuild();
        });
        buttons->addWidget(change);
    }
    auto* cancelButton = new QPushButton(s.cancel());
    cancelButton->setObjectName(QStringLiteral("cloudDriveAuthCancel"));
    cancelButton->setFlat(true);
    connect(cancelButton, &QPushButton::clicked, this, &CloudDriveAuthPage::cancel);
    buttons->addWidget(cancelButton);
    buttons->addStretch(1);
    auto* row = new QWidget;
    row->setLayout(buttons);
    body_->addWidget(row);
    body_->addStretch(1);
}

void CloudDriveAuthPage::saveBroker()
{
    if (!brokerField_) {
        return;
    }
    const QString address = brokerField_->text().trimmed();
    const QUrl url(address);
    if (!url.isValid() || url.host().isEmpty()) {
        UserNotice::current().showToast(S::current().oauthBrokerAddressRequired());
        return;
    }
    // QUrl stores the scheme in lower case, so an address typed with "HTTPS" passes.
    if (url.scheme() != QLatin1String("https")) {
        UserNotice::current().showToast(S::current().oauthBrokerHttpsOnly());
        return;
    }
    changingBroker_ = false;
    pending_.reset(); // a sign-in begun at the old address cannot finish at the new one
    QPointer<CloudDriveAuthPage> self(this);
    // A static function takes the page and the value as arguments, which the coroutine frame
    // keeps. As a local struct of a member function it can still reach the page's private members.
    struct Store {
        static QCoro::Task<> run(QPointer<CloudDriveAuthPage> page, QString value)
        {
            MainController* main = ControllerRegistry::instance().tryFind<MainController>();
            if (main) {
                co_await main->putData(CloudOAuthSignInFlow::brokerSettingKey, value);
            }
            if (!page) {
                co_return;
            }
            // The address is judged again, because the new one may match the stored broker where
            // the old one did not, or the other way round.
            const BrokerChoice broker = chooseBroker(value, page->storedBroker());
            page->broker_ = broker.address;
            page->foreignHost_ = broker.foreignHost;
            page->rebuild();
            page->start();
        }
    };
    launchDetached(Store::run(self, address), QStringLiteral("sign-in service address"));
}

// Entry for the first attempt, for retry and for a changed address. It does nothing while a start,
// a save or a poll is running, so there is one request at a time.
void CloudDriveAuthPage::start()
{
    if (finished_ || busy_ || polling_ || broker_.isEmpty()) {
        return;
    }
    pollTimer_.stop();
    // Set before the coroutine is launched, and before rebuild, which hides the change button
    // while it is set.
    busy_ = true;
    error_.clear();
    rebuild();
    launchDetached(runStart(QPointer<CloudDriveAuthPage>(this)), QStringLiteral("cloud drive sign-in"));
}

// Has four ways to go on: save a result that is already there, poll a resumed session, begin a new
// session in the browser, or show an error. In sync mode the authorization has to be claimed
// before any of the first three.
QCoro::Task<> CloudDriveAuthPage::runStart(QPointer<CloudDriveAuthPage> self)
{
    // The coroutine runs at once up to its first suspension, so self is still valid here. The
    // provider is copied because it is needed after the page may be gone.
    const QString provider = self->options_.provider;
    try {
        if (self->syncMode_) {
            auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>();
            // A retry on the same page keeps the claim it already has and does not ask for it
            // twice.
            if (!self->syncBegun_) {
                const bool begun = settings ? co_await settings->beginSyncCloudAuthorization(provider) : false;
                if (!self) {
                    // The page was closed during the wait, when syncBegun_ was still false, so its
                    // destructor did not give the claim back. It has to be done here, or the claim
                    // would stay open.
                    if (begun && settings) {
                        settings->endSyncCloudAuthorization(provider);
                    }
                    co_return;
                }
                if (!begun) {
                    throw CloudOAuthException(QStringLiteral("SYNC_AUTHORIZATION_IN_PROGRESS"));
                }
                self->syncBegun_ = true;
            }
            // A resumed sign-in keeps the binding it was begun with, even if the account has
            // changed since. A new one takes the binding of the current account, or none. runSave
            // passes the same value on when the result is stored.
            if (self->resumePending_ && self->pending_) {
                self->syncBindingId_ = self->pending_->bindingId;
            } else if (const std::optional<CloudSyncAccount> account =
                           settings ? settings->syncCloudAccount(provider) : std::nullopt) {
                self->syncBindingId_ = account->result.bindingId;
            } else {
                self->syncBindingId_ = std::nullopt;
            }
        }
        // The browser step is done and only saving is left, for example on a retry after runSave
        // failed. The record is stored again first, as the earlier attempt to keep it may have
        // been the step that failed.
        if (self->pending_ && self->pending_->result) {
            CloudOAuthPendingStore store(self->environment_.storage, self->environment_.now);
            co_await store.save(*self->pending_);
            if (!self) {
                co_return;
            }
            self->busy_ = false;
            co_await runSave(self);
            co_return;
        }
        if (self->resumePending_ && self->pending_) {
            // Used up once: if polling this session fails, a retry begins a new one in the
            // browser.
            self->resumePending_ = false;
            self->busy_ = false;
            self->poll();
            co_return;
        }
        std::optional<QString> binding;
        if (self->syncMode_) {
            binding = self->syncBindingId_;
        } else if (self->options_.mount && !self->options_.mount->bindingId.isEmpty()) {
            binding = self->options_.mount->bindingId;
        }
        const std::optional<qint64> mountId =
            self->options_.mount ? self->options_.mount->numericId() : std::optional<qint64>();
        // The flow keeps the pending record before the browser opens, and opens only https
        // (http to this machine while testing); any other link is "BROWSER_OPEN_FAILED".
        const PendingCloudOAuth pending = co_await CloudOAuthSignInFlow::begin(
            self->environment_, provider, self->broker_, self->syncMode_, mountId, binding);
        if (!self) {
            co_return;
        }
        // Set before rebuild, which switches from the connecting text to the browser hint once a
        // session is pending.
        self->pending_ = pending;
        self->busy_ = false;
        self->schedulePoll();
        self->rebuild();
    } catch (...) {
        const QString code = driveAuthCodeOf(std::current_exception());
        if (self) {
            self->busy_ = false;
            self->showError(code);
        }
    }
}

void CloudDriveAuthPage::schedulePoll()
{
    pollTimer_.stop();
    if (!finished_) {
        // Two seconds, counted from the call; stopping first means that a repeated call moves the
        // tick instead of adding one.
        pollTimer_.start(2000);
    }
}

// Called by the timer, by a return to the application and by runStart. polling_ makes calls that
// come close together end in a single request.
void CloudDriveAuthPage::poll()
{
    if (finished_ || polling_ || !pending_) {
        return;
    }
    polling_ = true;
    launchDetached(runPoll(QPointer<CloudDriveAuthPage>(this)), QStringLiteral("cloud drive sign-in"));
}

// Asks once for the result of the pending session. No answer yet means another tick is scheduled;
// an answer is stored and passed to runSave; a failure leaves the try block as a code and is
// handled below it.
QCoro::Task<> CloudDriveAuthPage::runPoll(QPointer<CloudDriveAuthPage> self)
{
    CloudOAuthPendingStore store(self->environment_.storage, self->environment_.now);
    // A copy, since saving and clearing the record must still work when the page is closed during
    // a wait.
    PendingCloudOAuth pending = *self->pending_;
    QString deadCode; // null while nothing failed
    try {
        // When the result is already there, as after a save that failed, the broker is not asked
        // again and saving is tried directly.
        if (!pending.result) {
            // Judged by the local clock before the broker is asked; the very moment of expiry
            // already counts as expired.
            if (self->environment_.now() >= pending.session.expiresAt) {
                throw CloudOAuthException(QStringLiteral("SESSION_EXPIRED"));
            }
            // Uses the address the session was begun with, not broker_.
            const std::shared_ptr<CloudOAuthClient> client = self->environment_.client(pending.provider, pending.backendUrl);
            const std::optional<CloudOAuthResult> result = co_await client->getSessionResult(pending.session.sessionId);
            if (!self) {
                co_return;
            }
            if (!result) {
                // Lowered before scheduling, because poll returns without doing anything while it
                // is set.
                self->polling_ = false;
                self->schedulePoll();
                co_return;
            }
            // Kept first: a restart from here on finishes without the browser.
            pending.result = result;
            // Memory comes before storage: if the save throws, pending_ still has the result and a
            // retry goes straight to storing it.
            self->pending_ = pending;
            co_await store.save(pending);
            if (!self) {
                co_return;
            }
        }
        // From here busy_ takes over in runSave, which also reports its own failures.
        self->polling_ = false;
        co_await runSave(self);
    } catch (...) {
        deadCode = driveAuthCodeOf(std::current_exception());
        if (deadCode.isNull()) {
            // The string is empty but not null. The test below uses isNull, so an exception
            // without a code still counts as a failure.
            deadCode = QStringLiteral(""); // not a broker code: the general message
        }
    }
    if (deadCode.isNull()) {
        co_return;
    }
    QString shown = deadCode;
    // Other failures, such as a lost connection, keep the record, so coming back to the
    // application can poll the same session again. The clearing stands outside the catch block
    // because co_await is not allowed inside one.
    if (deadCode == QLatin1String("SESSION_EXPIRED") || deadCode == QLatin1String("SESSION_CONSUMED") ||
        deadCode == QLatin1String("SESSION_NOT_FOUND") || deadCode == QLatin1String("PROVIDER_DENIED")) {
        // This session can never give a result.
        try {
            co_await store.clear(pending.session.sessionId);
        } catch (...) {
            // If the record cannot be cleared, that error is shown in place of the first one.
            shown = driveAuthCodeOf(std::current_exception());
        }
    }
    if (self) {
        self->polling_ = false;
        self->showError(shown);
    }
}

// Last step, reached from runStart and runPoll once there is a result. The pending record is
// cleared only after the tokens have been handed over, so when saving fails a retry or a restart
// can use the same result without the browser.
QCoro::Task<> CloudDriveAuthPage::runSave(QPointer<CloudDriveAuthPage> self)
{
    if (!self || !self->pending_ || !self->pending_->result) {
        co_return;
    }
    self->busy_ = true;
    self->rebuild();
    // Copied out of the page, so the steps after each wait do not depend on it.
    const PendingCloudOAuth pending = *self->pending_;
    const CloudOAuthResult result = *pending.result;
    CloudOAuthPendingStore store(self->environment_.storage, self->environment_.now);
    try {
        if (self->syncMode_) {
            auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>();
            if (!settings) {
                throw StateError(QStringLiteral("The settings are not loaded yet"));
            }
            const std::optional<QString> binding = self->syncBindingId_;
            co_await settings->saveSyncCloudAuthorization(pending.provider, result, pending.backendUrl, binding,
                                                          pending.session.sessionId);
            co_await store.clear(pending.session.sessionId);
            settings->endSyncCloudAuthorization(pending.provider);
            if (self) {
                // The claim was given back one step earlier; lowering the flag keeps the
                // destructor from doing so again.
                self->syncBegun_ = false;
                self->finishAndLeave(std::nullopt);
            }
            co_return;
        }
        // The tokens are kept sealed with the credential sync key: it is asked for now that
        // there is a token to keep, not before the user has signed in.
        const bool key = co_await SyncCredentialKeyDialog::ensureKey(self.data());
        if (!self) {
            co_return;
        }
        if (!key) {
            throw CloudOAuthException(QStringLiteral("CREDENTIAL_SYNC_KEY_REQUIRED"));
        }
        auto* mounts = ControllerRegistry::instance().tryFind<CloudMountController>();
        if (!mounts) {
            throw StateError(QStringLiteral("The mounts are not loaded yet"));
        }
        std::optional<CloudMount> saved;
        const std::optional<CloudMount> given = self ? self->options_.mount : std::nullopt;
        // Without a given mount a new drive is added. Otherwise the tokens of the existing mount
        // are replaced, and its entry is read again from the controller, since the copy in
        // options_ dates from before the update.
        if (!given) {
            saved = co_await mounts->addOAuthMount(pending.provider, result);
        } else {
            const qint64 id = given->numericId().value_or(-1);
            co_await mounts->persistOAuthTokenUpdate(id, result);
            for (const CloudMount& mount : mounts->mounts()) {
                if (mount.numericId() == id) {
                    saved = mount;
                }
            }
            if (!saved) {
                throw StateError(QStringLiteral("The mount is gone"));
            }
        }
        // A duplicate account ends the flow too: the controller has said why.
        co_await store.clear(pending.session.sessionId);
        // saved is empty after a duplicate account, so the page closes without opening the edit
        // sheet.
        if (self) {
            self->finishAndLeave(saved);
        }
    } catch (...) {
        const QString code = driveAuthCodeOf(std::current_exception());
        if (self) {
            self->busy_ = false;
            self->showError(code);
        }
    }
}

// Closes the page after success. finished_ is set first, so that timer ticks, returns to the
// application and late starts find nothing more to do.
void CloudDriveAuthPage::finishAndLeave(std::optional<CloudMount> openSheetFor)
{
    finished_ = true;
    busy_ = false;
    pollTimer_.stop();
    emit done(true);
    // Taken before the pop, after which the page may no longer belong to this window.
    QPointer<QWidget> window(this->window());
    // Pops only its own page; if another one lies on top, that one is left alone.
    if (PageNavigator* navigator = ReaderBookRoute::navigator(); navigator && navigator->topPage() == this) {
        navigator->pop(true);
    }
    if (openSheetFor) {
        const CloudMount mount = *openSheetFor;
        // Runs from the event loop with qApp as context, because this page may be deleted by then.
        // For the same reason the mount is captured by value, and the controller and the navigator
        // are looked up afresh.
        QTimer::singleShot(0, qApp, [window, mount]() {
            auto* mounts = ControllerRegistry::instance().tryFind<CloudMountController>();
            QWidget* context = ReaderBookRoute::navigator() ? ReaderBookRoute::navigator() : window.data();
            if (mounts && context) {
                BaiduNetdiskEditPage::show(context, *mounts, mount);
            }
        });
    }
}

// Callers lower busy_ or polling_ first: rebuild reads them, and the retry button would otherwise
// come up disabled or the change button be missing.
void CloudDriveAuthPage::showError(const QString& code)
{
    pollTimer_.stop();
    error_ = errorText(code);
    rebuild();
}

// Wraps the plain returnToApp call in the task type the return service awaits.
QCoro::Task<> CloudDriveAuthPage::returnHandler(QPointer<CloudDriveAuthPage> self)
{
    if (self) {
        self->returnToApp();
    }
    co_return;
}

// Shared by the browser's return and by the window becoming active, which can both happen for one
// sign-in. Without a pending session there is nothing to ask for.
void CloudDriveAuthPage::returnToApp()
{
    if (finished_ || busy_ || !pending_) {
        return;
    }
    // The sync authorization is not claimed yet, as with a resumed session whose start has not
    // succeeded. start claims it first and then polls.
    if (syncMode_ && !syncBegun_) {
        start();
        return;
    }
    // The poll below replaces the waiting tick, so the user does not sit out the rest of the two
    // seconds.
    pollTimer_.stop();
    if (!error_.isEmpty()) {
        error_.clear();
        rebuild();
    }
    poll();
}

// Ignored while a request is out, so the record is not cleared under a running coroutine. Setting
// finished_ then blocks new polls and starts while runCancel works.
void CloudDriveAuthPage::cancel()
{
    if (busy_ || polling_) {
        return;
    }
    finished_ = true;
    pollTimer_.stop();
    launchDetached(runCancel(QPointer<CloudDriveAuthPage>(this)), QStringLiteral("cloud drive sign-in"));
}

// Clears the stored record before leaving; otherwise the next launch would find it and reopen this
// page.
QCoro::Task<> CloudDriveAuthPage::runCancel(QPointer<CloudDriveAuthPage> self)
{
    if (self->pending_) {
        CloudOAuthPendingStore store(self->environment_.storage, self->environment_.now);
        QString failure;
        bool failed = false;
        try {
            co_await store.clear(self->pending_->session.sessionId);
        } catch (...) {
            failed = true;
            failure = driveAuthCodeOf(std::current_exception());
        }
        if (failed) {
            if (self) {
                // The page stays open after a failed clearing, so it has to accept retries and
                // polls again.
                self->finished_ = false;
                self->showError(failure);
            }
            co_return;
        }
    }
    if (!self) {
        co_return;
    }
    emit self->done(false);
    // As after success, the page is popped only if it is on top, here with false as the result.
    if (PageNavigator* navigator = ReaderBookRoute::navigator(); navigator && navigator->topPage() == self) {
        navigator->pop(false);
    }
}

void CloudDriveAuthPage::keyPressEvent(QKeyEvent* event)
{
    // Back runs the cancel, which keeps the page while a request is out.
    if (event->key() == Qt::Key_Escape) {
        // Accepted even when cancel ignores it, so the key does not travel on to a parent widget
        // and close something there.
        event->accept();
        cancel();
        return;
    }
    QWidget::keyPressEvent(event);
}
