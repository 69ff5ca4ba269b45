/*
 * Signs in to Baidu Netdisk through a broker's web page and stores the tokens that come back, as a
 * mount or for sync. startAuth launches runStart, which opens a broker session and starts the
 * timer; each tick, and the completion address, goes through pollNow to runPoll, which fetches the
 * result, saves it and leaves the page. The flags starting_, polling_ and saving_ keep these steps
 * from overlapping, and rebuild picks what is shown from error_, authUrl_ and saving_. The
 * coroutines hold the page by QPointer and test it again after a wait, since it can be destroyed
 * meanwhile.
 */
#include "app/user_page/setting_pages/baidu_netdisk_auth_page.h"

#include "app/generated/l10n.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/cloud_oauth_sign_in_flow.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/app_package_info.h"
#include "app/service/cloud/mount_connector_factory.h"
#include "app/service/reader_book_route.h"
#include "app/ui/reader_menu_icons.h"
#include "app/ui/settings_glyph_icons.h"
#include "app/user_page/cloud_drive_auth_page.h"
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

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace {

// Rethrows the stored exception to learn its type. A BaiduOAuthException gives its code; anything
// else, such as the StateError of a missing controller, gives an empty string, which errorText
// turns into the general message.
QString baiduAuthCodeOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const BaiduOAuthException& oauth) {
        return oauth.code();
    } catch (...) {
        return {};
    }
}

// Every navigation is asked first: web pages only, and the completion page polls.
class BaiduAuthWebPage : public QWebEnginePage {
public:
    BaiduAuthWebPage(QWebEngineProfile* profile, BaiduNetdiskAuthPage* owner)
        : QWebEnginePage(profile, owner), owner_(owner)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        // Returning false cancels the load. Once the owner is gone there is nobody to judge the
        // address, so it is refused.
        return owner_ ? owner_->navigationRequested(url) : false;
    }
    QWebEnginePage* createWindow(WebWindowType) override
    {
        // Pop-ups open in the same view, under the same checks.
        return this;
    }

private:
    QPointer<BaiduNetdiskAuthPage> owner_;
};

// Carries the stored mount out of runWithMountLoading, whose callback returns a task without a
// value. It is shared so that the callback and the waiting coroutine both keep it alive.
struct BaiduAuthSaved {
    std::optional<CloudMount> mount;
};

// Takes its arguments by value, so the coroutine frame owns them across the wait. A given mount is
// signed in again under its numeric id (-1 is passed if it has none); without one a new mount is
// added. If the controller is gone, out->mount stays empty.
QCoro::Task<> baiduAuthStore(QPointer<CloudMountController> controller, BaiduOAuthResult tokens,
                             std::optional<CloudMount> given, std::shared_ptr<BaiduAuthSaved> out)
{
    if (!controller) {
        co_return;
    }
    if (given) {
        out->mount = co_await controller->reauthorizeBaiduMount(given->numericId().value_or(-1), tokens);
    } else {
        out->mount = co_await controller->addBaiduMount(tokens);
    }
}

// Reads out->mount only after the run has ended, because baiduAuthStore fills it during the run.
// With the controller gone nothing runs and the answer is nullopt, on which runPoll leaves without
// opening a sheet.
QCoro::Task<std::optional<CloudMount>> baiduAuthSaveUnderLoading(QPointer<CloudMountController> controller,
                                                                 QString title, std::function<QCoro::Task<>()> run,
                                                                 std::shared_ptr<BaiduAuthSaved> out)
{
    if (controller) {
        co_await controller->runWithMountLoading(title, run);
    }
    const std::optional<CloudMount> saved = out->mount;
    co_return saved;
}

// Not a coroutine: g++ 12 destroys a coroutine's parameters twice when a lambda in it
// captures them.
QCoro::Task<std::optional<CloudMount>> baiduAuthSaveMount(BaiduOAuthResult result, std::optional<CloudMount> mount)
{
    QPointer<CloudMountController> mounts(ControllerRegistry::instance().tryFind<CloudMountController>());
    if (!mounts) {
        // Thrown by the call itself, before any task exists. runPoll makes the call inside its try
        // block, so this ends in the same handler as a failed save.
        throw StateError(QStringLiteral("The mounts are not loaded yet"));
    }
    auto out = std::make_shared<BaiduAuthSaved>();
    // Captures copies, since this function returns before the save is finished and its locals go
    // with it.
    const std::function<QCoro::Task<>()> run = [mounts, result, mount, out]() {
        return baiduAuthStore(mounts, result, mount, out);
    };
    const S& s = S::current();
    return baiduAuthSaveUnderLoading(mounts, mount ? s.cloudDriveReauthorize() : s.addCloudMount(), run, out);
}

