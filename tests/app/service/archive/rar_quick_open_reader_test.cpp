#include "app/service/archive/rar_archive_exception.h"
#include "app/service/archive/rar_cached_source.h"
#include "app/service/archive/rar_header_parser.h"
#include "app/service/archive/rar_quick_open_reader.h"
#include "tests/support/test_paths.h"

#include <QFile>

#include <gtest/gtest.h>

using detail::RarCachedSource;

namespace {

QByteArray archive(const char* name)
{
    QFile file(fixturePath(QStringLiteral("rar/") + QLatin1String(name)));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

RarCachedSource remoteSource(const QByteArray& bytes, int* reads = nullptr, qint64 failFrom = -1)
{
    return RarCachedSource(
        std::nullopt, bytes.size(),
        [&bytes, reads, failFrom](qint64 offset, qint64 size) {
            if (reads) {
                ++*reads;
            }
            if (failFrom >= 0 && offset + size > failFrom) {
                throw RarArchiveException(RarError::readFailed, QStringLiteral("range failed"));
            }
            return bytes.mid(offset, size);
        },
        {});
}

TEST(RarQuickOpen, CachedHeadersStandWhereTheRealOnesDo)
{
    for (const char* name : {"rar5-quick-open.rar", "rar5-solid-qo.rar"}) {
        const QByteArray bytes = archive(name);
        RarCachedSource source = remoteSource(bytes);
        const QMap<qint64, QByteArray> headers = readRarQuickOpenHeaders(source);
        ASSERT_FALSE(headers.isEmpty()) << name;
        for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
            EXPECT_EQ(bytes.mid(it.key(), it.value().size()), it.value()) << name << " at " << it.key();
        }
        // Every file header of the archive is among them.
        RarHeaderParser parser([&bytes](qint64 o, qint64 n) { return bytes.mid(o, n); }, bytes.size());
        for (const RarFileHeader& file : parser.read().files) {
            EXPECT_TRUE(headers.contains(file.headerOffset)) << name << " " << file.name.toStdString();
        }
    }
}

TEST(RarQuickOpen, ArchivesWithoutAUsableRecordGiveNothing)
{
    for (const char* name : {"rar5-subdirs.rar", "rar5-psw.rar", "rar5-hpsw.rar"}) {
        const QByteArray bytes = archive(name);
        RarCachedSource source = remoteSource(bytes);
        EXPECT_TRUE(readRarQuickOpenHeaders(source).isEmpty()) << name;
    }
    const QByteArray garbage("Rar!\x1a\x07\x01\x00garbage-garbage", 24);
    RarCachedSource source = remoteSource(garbage);
    EXPECT_TRUE(readRarQuickOpenHeaders(source).isEmpty());
}

TEST(RarQuickOpen, ABadRecordIsSkippedAloneAndAFailedReadReachesTheCaller)
{
    const QByteArray bytes = archive("rar5-quick-open.rar");
    RarCachedSource clean = remoteSource(bytes);
    const QMap<qint64, QByteArray> all = readRarQuickOpenHeaders(clean);
    ASSERT_GE(all.size(), 2);

    // Damage a byte inside the first cached copy (this record carries no data CRC).
    const qint64 firstCopy = bytes.indexOf(all.first().mid(4, 16), bytes.indexOf("QO"));
    ASSERT_GT(firstCopy, all.first().size());
    QByteArray damaged = bytes;
    damaged[firstCopy + 2] = static_cast<char>(damaged[firstCopy + 2] ^ 0x40);
    RarCachedSource source = remoteSource(damaged);
    const QMap<qint64, QByteArray> rest = readRarQuickOpenHeaders(source);
    EXPECT_FALSE(rest.contains(all.firstKey()));
    EXPECT_EQ(rest.size(), all.size() - 1);
    for (auto it = rest.cbegin(); it != rest.cend(); ++it) {
        EXPECT_EQ(all.value(it.key()), it.value());
    }

    RarCachedSource failing = remoteSource(bytes, nullptr, firstCopy);
    try {
        readRarQuickOpenHeaders(failing);
        ADD_FAILURE() << "failed range swallowed";
    } catch (const RarArchiveException& error) {
        EXPECT_EQ(error.kind(), RarError::readFailed);
    }
}

} // namespace
