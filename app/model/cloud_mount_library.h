#pragma once

#include "app/model/mount_import_options.h"

#include <QString>
#include <QVariantMap>

#include <optional>

// One library of a mount: one folder of the remote storage browsed as a library of its
// own (a row of CloudMountLibraries).
struct CloudMountLibrary {
    std::optional<qint64> id; // none: not stored yet
    qint64 mountId = 0;
    QString alias;
    QString path = QStringLiteral("/");
    int sortOrder = 0;
    QString stableId;
    QString libraryType = QStringLiteral("mixed");
    bool flatMode = false;
    std::optional<bool> scanMetadataEnabled; // none: follow the mount
    std::optional<MountImportOptions> importOptions; // none: not decided yet

    // `mount_id` and `alias` are required; a value of the wrong kind is a FormatError.
    static CloudMountLibrary fromMap(const QVariantMap& row);
    // `library_id` only when `id` is set, so an insert lets the database choose.
    QVariantMap toMap() const;

    // Arguments left out keep their value: `id`, `scanMetadataEnabled` and
    // `importOptions` cannot be cleared this way.
    struct Changes {
        std::optional<QString> alias;
        std::optional<bool> flatMode;
        std::optional<qint64> id;
        std::optional<MountImportOptions> importOptions;
        std::optional<QString> libraryType;
        std::optional<QString> path;
        std::optional<bool> scanMetadataEnabled;
        std::optional<int> sortOrder;
    };
    CloudMountLibrary copyWith(const Changes& changes) const;

    // The library path normal form: trimmed, "/" separators, no "//", a leading "/" and,
    // past the root, a trailing one ("Comics" is "/Comics/").
    static QString normalizePath(const QString& path);

    bool operator==(const CloudMountLibrary&) const = default;
};