QCoro::Task<> baiduAuthSaveSync(BaiduOAuthResult result)
{
    auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>();
    // Has to throw: a quiet return would look like a finished save, and runPoll would then drop
    // the held tokens and report them as stored.
    if (!settings) {
        throw StateError(QStringLiteral("The settings are not loaded yet"));
    }
    co_await settings->saveSyncBaidu(std::move(result));
}

QCoro::Task<QString> baiduAuthInstanceId()
{
    auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>();
    if (!settings) {
        throw StateError(QStringLiteral("The settings are not loaded yet"));
    }
    const QString id = co_await settings->getClientInstanceId();
    co_return id;
}

} // namespace

// The lambdas look up their controllers when they are called, not when the environment is built.
// Only appVersion is read once, here.
BaiduNetdiskAuthPage::Environment BaiduNetdiskAuthPage::Environment::application(bool forSync)
{
    Environment environment;
    // The broker is reached with the HTTP options of the connectors the tokens are for.
    environment.client = [forSync](const QString& backendUrl) {
        // If the matching controller is not registered, the client gets these default options.
        CloudHttpClientOptions options;
        if (forSync) {
            if (auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>()) {
                options = settings->syncHttpOptions();
            }
        } else if (auto* mounts = ControllerRegistry::instance().tryFind<CloudMountController>()) {
            options = mounts->connectorOptions().http;
        }
        return std::make_shared<BaiduNetdiskOAuthClient>(backendUrl, options);
    };
    environment.clientInstanceId = []() { return baiduAuthInstanceId(); };
    environment.appVersion = AppPackageInfo::versionName();
    environment.saveMount = [](BaiduOAuthResult result, std::optional<CloudMount> mount) {
        return baiduAuthSaveMount(std::move(result), std::move(mount));
    };
    environment.saveSync = [](BaiduOAuthResult result) { return baiduAuthSaveSync(std::move(result)); };
    return environment;
}

BaiduNetdiskAuthPage* BaiduNetdiskAuthPage::open(QWidget* context, std::optional<CloudMount> mount, bool forSync)
{
    Q_UNUSED(context);
    PageNavigator* navigator = ReaderBookRoute::navigator();
    if (!navigator) {
        return nullptr;
    }
    auto* page = new BaiduNetdiskAuthPage(std::move(mount), forSync, Environment::application(forSync));
    navigator->push(page, QStringLiteral("/baidu-netdisk-auth"));
    return page;
}

// Three codes have a text of their own, matched exactly. All others, including the empty code of
// an error that is not a BaiduOAuthException, share the last text.
QString BaiduNetdiskAuthPage::errorText(const QString& code)
{
    const S& s = S::current();
    if (code == QLatin1String("TOKEN_BINDING_ACCOUNT_MISMATCH")) {
        return s.cloudDriveAccountMismatch();
    }
    if (code == QLatin1String("CREDENTIAL_SYNC_KEY_REQUIRED")) {
        return s.credentialSyncKeyRequired();
    }
    if (code == QLatin1String("SESSION_EXPIRED")) {
        return s.cloudDriveAuthExpired();
    }
    return s.baiduNetdiskAuthFailed();
}

