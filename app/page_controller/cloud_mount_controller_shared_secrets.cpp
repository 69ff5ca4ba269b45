// The secrets older versions kept for every library at once under "mount_" + row id: each
// library takes, once, the ones its own rows wrote.
#include "app/page_controller/cloud_mount_controller.h"

#include "app/database_controller/database_controller_cloud_mount_operations.h"
#include "app/service/mount_credential_crypto.h"
#include "app/service/secure_storage_service.h"
#include "app/service/sync_credential_crypto.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

using MountOps = DatabaseControllerCloudMountOperations;

namespace {

// One mount id's keys of the shared set: key suffix ("url", "oauth_credentials"...) -> value.
using SharedSet = QHash<QString, QString>;

QHash<qint64, SharedSet> setsByMount(const QHash<QString, QString>& shared)
{
    static const QRegularExpression mountKey(QStringLiteral("^mount_(\\d+)_(.+)$"));
    QHash<qint64, SharedSet> sets;
    for (auto it = shared.cbegin(); it != shared.cend(); ++it) {
        const QRegularExpressionMatch match = mountKey.match(it.key());
        if (match.hasMatch()) {
            sets[match.captured(1).toLongLong()].insert(match.captured(2), it.value());
        }
    }
    return sets;
}

// Whether a server mount's set holds the addresses and accounts its row keeps copies of.
// The row's copies are written with the keychain's at every add and edit, so another
// library's set under the same id shows by its other address.
bool serverSetMatches(const CloudMount& row, const SharedSet& set)
{
    if (row.encUrl.isEmpty()) {
        return false; // nothing of this row's own to compare with
    }
    const std::pair<const char*, const QString*> copies[] = {
        {"url", &row.encUrl},
        {"account", &row.encAccount},
        {"backupUrl", &row.encBackupUrl},
        {"backupAccount", &row.encBackupAccount},
    };
    for (const auto& [suffix, scrambled] : copies) {
        if (MountCredentialCrypto::decrypt(*scrambled) != set.value(QString::fromLatin1(suffix))) {
            return false;
        }
    }
    return true;
}

bool localFolderSetMatches(const CloudMount& row, const SharedSet& set)
{
    const QString folder = set.value(QStringLiteral("url"));
    if (set.value(QStringLiteral("account")) != QLatin1String("local") || folder.isEmpty()) {
        return false;
    }
    if (row.accountDisplay.isEmpty()) {
        return true;
    }
    const QString name = folder.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    return name == row.accountDisplay;
}

bool oauthSetMatches(const CloudMount& row, const SharedSet& set)
{
    const QJsonObject tokens = QJsonDocument::fromJson(set.value(QStringLiteral("oauth_credentials")).toUtf8()).object();
    return tokens.value(QStringLiteral("provider")).toString() == row.type
        && tokens.value(QStringLiteral("provider_uid")).toString() == row.providerUid
        && tokens.value(QStringLiteral("binding_id")).toString() == row.bindingId;
}

bool baiduSetMatches(const CloudMount& row, const SharedSet& set)
{
    const QString binding = set.value(QStringLiteral("baidu_bindingId"));
    return !binding.isEmpty() && binding == row.bindingId;
}

} // namespace

QCoro::Task<> CloudMountController::moveSharedSecrets()
{
    QPointer<CloudMountController> self(this);
    SecureStorageService& store = secure();
    if (co_await store.sharedValuesMoved()) {
        co_return;
    }
    const QHash<QString, QString> shared = co_await store.sharedLibraryValues();
    const QHash<qint64, SharedSet> sets = setsByMount(shared);
    QHash<QString, QString> taken;
    if (!sets.isEmpty()) {
        const SqlRows rows = co_await MountOps::queryAllCloudMounts();
        if (!self) {
            co_return;
        }
        for (const SqlRow& row : rows) {
            const CloudMount mount = CloudMount::fromMap(row);
            const std::optional<qint64> id = mount.numericId();
            if (!id || !sets.contains(*id)) {
                continue;
            }
            SharedSet set = sets.value(*id);
            bool matches = false;
            if (mount.isInternationalDrive()) {
                matches = oauthSetMatches(mount, set);
            } else if (mount.type == QLatin1String("baidu_netdisk")) {
                matches = baiduSetMatches(mount, set);
            } else if (mount.isLocalOnly()) {
                matches = localFolderSetMatches(mount, set);
            } else {
                matches = serverSetMatches(mount, set);
                if (matches && !mount.encCredentials.isEmpty()) {
                    // The same server and account in another library may have another
                    // password: the one this row's envelope holds is this library's.
                    const std::optional<QJsonObject> envelope = co_await SyncCredentialCrypto::decryptJson(mount.encCredentials);
                    if (!self) {
                        co_return;
                    }
                    for (const auto& [suffix, member] : {std::pair{"password", "password"},
                                                         std::pair{"backupPassword", "backup_password"}}) {
                        const QString own = envelope ? envelope->value(QLatin1String(member)).toString() : QString();
                        if (!own.isEmpty() && own != set.value(QString::fromLatin1(suffix))) {
                            set.remove(QString::fromLatin1(suffix));
                        }
                    }
                }
            }
            if (!matches) {
                debugLog(QStringLiteral("mounts"), QStringLiteral("Shared secure values of mount %1 are another library's: left")
                                                       .arg(*id));
                continue;
            }
            for (auto it = set.cbegin(); it != set.cend(); ++it) {
                taken.insert(secureKey(*id, it.key()), it.value());
            }
        }
    }
    co_await store.moveSharedValues(taken);
}
