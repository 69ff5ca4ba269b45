#include "app/service/cloud/smb_client_connection.h"

#include "app/service/cloud/cloud_transfer.h"
#include "platform/file_system_error.h"
#include "platform/library_symbol.h"

#include <QFile>
#include <QStringDecoder>
#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

// For the types only: the functions come from dlopen, so nothing links libsmbclient.
#include <libsmbclient.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <new>
#include <pthread.h>
#include <optional>

namespace {

constexpr qint64 smbRequestBytes = 1024 * 1024; // the most one read asks for
constexpr qint64 smbBlockBytes = 64 * 1024;     // an upload's block

// The libsmbclient functions the connection calls, resolved from the loaded library.
struct SmbClientApi {
    decltype(&smbc_new_context) newContext = nullptr;
    decltype(&smbc_free_context) freeContext = nullptr;
    decltype(&smbc_init_context) initContext = nullptr;
    decltype(&smbc_setOptionUserData) setOptionUserData = nullptr;
    decltype(&smbc_getOptionUserData) getOptionUserData = nullptr;
    decltype(&smbc_setFunctionAuthDataWithContext) setFunctionAuthDataWithContext = nullptr;
    decltype(&smbc_setOptionNoAutoAnonymousLogin) setOptionNoAutoAnonymousLogin = nullptr;
    decltype(&smbc_setOptionUseKerberos) setOptionUseKerberos = nullptr;
    decltype(&smbc_setOptionProtocols) setOptionProtocols = nullptr;
    decltype(&smbc_setPort) setPort = nullptr;
    decltype(&smbc_setTimeout) setTimeout = nullptr;
    decltype(&smbc_setConfiguration) setConfiguration = nullptr;
    decltype(&smbc_getFunctionOpen) getFunctionOpen = nullptr;
    decltype(&smbc_getFunctionRead) getFunctionRead = nullptr;
    decltype(&smbc_getFunctionWrite) getFunctionWrite = nullptr;
    decltype(&smbc_getFunctionLseek) getFunctionLseek = nullptr;
    decltype(&smbc_getFunctionClose) getFunctionClose = nullptr;
    decltype(&smbc_getFunctionStat) getFunctionStat = nullptr;
    decltype(&smbc_getFunctionFstat) getFunctionFstat = nullptr;
    decltype(&smbc_getFunctionFtruncate) getFunctionFtruncate = nullptr;
    decltype(&smbc_getFunctionOpendir) getFunctionOpendir = nullptr;
    decltype(&smbc_getFunctionReaddirPlus2) getFunctionReaddirPlus2 = nullptr;
    decltype(&smbc_getFunctionClosedir) getFunctionClosedir = nullptr;
    decltype(&smbc_getFunctionMkdir) getFunctionMkdir = nullptr;
    decltype(&smbc_getFunctionRmdir) getFunctionRmdir = nullptr;
    decltype(&smbc_getFunctionUnlink) getFunctionUnlink = nullptr;
    decltype(&smbc_getFunctionRename) getFunctionRename = nullptr;
    // Whether requests on distinct contexts may run at once (see smbEnableThreads).
    bool parallel = false;
};

// The thread hooks of Samba's utility library, which libsmbclient loads: the seven
// functions of smbc_thread_impl() in libsmbclient.h, in its order, as the utility library
// of Samba 4.17 lays out `struct smb_thread_functions` (checked against its code; other
// versions added members). Debian's libsmbclient exports neither smbc_thread_impl nor
// smbc_thread_posix, so the table goes in through smb_thread_set_functions, and only for
// a version known to have this layout.
struct SambaThreadFunctions {
    int (*createMutex)(const char* name, void** lock, const char* location);
    void (*destroyMutex)(void* lock, const char* location);
    int (*lockMutex)(void* lock, int lockType, const char* location); // 1 lock, 2 unlock
    int (*createTls)(const char* name, void** key, const char* location);
    void (*destroyTls)(void** key, const char* location);
    int (*setTls)(void* key, const void* value, const char* location);
    void* (*getTls)(void* key, const char* location);
};

const SambaThreadFunctions sambaPosixThreads = {
    [](const char*, void** lock, const char*) {
        auto* mutex = new (std::nothrow) pthread_mutex_t;
        if (!mutex) {
            return ENOMEM;
        }
        pthread_mutex_init(mutex, nullptr);
        *lock = mutex;
        return 0;
    },
    [](void* lock, const char*) {
        pthread_mutex_destroy(static_cast<pthread_mutex_t*>(lock));
        delete static_cast<pthread_mutex_t*>(lock);
    },
    [](void* lock, int lockType, const char*) {
        return lockType == 2 ? pthread_mutex_unlock(static_cast<pthread_mutex_t*>(lock))
                             : pthread_mutex_lock(static_cast<pthread_mutex_t*>(lock));
    },
    [](const char*, void** key, const char*) {
        auto* created = new (std::nothrow) pthread_key_t;
        if (!created) {
            return ENOMEM;
        }
        if (const int error = pthread_key_create(created, nullptr)) {
            delete created;
            return error;
        }
        *key = created;
        return 0;
    },
    [](void** key, const char*) {
        if (*key) {
            pthread_key_delete(*static_cast<pthread_key_t*>(*key));
            delete static_cast<pthread_key_t*>(*key);
            *key = nullptr;
        }
    },
    // The library asks for its frame before it made the key: none yet.
    [](void* key, const void* value, const char*) {
        return key ? pthread_setspecific(*static_cast<pthread_key_t*>(key), value) : EINVAL;
    },
    [](void* key, const char*) { return key ? pthread_getspecific(*static_cast<pthread_key_t*>(key)) : nullptr; },
};

// Gives each thread inside libsmbclient its own talloc stack frame (without it, two
// threads in the library free each other's temporaries even on two contexts: "access
// after free" within seconds). Only before the library made any frame, since the hooks
// change what its frame pointer means. False when it cannot: requests then take turns.
bool smbEnableThreads(void* library)
{
    using Posix = void (*)();
    using SetFunctions = int (*)(const SambaThreadFunctions*);
    using FrameExists = bool (*)();
    using Version = const char* (*)();
    const auto frameExists = reinterpret_cast<FrameExists>(dlsym(library, "talloc_stackframe_exists"));
    if (!frameExists || frameExists()) {
        return false;
    }
    if (const auto posix = reinterpret_cast<Posix>(dlsym(library, "smbc_thread_posix"))) {
        posix();
        return true;
    }
    const auto version = reinterpret_cast<Version>(dlsym(library, "smbc_version"));
    const auto setFunctions = reinterpret_cast<SetFunctions>(dlsym(library, "smb_thread_set_functions"));
    return version && QByteArray(version()).startsWith("4.17.") && setFunctions &&
           setFunctions(&sambaPosixThreads) == 0;
}

struct SmbClientLoad {
    const SmbClientApi* api = nullptr;
    QString failure;
};

// The authentication callback gets only the context; its user data (the session) is read
// through the library that made it. Every load of libsmbclient in the process is the
// same library, so the first one's accessor serves all.
std::atomic<decltype(&smbc_getOptionUserData)> smbUserDataOf{nullptr};

#define TARVO_SMB_RESOLVE(field, symbol) resolveLibrarySymbol(handle, #symbol, api.field, missing)

// Loads `library` once per process and name; a failed load is tried again on the next
// connect, so installing the package needs no restart. Never unloaded: libsmbclient keeps
// process-wide state that outlives its contexts. The table is never destroyed either: a
// connection closing on a pool thread while the process exits still calls through it.
SmbClientLoad loadSmbClient(const QByteArray& library)
{
    static auto& lock = *new std::mutex;
    static auto& loaded = *new std::map<QByteArray, SmbClientApi>;
    const std::lock_guard<std::mutex> guard(lock);
    if (const auto found = loaded.find(library); found != loaded.end()) {
        return {&found->second, {}};
    }
    const QString prefix = QStringLiteral("SMB needs %1 (Debian package libsmbclient): ").arg(QString::fromUtf8(library));
    SmbClientApi api;
    const auto failure = openLibraryFunctions(library.constData(), [&api](void* handle, QString& missing) {
        return TARVO_SMB_RESOLVE(newContext, smbc_new_context) && TARVO_SMB_RESOLVE(freeContext, smbc_free_context) &&
               TARVO_SMB_RESOLVE(initContext, smbc_init_context) &&
               TARVO_SMB_RESOLVE(setOptionUserData, smbc_setOptionUserData) &&
               TARVO_SMB_RESOLVE(getOptionUserData, smbc_getOptionUserData) &&
               TARVO_SMB_RESOLVE(setFunctionAuthDataWithContext, smbc_setFunctionAuthDataWithContext) &&
               TARVO_SMB_RESOLVE(setOptionNoAutoAnonymousLogin, smbc_setOptionNoAutoAnonymousLogin) &&
               TARVO_SMB_RESOLVE(setOptionUseKerberos, smbc_setOptionUseKerberos) &&
               TARVO_SMB_RESOLVE(setOptionProtocols, smbc_setOptionProtocols) &&
               TARVO_SMB_RESOLVE(setPort, smbc_setPort) && TARVO_SMB_RESOLVE(setTimeout, smbc_setTimeout) &&
               TARVO_SMB_RESOLVE(setConfiguration, smbc_setConfiguration) &&
               TARVO_SMB_RESOLVE(getFunctionOpen, smbc_getFunctionOpen) &&
               TARVO_SMB_RESOLVE(getFunctionRead, smbc_getFunctionRead) &&
               TARVO_SMB_RESOLVE(getFunctionWrite, smbc_getFunctionWrite) &&
               TARVO_SMB_RESOLVE(getFunctionLseek, smbc_getFunctionLseek) &&
               TARVO_SMB_RESOLVE(getFunctionClose, smbc_getFunctionClose) &&
               TARVO_SMB_RESOLVE(getFunctionStat, smbc_getFunctionStat) &&
               TARVO_SMB_RESOLVE(getFunctionFstat, smbc_getFunctionFstat) &&
               TARVO_SMB_RESOLVE(getFunctionFtruncate, smbc_getFunctionFtruncate) &&
               TARVO_SMB_RESOLVE(getFunctionOpendir, smbc_getFunctionOpendir) &&
               TARVO_SMB_RESOLVE(getFunctionReaddirPlus2, smbc_getFunctionReaddirPlus2) &&
               TARVO_SMB_RESOLVE(getFunctionClosedir, smbc_getFunctionClosedir) &&
               TARVO_SMB_RESOLVE(getFunctionMkdir, smbc_getFunctionMkdir) &&
               TARVO_SMB_RESOLVE(getFunctionRmdir, smbc_getFunctionRmdir) &&
               TARVO_SMB_RESOLVE(getFunctionUnlink, smbc_getFunctionUnlink) &&
               TARVO_SMB_RESOLVE(getFunctionRename, smbc_getFunctionRename) &&
               (api.parallel = smbEnableThreads(handle), true);
    });
    if (failure) {
        const QString why = failure->missingSymbol.isEmpty() ? failure->loaderError
                                                             : QStringLiteral("it has no ") + failure->missingSymbol;
        return {nullptr, prefix + why};
    }
    decltype(&smbc_getOptionUserData) none = nullptr;
    smbUserDataOf.compare_exchange_strong(none, api.getOptionUserData);
    return {&loaded.emplace(library, api).first->second, {}};
}

#undef TARVO_SMB_RESOLVE

// The threads every SMB request runs on: blocking libsmbclient calls never run on the
// event loop. A session is used by one of them at a time, under its lock; a request
// waiting for its session holds a thread, so there are two connections' worth.
QThreadPool& smbThreads()
{
    static QThreadPool* threads = []() {
        auto* pool = new QThreadPool();
        pool->setMaxThreadCount(12);
        return pool;
    }();
    return *threads;
}

// A failed libsmbclient call inside a request: errno, or -1 for a fault of our own with
// its whole message.
struct SmbFailure {
    int error = 0;
    QString what;
};

bool smbConnectionLost(int error)
{
    return error == ECONNRESET || error == ECONNABORTED || error == ETIMEDOUT || error == EPIPE ||
           error == ENOTCONN || error == ENETRESET || error == EHOSTDOWN;
}

void smbCopyField(char* target, int size, const QByteArray& value)
{
    if (size <= 0) {
        return;
    }
    const int n = std::min<int>(size - 1, static_cast<int>(value.size()));
    std::memcpy(target, value.constData(), static_cast<size_t>(n));
    target[n] = '\0';
}

} // namespace

