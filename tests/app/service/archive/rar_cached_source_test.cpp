/*
 * Checks byte-range caching over a recording fake fetcher, then the rules that refuse an archive
 * before unpacking. The caching tests read or plant blocks and compare the fetches asked for, the
 * cache totals and the bytes returned. The rule tests feed hand-made tables of contents to the
 * check, then run cache, parser and check together on fixture archives. The order of reads within
 * a test matters, because recency and the list of fetches build up from call to call.
 */
#include "app/service/archive/rar_archive_exception.h"
#include "app/service/archive/rar_cached_source.h"
#include "app/service/archive/rar_header_parser.h"
#include "app/service/archive/rar_resource_check.h"
#include "platform/tarvo_error.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

using detail::RarCachedSource;

namespace {

// source() hands out lambdas that capture this, so a Remote has to stay in place and outlive the
// sources made from it. Sources made from one Remote also share its asked and progress lists.
struct Remote {
    QByteArray bytes;
    QList<std::pair<qint64, qint64>> asked;
    QList<int> progress;
    // Bytes cut from the end of an answer, while asked still records the full size requested.
    qint64 shortBy = 0;

    RarCachedSource source()
    {
        return RarCachedSource(
            std::nullopt, bytes.size(),
            [this](qint64 offset, qint64 size) {
                asked.append({offset, size});
                return bytes.mid(offset, size - shortBy);
            },
            [this](int percent) { progress.append(percent); });
    }
};

// The step of 7 is odd, so the bytes repeat only after 256 positions, and a read shifted by less
// than that returns different data.
QByteArray pattern(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i * 7);
    }
    return bytes;
}

TEST(RarCachedSource, FetchesAtLeastAPageAndServesFromTheCache)
{
    Remote remote{pattern(100)};
    RarCachedSource source = remote.source();
    // The 10-byte read is widened and then clipped to the file, so the one fetch is (0, 100) and
    // the read at 50 needs none. A zero-length read gives an empty result without a fetch.
    EXPECT_EQ(source.read(0, 10), remote.bytes.left(10));
    EXPECT_EQ(source.read(50, 20), remote.bytes.mid(50, 20));
    EXPECT_EQ(source.read(3, 0), QByteArray());
    ASSERT_EQ(remote.asked.size(), 1);
    EXPECT_EQ(remote.asked[0], std::make_pair(qint64(0), qint64(100)));

    // A negative offset has its own exception type, while 90 + 11 = 101 passes the 100-byte end
    // and counts as an invalid archive.
    EXPECT_THROW(source.read(-1, 4), ArgumentError);
    try {
        source.read(90, 11);
        ADD_FAILURE() << "read past the end";
    } catch (const RarArchiveException& error) {
        EXPECT_EQ(error.kind(), RarError::invalidArchive);
    }
}

TEST(RarCachedSource, LargeBlocksAreNotKeptAndShortAnswersFail)
{
    Remote big{pattern(3 * 1024 * 1024)};
    RarCachedSource source = big.source();
    // Two MiB is above the largest block kept, so the data comes back but the total stays 0. A
    // block of exactly the limit is still kept.
    EXPECT_EQ(source.read(0, 2 * 1024 * 1024).size(), 2 * 1024 * 1024);
    EXPECT_EQ(source.readCacheTotal(), 0);
    source.read(0, RarCachedSource::largestCachedBlock);
    EXPECT_EQ(source.readCacheTotal(), RarCachedSource::largestCachedBlock);

    Remote shortAnswer{pattern(8192)};
    shortAnswer.shortBy = 1;
    RarCachedSource failing = shortAnswer.source();
    try {
        failing.read(0, 100);
        ADD_FAILURE() << "short answer accepted";
    } catch (const RarArchiveException& error) {
        EXPECT_EQ(error.kind(), RarError::readFailed);
        EXPECT_EQ(error.message(), QStringLiteral("Incomplete range response"));
    }
    EXPECT_EQ(failing.readCacheTotal(), 0);
}

TEST(RarCachedSource, ReadCacheEvictsLeastRecentlyUsed)
{
    Remote remote{pattern(10 * 1024 * 1024)};
    RarCachedSource source = remote.source();
    const qint64 mib = 1024 * 1024;
    // Eight blocks of 1 MiB fill the cache. Touching block 0 leaves block 1 as the oldest, so
    // reading block 8 pushes block 1 out and the total stays at 8 MiB.
    for (int i = 0; i < 8; ++i) {
        source.read(i * mib, mib);
    }
    source.read(0, 10); // block 0 becomes the most recent
    source.read(8 * mib, mib);
    EXPECT_EQ(source.readCacheTotal(), 8 * mib);
    const qsizetype asked = remote.asked.size();
    source.read(5, 10);
    EXPECT_EQ(remote.asked.size(), asked);
    source.read(mib + 5, 10); // block 1 went first
    EXPECT_EQ(remote.asked.size(), asked + 1);
}

