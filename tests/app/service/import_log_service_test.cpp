#include "app/service/import_log_service.h"

#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

class ImportLogServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QFile::remove(ImportLogService::logFilePath());
        log().resetForTesting();
        log().setClockForTesting([this]() { return now; });
    }
    void TearDown() override { log().resetForTesting(); }
    static ImportLogService& log() { return ImportLogService::instance(); }
    QByteArray fileBytes() const
    {
        QFile file(ImportLogService::logFilePath());
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }
    void writeFile(const QByteArray& bytes) const
    {
        QDir().mkpath(QFileInfo(ImportLogService::logFilePath()).absolutePath());
        QFile file(ImportLogService::logFilePath());
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }

    QDateTime now{QDate(2024, 3, 7), QTime(9, 5, 0)};
};

TEST_F(ImportLogServiceTest, KeepsNewestFirstInTheFileAndAcrossRuns)
{
    runTask(log().addLog(u"a.epub"_qs, u"first"_qs));
    now = now.addSecs(61);
    runTask(log().addLog(u"b.pdf"_qs, u"second"_qs));
    const QJsonArray array = QJsonDocument::fromJson(fileBytes()).array();
    ASSERT_EQ(array.size(), 2);
    EXPECT_EQ(array[0].toObject().value(u"fileName"_qs).toString(), u"b.pdf"_qs);
    EXPECT_EQ(array[0].toObject().value(u"time"_qs).toString(), u"2024-03-07 09:06:01"_qs);
    EXPECT_EQ(array[1].toObject().keys(), (QStringList{u"fileName"_qs, u"reason"_qs, u"time"_qs}));
    EXPECT_FALSE(fileBytes().contains('\n')); // compact

    log().resetForTesting(); // a new run reads the file again
    const QList<ImportErrorLog> logs = runTask(log().getLogs());
    ASSERT_EQ(logs.size(), 2);
    EXPECT_EQ(logs[0].reason, u"second"_qs);
    runTask(log().clearLogs());
    EXPECT_EQ(fileBytes(), QByteArray("[]"));
    EXPECT_TRUE(runTask(log().getLogs()).isEmpty());
}

TEST_F(ImportLogServiceTest, ABrokenFileCountsAsEmptyAndIsReplaced)
{
    const QByteArray cases[] = {"not json", "{\"a\":1}", "[{\"time\":\"t\",\"fileName\":\"f\"}]",
                                "[{\"time\":1,\"fileName\":\"f\",\"reason\":\"r\"}]", "[3]"};
    for (const QByteArray& broken : cases) {
        writeFile(broken);
        log().resetForTesting();
        log().setClockForTesting([this]() { return now; });
        EXPECT_TRUE(runTask(log().getLogs()).isEmpty()) << broken.constData();
        runTask(log().addLog(u"x"_qs, u"y"_qs));
        EXPECT_EQ(QJsonDocument::fromJson(fileBytes()).array().size(), 1) << broken.constData();
    }
}

TEST_F(ImportLogServiceTest, CsvQuotesDoublesAndNeutralisesFormulas)
{
    EXPECT_EQ(runTask(log().exportLogsCsv()), u"Time,FileName,Reason\n"_qs);
    runTask(log().addLog(u"=cmd|' /C calc'!A0.epub"_qs, u"said \"no\"\nand left"_qs));
    runTask(log().addLog(u"plain.txt"_qs, u"+1 -2 @3"_qs));
    EXPECT_EQ(runTask(log().exportLogsCsv()),
              u"Time,FileName,Reason\n"
              "2024-03-07 09:05:00,\"plain.txt\",\"'+1 -2 @3\"\n"
              "2024-03-07 09:05:00,\"'=cmd|' /C calc'!A0.epub\",\"said \"\"no\"\"\nand left\"\n"_qs);
    for (const char* lead : {"-", "@"}) {
        EXPECT_TRUE(ImportLogService::csvCell(QString::fromLatin1(lead) + u"x"_qs).startsWith(u"\"'"_qs)) << lead;
    }
}

TEST_F(ImportLogServiceTest, CredentialsAndQueriesNeverReachTheLog)
{
    struct Case {
        const char* reason;
        const char* kept;
    } cases[] = {
        {"Download failed: https://ann:hunter2@dav.example.com/books/a.epub?token=abc&x=1 refused",
         "Download failed: https://dav.example.com/books/a.epub refused"},
        {"GET http://host/x?sig=123#frag (403)", "GET http://host/x (403)"},
        {"request headers: Authorization: Bearer eyJhbGci.secret\nnext line", "request headers: Authorization: [removed]\nnext line"},
        {"server said bearer abc.def", "server said bearer [removed]"},
        {"Cookie=session=42", "Cookie: [removed]"},
        {"plain failure", "plain failure"},
    };
    for (const Case& c : cases) {
        runTask(log().addLog(u"f"_qs, QString::fromUtf8(c.reason)));
        EXPECT_EQ(runTask(log().getLogs()).front().reason, QString::fromUtf8(c.kept)) << c.reason;
    }
    EXPECT_FALSE(fileBytes().contains("hunter2"));
    EXPECT_FALSE(fileBytes().contains("secret"));
}
