#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// One entry of the system keychain (the Secret Service on Linux), reached through
// QtKeychain. The application keeps all its secure values in one entry, so the whole
// store is read and written in one call.
class KeychainStore {
public:
    // What a read found.
    enum class Status { found, absent, unavailable };
    struct ReadResult {
        Status status = Status::absent;
        QString value;  // the entry, when found
        QString reason; // why the keychain is unavailable
    };

    KeychainStore(QString service, QString key);
    virtual ~KeychainStore() = default;

    const QString& service() const { return service_; }
    const QString& key() const { return key_; }

    // Fails with a StateError for errors other than a missing entry or a missing keychain.
    virtual QCoro::Task<ReadResult> read();
    // Fails with a StateError whose message says why.
    virtual QCoro::Task<> write(QString value);

private:
    QString service_;
    QString key_;
};
