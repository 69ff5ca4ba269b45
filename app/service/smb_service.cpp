#include "app/service/smb_service.h"

#include "app/service/smb_mount_address.h"
#include "platform/tarvo_error.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <libsmbclient.h>

#include <cstring>
#include <mutex>

struct SmbService::Connection {
    std::mutex lock;
    SMBCCTX* context = nullptr;
    QByteArray account;
    QByteArray password;

    ~Connection() { release(); }
    void release()
    {
        if (context) {
            smbc_free_context(context, 1);
            context = nullptr;
        }
    }
};

namespace {

void smbCopyField(char* target, int size, const QByteArray& value)
{
    if (size <= 0) {
        return;
    }
    const int n = std::min<int>(size - 1, static_cast<int>(value.size()));
    std::memcpy(target, value.constData(), static_cast<size_t>(n));
    target[n] = '\0';
}

void smbAuthentication(SMBCCTX* context, const char*, const char*, char* workgroup, int workgroupSize, char* user,
                       int userSize, char* password, int passwordSize)
{
    auto* connection = static_cast<SmbService::Connection*>(smbc_getOptionUserData(context));
    smbCopyField(workgroup, workgroupSize, QByteArray());
    smbCopyField(user, userSize, connection->account);
    smbCopyField(password, passwordSize, connection->password);
}

bool smbOpenShare(std::shared_ptr<SmbService::Connection> connection, QByteArray url, int port)
{
    const std::lock_guard<std::mutex> guard(connection->lock);
    connection->release();
    SMBCCTX* context = smbc_new_context();
    if (!context) {
        return false;
    }
    smbc_setOptionUserData(context, connection.get());
    smbc_setFunctionAuthDataWithContext(context, smbAuthentication);
    smbc_setOptionNoAutoAnonymousLogin(context, 1);
    smbc_setOptionUseKerberos(context, 0);
    smbc_setPort(context, static_cast<uint16_t>(port));
    // Never the system's smb.conf: nothing there may redirect or weaken the connection.
    smbc_setConfiguration(context, "/dev/null");
    if (!smbc_init_context(context)) {
        smbc_free_context(context, 0);
        return false;
    }
    connection->context = context;
    SMBCFILE* folder = smbc_getFunctionOpendir(context)(context, url.constData());
    if (!folder) {
        return false;
    }
    smbc_getFunctionClosedir(context)(context, folder);
    return true;
}

} // namespace

SmbService::SmbService() : connection_(std::make_shared<Connection>()) {}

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
    std::shared_ptr<Connection> connection = connection_;
    {
        const std::lock_guard<std::mutex> guard(connection->lock);
        connection->account = account.toUtf8();
        connection->password = password.toUtf8();
    }
    QFuture<bool> opening = QtConcurrent::run(smbOpenShare, connection, parsed.url().toUtf8(), parsed.port);
    const bool opened = co_await opening;
    co_return opened;
}

void SmbService::close()
{
    // A connect still running on the pool holds the connection; it frees it when done.
    std::shared_ptr<Connection> connection = connection_;
    if (connection->lock.try_lock()) {
        connection->release();
        connection->lock.unlock();
    }
    connection_ = std::make_shared<Connection>();
}