namespace detail {

struct SmbSession {
    std::mutex lock;
    SMBCCTX* context = nullptr;
    int generation = 0; // one more at every (re)connect: open files of an older one are gone
};

// The sessions of one connection, each its own libsmbclient context (and so its own TCP
// connection and SMB session), opened as requests come to overlap: a request takes an idle
// session, a new one while fewer than `maxSessions` are open, else queues on the least
// busy. So a scan's listings and a reader's page reads do not wait for each other.
struct SmbPool {
    static constexpr int maxSessions = 6;

    const SmbClientApi* api = nullptr;
    QByteArray shareUrl;
    int port = 445;
    QByteArray user;
    QByteArray password;
    QByteArray domain;
    std::array<SmbSession, maxSessions> sessions;
    std::atomic<bool> closed{false};

    // The session a request (or a transfer's run of requests) uses; give it back with release().
    int lease()
    {
        const std::lock_guard<std::mutex> guard(leaseLock_);
        int chosen = -1;
        for (int i = 0; i < started_ && chosen < 0; ++i) {
            if (holders_[size_t(i)] == 0) {
                chosen = i;
            }
        }
        if (chosen < 0 && started_ < maxSessions) {
            chosen = started_++;
        }
        if (chosen < 0) {
            chosen = int(std::min_element(holders_.begin(), holders_.end()) - holders_.begin());
        }
        ++holders_[size_t(chosen)];
        return chosen;
    }
    void release(int index)
    {
        const std::lock_guard<std::mutex> guard(leaseLock_);
        --holders_[size_t(index)];
    }

private:
    std::mutex leaseLock_;
    std::array<int, maxSessions> holders_{};
    int started_ = 0;
};

// A session held from construction to destruction.
class SmbLease {
public:
    explicit SmbLease(std::shared_ptr<SmbPool> pool) : pool_(std::move(pool)), index_(pool_->lease()) {}
    ~SmbLease() { pool_->release(index_); }
    SmbLease(const SmbLease&) = delete;
    SmbLease& operator=(const SmbLease&) = delete;
    int index() const { return index_; }

private:
    std::shared_ptr<SmbPool> pool_;
    int index_;
};

SmbStat smbStatOf(const struct stat& status)
{
    SmbStat stat;
    stat.type = S_ISDIR(status.st_mode) ? SmbStat::Type::directory
                : S_ISLNK(status.st_mode) ? SmbStat::Type::link
                                          : SmbStat::Type::file;
    stat.size = static_cast<qint64>(status.st_size);
    stat.modified = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(status.st_mtime), Qt::UTC);
    return stat;
}

