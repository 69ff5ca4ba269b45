/*
 * Checks that StreamBookController offers one stream cache service while a mount is connected,
 * with the mount's size limit and a folder under the documents path, and none before connecting or
 * after disconnecting.
 */
#include "app/generated/l10n.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "platform/locale_code.h"
#include "platform/preferences_store.h"
#include "app/service/main_controller.h"
#include "app/service/stream_reading/stream_cache_service.h"
#include "tests/support/fake_stream_cloud.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

TEST(StreamBookCacheTest, TheConnectedMountHasOneStreamCacheWithinItsLimit)
{
    QTemporaryDir documents;
    StreamBookController stream;
    stream.setDocumentsPath(documents.path());
    EXPECT_EQ(stream.getStreamCacheService(), nullptr) << "no mount, no cache";

    runAwait(S::load(LocaleCode(QStringLiteral("en"))));
    // The listing reads the sort settings, which start from the preferences.
    MainController::setCachedPrefs(runTask(PreferencesStore::open(documents.filePath(QStringLiteral("p.ini")))));
    auto cloud = std::make_shared<FakeStreamCloud>();
    // An empty root is enough: the connection has to list a folder without error, and no book is
    // needed for the cache.
    cloud->putFolder(QStringLiteral("/"), {});
    fakeStreamMounts().anyMount = cloud;
    CloudMount mount;
    mount.id = QStringLiteral("7");
    mount.alias = QStringLiteral("Shelf");
    mount.type = QStringLiteral("webdav");
    // Comes back below as the service's maxSizeMb().
    mount.streamCacheSize = 128;
    ASSERT_TRUE(runTask(stream.connectToMount(mount)));
    EXPECT_FALSE(stream.listing().error()) << stream.listing().error()->toStdString();
    const std::shared_ptr<StreamCacheService> cache = stream.getStreamCacheService();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->cacheDirPath(), QDir(documents.path()).filePath(QStringLiteral("stream_cache")));
    EXPECT_EQ(cache->maxSizeMb(), 128);
    // Asking twice has to give the same object, not an equal one.
    EXPECT_EQ(stream.getStreamCacheService(), cache) << "one service per connection";

    stream.disconnect();
    EXPECT_EQ(stream.getStreamCacheService(), nullptr);
    // The preferences are shared through a static member, so they are cleared before the next
    // test.
    MainController::setCachedPrefs(nullptr);
}
