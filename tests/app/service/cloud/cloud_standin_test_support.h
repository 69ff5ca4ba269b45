#pragma once

#include "app/service/cloud/cloud_secret_storage.h"
#include "platform/tarvo_error.h"
#include "tests/app/service/cloud/cloud_standins.h"

#include <QHash>

#include <gtest/gtest.h>

#define REQUIRE_CLOUD_STANDINS()                                                                            \
    do {                                                                                                    \
        if (!CloudStandins::available()) {                                                                  \
            GTEST_SKIP() << "the cloud stand-ins are not running (scripts/services/cloud-standins.sh)";    \
        }                                                                                                   \
        CloudStandins::reset();                                                                             \
    } while (false)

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