// An empty QUrl is not valid and is refused, so a session that comes back without an address
// counts as a failed sign-in in runStart.
bool BaiduNetdiskAuthPage::allowsNavigation(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

// Compares by text prefix, so a query after the completion path still matches. An empty broker has
// to be refused first, as the prefix would otherwise be a bare path.
bool BaiduNetdiskAuthPage::isCompletionUrl(const QString& broker, const QUrl& url)
{
    const QString base = broker.trimmed();
    if (base.isEmpty()) {
        return false;
    }
    QString prefix = base;
    // Cuts every trailing slash: a broker address ending in two of them loses both, and the
    // appended path brings back the one that is needed.
    while (prefix.endsWith(QLatin1Char('/'))) {
        prefix.chop(1);
    }
    return url.toString().startsWith(prefix + QStringLiteral("/oauth/baidu/complete"));
}

BaiduNetdiskAuthPage::BaiduNetdiskAuthPage(std::optional<CloudMount> mount, bool forSync, Environment environment,
                                           QWidget* parent)
    : QWidget(parent), mount_(std::move(mount)), forSync_(forSync), environment_(std::move(environment))
{
    setObjectName(QStringLiteral("BaiduNetdiskAuthPage"));
    // The broker is the configured one; a mount's stored address of another origin is not used.
    const CloudDriveAuthPage::BrokerChoice broker = CloudDriveAuthPage::chooseBroker(
        CloudOAuthSignInFlow::configuredBroker(), mount_ ? mount_->url.value_or(QString()) : QString());
    broker_ = broker.address;
    foreignHost_ = broker.foreignHost;
    // client_ stays null without a broker address; startAuth then shows the "not configured"
    // message instead of starting.
    if (!broker_.isEmpty() && environment_.client) {
        client_ = environment_.client(broker_);
    }
    pollTimer_.setInterval(2000);
    connect(&pollTimer_, &QTimer::timeout, this, &BaiduNetdiskAuthPage::pollNow);

    const S& s = S::current();
    const ColorScheme scheme = DesktopTheme::of(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* back = new DesktopIconButton(readerMenuIcon(ReaderMenuIcon::back), s.back());
    back->setObjectName(QStringLiteral("baiduAuthBack"));
    // Leaving is refused while the tokens are being stored, as with Escape in keyPressEvent.
    connect(back, &QToolButton::clicked, this, [this]() {
        if (!saving_) {
            leave(std::nullopt);
        }
    });
    auto* title = new QLabel(s.baiduNetdiskAuth());
    QFont titleFont = title->font();
    titleFont.setPixelSize(30);
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(new DesktopPageCommandBar(title, back));
    auto* strip = new QLabel(s.baiduNetdiskAuthHint());
    strip->setObjectName(QStringLiteral("baiduAuthHint"));
    strip->setWordWrap(true);
    strip->setStyleSheet(QStringLiteral("background: %1; padding: 10px 14px;")
                             .arg(DesktopTheme::css(DesktopTheme::roleOr(scheme, QStringLiteral("primaryContainer"),
                                                                         QStringLiteral("primary")))));
    column->addWidget(strip);
    if (!foreignHost_.isEmpty()) {
        auto* foreign = new QLabel(s.oauthBrokerForeign() + QStringLiteral(" (") + foreignHost_ + QLatin1Char(')'));
        foreign->setObjectName(QStringLiteral("baiduAuthBrokerForeign"));
        // The host comes from stored data. As plain text it is shown literally, where QLabel could
        // otherwise take it for rich text.
        foreign->setTextFormat(Qt::PlainText);
        foreign->setWordWrap(true);
        foreign->setContentsMargins(14, 6, 14, 6);
        column->addWidget(foreign);
    }
    auto* bodyWidget = new QWidget;
    body_ = new QVBoxLayout(bodyWidget);
    body_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(bodyWidget, 1);
    rebuild();
    // Has to wait for the event loop: open pushes the page only after this constructor returns, so
    // isActive would still be false here and startAuth would do nothing.
    QTimer::singleShot(0, this, &BaiduNetdiskAuthPage::startAuth);
}

BaiduNetdiskAuthPage::~BaiduNetdiskAuthPage()
{
    pollTimer_.stop();
    if (view_) {
        // The view, then its page, then the profile: nothing of the sign-in outlives this page.
        QWebEnginePage* page = view_->page();
        // The page's QObject parent is this widget, not the view, so it survives the view and
        // needs its own delete. It must go before the profile it was created with.
        delete view_;
        view_ = nullptr;
        delete page;
    }
    delete profile_;
}

// startAuth and pollNow do nothing while this is false, so the timer may keep ticking under a
// covering page without starting a poll.
bool BaiduNetdiskAuthPage::isActive() const
{
    PageNavigator* navigator = ReaderBookRoute::navigator();
    // Without a navigator (a test's window) the page is active while shown.
    return navigator ? navigator->topPage() == this : isVisible();
}

bool BaiduNetdiskAuthPage::navigationRequested(const QUrl& url)
{
    if (!allowsNavigation(url)) {
        return false;
    }
    if (isCompletionUrl(broker_, url)) {
        // Queued, so the poll starts after the engine's navigation callback has returned. If a
        // poll is already under way, pollNow ignores this one and a later tick asks again.
        QTimer::singleShot(0, this, &BaiduNetdiskAuthPage::pollNow);
    }
    return true;
}

void BaiduNetdiskAuthPage::clearBody()
{
    // The view outlives every state of the page: taken out first, it is kept, not deleted
    // with the state's other widgets.
    if (view_) {
        // removeWidget only takes the view out of the layout. Its parent and visibility stay as
        // they were, which is why rebuild hides or shows it explicitly.
        body_->removeWidget(view_);
    }
    MountFormLayout::clear(body_);
}

// Shows one of three states, tested in this order: an error with Retry, the sign-in view once
// authUrl_ is set, and otherwise the waiting indicator. An error wins even when there is an
// address, so startAuth clears error_ before it rebuilds. Call this after a change to error_,
// authUrl_ or saving_.
void BaiduNetdiskAuthPage::rebuild()
{
    const S& s = S::current();
    if (!error_.isEmpty()) {
        if (view_) {
            view_->hide();
        }
        clearBody();
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(24, 24, 24, 24);
        v->setSpacing(16);
        v->addStretch(1);
        auto* message = new QLabel(error_);
        message->setObjectName(QStringLiteral("baiduAuthError"));
        message->setTextFormat(Qt::PlainText);
        message->setWordWrap(true);
        message->setAlignment(Qt::AlignCenter);
        v->addWidget(message);
        auto* retry = new QPushButton(s.retry());
        retry->setObjectName(QStringLiteral("baiduAuthRetry"));
        connect(retry, &QPushButton::clicked, this, &BaiduNetdiskAuthPage::startAuth);
        v->addWidget(retry, 0, Qt::AlignHCenter);
        v->addStretch(1);
        body_->addWidget(box);
        return;
    }
    if (!authUrl_.isEmpty()) {
        clearBody();
        // View, page and profile are made once, for the first address, and reused by later
        // attempts until the destructor deletes them.
        if (!view_) {
            profile_ = new QWebEngineProfile; // no storage name: off the record
            view_ = new QWebEngineView;
            view_->setObjectName(QStringLiteral("baiduAuthView"));
            view_->setPage(new BaiduAuthWebPage(profile_, this));
        }
        view_->show();
        body_->addWidget(view_);
        if (view_->url().toString() != authUrl_) {
            view_->setUrl(QUrl(authUrl_));
        }
        if (saving_) {
            auto* veil = new QWidget(view_);
            veil->setObjectName(QStringLiteral("baiduAuthSaving"));
            veil->setStyleSheet(QStringLiteral("background: rgba(0,0,0,46);"));
            veil->setGeometry(view_->rect());
            auto* v = new QVBoxLayout(veil);
            auto* progress = new QProgressBar;
            // A range of 0 to 0 makes QProgressBar show a busy indicator instead of a percentage.
            progress->setRange(0, 0);
            progress->setTextVisible(false);
            progress->setFixedSize(160, 4);
            v->addWidget(progress, 0, Qt::AlignCenter);
            veil->show();
        } else {
            // The veil is a child of the view, not an entry of body_, so clearBody does not remove
            // it. After a failed save it is still there, and it goes here when Retry shows the
            // view again with saving_ false.
            for (QWidget* veil : view_->findChildren<QWidget*>(QStringLiteral("baiduAuthSaving"))) {
                veil->deleteLater();
            }
        }
        return;
    }
    if (view_) {
        view_->hide();
    }
    clearBody();
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("baiduAuthWaiting"));
    auto* v = new QVBoxLayout(box);
    v->setSpacing(16);
    v->addStretch(1);
    auto* progress = new QProgressBar;
    // Busy indicator again, as the length of the wait is unknown.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(160, 4);
    v->addWidget(progress, 0, Qt::AlignHCenter);
    v->addWidget(new QLabel(s.baiduNetdiskWaitingAuth()), 0, Qt::AlignHCenter);
    v->addStretch(1);
    body_->addWidget(box);
}

void BaiduNetdiskAuthPage::startAuth()
{
    // Stops a second press of Retry, or one during a poll or a save, from opening another session
    // beside the running one.
    if (!isActive() || starting_ || polling_ || saving_) {
        return;
    }
    if (!client_ || broker_.trimmed().isEmpty()) {
        error_ = S::current().baiduNetdiskBackendNotConfigured();
        rebuild();
        return;
    }
    starting_ = true;
    error_.clear();
    // A held result means that the sign-in succeeded and only the storing failed. Its session and
    // address are kept, and runStart goes on to the save instead of a new sign-in.
    if (!held_) {
        sessionId_.clear();
        authUrl_.clear();
    }
    rebuild();
    launchDetached(runStart(QPointer<BaiduNetdiskAuthPage>(this)), QStringLiteral("Baidu Netdisk sign-in"));
}

// Goes through the credential key, then a held result, then a new broker session. Each exit with
// the page still alive has to clear starting_, or startAuth would refuse every later attempt.
QCoro::Task<> BaiduNetdiskAuthPage::runStart(QPointer<BaiduNetdiskAuthPage> self)
{
    QString failure;
    bool failed = false;
    try {
        // The key is asked for only when the tokens are for a mount. It comes before the session,
        // so a refusal closes the page with nothing opened at the broker.
        if (!self->forSync_) {
            const bool key = co_await SyncCredentialKeyDialog::ensureKey(self.data());
            if (!self) {
                co_return;
            }
            if (!self->isActive()) {
                self->starting_ = false;
                co_return;
            }
            if (!key) {
                self->starting_ = false;
                self->leave(std::nullopt);
                co_return;
            }
        }
        // The tokens are already here: pollNow accepts a held result without a session, and
        // runPoll saves it.
        if (self->held_) {
            self->starting_ = false;
            self->pollNow();
            co_return;
        }
        const QString instance = co_await self->environment_.clientInstanceId();
        if (!self) {
            co_return;
        }
        // Stays nullopt for a new mount and for one whose bindingId is empty, so an empty id is
        // never sent.
        std::optional<QString> binding;
        if (self->mount_ && !self->mount_->bindingId.isEmpty()) {
            binding = self->mount_->bindingId;
        }
        // Chosen by the width of the whole window, not of this page: 840 gives "pad", 839 gives
        // "mobile".
        const QString display = self->window() && self->window()->width() >= 840 ? QStringLiteral("pad")
                                                                                 : QStringLiteral("mobile");
        // A local copy of the shared pointer keeps the client alive during the request even if the
        // page is destroyed.
        const std::shared_ptr<BaiduNetdiskOAuthClient> client = self->client_;
        const BaiduOAuthSession session =
            co_await client->createSession(self->environment_.appVersion, binding, instance, display);
        if (!self) {
            co_return;
        }
        if (!self->isActive()) {
            self->starting_ = false;
            co_return;
        }
        self->sessionId_ = session.sessionId;
        self->authUrl_ = session.authUrl;
        // Only a web address is shown; anything else is a failed sign-in.
        if (!allowsNavigation(QUrl(session.authUrl))) {
            throw BaiduOAuthException(QStringLiteral("OAUTH_FAILED"));
        }
        self->rebuild();
        // Started only once sessionId_ is set, since pollNow drops a tick that has neither a
        // session nor a held result.
        self->pollTimer_.start();
    } catch (...) {
        // Only records the failure here; the page may be gone, so it is touched after the test of
        // self below.
        failed = true;
        failure = baiduAuthCodeOf(std::current_exception());
    }
    if (self) {
        self->starting_ = false;
        if (failed) {
            self->showError(failure);
        }
    }
}

void BaiduNetdiskAuthPage::pollNow()
{
    // Common gate for the timer, the completion address and a held result. polling_ is set before
    // the launch, so calls during a request are dropped: if one takes 5 seconds, the ticks at 2
    // and 4 seconds do nothing.
    if (!isActive() || polling_ || saving_ || (sessionId_.isEmpty() && !held_)) {
        return;
    }
    polling_ = true;
    launchDetached(runPoll(QPointer<BaiduNetdiskAuthPage>(this)), QStringLiteral("Baidu Netdisk sign-in"));
}

QCoro::Task<> BaiduNetdiskAuthPage::runPoll(QPointer<BaiduNetdiskAuthPage> self)
{
    QString failure;
    bool failed = false;
    try {
        // Tokens left from a failed save are used again without asking the broker.
        std::optional<BaiduOAuthResult> result = self->held_;
        if (!result) {
            // Copied for the same reason as in runStart: the request must not lose its client when
            // the page goes.
            const std::shared_ptr<BaiduNetdiskOAuthClient> client = self->client_;
            result = co_await client->getSessionResult(self->sessionId_);
        }
        if (!self) {
            co_return;
        }
        // No result yet means that the user has not finished: the flags are cleared, the timer
        // keeps running, and the next tick asks again.
        if (!self->isActive() || !result) {
            self->polling_ = false;
            self->saving_ = false;
            co_return;
        }
        // Kept before the save is tried, so a failure leaves the tokens for Retry. The timer stops
        // and saving_ is set before the rebuild, which draws the veil from it.
        self->held_ = result;
        self->pollTimer_.stop();
        self->saving_ = true;
        self->rebuild();
        if (self->forSync_) {
            co_await self->environment_.saveSync(*result);
            if (self) {
                self->polling_ = false;
                self->saving_ = false;
                self->held_.reset();
                // The Sync page opens the drive's sheet on this.
                emit self->done(true);
                self->leave(std::nullopt);
            }
            co_return;
        }
        const std::optional<CloudMount> saved = co_await self->environment_.saveMount(*result, self->mount_);
        if (self) {
            self->polling_ = false;
            self->saving_ = false;
            // Dropped only now that the save has returned without throwing.
            self->held_.reset();
            emit self->done(true);
            // With a mount, leave also opens its edit sheet; with nullopt it only closes the page.
            self->leave(saved);
        }
        co_return;
    } catch (...) {
        failed = true;
        failure = baiduAuthCodeOf(std::current_exception());
    }
    // Only a failure gets this far, as the other paths end with co_return. The flags are cleared
    // before showError so that Retry can pass the checks of startAuth.
    if (self) {
        self->polling_ = false;
        self->saving_ = false;
        if (failed) {
            self->showError(failure);
        }
    }
}

void BaiduNetdiskAuthPage::showError(const QString& code)
{
    pollTimer_.stop();
    // Other codes keep a held result, so Retry only repeats the save. Here that would send the
    // same tokens of the wrong account, so they are dropped and startAuth begins a new session.
    if (code == QLatin1String("TOKEN_BINDING_ACCOUNT_MISMATCH")) {
        held_.reset(); // Retry signs in again
    }
    error_ = errorText(code);
    rebuild();
}

void BaiduNetdiskAuthPage::leave(std::optional<CloudMount> openSheetFor)
{
    pollTimer_.stop();
    // Pops only while this page is on top; otherwise the navigator would remove another page.
    if (PageNavigator* navigator = ReaderBookRoute::navigator(); navigator && navigator->topPage() == this) {
        navigator->pop();
    }
    if (openSheetFor) {
        const CloudMount mount = *openSheetFor;
        // Runs from the event loop with qApp as its context, because this page may be gone by
        // then. For the same reason the mount is copied and the controller looked up again.
        QTimer::singleShot(0, qApp, [mount]() {
            auto* mounts = ControllerRegistry::instance().tryFind<CloudMountController>();
            if (mounts && ReaderBookRoute::navigator()) {
                BaiduNetdiskEditPage::show(ReaderBookRoute::navigator(), *mounts, mount);
            }
        });
    }
}

void BaiduNetdiskAuthPage::keyPressEvent(QKeyEvent* event)
{
    // No way back while the tokens are being stored.
    if (event->key() == Qt::Key_Escape) {
        // Accepted even when leaving is refused, so that Qt does not pass the key on to the parent
        // widget.
        event->accept();
        if (!saving_) {
            leave(std::nullopt);
        }
        return;
    }
    QWidget::keyPressEvent(event);
}
