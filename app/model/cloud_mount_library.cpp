/*
 * Converts a mount's library between its database row and its struct, makes changed copies and
 * brings library paths into one form. fromMap and toMap use the same column names and keep
 * undecided settings distinct from settings that are off. normalizePath is applied by neither of
 * them, so a path is stored and read back as it was given.
 */
#include "app/model/cloud_mount_library.h"

#include "app/model/cloud_mount_row.h"

using namespace cloud_mount_row;

CloudMountLibrary CloudMountLibrary::fromMap(const QVariantMap& row)
{
    CloudMountLibrary library;
    if (const std::optional<qint64> id = optionalInteger(row, QStringLiteral("library_id"))) {
        library.id = *id;
    }
    library.mountId = requiredInteger(row, QStringLiteral("mount_id"));
    library.alias = requiredText(row, QStringLiteral("alias"));
    library.path = optionalText(row, QStringLiteral("path")).value_or(QStringLiteral("/"));
    library.sortOrder = static_cast<int>(optionalInteger(row, QStringLiteral("sort_order")).value_or(0));
    library.stableId = optionalText(row, QStringLiteral("stable_id")).value_or(QString());
    library.libraryType = optionalText(row, QStringLiteral("library_type")).value_or(QStringLiteral("mixed"));
    library.flatMode = flagIsOne(row, QStringLiteral("flat_mode"));
    // NULL leaves the setting undecided, so the mount's own applies. Of stored values only 1 is
    // on: a 2 reads as off here, while the mount's column of that purpose takes it as on.
    if (const std::optional<qint64> scan = optionalInteger(row, QStringLiteral("scan_metadata_enabled"))) {
        library.scanMetadataEnabled = *scan == 1;
    }
    if (const std::optional<qint64> bits = optionalInteger(row, QStringLiteral("import_metadata_options"))) {
        library.importOptions = MountImportOptions::fromBits(*bits);
    }
    return library;
}

QVariantMap CloudMountLibrary::toMap() const
{
    QVariantMap map;
    if (id) {
        map.insert(QStringLiteral("library_id"), *id);
    }
    map.insert(QStringLiteral("mount_id"), mountId);
    map.insert(QStringLiteral("alias"), alias);
    map.insert(QStringLiteral("path"), path);
    map.insert(QStringLiteral("sort_order"), sortOrder);
    map.insert(QStringLiteral("stable_id"), stableId);
    map.insert(QStringLiteral("library_type"), libraryType);
    map.insert(QStringLiteral("flat_mode"), flatMode ? 1 : 0);
    // An undecided setting is written as a null under its key, not left out, and fromMap reads it
    // back as undecided.
    map.insert(QStringLiteral("scan_metadata_enabled"),
               scanMetadataEnabled ? QVariant(*scanMetadataEnabled ? 1 : 0) : QVariant());
    map.insert(QStringLiteral("import_metadata_options"), importOptions ? QVariant(importOptions->toBits()) : QVariant());
    return map;
}

CloudMountLibrary CloudMountLibrary::copyWith(const Changes& changes) const
{
    // Starting from a full copy carries over mountId and stableId, which Changes cannot alter.
    CloudMountLibrary copy = *this;
    copy.alias = changes.alias.value_or(alias);
    copy.flatMode = changes.flatMode.value_or(flatMode);
    if (changes.id) {
        copy.id = changes.id;
    }
    if (changes.importOptions) {
        copy.importOptions = changes.importOptions;
    }
    copy.libraryType = changes.libraryType.value_or(libraryType);
    copy.path = changes.path.value_or(path);
    if (changes.scanMetadataEnabled) {
        copy.scanMetadataEnabled = changes.scanMetadataEnabled;
    }
    copy.sortOrder = changes.sortOrder.value_or(sortOrder);
    return copy;
}

QString CloudMountLibrary::normalizePath(const QString& path)
{
    QString text = path.trimmed();
    // Separators are unified before doubles are collapsed, so a mixed pair of backslash and slash
    // also ends up as one "/".
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (text.isEmpty()) {
        return QStringLiteral("/");
    }
    // One pass does not suffice for longer runs: "///" becomes "//" and only then "/".
    while (text.contains(QStringLiteral("//"))) {
        text.replace(QStringLiteral("//"), QStringLiteral("/"));
    }
    if (!text.startsWith(QLatin1Char('/'))) {
        text.prepend(QLatin1Char('/'));
    }
    // The size test keeps the root as a single "/"; "/Comics" gets its trailing slash here.
    if (text.size() > 1 && !text.endsWith(QLatin1Char('/'))) {
        text.append(QLatin1Char('/'));
    }
    return text;
}
