/*
 * Keeps the stored sign-ins of two drive providers and builds connectors on them. A successful
 * load() copies them from secure storage into shared memory, which answers queries from then on.
 * Writes are queued as jobs on their provider's chain, and a job that depends on the stored
 * account checks it at its own turn, since an earlier job may have changed it. Jobs write storage
 * before memory, so a failed write leaves the old account in use. Renewed tokens come back through
 * the same chain and are kept only while their session is the current one.
 */
#include "app/service/cloud/cloud_sync_accounts.h"

#include "app/errors/cloud_oauth_exception.h"
#include "app/service/cloud/dropbox_service.h"
#include "app/service/cloud/one_drive_service.h"
#include "platform/tarvo_error.h"

#include <QDateTime>

namespace {

const QStringList& syncProviders()
{
    static const QStringList providers = {QStringLiteral("onedrive"), QStringLiteral("dropbox")};
    return providers;
}

// The match is exact: "onedrive" passes, "OneDrive" throws. The public coroutines that take a
// provider call this first, so no chain or storage key is made for another name.
void requireSyncProvider(const QString& provider)
{
    if (!syncProviders().contains(provider)) {
        throw ArgumentError(QStringLiteral("Invalid argument: provider"));
    }
}

} // namespace

struct CloudSyncAccounts::Shared {
    Options options;
    QHash<QString, CloudSyncAccount> accounts;
    // A session is current only while this entry is the very same object, so removing the entry
    // retires it.
    QHash<QString, std::shared_ptr<CloudDriveSession>> sessions;
    QHash<QString, std::shared_ptr<SerialChain>> chains;
    // Providers with a sign-in under way, marked by beginAuthorization() or restored by loadAll()
    // from a pending record.
    QSet<QString> authorizing;
    std::optional<SharedFuture<void>> loading;

    // Makes the chain on first use. The hash holds pointers, so the returned reference stays valid
    // when its entries move.
    SerialChain& chain(const QString& provider)
    {
        std::shared_ptr<SerialChain>& slot = chains[provider];
        if (!slot) {
            slot = std::make_shared<SerialChain>();
        }
        return *slot;
    }
};

CloudSyncAccount CloudSyncAccount::fromJson(const QString& provider, const QJsonObject& json)
{
    // Compared before the other fields are read, so a record under the wrong key fails as a
    // mismatch even when the rest is malformed. A missing or non-text value is a mismatch too.
    const QJsonValue stored = json.value(QStringLiteral("provider"));
    if (!stored.isString() || stored.toString() != provider) {
        throw CloudOAuthException(QStringLiteral("CREDENTIAL_PROVIDER_MISMATCH"));
    }
    const QString what = QStringLiteral("sync account");
    CloudSyncAccount account;
    account.provider = provider;
    account.result = CloudOAuthResult::fromJson(json);
    account.backendUrl = cloud_json::requiredString(json, QStringLiteral("backend_url"), what);
    account.rootPath = OAuthDriveService::normalizePath(cloud_json::requiredString(json, QStringLiteral("root_path"), what));
    account.authorizationSessionId = cloud_json::optionalString(json, QStringLiteral("authorization_session_id"), what);
    return account;
}

QByteArray CloudSyncAccount::toJson() const
{
    cloud_json::OrderedObject json = result.toJson(provider, backendUrl);
    json.add(QStringLiteral("root_path"), rootPath);
    json.add(QStringLiteral("authorization_session_id"), authorizationSessionId);
    return json.text();
}

CloudSyncAccounts::CloudSyncAccounts(Options options) : shared_(std::make_shared<Shared>())
{
    // Only these two are called here: removal writes an empty text, so `storage.remove` may be
    // left unset.
    if (!options.storage.read || !options.storage.write) {
        throw ArgumentError(QStringLiteral("The sync accounts need their secure storage"));
    }
    if (!options.clientFactory) {
        options.clientFactory = [](const QString& provider, const QString& backendUrl) {
            return std::make_shared<CloudOAuthClient>(provider, backendUrl);
        };
    }
    if (!options.connectorFactory) {
        options.connectorFactory = [](const QString& provider, std::shared_ptr<CloudDriveSession> session,
                                      const QString& rootPath) -> std::shared_ptr<OAuthDriveService> {
            // The else case needs no name check, because service() has already refused other
            // providers.
            if (provider == QLatin1String("onedrive")) {
                return std::make_shared<OneDriveService>(rootPath, std::move(session));
            }
            return std::make_shared<DropboxService>(rootPath, std::move(session));
        };
    }
    shared_->options = std::move(options);
}