bool SmbListingReader::add(const char* name, const struct stat& status, QString& failure)
{
    const qsizetype length = name ? qsizetype(strnlen(name, maxNameBytes + 1)) : 0;
    if (length > maxNameBytes || entries_.size() >= maxEntries) {
        failure = QStringLiteral("SMB listing too large");
        return false;
    }
    const QByteArrayView bytes(name, length);
    if (bytes == "." || bytes == ".." || bytes.isEmpty()) {
        return true;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError() || text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('\\'))) {
        failure = QStringLiteral("Invalid SMB file name");
        return false;
    }
    entries_.append({std::move(text), smbStatOf(status)});
    return true;
}

} // namespace detail

namespace {

using detail::SmbLease;
using detail::SmbPool;
using detail::SmbSession;

void smbAuthentication(SMBCCTX* context, const char*, const char*, char* workgroup, int workgroupSize, char* user,
                       int userSize, char* password, int passwordSize)
{
    const auto* pool = static_cast<const SmbPool*>(smbUserDataOf.load()(context));
    smbCopyField(workgroup, workgroupSize, pool->domain);
    smbCopyField(user, userSize, pool->user);
    smbCopyField(password, passwordSize, pool->password);
}

// Requests on distinct contexts run in parallel once smbEnableThreads() worked, but
// making, connecting and freeing a context touch libsmbclient's process-wide state (the
// loaded parameters, the count of live contexts whose last free tears that state down,
// the name caches): those run one at a time under this lock, and so does every request
// when the library could not be made ready for threads.
std::recursive_mutex& smbGlobalLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// A context that is never freed, so that freeing a session's never ends the library's
// global state under another session. Made with the settings that are process-wide in
// libsmbclient: no smb.conf (nothing there may redirect or weaken a connection), and
// SMB2 to SMB3 only. Called under smbGlobalLock().
bool smbEnsureAnchor(const SmbClientApi& api)
{
    static SMBCCTX* anchor = nullptr;
    if (anchor) {
        return true;
    }
    SMBCCTX* context = api.newContext();
    if (!context) {
        return false;
    }
    api.setOptionUseKerberos(context, 0);
    api.setConfiguration(context, "/dev/null");
    api.setOptionProtocols(context, "SMB2_02", "SMB3");
    if (!api.initContext(context)) {
        api.freeContext(context, 0);
        return false;
    }
    anchor = context;
    return true;
}

void smbDropContext(const SmbPool& pool, SmbSession& session)
{
    if (session.context) {
        const std::lock_guard<std::recursive_mutex> guard(smbGlobalLock());
        pool.api->freeContext(session.context, 1);
        session.context = nullptr;
    }
}

// A new context for the session, its share proven by opening its folder; errno on failure.
int smbOpenContext(SmbPool& pool, SmbSession& session)
{
    const SmbClientApi& api = *pool.api;
    SMBCCTX* context = nullptr;
    {
        const std::lock_guard<std::recursive_mutex> guard(smbGlobalLock());
        if (!smbEnsureAnchor(api)) {
            return errno ? errno : EINVAL;
        }
        context = api.newContext();
        if (!context) {
            return ENOMEM;
        }
        api.setOptionUserData(context, &pool);
        api.setFunctionAuthDataWithContext(context, smbAuthentication);
        api.setOptionNoAutoAnonymousLogin(context, 1);
        api.setOptionUseKerberos(context, 0);
        api.setPort(context, static_cast<uint16_t>(pool.port));
        api.setTimeout(context, 15'000);
        if (!api.initContext(context)) {
            const int error = errno ? errno : EINVAL;
            api.freeContext(context, 0);
            return error;
        }
    }
    // The first call connects: name resolution and the session set-up, one at a time too.
    const std::lock_guard<std::recursive_mutex> guard(smbGlobalLock());
    SMBCFILE* folder = api.getFunctionOpendir(context)(context, pool.shareUrl.constData());
    if (!folder) {
        const int error = errno ? errno : EIO;
        api.freeContext(context, 1);
        return error;
    }
    api.getFunctionClosedir(context)(context, folder);
    session.context = context;
    ++session.generation;
    return 0;
}

template <typename T>
struct SmbOutcome {
    std::optional<T> value;
    int error = 0;
    QString what;
    bool closed = false;
};

// Runs `work(api, context, generation)` on session `index`, on the calling SMB thread. A
// lost connection reconnects the session and runs the work once more; the work reopens
// what it held, since the generation moved on.
template <typename T, typename Work>
SmbOutcome<T> smbRun(SmbPool* pool, int index, const Work& work)
{
    SmbSession& session = pool->sessions[size_t(index)];
    const std::lock_guard<std::mutex> guard(session.lock);
    std::unique_lock<std::recursive_mutex> library(smbGlobalLock(), std::defer_lock);
    if (!pool->api->parallel) {
        library.lock();
    }
    SmbOutcome<T> outcome;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (pool->closed) {
            outcome.closed = true;
            return outcome;
        }
        if (!session.context) {
            errno = 0;
            if (const int error = smbOpenContext(*pool, session)) {
                outcome.error = error;
                outcome.what = QStringLiteral("Connect failed");
                if (smbConnectionLost(error) && attempt == 0) {
                    continue;
                }
                return outcome;
            }
        }
        try {
            errno = 0;
            outcome.value = work(*pool->api, session.context, session.generation);
            return outcome;
        } catch (const SmbFailure& failure) {
            outcome.error = failure.error;
            outcome.what = failure.what;
            if (attempt == 0 && smbConnectionLost(failure.error)) {
                smbDropContext(*pool, session);
                continue;
            }
            return outcome;
        }
    }
    return outcome;
}

// One request on an SMB thread, on the session it leases there.
template <typename T, typename Work>
QFuture<SmbOutcome<T>> smbSubmit(std::shared_ptr<SmbPool> pool, Work work)
{
    return QtConcurrent::run(&smbThreads(), [pool, work]() {
        const SmbLease lease(pool);
        return smbRun<T>(pool.get(), lease.index(), work);
    });
}

// One request of a run that keeps its session (an open file), on an SMB thread.
template <typename T, typename Work>
QFuture<SmbOutcome<T>> smbSubmitOn(std::shared_ptr<SmbPool> pool, int index, Work work)
{
    return QtConcurrent::run(&smbThreads(), [pool, index, work]() { return smbRun<T>(pool.get(), index, work); });
}

[[noreturn]] void smbFail(const char* what, int error = -2)
{
    throw SmbFailure{error == -2 ? (errno ? errno : EIO) : error, QString::fromLatin1(what)};
}

template <typename T>
QCoro::Task<T> smbResult(QFuture<SmbOutcome<T>> future, QString where)
{
    SmbOutcome<T> outcome = co_await future;
    if (outcome.closed) {
        throw SmbError(CloudErrorKind::other, QStringLiteral("Pool is closed"));
    }
    if (!outcome.value) {
        const CloudErrorKind kind = outcome.error == ENOENT || outcome.error == ENOTDIR ? CloudErrorKind::notFound
                                    : outcome.error == EISDIR                          ? CloudErrorKind::isFolder
                                    : smbConnectionLost(outcome.error)                 ? CloudErrorKind::transient
                                                                                       : CloudErrorKind::other;
        const QString reason = outcome.error > 0 ? QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(outcome.error))
                                                 : QString();
        throw SmbError(kind, outcome.what + reason + QStringLiteral(" (") + where + QLatin1Char(')'));
    }
    T value = std::move(*outcome.value); // co_return moves
    co_return value;
}