TEST(RarCachedSource, HeaderCacheBoundsAndSwallowsCoveredBlocks)
{
    Remote remote{pattern(100)};
    RarCachedSource source = remote.source();
    // The source length does not bound planted headers. The blocks cover 10..30, 90..110 and
    // 0..100; the last swallows the first but not the second, which reaches past it, so the total
    // is 20 + 100 = 120.
    source.rememberHeader(10, QByteArray(20, 'a'));
    source.rememberHeader(90, QByteArray(20, 'b'));
    source.rememberHeader(0, QByteArray(100, 'c'));
    EXPECT_EQ(source.headerCacheTotal(), 120);
    EXPECT_EQ(source.read(0, 100), QByteArray(100, 'c'));
    EXPECT_TRUE(remote.asked.isEmpty());

    RarCachedSource full = remote.source();
    // A block that would pass the limit is refused and nothing is evicted for it: 11 more bytes
    // would end one over, while 10 land exactly on the limit.
    const qint64 nearlyFull = RarCachedSource::headerCacheLimit - 10;
    full.rememberHeader(1000, QByteArray(nearlyFull, 'x'));
    full.rememberHeader(0, QByteArray(11, 'y'));
    EXPECT_EQ(full.headerCacheTotal(), nearlyFull);
    full.rememberHeader(0, QByteArray(10, 'y'));
    EXPECT_EQ(full.headerCacheTotal(), RarCachedSource::headerCacheLimit);
}

TEST(RarCachedSource, IndexProgressRisesInWholePercents)
{
    Remote remote{pattern(1000)};
    RarCachedSource source = remote.source();
    source.resetIndexProgress();
    source.reportIndexProgress = true;
    // One percent is 10 bytes here. Repeating the read at 5 adds no value, so the reported list
    // strictly rises.
    source.read(0, 10);
    source.read(5, 10);
    source.read(5, 10);
    source.read(990, 10);
    EXPECT_EQ(remote.progress, (QList<int>{0, 1, 99}));
}

// Packed size is capped at 1000 so that large unpacked sizes can be tried without the data running
// past the 1,000,000-byte archive length given to the check.
RarFileHeader entry(qint64 unpacked, bool solid = false, int method = 3, int version = 50, qint64 dictionary = 0x20000)
{
    RarFileHeader file;
    file.unpackedSize = unpacked;
    file.packedSize = std::min<qint64>(unpacked, 1000);
    file.solid = solid;
    file.method = method;
    file.unpackVersion = version;
    file.dictionarySize = dictionary;
    return file;
}

TEST(RarResourceCheck, RulesInOrder)
{
    constexpr qint64 mib = 1024 * 1024;
    struct Case {
        const char* what;
        QList<RarFileHeader> files;
        bool multiVolume;
        std::optional<RarError> kind;
    };
    RarFileHeader split = entry(10);
    split.splitAfter = true;
    RarFileHeader truncated = entry(10);
    // The data starts at 999,991 and is 10 bytes long, so it ends at 1,000,001, one byte past the
    // archive.
    truncated.dataOffset = 1000 * 1000 - 10 + 1;
    truncated.packedSize = 10;
    // An empty kind means the check must pass. The dictionary size counts for compressed entries
    // but not for stored ones (method 0), and a solid run is summed: 40 + 30 = 70 MiB is refused
    // though both entries are below 64 MiB.
    const Case cases[] = {
        {"exactly 64 MiB", {entry(64 * mib)}, false, std::nullopt},
        {"one byte more", {entry(64 * mib + 1)}, false, RarError::resourceLimit},
        {"stored with a large dictionary", {entry(10, false, 0, 50, 64 * mib)}, false, std::nullopt},
        {"compressed with a large dictionary", {entry(10, false, 3, 50, 64 * mib)}, false, RarError::resourceLimit},
        {"solid RAR4", {entry(10, false, 3, 29), entry(10, true, 3, 29)}, false, RarError::solidUnsupported},
        {"solid RAR5", {entry(10), entry(10, true), entry(10, true)}, false, std::nullopt},
        {"solid total", {entry(40 * mib), entry(30 * mib, true)}, false, RarError::resourceLimit},
        {"split entry", {entry(10), split}, false, RarError::multiVolume},
        {"volume flag", {entry(10)}, true, RarError::multiVolume},
        {"truncated", {truncated}, false, RarError::invalidArchive},
    };
    for (const Case& c : cases) {
        RarTableOfContents toc;
        toc.multiVolume = c.multiVolume;
        toc.files = c.files;
        try {
            detail::checkRarResources(toc, 1000 * 1000);
            EXPECT_FALSE(c.kind.has_value()) << c.what;
        } catch (const RarArchiveException& error) {
            ASSERT_TRUE(c.kind.has_value()) << c.what;
            EXPECT_EQ(error.kind(), *c.kind) << c.what;
        }
    }
}

TEST(RarResourceCheck, RealArchives)
{
    auto check = [](const char* name) -> std::optional<RarError> {
        // A local path replaces the fetch callback, and the parser is given source.length() rather
        // than the 0 passed here.
        RarCachedSource source(fixturePath(QStringLiteral("rar/") + QLatin1String(name)), 0, {}, {});
        RarHeaderParser parser([&source](qint64 offset, qint64 count) { return source.read(offset, count); },
                               source.length());
        try {
            // Parsing happens inside the try as well, so an empty result means the archive both
            // parsed and passed the check.
            detail::checkRarResources(parser.read(), source.length());
            return std::nullopt;
        } catch (const RarArchiveException& error) {
            return error.kind();
        }
    };
    EXPECT_EQ(check("rar3-solid.rar"), RarError::solidUnsupported);
    EXPECT_EQ(check("rar3-vol1.rar"), RarError::multiVolume);
    EXPECT_EQ(check("rar5-vol2.rar"), RarError::multiVolume);
    EXPECT_EQ(check("rar5-solid.rar"), std::nullopt);
    EXPECT_EQ(check("rar3-subdirs.rar"), std::nullopt);
}

} // namespace
