/*
 * Connects to an SMB share through libsmbclient functions that are looked up at run time. A
 * connect parses the address, puts the credentials into the shared connection, then runs two jobs
 * on the thread pool: one loads the library, the next opens the share folder. The connection's
 * mutex is held while a share opens, and the authentication callback reads the credentials during
 * that time. The pool job owns a share of the connection, so closing or destroying the service
 * never pulls it away from a running call.
 */
#include "app/service/smb_service.h"

#include "app/service/cloud/smb_mount_address.h"
#include "platform/library_symbol.h"
#include "platform/tarvo_error.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

// For the types only: the functions come from dlopen, so nothing links libsmbclient.
#include <libsmbclient.h>


#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// The libsmbclient functions the service calls, resolved from the loaded library.
struct SmbClientApi {
    // In a table that loadSmbClient hands out none of these pointers is null, because one missing
    // symbol fails the whole load. Callers therefore use them unchecked.
    decltype(&smbc_new_context) newContext = nullptr;
    decltype(&smbc_free_context) freeContext = nullptr;
    decltype(&smbc_init_context) initContext = nullptr;
    decltype(&smbc_setOptionUserData) setOptionUserData = nullptr;
    decltype(&smbc_getOptionUserData) getOptionUserData = nullptr;
    decltype(&smbc_setFunctionAuthDataWithContext) setFunctionAuthDataWithContext = nullptr;
    decltype(&smbc_setOptionNoAutoAnonymousLogin) setOptionNoAutoAnonymousLogin = nullptr;
    decltype(&smbc_setOptionUseKerberos) setOptionUseKerberos = nullptr;
    decltype(&smbc_setPort) setPort = nullptr;
    decltype(&smbc_setConfiguration) setConfiguration = nullptr;
    decltype(&smbc_getFunctionOpendir) getFunctionOpendir = nullptr;
    decltype(&smbc_getFunctionClosedir) getFunctionClosedir = nullptr;
};

// Either `api` is set and `failure` is empty, or `api` is null and `failure` says why. The pointer
// leads into the process-wide map of loadSmbClient and stays valid after the call.
struct SmbClientLoad {
    const SmbClientApi* api = nullptr;
    QString failure;
};

// The authentication callback gets only the context; its user data (the connection) is
// read through the library that made it. Every load of libsmbclient in the process is
// the same library, so the first one's accessor serves all.
std::atomic<decltype(&smbc_getOptionUserData)> smbUserDataOf{nullptr};

// Loads `library` once per process and name; a failed load is tried again on the next
// connect, so installing the package needs no restart. Never unloaded: libsmbclient keeps
// process-wide state that outlives its contexts.
SmbClientLoad loadSmbClient(const QByteArray& library)
{
    // The lock is held through the whole load, so two connects at once cannot load the same
    // library twice. A std::map never moves its entries and nothing is erased here, which is why
    // pointers to them can be given out.
    static std::mutex lock;
    static std::map<QByteArray, SmbClientApi> loaded;
    const std::lock_guard<std::mutex> guard(lock);
    if (const auto found = loaded.find(library); found != loaded.end()) {
        return {&found->second, {}};
    }
    const QString prefix = QStringLiteral("SMB needs %1 (Debian package libsmbclient): ").arg(QString::fromUtf8(library));
    SmbClientApi api;
    const auto failure = openLibraryFunctions(library.constData(), [&api](void* handle, QString& missing) {
        // The chain stops at the first symbol that cannot be resolved, so the message names that
        // one.
        return resolveLibrarySymbol(handle, "smbc_new_context", api.newContext, missing)
               && resolveLibrarySymbol(handle, "smbc_free_context", api.freeContext, missing)
               && resolveLibrarySymbol(handle, "smbc_init_context", api.initContext, missing)
               && resolveLibrarySymbol(handle, "smbc_setOptionUserData", api.setOptionUserData, missing)
               && resolveLibrarySymbol(handle, "smbc_getOptionUserData", api.getOptionUserData, missing)
               && resolveLibrarySymbol(handle, "smbc_setFunctionAuthDataWithContext",
                                       api.setFunctionAuthDataWithContext, missing)
               && resolveLibrarySymbol(handle, "smbc_setOptionNoAutoAnonymousLogin",
                                       api.setOptionNoAutoAnonymousLogin, missing)
               && resolveLibrarySymbol(handle, "smbc_setOptionUseKerberos", api.setOptionUseKerberos, missing)
               && resolveLibrarySymbol(handle, "smbc_setPort", api.setPort, missing)
               && resolveLibrarySymbol(handle, "smbc_setConfiguration", api.setConfiguration, missing)
               && resolveLibrarySymbol(handle, "smbc_getFunctionOpendir", api.getFunctionOpendir, missing)
               && resolveLibrarySymbol(handle, "smbc_getFunctionClosedir", api.getFunctionClosedir, missing);
    });
    // Returning before the emplace keeps a failed load out of the map, and the next call starts
    // over.
    if (failure) {
        const QString why = failure->missingSymbol.isEmpty() ? failure->loaderError
                                                             : QStringLiteral("it has no ") + failure->missingSymbol;
        return {nullptr, prefix + why};
    }
    // The exchange succeeds only while the accessor is still null, so loading a second library
    // name leaves the first accessor in place. It happens before the table is returned, hence
    // before a context can call back.
    decltype(&smbc_getOptionUserData) none = nullptr;
    smbUserDataOf.compare_exchange_strong(none, api.getOptionUserData);
    return {&loaded.emplace(library, api).first->second, {}};
}

} // namespace

