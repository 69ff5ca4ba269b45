#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// Where speech keeps its settings: the preferences and the secure store of the main
// controller. Credentials go only through the secure pair.
class ReaderTtsSettingsStore {
public:
    virtual ~ReaderTtsSettingsStore() = default;
    virtual QCoro::Task<QString> getData(QString key, QString defaultValue);
    virtual QCoro::Task<> putData(QString key, QString value);
    virtual QCoro::Task<QString> getSecureData(QString key, QString defaultValue);
    virtual QCoro::Task<> putSecureData(QString key, QString value);
};
