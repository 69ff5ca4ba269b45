#pragma once

#include "app/model/cloud_mount_library.h"
#include "app/model/mount_import_options.h"

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <optional>

// One configured mount (a row of CloudMounts with its secure values), or one library of a
// mount seen as a mount of its own (`parentMountId` set, made by `asLibraryMount`, never
// stored). The kinds are the type texts "webdav", "smb", "ftp", "opds", "komga", "kavita",
// "baidu_netdisk", "onedrive", "dropbox", "cloudreve" and "local_folder".
struct CloudMount {
    // The row's `mount_id` (for a library mount its library's `library_id`) in decimal;
    // empty for a mount not stored yet.
    QString id;
    QString alias;
    QString type;
    std::optional<qint64> parentMountId{};
    // For a library of a mount: the mount's own alias (`alias` is the library's).
    QString mountAlias{};
    QString libraryPath = QStringLiteral("/");
    QString libraryStableId{};
    QString libraryType = QStringLiteral("mixed");
    // A flat library lists its books without folders.
    bool flatMode = false;
    MountImportOptions importOptions{};
    std::optional<QString> stableId{};
    // Secure values (the keychain): the main and backup address, account and password.
    // OAuth drives: the broker base as `url` and the provider uid as `account`; a local
    // folder: its folder reference.
    std::optional<QString> url{};
    std::optional<QString> account{};
    std::optional<QString> password{};
    std::optional<QString> backupUrl{};
    std::optional<QString> backupAccount{};
    std::optional<QString> backupPassword{};
    // Scrambled copies in the row, which travel with the synced database.
    QString encUrl{};
    QString encAccount{};
    QString encPassword{};
    QString encBackupUrl{};
    QString encBackupAccount{};
    QString encBackupPassword{};
    QString mountPath = QStringLiteral("/");
    QString accountDisplay{};
    QString accountAvatarUrl{};
    QString providerUid{};
    QString bindingId{};
    // The sync-key envelope of the mount's secrets.
    QString encCredentials{};
    int credentialSchemaVersion = 0;
    // OneDrive and Dropbox: the token map of the keychain.
    std::optional<QJsonObject> oauthCredentials{};
    // Baidu Netdisk tokens.
    std::optional<QString> accessToken{};
    std::optional<QString> refreshToken{};
    qint64 expiresAt = 0;
    qint64 refreshGeneration = 0;
    bool useBackupUrl = false;
    // Books of the mount may be read remotely by byte ranges.
    bool streamEnabled = false;
    // The limit of the stream cache while this mount is in use, in MB.
    int streamCacheSize = 512;
    bool libraryMode = false;
    bool multiThreadScan = false;
    int scanThreadCount = 2;
    bool scanMetadataEnabled = true;

    // A plain mount from its row: `mount_id`, `alias` and `type` are required, a value of
    // the wrong kind is a FormatError; flags are on only when stored as 1, and
    // `scanMetadataEnabled` is off only when stored as 0.
    static CloudMount fromMap(const QVariantMap& row);
    // The virtual mount of one of this mount's libraries.
    CloudMount asLibraryMount(const CloudMountLibrary& library) const;

    // The id as a number; none when empty or not a number.
    std::optional<qint64> numericId() const;
    // The id the mount's secure values and drive session are kept under: the parent's
    // for a library mount.
    std::optional<qint64> accountMountId() const;

    bool isInternationalDrive() const;
    bool isOAuthMount() const;
    // Komga and Kavita serve libraries and series, not folders.
    bool isBookServer() const;
    bool isLocalOnly() const;
    bool hasBackupUrl() const;
    bool isConfigured() const;
    QString selectionKey() const;
    // The parts of stream book keys that name the server, the library and the account.
    QString identityUrl() const;
    QString identityAccount() const;

    bool operator==(const CloudMount&) const = default;
};