// What one connect needs beyond its own call. `context` is null or was initialized through `api`,
// so the two belong together. The context holds a raw pointer back to this object as its user
// data, and the destructor frees the context with it.
struct SmbService::Connection {
    std::mutex lock;
    const SmbClientApi* api = nullptr;
    SMBCCTX* context = nullptr;
    QByteArray account;
    QByteArray password;

    ~Connection() { release(); }
    // Takes no lock itself: smbOpenShare and close hold it when they call, and the destructor runs
    // when no owner is left. Nulling the pointer makes a second call do nothing.
    void release()
    {
        if (context) {
            // The 1 asks libsmbclient to shut the context down even if files or connections are
            // still open in it.
            api->freeContext(context, 1);
            context = nullptr;
        }
    }
};

namespace {

// Copies at most size - 1 bytes and always ends the text. With size 4 and "guest", n is 3, "gue"
// is copied and target[3] becomes the terminator. An empty value leaves just the terminator.
void smbCopyField(char* target, int size, const QByteArray& value)
{
    if (size <= 0) {
        return;
    }
    const int n = std::min<int>(size - 1, static_cast<int>(value.size()));
    std::memcpy(target, value.constData(), static_cast<size_t>(n));
    target[n] = '\0';
}

// Called by libsmbclient when it needs credentials; the server and share names it passes are
// ignored. The connection comes from the context's user data, so that must be set before the share
// is opened.
void smbAuthentication(SMBCCTX* context, const char*, const char*, char* workgroup, int workgroupSize, char* user,
                       int userSize, char* password, int passwordSize)
{
    auto* connection = static_cast<SmbService::Connection*>(smbUserDataOf.load()(context));
    smbCopyField(workgroup, workgroupSize, QByteArray());
    smbCopyField(user, userSize, connection->account);
    smbCopyField(password, passwordSize, connection->password);
}

// Runs on a pool thread and may block on the network. The connection and the URL are taken by
// value so that both last until the job ends, whatever the service does meanwhile.
bool smbOpenShare(std::shared_ptr<SmbService::Connection> connection, const SmbClientApi* api, QByteArray url, int port)
{
    const std::lock_guard<std::mutex> guard(connection->lock);
    // An earlier context must go before `api` is replaced, since release frees it through the
    // table it was made with.
    connection->release();
    connection->api = api;
    SMBCCTX* context = api->newContext();
    if (!context) {
        return false;
    }
    api->setOptionUserData(context, connection.get());
    api->setFunctionAuthDataWithContext(context, smbAuthentication);
    // Without this, libsmbclient may fall back to an anonymous login, and wrong credentials could
    // then look like a working connection.
    api->setOptionNoAutoAnonymousLogin(context, 1);
    api->setOptionUseKerberos(context, 0);
    api->setPort(context, static_cast<uint16_t>(port));
    // Never the system's smb.conf: nothing there may redirect or weaken the connection.
    api->setConfiguration(context, "/dev/null");
    if (!api->initContext(context)) {
        // The connection does not own the context yet, so release would not find it and it is
        // freed here.
        api->freeContext(context, 0);
        return false;
    }
    // Stored before the folder is opened: if that fails, the context is still freed by the next
    // release.
    connection->context = context;
    // Creating a context contacts no server; opening the folder is what tests the host, the share
    // and the credentials.
    SMBCFILE* folder = api->getFunctionOpendir(context)(context, url.constData());
    if (!folder) {
        return false;
    }
    api->getFunctionClosedir(context)(context, folder);
    return true;
}

} // namespace

SmbService::SmbService(QByteArray library) : library_(std::move(library)), connection_(std::make_shared<Connection>()) {}

// In a destructor the virtual call reaches this class's own close, even for a subclass that
// overrides it.
SmbService::~SmbService()
{
    close();
}

QCoro::Task<bool> SmbService::connect(QString address, QString account, QString password)
{
    SmbMountAddress parsed;
    try {
        parsed = SmbMountAddress::parse(address);
    } catch (const TarvoError&) {
        co_return false;
    }
    // Copied before the first co_await, because close can put a new object into `connection_`
    // while this coroutine is suspended. No member is read after that point.
    std::shared_ptr<Connection> connection = connection_;
    {
        // The inner block ends the lock before the coroutine suspends; the pool job needs the same
        // mutex.
        const std::lock_guard<std::mutex> guard(connection->lock);
        connection->account = account.toUtf8();
        connection->password = password.toUtf8();
    }
    // Loading maps about ninety libraries: on the pool, like the connection itself.
    QFuture<SmbClientLoad> loading = QtConcurrent::run(loadSmbClient, library_);
    const SmbClientLoad load = co_await loading;
    if (!load.api) {
        throw UnsupportedError(load.failure);
    }
    QFuture<bool> opening = QtConcurrent::run(smbOpenShare, connection, load.api, parsed.url().toUtf8(), parsed.port);
    const bool opened = co_await opening;
    co_return opened;
}

void SmbService::close()
{
    // A connect still running on the pool holds the connection; it frees it when done.
    std::shared_ptr<Connection> connection = connection_;
    // Waiting for the mutex could block the caller for as long as the network call lasts, so a
    // busy connection is left to its other owner.
    if (connection->lock.try_lock()) {
        connection->release();
        connection->lock.unlock();
    }
    // A later connect gets a fresh object with its own mutex and no credentials, apart from a job
    // still using the old one.
    connection_ = std::make_shared<Connection>();
}
