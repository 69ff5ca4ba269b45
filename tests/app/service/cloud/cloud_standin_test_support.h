#pragma once

#include "app/service/cloud/cloud_secret_storage.h"
#include "platform/tarvo_error.h"
#include "tests/app/service/cloud/cloud_standins.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>

#include <chrono>

#include <gtest/gtest.h>

// The stand-ins keep one state (accounts, scripts, request log) for every process using
// them, and ctest runs an executable's shards, and other executables, side by side: a
// case holds this lease, a lock file in the stand-ins' own folder (beside the authority
// every user of them reads), from its reset to its end, so processes with temporary
// folders of their own still take turns. A crashed holder's lock is taken over
// (QLockFile checks the process).
class CloudStandinsLease {
public:
    CloudStandinsLease() : lock(lockPath())
    {
        lock.setStaleLockTime(std::chrono::minutes(30));
        lock.lock();
        CloudStandins::reset();
    }

private:
    static QString lockPath()
    {
        const QString authority = qEnvironmentVariable("TARVO_TEST_CLOUD_CA");
        if (!authority.isEmpty()) {
            return QFileInfo(authority).dir().filePath(QStringLiteral("lease.lock"));
        }
        return QDir::temp().filePath(QStringLiteral("tarvo-cloud-standins-%1.lock")
                                         .arg(QString::fromLatin1(QCryptographicHash::hash(
                                             CloudStandins::base().toUtf8(), QCryptographicHash::Sha1).toHex().left(16))));
    }

    QLockFile lock;
};

#define REQUIRE_CLOUD_STANDINS()                                                                            \
    if (!CloudStandins::available()) {                                                                      \
        GTEST_SKIP() << "the cloud stand-ins are not running (scripts/services/cloud-standins.sh)";        \
    }                                                                                                       \
    const CloudStandinsLease cloudStandinsLease

// Secure values in memory, with the writes counted.
struct MemorySecrets {
    QHash<QString, QString> values;
    int writes = 0;
    bool failWrites = false;

    CloudSecretStorage storage()
    {
        CloudSecretStorage result;
        result.read = [this](QString key) { return readOne(this, key); };
        result.write = [this](QString key, QString value) { return writeOne(this, key, value); };
        result.remove = [this](QString key) { return removeOne(this, key); };
        return result;
    }

private:
    static QCoro::Task<QString> readOne(MemorySecrets* self, QString key)
    {
        const QString value = self->values.value(key);
        co_return value;
    }
    static QCoro::Task<> writeOne(MemorySecrets* self, QString key, QString value)
    {
        if (self->failWrites) {
            throw StateError(QStringLiteral("No system keychain: tokens cannot be stored"));
        }
        ++self->writes;
        self->values.insert(key, value);
        co_return;
    }
    static QCoro::Task<> removeOne(MemorySecrets* self, QString key)
    {
        self->values.remove(key);
        co_return;
    }
};

