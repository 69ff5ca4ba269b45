#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// The preferences sync keeps between runs ("dbMd5", "cloudMd5", "cloudRevision",
// "updateTime", "stagingSweptAt") and the few it reads, through the main controller when one is registered.
namespace SyncPreferences {

QString get(const QString& key, const QString& fallback);
QCoro::Task<> put(QString key, QString value);

} // namespace SyncPreferences