CloudSyncAccounts::~CloudSyncAccounts() = default;

QString CloudSyncAccounts::key(const QString& provider)
{
    requireSyncProvider(provider);
    return QStringLiteral("sync_") + provider + QStringLiteral("_oauth_credentials");
}

bool CloudSyncAccounts::authorizationInProgress() const
{
    return !shared_->authorizing.isEmpty();
}

bool CloudSyncAccounts::isAuthorizing(const QString& provider) const
{
    return shared_->authorizing.contains(provider);
}

// Gives nothing until load() has finished, even for an account that is in storage.
std::optional<CloudSyncAccount> CloudSyncAccounts::account(const QString& provider) const
{
    const auto it = shared_->accounts.constFind(provider);
    if (it == shared_->accounts.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

QCoro::Task<> CloudSyncAccounts::load()
{
    std::shared_ptr<Shared> shared = shared_;
    if (!shared->loading || shared->loading->hasError()) {
        shared->loading = share(loadAll(shared));
    }
    // A copy, because after a failure another caller may replace `shared->loading` while this one
    // is still waiting.
    const SharedFuture<void> loading = *shared->loading;
    co_await loading;
}

QCoro::Task<> CloudSyncAccounts::loadAll(std::shared_ptr<Shared> shared)
{
    // Collected locally and published only after everything has been read, so a record that fails
    // to parse leaves the shared state untouched for the next try.
    QHash<QString, CloudSyncAccount> accounts;
    for (const QString& provider : syncProviders()) {
        const QString text = co_await shared->options.storage.read(key(provider));
        if (text.isEmpty()) {
            continue;
        }
        const std::optional<QJsonValue> value = cloud_json::parse(text.toUtf8());
        if (!value || !value->isObject()) {
            throw FormatError(QStringLiteral("The stored sync account is not a JSON object"));
        }
        accounts.insert(provider, CloudSyncAccount::fromJson(provider, value->toObject()));
    }
    const QString pendingText = co_await shared->options.storage.read(QStringLiteral("pendingCloudOAuthReturn"));
    std::optional<QString> signingIn;
    if (!pendingText.isEmpty()) {
        const std::optional<QJsonValue> value = cloud_json::parse(pendingText.toUtf8());
        if (!value || !value->isObject()) {
            throw FormatError(QStringLiteral("The stored pending sign-in is not a JSON object"));
        }
        const PendingCloudOAuth pending = PendingCloudOAuth::fromJson(value->toObject());
        const qint64 now = shared->options.nowSeconds ? shared->options.nowSeconds() : QDateTime::currentSecsSinceEpoch();
        // A sign-in that has its result counts however old it is; one without counts until it
        // expires. With expiry at 1000, a clock of 999 still marks the provider and 1000 does not.
        if (pending.isSync && (pending.result || now < pending.session.expiresAt.toSecsSinceEpoch())) {
            signingIn = pending.provider;
        }
    }
    for (auto it = accounts.constBegin(); it != accounts.constEnd(); ++it) {
        shared->accounts.insert(it.key(), it.value());
    }
    if (signingIn) {
        shared->authorizing.insert(*signingIn);
    }
}

QCoro::Task<> CloudSyncAccounts::beginAuthorization(QString provider)
{
    requireSyncProvider(provider);
    std::shared_ptr<Shared> shared = shared_;
    co_await load();
    // Marked before the wait below, so service() hands out no connector while a refresh is
    // finishing.
    shared->authorizing.insert(provider);
    const std::shared_ptr<CloudDriveSession> session = shared->sessions.value(provider);
    if (session) {
        try {
            co_await session->waitForRefresh();
        } catch (...) {
            // Otherwise a failed wait would leave service() refusing this provider.
            shared->authorizing.remove(provider);
            throw;
        }
    }
}

// Clears a mark set by beginAuthorization() or restored by load(). saveAuthorization() leaves the
// mark set, so service() keeps refusing after a save until this is called.
void CloudSyncAccounts::endAuthorization(const QString& provider)
{
    shared_->authorizing.remove(provider);
}

// Called only from jobs on the provider's chain. Run elsewhere, it could interleave with another
// write at the co_await and leave storage and memory holding different accounts.
QCoro::Task<> CloudSyncAccounts::store(std::shared_ptr<Shared> shared, CloudSyncAccount account)
{
    co_await shared->options.storage.write(key(account.provider), QString::fromUtf8(account.toJson()));
    shared->accounts.insert(account.provider, account);
}

QCoro::Task<> CloudSyncAccounts::saveAuthorization(QString provider, CloudOAuthResult result, QString backendUrl,
                                                   std::optional<QString> expectedBindingId, QString sessionId)
{
    requireSyncProvider(provider);
    std::shared_ptr<Shared> shared = shared_;
    co_await load();
    const std::function<QCoro::Task<>()> job = [shared, provider, result, backendUrl, expectedBindingId, sessionId]() {
        return saveInChain(shared, provider, result, backendUrl, expectedBindingId, sessionId);
    };
    co_await shared->chain(provider).run<void>(job);
}

QCoro::Task<> CloudSyncAccounts::saveInChain(std::shared_ptr<Shared> shared, QString provider, CloudOAuthResult result,
                                             QString backendUrl, std::optional<QString> expectedBindingId,
                                             QString sessionId)
{
    const std::optional<CloudSyncAccount> stored =
        shared->accounts.contains(provider) ? std::optional(shared->accounts.value(provider)) : std::nullopt;
    // With binding A stored and no expected id, a result for B fails, while A or an empty slot
    // passes. With A expected, an empty slot fails as well, because there is no account to renew.
    if (!expectedBindingId) {
        if (stored && stored->result.bindingId != result.bindingId) {
            throw CloudOAuthException(QStringLiteral("SYNC_ACCOUNT_CHANGED"));
        }
    } else if (!stored || stored->result.bindingId != *expectedBindingId || result.bindingId != *expectedBindingId ||
               stored->result.providerUid != result.providerUid) {
        throw CloudOAuthException(QStringLiteral("TOKEN_BINDING_ACCOUNT_MISMATCH"));
    }
    // Comes after the binding checks, so a repeat with another binding still fails. Without this
    // exit, a matching repeat would put the sign-in's first tokens back over ones renewed since.
    if (stored && stored->authorizationSessionId == sessionId) {
        co_return;
    }
    CloudSyncAccount account;
    account.provider = provider;
    account.backendUrl = backendUrl;
    // Signing in again keeps the chosen folder.
    account.rootPath = stored ? stored->rootPath : QStringLiteral("/");
    account.result = result;
    account.authorizationSessionId = sessionId;
    co_await store(shared, account);
    // Dropped only once the write has succeeded; the next service() call then makes a session from
    // the new tokens.
    shared->sessions.remove(provider);
}

QCoro::Task<std::shared_ptr<OAuthDriveService>> CloudSyncAccounts::service(QString provider, QString clientInstanceId,
                                                                          std::optional<QString> rootPath)
{
    requireSyncProvider(provider);
    std::shared_ptr<Shared> shared = shared_;
    co_await load();
    // Checked before the sign-in mark, so a first sign-in with nothing stored yet gives a null
    // pointer and not the exception.
    if (!shared->accounts.contains(provider)) {
        co_return std::shared_ptr<OAuthDriveService>();
    }
    if (shared->authorizing.contains(provider)) {
        throw CloudOAuthException(QStringLiteral("SYNC_AUTHORIZATION_IN_PROGRESS"));
    }
    const CloudSyncAccount account = shared->accounts.value(provider);
    // No co_await lies between this lookup and the insert below, so two callers cannot each make a
    // session. An existing session is reused even if `clientInstanceId` differs.
    std::shared_ptr<CloudDriveSession> session = shared->sessions.value(provider);
    if (!session) {
        CloudDriveSession::Options options;
        options.result = account.result;
        options.client = shared->options.clientFactory(provider, account.backendUrl);
        options.clientInstanceId = clientInstanceId;
        options.nowSeconds = shared->options.nowSeconds;
        // The session's callbacks hold it weakly: it is the accounts' to keep.
        auto holder = std::make_shared<std::weak_ptr<CloudDriveSession>>();
        const std::weak_ptr<Shared> weak = shared;
        // False until the holder is filled after create(), and false again once the entry is
        // removed or replaced or a sign-in starts.
        options.isCurrent = [weak, holder, provider]() {
            const std::shared_ptr<Shared> alive = weak.lock();
            const std::shared_ptr<CloudDriveSession> mine = holder->lock();
            return alive && mine && alive->sessions.value(provider) == mine && !alive->authorizing.contains(provider);
        };
        options.onTokenUpdated = [weak, holder, provider](CloudOAuthResult renewed) {
            return tokenUpdated(weak, *holder, provider, renewed);
        };
        session = CloudDriveSession::create(std::move(options));
        *holder = session;
        shared->sessions.insert(provider, session);
    }
    // A given root path serves this connector only: it is neither saved nor normalized here.
    std::shared_ptr<OAuthDriveService> connector =
        shared->options.connectorFactory(provider, session, rootPath ? *rootPath : account.rootPath);
    co_return connector;
}

// The session's way into the chain. It starts from a weak pointer so that a session does not keep
// the accounts' state alive; once locked, the state lasts until the job ends.
QCoro::Task<> CloudSyncAccounts::tokenUpdated(std::weak_ptr<Shared> weak, std::weak_ptr<CloudDriveSession> session,
                                              QString provider, CloudOAuthResult result)
{
    const std::shared_ptr<Shared> shared = weak.lock();
    if (!shared) {
        throw CloudOAuthException(QStringLiteral("SYNC_ACCOUNT_CHANGED"));
    }
    const std::function<QCoro::Task<>()> job = [shared, session, provider, result]() {
        return storeRenewed(shared, session, provider, result);
    };
    co_await shared->chain(provider).run<void>(job);
}

QCoro::Task<> CloudSyncAccounts::storeRenewed(std::shared_ptr<Shared> shared, std::weak_ptr<CloudDriveSession> session,
                                              QString provider, CloudOAuthResult result)
{
    const std::shared_ptr<CloudDriveSession> mine = session.lock();
    const auto stored = shared->accounts.constFind(provider);
    // If saveInChain() ran first, it has removed the session's entry, so tokens from the old
    // sign-in are refused here and cannot overwrite the new ones. The `authorizing` mark is not
    // tested, so a refresh that ends after beginAuthorization() can still be saved.
    if (!mine || shared->sessions.value(provider) != mine || stored == shared->accounts.constEnd() ||
        stored->result.bindingId != result.bindingId || stored->result.providerUid != result.providerUid) {
        throw CloudOAuthException(QStringLiteral("SYNC_ACCOUNT_CHANGED"));
    }
    // Copied before store() suspends, since a change to the hash meanwhile could invalidate the
    // iterator.
    CloudSyncAccount account = *stored;
    account.result = result;
    co_await store(shared, account);
}

QCoro::Task<> CloudSyncAccounts::saveRootPath(QString provider, QString path)
{
    requireSyncProvider(provider);
    std::shared_ptr<Shared> shared = shared_;
    co_await load();
    const QString normalized = OAuthDriveService::normalizePath(path);
    const std::function<QCoro::Task<>()> job = [shared, provider, normalized]() {
        return saveRootInChain(shared, provider, normalized);
    };
    co_await shared->chain(provider).run<void>(job);
}

// The token session stays, as the tokens are unchanged; the new root is read by later service()
// calls.
QCoro::Task<> CloudSyncAccounts::saveRootInChain(std::shared_ptr<Shared> shared, QString provider, QString path)
{
    if (!shared->accounts.contains(provider)) {
        throw CloudOAuthException(QStringLiteral("SYNC_ACCOUNT_CHANGED"));
    }
    CloudSyncAccount account = shared->accounts.value(provider);
    account.rootPath = path;
    co_await store(shared, account);
}

QCoro::Task<> CloudSyncAccounts::remove(QString provider)
{
    requireSyncProvider(provider);
    std::shared_ptr<Shared> shared = shared_;
    const std::function<QCoro::Task<>()> job = [shared, provider]() { return removeInChain(shared, provider); };
    co_await shared->chain(provider).run<void>(job);
}

QCoro::Task<> CloudSyncAccounts::removeInChain(std::shared_ptr<Shared> shared, QString provider)
{
    // loadAll() takes an empty text for no account. If this write fails, the account, session and
    // mark all stay.
    co_await shared->options.storage.write(key(provider), QString());
    shared->accounts.remove(provider);
    shared->sessions.remove(provider);
    shared->authorizing.remove(provider);
}
