/*
 * Holds one string in memory behind the keychain interface: read returns what write last stored or
 * a test put in the public field.
 */
#pragma once

#include "app/service/keychain_store.h"

// Secure values in memory, as the keychain would keep them.
class MemoryKeychain : public KeychainStore {
public:
    MemoryKeychain() : KeychainStore(QStringLiteral("test"), QStringLiteral("test")) {}
    QCoro::Task<ReadResult> read() override
    {
        ReadResult result;
        // Writing an empty string therefore reads back as absent.
        result.status = value.isEmpty() ? Status::absent : Status::found;
        result.value = value;
        co_return result;
    }
    QCoro::Task<> write(QString text) override
    {
        value = text;
        co_return;
    }
    QString value;
};
