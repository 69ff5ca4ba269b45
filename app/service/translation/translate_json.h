#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace detail {
// The answer as the JSON kind a service promises; FormatError naming the service when it
// is not JSON, cut off, or of the other kind.
QJsonObject translateJsonObject(const QByteArray& body, const QString& service);
QJsonArray translateJsonArray(const QByteArray& body, const QString& service);
} // namespace detail