// An open remote file, held by one session across requests and reopened at its path
// when that session had to reconnect. Only touched under the session's lock.
struct SmbOpenFile {
    QByteArray url;
    int flags = O_RDONLY;
    SMBCFILE* file = nullptr;
    int generation = -1;

    SMBCFILE* ensure(const SmbClientApi& api, SMBCCTX* context, int current)
    {
        if (!file || generation != current) {
            file = api.getFunctionOpen(context)(context, url.constData(), flags, 0644);
            if (!file) {
                smbFail(flags == O_RDONLY ? "Open failed" : "Open for write failed");
            }
            generation = current;
        }
        return file;
    }
};

} // namespace

SmbClientConnection::SmbClientConnection(SmbMountAddress address, std::shared_ptr<detail::SmbPool> pool)
    : address_(std::move(address)), pool_(std::move(pool))
{
}

SmbClientConnection::~SmbClientConnection()
{
    if (!pool_->closed.exchange(true)) {
        // Freed on the SMB threads once their running requests are done.
        for (int i = 0; i < int(pool_->sessions.size()); ++i) {
            QtConcurrent::run(&smbThreads(), [pool = pool_, i]() {
                SmbSession& session = pool->sessions[size_t(i)];
                const std::lock_guard<std::mutex> guard(session.lock);
                smbDropContext(*pool, session);
            });
        }
    }
}

