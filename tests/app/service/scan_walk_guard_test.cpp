/*
 * These tests play the part of a folder scan that asks ScanWalkGuard before it enters a folder,
 * takes a listing or counts a book. The first covers repeats, which are refused and counted while
 * the walk goes on. The second covers the bounds on depth, folders and books, where reaching one
 * names the reason in stop().
 */
#include "app/service/scan_walk_guard.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The time is fixed, so two entries with the same name, kind and size are alike in every field.
CloudFileInfo guardEntry(const QString& name, bool folder, qint64 size = 0)
{
    return CloudFileInfo{name, name, folder, size, QDateTime::fromSecsSinceEpoch(1700000000)};
}

TEST(ScanWalkGuard, AFolderSeenBeforeIsNotEnteredAgain)
{
    const struct {
        const char* written;
        const char* plain;
    } paths[] = {{"/a//b/./c/", "/a/b/c"}, {"a\\b", "/a/b"}, {"/", "/"}, {"", "/"}, {"//", "/"}};
    for (const auto& path : paths) {
        EXPECT_EQ(ScanWalkGuard::plainPath(QString::fromUtf8(path.written)), QString::fromUtf8(path.plain)) << path.written;
    }

    ScanWalkGuard guard({}, QStringLiteral("/lib/"));
    EXPECT_TRUE(guard.admitFolder(QStringLiteral("/lib/"), QStringLiteral("/lib/a/")));
    EXPECT_FALSE(guard.admitFolder(QStringLiteral("/lib/"), QStringLiteral("/lib//a")));
    // "/lib/" was never passed to admitFolder as a child; it is known because the guard was
    // constructed with it as the start.
    EXPECT_FALSE(guard.admitFolder(QStringLiteral("/lib/a/"), QStringLiteral("/lib/")));

    // What a link to a folder above lists is that folder's listing again: not taken. Two
    // siblings that list alike both are.
    const QList<CloudFileInfo> listing{guardEntry(QStringLiteral("x"), true), guardEntry(QStringLiteral("b.epub"), false, 7)};
    EXPECT_TRUE(guard.admitListing(QStringLiteral("/lib/"), listing));
    EXPECT_TRUE(guard.admitFolder(QStringLiteral("/lib/"), QStringLiteral("/lib/b/")));
    EXPECT_TRUE(guard.admitListing(QStringLiteral("/lib/a/"), {guardEntry(QStringLiteral("y"), true)}));
    EXPECT_TRUE(guard.admitListing(QStringLiteral("/lib/b/"), {guardEntry(QStringLiteral("y"), true)}));
    EXPECT_TRUE(guard.admitFolder(QStringLiteral("/lib/a/"), QStringLiteral("/lib/a/loop/")));
    // The order of entries must not matter, since a second listing of the same folder may come
    // back in another order.
    QList<CloudFileInfo> reordered = listing;
    std::reverse(reordered.begin(), reordered.end());
    EXPECT_FALSE(guard.admitListing(QStringLiteral("/lib/a/loop/"), reordered));
    // The three are "/lib//a", the return to "/lib/" and the listing of the loop folder.
    EXPECT_EQ(guard.repeatedFolders(), 3);
    EXPECT_EQ(guard.stop(), ScanWalkGuard::Stop::none);
}

TEST(ScanWalkGuard, EachBoundStopsTheWalkAtItsNumber)
{
    // The numbers bound depth, folders and books in that order. Each guard here has one low bound
    // and the others out of reach, so it is clear which one stops it.
    ScanWalkGuard deep({3, 100, 100});
    QString path = QStringLiteral("/");
    int admitted = 0;
    for (int i = 0; i < 10 && deep.admitFolder(path, path + QStringLiteral("d/")); ++i) {
        path += QStringLiteral("d/");
        ++admitted;
    }
    // "/d/", "/d/d/" and "/d/d/d/" are admitted; the fourth level is refused and ends the loop.
    EXPECT_EQ(admitted, 3);
    EXPECT_EQ(deep.stop(), ScanWalkGuard::Stop::depth);

    ScanWalkGuard wide({40, 5, 100});
    int folders = 0;
    for (int i = 0; i < 10; ++i) {
        folders += wide.admitFolder(QStringLiteral("/"), QStringLiteral("/f%1/").arg(i)) ? 1 : 0;
    }
    EXPECT_EQ(folders, 5);
    EXPECT_EQ(wide.stop(), ScanWalkGuard::Stop::folders);

    ScanWalkGuard many({40, 100, 4});
    int books = 0;
    for (int i = 0; i < 10; ++i) {
        books += many.admitBook() ? 1 : 0;
    }
    EXPECT_EQ(books, 4);
    EXPECT_EQ(many.stop(), ScanWalkGuard::Stop::books);
    // The first bound met is the one named.
    many.admitFolder(QStringLiteral("/"), QStringLiteral("/a/"));
    EXPECT_EQ(many.stop(), ScanWalkGuard::Stop::books);
}

} // namespace
