/*
 * SetUp connects one WebdavService from three environment variables, then names and creates the
 * remote folder. A test body calls upload to copy a local file there and hands the returned remote
 * path to the code it tests. Both depend on that order: the folder name is empty until SetUp has
 * run.
 */
#pragma once
// A test against rclone's WebDAV server (scripts/services/webdav.sh) in a folder of its
// own, named after the test; skipped when no server runs.
#include "app/service/cloud/webdav_service.h"
#include "platform/cancel_token.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

class StreamWebdavFolderTest : public ::testing::Test {
protected:
    explicit StreamWebdavFolderTest(QString folderPrefix) : folderPrefix_(std::move(folderPrefix)) {}

    void SetUp() override
    {
        const QString address = qEnvironmentVariable("TARVO_TEST_WEBDAV");
        if (address.isEmpty()) {
            // GTEST_SKIP returns from SetUp, so nothing connects and gtest does not run the test
            // body.
            GTEST_SKIP() << "No WebDAV server: run scripts/services/webdav.sh start and export its lines";
        }
        ASSERT_TRUE(runTask(webdav->connect(address, qEnvironmentVariable("TARVO_TEST_WEBDAV_USER"),
                                            qEnvironmentVariable("TARVO_TEST_WEBDAV_PASSWORD"))));
        folder = folderPrefix_ +
                 QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        runTask(webdav->createFolder(folder));
    }

    QString upload(const QString& localPath, const QString& name)
    {
        const QString remote = folder + QLatin1Char('/') + name;
        runTask(webdav->uploadFile(remote, localPath, CancelToken()));
        return remote;
    }

    std::shared_ptr<WebdavService> webdav = std::make_shared<WebdavService>();
    QString folder;
    // New for each test, as gtest builds a fixture object per test, and deleted with it.
    QTemporaryDir local;

private:
    QString folderPrefix_;
};
