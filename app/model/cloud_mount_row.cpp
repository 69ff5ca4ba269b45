/*
 * Reads typed values from a mount table row. The integer and text readers tell an absent value
 * from one of the wrong kind, and the required readers and the flag reader build on them, so the
 * kind checks live in one place.
 */
#include "app/model/cloud_mount_row.h"

#include "platform/tarvo_error.h"

namespace cloud_mount_row {

namespace {

// Bool counts as an integer, so true reads as 1. Doubles and numeric texts such as "5" are refused
// rather than converted.
bool isIntegerKind(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<qint64> optionalInteger(const QVariantMap& row, const QString& column)
{
    const QVariant value = row.value(column);
    if (!value.isValid() || value.isNull()) {
        return std::nullopt;
    }
    if (!isIntegerKind(value)) {
        throw FormatError(QStringLiteral("Mount column ") + column + QStringLiteral(" is not an integer"));
    }
    return value.toLongLong();
}

std::optional<QString> optionalText(const QVariantMap& row, const QString& column)
{
    const QVariant value = row.value(column);
    if (!value.isValid() || value.isNull()) {
        return std::nullopt;
    }
    if (value.typeId() != QMetaType::QString) {
        throw FormatError(QStringLiteral("Mount column ") + column + QStringLiteral(" is not a text"));
    }
    return value.toString();
}

qint64 requiredInteger(const QVariantMap& row, const QString& column)
{
    const std::optional<qint64> value = optionalInteger(row, column);
    // Tests presence, not value: a stored 0 is accepted, just as requiredText accepts an empty
    // text.
    if (!value) {
        throw FormatError(QStringLiteral("Mount column ") + column + QStringLiteral(" is missing"));
    }
    return *value;
}

QString requiredText(const QVariantMap& row, const QString& column)
{
    const std::optional<QString> value = optionalText(row, column);
    if (!value) {
        throw FormatError(QStringLiteral("Mount column ") + column + QStringLiteral(" is missing"));
    }
    return *value;
}

bool flagIsOne(const QVariantMap& row, const QString& column)
{
    // An absent value compares unequal to 1 and gives false; a value of the wrong kind still
    // throws.
    return optionalInteger(row, column) == 1;
}

} // namespace cloud_mount_row