QCoro::Task<std::shared_ptr<SmbConnection>> SmbClientConnection::connect(SmbMountAddress address, QString user,
                                                                         QString password, QString domain,
                                                                         QByteArray library)
{
    // Loading maps about ninety libraries: on an SMB thread, like the requests.
    QFuture<SmbClientLoad> loading = QtConcurrent::run(&smbThreads(), loadSmbClient, library);
    const SmbClientLoad load = co_await loading;
    if (!load.api) {
        throw UnsupportedError(load.failure);
    }
    auto pool = std::make_shared<SmbPool>();
    pool->api = load.api;
    pool->shareUrl = address.url().toUtf8();
    pool->port = address.port;
    pool->user = user.toUtf8();
    pool->password = password.toUtf8();
    pool->domain = domain.toUtf8();
    std::shared_ptr<SmbClientConnection> connection(new SmbClientConnection(address, pool));
    // One session proves the share and the credentials; the others open when requests
    // overlap. A failure closes the connection again as it goes.
    QFuture<SmbOutcome<bool>> first = smbSubmit<bool>(pool, [](const SmbClientApi&, SMBCCTX*, int) { return true; });
    co_await smbResult<bool>(std::move(first), address.url());
    std::shared_ptr<SmbConnection> opened = connection;
    co_return opened;
}

