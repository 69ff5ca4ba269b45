/*
 * Builds mounts from database rows and answers questions about them by their type text. fromMap
 * reads a plain mount, and asLibraryMount overlays one library on a copy of it, so the connection
 * details carry over to the library. From then on parentMountId marks a library mount, and the key
 * and identity methods branch on it. Drives, book servers and local folders differ only by
 * comparisons with the type text, so a new kind has to be considered in each of these methods.
 */
#include "app/model/cloud_mount.h"

#include "app/model/cloud_mount_row.h"

using namespace cloud_mount_row;

namespace {

bool hasMountText(const std::optional<QString>& value)
{
    return value && !value->isEmpty();
}

QString mountTextOr(const QVariantMap& row, const char* column, const QString& fallback = {})
{
    return optionalText(row, QString::fromLatin1(column)).value_or(fallback);
}

} // namespace

// Fills only what the row holds. The plain address, account, password and tokens stay unset, so
// isConfigured is false until they are filled in separately.
CloudMount CloudMount::fromMap(const QVariantMap& row)
{
    CloudMount mount;
    mount.id = QString::number(requiredInteger(row, QStringLiteral("mount_id")));
    mount.alias = requiredText(row, QStringLiteral("alias"));
    mount.type = requiredText(row, QStringLiteral("type"));
    mount.stableId = optionalText(row, QStringLiteral("stable_id"));
    mount.useBackupUrl = flagIsOne(row, QStringLiteral("useBackupUrl"));
    mount.streamEnabled = flagIsOne(row, QStringLiteral("streamEnabled"));
    mount.libraryMode = flagIsOne(row, QStringLiteral("libraryMode"));
    mount.multiThreadScan = flagIsOne(row, QStringLiteral("multiThreadScan"));
    mount.streamCacheSize = static_cast<int>(optionalInteger(row, QStringLiteral("streamCacheSize")).value_or(512));
    mount.scanThreadCount = static_cast<int>(optionalInteger(row, QStringLiteral("scanThreadCount")).value_or(2));
    // An absent value compares unequal to 0, so a missing or NULL column leaves scanning on,
    // unlike the flags above.
    mount.scanMetadataEnabled = optionalInteger(row, QStringLiteral("scanMetadataEnabled")) != 0;
    mount.encUrl = mountTextOr(row, "enc_url");
    mount.encAccount = mountTextOr(row, "enc_account");
    mount.encPassword = mountTextOr(row, "enc_password");
    mount.encBackupUrl = mountTextOr(row, "enc_backupUrl");
    mount.encBackupAccount = mountTextOr(row, "enc_backupAccount");
    mount.encBackupPassword = mountTextOr(row, "enc_backupPassword");
    mount.mountPath = mountTextOr(row, "mount_path", QStringLiteral("/"));
    mount.accountDisplay = mountTextOr(row, "account_display");
    mount.accountAvatarUrl = mountTextOr(row, "account_avatar_url");
    mount.providerUid = mountTextOr(row, "provider_uid");
    mount.bindingId = mountTextOr(row, "binding_id");
    mount.encCredentials = mountTextOr(row, "enc_credentials");
    mount.credentialSchemaVersion =
        static_cast<int>(optionalInteger(row, QStringLiteral("credential_schema_version")).value_or(0));
    return mount;
}

CloudMount CloudMount::asLibraryMount(const CloudMountLibrary& library) const
{
    CloudMount mount = *this;
    // The copy is overwritten while alias, numericId() and scanMetadataEnabled are still read from
    // this mount, which stays unchanged. A library not stored yet gets an empty id.
    mount.id = library.id ? QString::number(*library.id) : QString();
    mount.alias = library.alias;
    mount.mountAlias = alias;
    mount.parentMountId = numericId();
    mount.libraryPath = library.path;
    mount.libraryStableId = library.stableId;
    mount.libraryType = library.libraryType;
    mount.flatMode = library.flatMode;
    // Undecided options become the defaults here, so the result no longer shows that nothing was
    // chosen.
    mount.importOptions = library.importOptions.value_or(MountImportOptions());
    // A flat library scans only when asked to: it fills itself in the background.
    mount.scanMetadataEnabled = library.scanMetadataEnabled.value_or(library.flatMode ? false : scanMetadataEnabled);
    return mount;
}

std::optional<qint64> CloudMount::numericId() const
{
    bool ok = false;
    const qint64 value = id.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<qint64> CloudMount::accountMountId() const
{
    // A library mount's own id is a library id, which must not be used to look up the account's
    // secrets.
    return parentMountId ? parentMountId : numericId();
}

bool CloudMount::isInternationalDrive() const
{
    return type == QLatin1String("onedrive") || type == QLatin1String("dropbox");
}

bool CloudMount::isOAuthMount() const
{
    return type == QLatin1String("baidu_netdisk") || isInternationalDrive();
}

bool CloudMount::isBookServer() const
{
    return type == QLatin1String("komga") || type == QLatin1String("kavita");
}

bool CloudMount::isLocalOnly() const
{
    return type == QLatin1String("local_folder");
}

bool CloudMount::hasBackupUrl() const
{
    return useBackupUrl && hasMountText(backupUrl);
}

bool CloudMount::isConfigured() const
{
    if (isInternationalDrive()) {
        // A missing token, or one that is not a text, comes back empty and so counts as not
        // configured.
        const auto token = [this](const char* name) {
            return oauthCredentials ? oauthCredentials->value(QString::fromLatin1(name)).toString() : QString();
        };
        return !providerUid.isEmpty() && !bindingId.isEmpty() && oauthCredentials && !token("access_token").isEmpty() &&
               !token("refresh_token").isEmpty();
    }
    if (type == QLatin1String("baidu_netdisk")) {
        return !providerUid.isEmpty() && !bindingId.isEmpty() && hasMountText(accessToken) && hasMountText(refreshToken);
    }
    return hasMountText(url);
}

QString CloudMount::selectionKey() const
{
    // Mount ids and library ids are numbered separately and may coincide; the prefix keeps
    // "mount:3" and "library:3" apart.
    return (parentMountId ? QStringLiteral("library:") : QStringLiteral("mount:")) + id;
}

QString CloudMount::identityUrl() const
{
    QString server;
    if (type == QLatin1String("baidu_netdisk") || isInternationalDrive()) {
        server = type + QStringLiteral("://") + providerUid;
    } else if (type == QLatin1String("local_folder")) {
        server = QStringLiteral("local_folder://");
        if (parentMountId) {
            server += QString::number(*parentMountId);
        } else if (!id.isEmpty()) {
            server += id;
        } else if (stableId) {
            server += *stableId;
        } else if (url) {
            server += *url;
        }
    } else {
        server = url.value_or(QString());
    }
    // Normalizing first makes "Comics" and "/Comics/" give the same identity. The root adds no
    // suffix, and neither does an "opds" mount, whatever its path.
    const QString path = CloudMountLibrary::normalizePath(libraryPath);
    if (path != QLatin1String("/") && type != QLatin1String("opds")) {
        return server + QStringLiteral("|library:") + path;
    }
    return server;
}

QString CloudMount::identityAccount() const
{
    // These drives are identified by providerUid, so the answer does not depend on the secure
    // account value being loaded.
    if (isOAuthMount()) {
        return providerUid;
    }
    if (type == QLatin1String("local_folder")) {
        return QStringLiteral("local");
    }
    return account.value_or(QString());
}
