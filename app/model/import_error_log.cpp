/*
 * Converts an error log entry to a map and back, using the same three keys both ways.
 */
#include "app/model/import_error_log.h"

#include "platform/tarvo_error.h"

QVariantMap ImportErrorLog::toMap() const
{
    return {{QStringLiteral("time"), time}, {QStringLiteral("fileName"), fileName}, {QStringLiteral("reason"), reason}};
}

ImportErrorLog ImportErrorLog::fromMap(const QVariantMap& map)
{
    const auto text = [&map](const char* key) {
        const QVariant value = map.value(QString::fromLatin1(key));
        // Checks the stored type because toString would also accept a number; a missing key gives
        // an invalid variant and is refused too.
        if (value.typeId() != QMetaType::QString) {
            throw FormatError(QStringLiteral("Error log entry without text \"%1\"").arg(QString::fromLatin1(key)));
        }
        return value.toString();
    };
    return ImportErrorLog{text("time"), text("fileName"), text("reason")};
}