QByteArray SmbClientConnection::urlOf(const QString& sharePath) const
{
    if (sharePath.contains(QChar(u'\0'))) {
        throw SmbError(CloudErrorKind::other, QStringLiteral("Invalid SMB path"));
    }
    return address_.urlOf(sharePath).toUtf8();
}

QCoro::Task<SmbStat> SmbClientConnection::stat(QString sharePath)
{
    const QByteArray url = urlOf(sharePath);
    const QString where = QString::fromUtf8(url);
    QFuture<SmbOutcome<SmbStat>> request = smbSubmit<SmbStat>(pool_,
                           [url](const SmbClientApi& api, SMBCCTX* context, int) {
                               struct stat status {};
                               if (api.getFunctionStat(context)(context, url.constData(), &status) < 0) {
                                   smbFail("Stat failed");
                               }
                               return detail::smbStatOf(status);
                           });
    SmbStat result = co_await smbResult<SmbStat>(std::move(request), where);
    co_return result;
}

QCoro::Task<QList<SmbDirEntry>> SmbClientConnection::list(QString sharePath)
{
    const QByteArray url = urlOf(sharePath);
    const QString where = QString::fromUtf8(url);
    QFuture<SmbOutcome<QList<SmbDirEntry>>> request = smbSubmit<QList<SmbDirEntry>>(pool_,
                                      [url](const SmbClientApi& api, SMBCCTX* context, int) {
                                          SMBCFILE* folder = api.getFunctionOpendir(context)(context, url.constData());
                                          if (!folder) {
                                              smbFail("Open folder failed");
                                          }
                                          detail::SmbListingReader reader;
                                          QString failure;
                                          for (;;) {
                                              struct stat status {};
                                              const libsmb_file_info* info =
                                                  api.getFunctionReaddirPlus2(context)(context, folder, &status);
                                              if (!info) {
                                                  break;
                                              }
                                              if (!reader.add(info->name, status, failure)) {
                                                  break;
                                              }
                                          }
                                          api.getFunctionClosedir(context)(context, folder);
                                          if (!failure.isEmpty()) {
                                              throw SmbFailure{-1, failure};
                                          }
                                          return reader.take();
                                      });
    QList<SmbDirEntry> entries = co_await smbResult<QList<SmbDirEntry>>(std::move(request), where);
    co_return entries;
}

namespace {

// The whole file, or `length` bytes from `start` (-1: to its end), in one request.
QByteArray smbReadRange(const SmbClientApi& api, SMBCCTX* context, const QByteArray& url, qint64 start, qint64 length)
{
    SMBCFILE* file = api.getFunctionOpen(context)(context, url.constData(), O_RDONLY, 0);
    if (!file) {
        smbFail("Open failed");
    }
    struct Closer {
        const SmbClientApi& api;
        SMBCCTX* context;
        SMBCFILE* file;
        ~Closer() { api.getFunctionClose(context)(context, file); }
    } closer{api, context, file};
    if (length < 0) {
        struct stat status {};
        if (api.getFunctionFstat(context)(context, file, &status) < 0) {
            smbFail("Read file failed (fstat)");
        }
        length = static_cast<qint64>(status.st_size);
    }
    if (start > 0 && api.getFunctionLseek(context)(context, file, static_cast<off_t>(start), SEEK_SET) < 0) {
        smbFail("Seek failed");
    }
    QByteArray bytes;
    while (bytes.size() < length) {
        const qint64 want = std::min(smbRequestBytes, length - bytes.size());
        const qsizetype at = bytes.size();
        bytes.resize(at + want);
        const ssize_t got = api.getFunctionRead(context)(context, file, bytes.data() + at, static_cast<size_t>(want));
        if (got < 0) {
            smbFail("Read failed");
        }
        bytes.resize(at + got);
        if (got == 0) {
            break;
        }
    }
    return bytes;
}

} // namespace

QCoro::Task<QByteArray> SmbClientConnection::readAll(QString sharePath)
{
    const QByteArray url = urlOf(sharePath);
    const QString where = QString::fromUtf8(url);
    QFuture<SmbOutcome<QByteArray>> request = smbSubmit<QByteArray>(pool_,
                              [url](const SmbClientApi& api, SMBCCTX* context, int) {
                                  return smbReadRange(api, context, url, 0, -1);
                              });
    QByteArray bytes = co_await smbResult<QByteArray>(std::move(request), where);
    co_return bytes;
}

QCoro::Task<QByteArray> SmbClientConnection::read(QString sharePath, qint64 start, qint64 length)
{
    const QByteArray url = urlOf(sharePath);
    const QString where = QString::fromUtf8(url);
    QFuture<SmbOutcome<QByteArray>> request = smbSubmit<QByteArray>(pool_,
                              [url, start, length](const SmbClientApi& api, SMBCCTX* context, int) {
                                  return smbReadRange(api, context, url, start, std::min(length, smbRequestBytes));
                              });
    QByteArray bytes = co_await smbResult<QByteArray>(std::move(request), where);
    co_return bytes;
}

