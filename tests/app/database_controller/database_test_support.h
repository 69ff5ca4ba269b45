#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <gtest/gtest.h>

// Direct, synchronous access to a database file beside the controller, so tests can
// build old or damaged files and inspect results without going through the code under test.
namespace dbtest {

void exec(const QString& path, const QString& sql);
QList<QVariantMap> rows(const QString& path, const QString& sql);
QVariant scalar(const QString& path, const QString& sql);

struct SchemaDump {
    // table -> sorted "column|type|notnull|default|pk" lines
    QMap<QString, QStringList> tables;
    // index name -> its SQL, white space collapsed (automatic indices left out)
    QMap<QString, QString> indices;
    QMap<QString, QString> triggers;
};
SchemaDump dumpSchema(const QString& path);
QStringList columnOrder(const QString& path, const QString& table);

QString fixturePath(const QString& name);
void copyFixture(const QString& name, const QString& to);

// Every test starts and ends with the controller closed and no library file.
class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    QString path() const;
};

} // namespace dbtest
