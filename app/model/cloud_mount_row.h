#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// Reading the mount tables' rows by the kind of each value: a present value of the wrong
// kind is a FormatError naming the column; a missing or NULL one is absent.
namespace cloud_mount_row {

std::optional<qint64> optionalInteger(const QVariantMap& row, const QString& column);
std::optional<QString> optionalText(const QVariantMap& row, const QString& column);
qint64 requiredInteger(const QVariantMap& row, const QString& column);
QString requiredText(const QVariantMap& row, const QString& column);
// On only when the stored integer is 1.
bool flagIsOne(const QVariantMap& row, const QString& column);

} // namespace cloud_mount_row