namespace {

QCoro::Task<> smbCloseFile(std::shared_ptr<SmbPool> pool, int index, std::shared_ptr<SmbOpenFile> open)
{
    // Outside the retry: a closed pool or a lost session has closed the file already.
    QFuture<void> closing = QtConcurrent::run(&smbThreads(), [pool, index, open]() {
        SmbSession& session = pool->sessions[size_t(index)];
        const std::lock_guard<std::mutex> guard(session.lock);
        std::unique_lock<std::recursive_mutex> library(smbGlobalLock(), std::defer_lock);
        if (!pool->api->parallel) {
            library.lock();
        }
        if (open->file && session.context && open->generation == session.generation) {
            pool->api->getFunctionClose(session.context)(session.context, open->file);
        }
        open->file = nullptr;
    });
    co_await closing;
}

} // namespace

QCoro::Task<> SmbClientConnection::download(QString sharePath, QString localPath, CancelToken token, Progress onProgress)
{
    const QByteArray url = urlOf(sharePath);
    const QString where = QString::fromUtf8(url);
    QFile local(localPath);
    if (!local.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw FileSystemError(QStringLiteral("Cannot write the downloaded file"), localPath, local.errorString());
    }
    const SmbLease lease(pool_); // the open file lives in its session
    const int index = lease.index();
    auto open = std::make_shared<SmbOpenFile>();
    open->url = url;
    std::exception_ptr failure;
    std::optional<std::pair<qint64, QFuture<SmbOutcome<QByteArray>>>> ahead;
    try {
        QFuture<SmbOutcome<qint64>> sizeRequest = smbSubmitOn<qint64>(pool_, index,
                              [open](const SmbClientApi& api, SMBCCTX* context, int generation) {
                                  struct stat status {};
                                  SMBCFILE* file = open->ensure(api, context, generation);
                                  if (api.getFunctionFstat(context)(context, file, &status) < 0) {
                                      smbFail("Read file failed (fstat)");
                                  }
                                  return static_cast<qint64>(status.st_size);
                              });
        const qint64 size = co_await smbResult<qint64>(std::move(sizeRequest), where);
        // The next chunk is asked for before this one is written, so the session reads
        // while the disk writes; a short read asks again from where it ended.
        const auto chunkAt = [this, index, open, size](qint64 offset) {
            const qint64 want = std::min(smbRequestBytes, size - offset);
            return std::make_pair(offset, smbSubmitOn<QByteArray>(pool_, index,
                                      [open, offset, want](const SmbClientApi& api, SMBCCTX* context, int generation) {
                                          SMBCFILE* file = open->ensure(api, context, generation);
                                          if (api.getFunctionLseek(context)(context, file, static_cast<off_t>(offset),
                                                                            SEEK_SET) < 0) {
                                              smbFail("Seek failed");
                                          }
                                          QByteArray bytes(want, Qt::Uninitialized);
                                          const ssize_t got =
                                              api.getFunctionRead(context)(context, file, bytes.data(), size_t(want));
                                          if (got < 0) {
                                              smbFail("Read failed");
                                          }
                                          bytes.resize(got);
                                          return bytes;
                                      }));
        };
        qint64 received = 0;
        if (size > 0) {
            ahead = chunkAt(0);
        }
        while (received < size) {
            if (token.isCancelled()) {
                throw SmbError(CloudErrorKind::other, QStringLiteral("Read canceled"));
            }
            auto [offset, request] = std::move(*ahead);
            ahead.reset();
            if (offset != received) {
                co_await request; // asked for past a short read: its bytes are not the next ones
                ahead = chunkAt(received);
                continue;
            }
            const QByteArray chunk = co_await smbResult<QByteArray>(std::move(request), where);
            if (chunk.isEmpty()) {
                throw SmbError(CloudErrorKind::other, QStringLiteral("File shrank mid-stream: expected %1 bytes, got %2 (%3)")
                                                          .arg(size)
                                                          .arg(received)
                                                          .arg(where));
            }
            if (received + smbRequestBytes < size) {
                ahead = chunkAt(received + smbRequestBytes);
            }
            received += chunk.size();
            if (onProgress) {
                onProgress(received, size);
            }
            checkCloudTransferCancelled(token);
            if (local.write(chunk) != chunk.size()) {
                throw FileSystemError(QStringLiteral("Cannot write the downloaded file"), localPath, local.errorString());
            }
            if (!ahead && received < size) {
                ahead = chunkAt(received); // after a short last chunk
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (ahead) {
        co_await ahead->second; // the file closes after the session's last read of it
    }
    co_await smbCloseFile(pool_, index, open);
    local.close();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> SmbClientConnection::upload(QString sharePath, QString localPath, CancelToken token, Progress onProgress)
{
    const QByteArray url = urlOf(sharePath);
    const QString where = QString::fromUtf8(url);
    QFile local(localPath);
    if (!local.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Cannot read the file to upload"), localPath, local.errorString());
    }
    const qint64 total = local.size();
    const SmbLease lease(pool_); // the open file lives in its session
    const int index = lease.index();
    auto open = std::make_shared<SmbOpenFile>();
    open->url = url;
    open->flags = O_WRONLY | O_CREAT; // never O_TRUNC: a reopened file keeps what was written
    std::exception_ptr failure;
    try {
        QFuture<SmbOutcome<bool>> openRequest = smbSubmitOn<bool>(pool_, index,
                                                 [open](const SmbClientApi& api, SMBCCTX* context, int generation) {
                                                     open->ensure(api, context, generation);
                                                     return true;
                                                 });
        co_await smbResult<bool>(std::move(openRequest), where);
        checkCloudTransferCancelled(token);
        QFuture<SmbOutcome<bool>> truncateRequest = smbSubmitOn<bool>(pool_, index,
                                                 [open](const SmbClientApi& api, SMBCCTX* context, int generation) {
                                                     SMBCFILE* file = open->ensure(api, context, generation);
                                                     if (api.getFunctionFtruncate(context)(context, file, 0) < 0) {
                                                         smbFail("Truncate failed");
                                                     }
                                                     return true;
                                                 });
        co_await smbResult<bool>(std::move(truncateRequest), where);
        qint64 sent = 0;
        for (;;) {
            checkCloudTransferCancelled(token);
            const QByteArray block = local.read(smbBlockBytes);
            if (block.isEmpty()) {
                if (local.error() != QFileDevice::NoError) {
                    throw FileSystemError(QStringLiteral("Cannot read the file to upload"), localPath, local.errorString());
                }
                break;
            }
            const qint64 offset = sent;
            QFuture<SmbOutcome<bool>> writeRequest = smbSubmitOn<bool>(pool_, index,
                                [open, block, offset](const SmbClientApi& api, SMBCCTX* context, int generation) {
                                    SMBCFILE* file = open->ensure(api, context, generation);
                                    if (api.getFunctionLseek(context)(context, file, static_cast<off_t>(offset), SEEK_SET) < 0) {
                                        smbFail("Seek failed");
                                    }
                                    qsizetype written = 0;
                                    while (written < block.size()) {
                                        const ssize_t n = api.getFunctionWrite(context)(
                                            context, file, block.constData() + written, size_t(block.size() - written));
                                        if (n <= 0) {
                                            smbFail("Write failed");
                                        }
                                        written += n;
                                    }
                                    return true;
                                });
            co_await smbResult<bool>(std::move(writeRequest), where);
            sent += block.size();
            if (onProgress) {
                onProgress(sent, total);
            }
        }
        checkCloudTransferCancelled(token);
        if (total == 0 && onProgress) {
            onProgress(0, 0);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // libsmbclient has no flush of its own: the close is what ends the write on the server.
    co_await smbCloseFile(pool_, index, open);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> SmbClientConnection::makeFolder(QString sharePath)
{
    const QByteArray url = urlOf(sharePath);
    const QString where = QString::fromUtf8(url);
    QFuture<SmbOutcome<bool>> request = smbSubmit<bool>(pool_,
                                             [url](const SmbClientApi& api, SMBCCTX* context, int) {
                                                 if (api.getFunctionMkdir(context)(context, url.constData(), 0755) < 0) {
                                                     smbFail("Create folder failed");
                                                 }
                                                 return true;
                                             });
    co_await smbResult<bool>(std::move(request), where);
}

QCoro::Task<> SmbClientConnection::remove(QString sharePath, bool folder)
{
    const QByteArray url = urlOf(sharePath);
    const QString where = QString::fromUtf8(url);
    QFuture<SmbOutcome<bool>> request = smbSubmit<bool>(pool_,
                                             [url, folder](const SmbClientApi& api, SMBCCTX* context, int) {
                                                 const int done = folder ? api.getFunctionRmdir(context)(context, url.constData())
                                                                         : api.getFunctionUnlink(context)(context, url.constData());
                                                 if (done < 0) {
                                                     smbFail(folder ? "Remove folder failed" : "Delete failed");
                                                 }
                                                 return true;
                                             });
    co_await smbResult<bool>(std::move(request), where);
}

QCoro::Task<> SmbClientConnection::rename(QString from, QString to)
{
    const QByteArray source = urlOf(from);
    const QByteArray target = urlOf(to);
    const QString where = QString::fromUtf8(source);
    QFuture<SmbOutcome<bool>> request = smbSubmit<bool>(pool_,
                                             [source, target](const SmbClientApi& api, SMBCCTX* context, int) {
                                                 if (api.getFunctionRename(context)(context, source.constData(), context,
                                                                                    target.constData()) < 0) {
                                                     smbFail("Rename failed");
                                                 }
                                                 return true;
                                             });
    co_await smbResult<bool>(std::move(request), where);
}

QCoro::Task<> SmbClientConnection::close()
{
    if (pool_->closed.exchange(true)) {
        co_return;
    }
    for (size_t i = 0; i < pool_->sessions.size(); ++i) {
        // Waits for the session's running request, then ends it.
        QFuture<void> ending = QtConcurrent::run(&smbThreads(), [pool = pool_, i]() {
            SmbSession& session = pool->sessions[i];
            const std::lock_guard<std::mutex> guard(session.lock);
            smbDropContext(*pool, session);
        });
        co_await ending;
    }
}
