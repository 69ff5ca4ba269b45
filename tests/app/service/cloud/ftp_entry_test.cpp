/*
 * Checks, without a network, how text becomes mount addresses, paths, directory entries, reply
 * codes and data ports. Tables pair each input with its parsed values or with its fault, which
 * formatFailure turns from a thrown error into text. Rows for MLSD and LIST share ListingCase and
 * expectEntry, so both parsers answer to the same fields. The listing reader is tested above them:
 * chunks go in through feed, which may throw, and finish gives the entries.
 */
#include "app/service/cloud/ftp_client.h"
#include "app/service/cloud/ftp_entry.h"
#include "app/service/cloud/ftp_mount_address.h"
#include "app/service/cloud/smb_mount_address.h"
#include "platform/tarvo_error.h"

#include <gtest/gtest.h>

namespace {

// Gives the bare message, without the "FormatException: " prefix that toString() adds in the
// client's tests. Input that is accepted by mistake gives "(accepted)", which then shows up as a
// mismatch. Errors of other types pass through and fail the test.
template <typename Call>
QString formatFailure(Call call)
{
    try {
        call();
    } catch (const TarvoError& error) {
        return error.message();
    }
    return QStringLiteral("(accepted)");
}

TEST(FtpMountAddress, AddressesGiveHostPortAndRootOrTheirFault)
{
    // Blanks around the address are dropped, the scheme may be in capitals, and the port is 21
    // unless given. An IPv6 host loses its brackets. The root always starts with a slash and has
    // none at its end; empty parts vanish, so "//a///b" gives "/a/b", and "%20" is decoded to a
    // blank.
    const struct {
        const char* text;
        const char* host;
        int port;
        const char* root;
    } good[] = {
        {"ftp://nas", "nas", 21, "/"},
        {"  ftp://nas:2121/Books/Comics/  ", "nas", 2121, "/Books/Comics"},
        {"ftp://[fe80::1]:21/x", "fe80::1", 21, "/x"},
        {"FTP://nas/My%20Books", "nas", 21, "/My Books"},
        {"ftp://nas//a///b", "nas", 21, "/a/b"},
    };
    for (const auto& c : good) {
        const FtpMountAddress address = FtpMountAddress::parse(QString::fromUtf8(c.text));
        EXPECT_EQ(address.host, QLatin1String(c.host)) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
        EXPECT_EQ(address.rootPath, QLatin1String(c.root)) << c.text;
    }
    // Escapes are judged after decoding: "%5C" and "%2F" would put a separator inside one name,
    // and "%2e%2E" is "..", so they are refused and not taken as path structure. Ports must lie
    // between 1 and 65535. A user name, query or fragment makes the whole form wrong.
    const std::pair<const char*, const char*> refused[] = {
        {"ftp://nas:0/x", "Invalid FTP port"},
        {"ftp://nas:70000/x", "Invalid FTP port"},
        {"ftp://user:pw@nas/x", "Expected ftp://host/path"},
        {"ftp://nas/x?a=1", "Expected ftp://host/path"},
        {"ftp://nas/x#f", "Expected ftp://host/path"},
        {"sftp://nas/x", "Expected ftp://host/path"},
        {"ftp:///x", "Invalid FTP server"},
        {"ftp://nas/a%5Cb", "Invalid FTP file name"},
        {"ftp://nas/a%2Fb", "Invalid FTP file name"},
        {"ftp://nas/a%0Ab", "Invalid FTP file name"},
        {"ftp://nas/a%00b", "Invalid FTP file name"},
        {"ftp://nas/a/%2e%2E/b", "Invalid FTP path"},
        {"ftp://nas/a/./b", "Invalid FTP path"},
    };
    for (const auto& [text, message] : refused) {
        EXPECT_EQ(formatFailure([&]() { FtpMountAddress::parse(QString::fromUtf8(text)); }), QLatin1String(message)) << text;
    }
}

TEST(FtpMountAddress, MountPathsNormaliseAndNeverLeaveTheRoot)
{
    // A backslash separates like a slash, so "a\b/../c.cbz" is read as a, b, "..", c.cbz and gives
    // "/a/c.cbz". Blanks within names are kept, even a leading one, since they are part of the
    // name on the server.
    const std::pair<const char*, const char*> normal[] = {
        {"", "/"}, {"/", "/"}, {"//", "/"}, {"./.", "/"}, {"a/b/..", "/a"}, {"a\\b/../c.cbz", "/a/c.cbz"},
        {"/漫画/ 卷 1.zip", "/漫画/ 卷 1.zip"},
    };
    for (const auto& [path, expected] : normal) {
        EXPECT_EQ(FtpMountAddress::virtualPath(QString::fromUtf8(path)), QString::fromUtf8(expected)) << path;
    }
    // A path that climbs above the root is refused, not cut off at the root. In "a/../.." the
    // first ".." returns to the root and the second would leave it.
    for (const char* path : {"/..", "a/../..", "..\\x"}) {
        EXPECT_EQ(formatFailure([&]() { FtpMountAddress::virtualPath(QLatin1String(path)); }),
                  QLatin1String("Path escapes FTP mount"))
            << path;
    }
    EXPECT_EQ(formatFailure([]() { FtpMountAddress::virtualPath(QStringLiteral("/a\r\nDELE x")); }),
              QLatin1String("Invalid FTP file name"));
    // The path is normalised first and the mount's root is put in front afterwards, so ".." can
    // never remove "Books". With the root "/" the result is "/x", without a doubled slash.
    const FtpMountAddress books = FtpMountAddress::parse(QStringLiteral("ftp://nas/Books"));
    EXPECT_EQ(books.remotePath(QStringLiteral("/")), QLatin1String("/Books"));
    EXPECT_EQ(books.remotePath(QStringLiteral("a\\b/../c.cbz")), QLatin1String("/Books/a/c.cbz"));
    EXPECT_EQ(FtpMountAddress::parse(QStringLiteral("ftp://nas")).remotePath(QStringLiteral("x")), QLatin1String("/x"));
}

// One row for either listing form. When the name is nullptr the other fields are not looked at.
struct ListingCase {
    const char* line;
    const char* name; // nullptr: the line is skipped
    bool folder;
    qint64 size; // -1: none
    // A default-made QDateTime is invalid and stands for an entry without a time.
    QDateTime modified;
};

void expectEntry(const std::optional<FtpEntry>& entry, const ListingCase& c)
{
    if (!c.name) {
        EXPECT_FALSE(entry.has_value()) << c.line;
        return;
    }
    // ASSERT leaves only this helper, so the caller's loop goes on with its next row; it also
    // keeps the dereferences below from touching an empty optional.
    ASSERT_TRUE(entry.has_value()) << c.line;
    EXPECT_EQ(entry->name, QString::fromUtf8(c.name)) << c.line;
    EXPECT_EQ(entry->isDirectory, c.folder) << c.line;
    // -1 keeps a missing size apart from a real size of 0.
    EXPECT_EQ(entry->size.value_or(-1), c.size) << c.line;
    EXPECT_EQ(entry->modified, c.modified) << c.line;
}

// LIST lines carry no time zone, so the expected times are local ones, while those of MLSD are in
// UTC.
QDateTime local(int y, int mo, int d, int h = 0, int mi = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime);
}

TEST(FtpEntry, ListingLinesOfEveryFormReadAsOneTable)
{
    // A broken detail costs only that detail: "modify=2024" is too short and gives no time,
    // "size=x" no size. Fact names and types ignore case, the last of two sizes wins, and the
    // fraction ".25" becomes 250 ms. A symbolic link is listed as no folder. "size=5; ." is
    // skipped although it has no type, so the dot names are dropped before the type is asked for.
    const ListingCase mlsd[] = {
        {"type=dir;modify=20240102030405; Comics", "Comics", true, -1,
         QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC)},
        {"type=file;size=12;modify=2024; a b.cbz", "a b.cbz", false, 12, {}},
        {"Type=FILE;Size=7;modify=20240102030405.25;UNIX.mode=0644; x.zip", "x.zip", false, 7,
         QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 250), Qt::UTC)},
        {"type=file;size=1;size=9; later.txt", "later.txt", false, 9, {}},
        {"type=file;size=x; unsized", "unsized", false, -1, {}},
        {"type=OS.unix=symlink; link", "link", false, -1, {}},
        {"type=cdir; /pub", nullptr, false, -1, {}},
        {"type=pdir; /", nullptr, false, -1, {}},
        {"type=file; ..", nullptr, false, -1, {}},
        {"size=5; .", nullptr, false, -1, {}},
    };
    for (const ListingCase& c : mlsd) {
        expectEntry(FtpEntry::parseMlsd(QString::fromUtf8(c.line)), c);
    }
    // A fixed present for lines that give a time instead of a year. Seen from noon on 1 January
    // 2025, "Dec 31 23:59" would lie ahead in 2025 and so means 2024, while "Jan 1 10:00" is
    // already past and stays in 2025.
    const QDateTime newYear = local(2025, 1, 1, 12, 0);
    // Exactly one blank parts the date from the name, so further blanks belong to the name. A link
    // loses its " -> target", and the month "JAN" costs the entry only its time. In the DOS form a
    // folder has no size, 12:00AM is midnight and 12:30pm is half past noon, and the years 99 and
    // 24 mean 1999 and 2024.
    const ListingCase list[] = {
        {"drwxr-xr-x 2 user group 4096 Jan 5 2021 Books", "Books", true, 4096, local(2021, 1, 5)},
        {"-rw-r--r-- 1 u g 10 Dec 31 23:59 a.zip", "a.zip", false, 10, local(2024, 12, 31, 23, 59)},
        {"-rw-r--r-- 1 u g 10 Jan  1 10:00 today.zip", "today.zip", false, 10, local(2025, 1, 1, 10, 0)},
        {"lrwxrwxrwx 1 u g 7 Mar 1 10:00 link -> target", "link", false, 7, local(2024, 3, 1, 10, 0)},
        {"-rw-r--r--+ 1 u g 3 Feb 29 2024  two  blanks ", " two  blanks ", false, 3, local(2024, 2, 29)},
        {"-rw-r--r-- 1 u g 5 JAN 5 2021 shouting", "shouting", false, 5, {}},
        {"drwxr-xr-x 2 u g 4096 Jan 5 2021 ..", nullptr, false, -1, {}},
        {"total 12", nullptr, false, -1, {}},
        {"01-02-24 03:04PM <DIR> Books", "Books", true, -1, local(2024, 1, 2, 15, 4)},
        {"12-31-99 12:00AM 1024 a.txt", "a.txt", false, 1024, local(1999, 12, 31, 0, 0)},
        {"06-07-2023  12:30pm       77 noon file.cbz", "noon file.cbz", false, 77, local(2023, 6, 7, 12, 30)},
    };
    for (const ListingCase& c : list) {
        expectEntry(FtpEntry::parseList(QString::fromUtf8(c.line), newYear), c);
    }
}

TEST(FtpEntry, MalformedLinesFailTheirListingWithTheirFault)
{
    // Here the entry itself cannot be trusted to mean anything, so the parser throws. In the
    // second row the blank that parts facts from name is missing; in the last one the name is
    // empty.
    const std::pair<const char*, const char*> mlsd[] = {
        {"size=5; x", "FTP MLSD entry has no type"},
        {"type=file;size=5;x", "Invalid FTP MLSD entry"},
        {"type=file; a/b", "Invalid FTP file name"},
        {"type=file; a\\..\\b", "Invalid FTP file name"},
        {"type=file; ", "Invalid FTP file name"},
    };
    for (const auto& [line, message] : mlsd) {
        EXPECT_EQ(formatFailure([&]() { FtpEntry::parseMlsd(QString::fromUtf8(line)); }), QLatin1String(message)) << line;
    }
    // The first row lacks the group column and the second the name; an unknown leading letter is
    // refused as well. Guessing at the columns could turn part of a date into a name.
    const std::pair<const char*, const char*> list[] = {
        {"-rw-r--r-- 1 owner 10 Jan 5 2021 nogroup", "Unsupported FTP LIST entry"},
        {"-rw-r--r-- 1 u g 10 Jan 5 2021", "Unsupported FTP LIST entry"},
        {"xrw-r--r-- 1 u g 10 Jan 5 2021 x", "Unsupported FTP LIST entry"},
        {"hello world", "Unsupported FTP LIST entry"},
        {"-rw-r--r-- 1 u g 10 Jan 5 2021 ../../etc", "Invalid FTP file name"},
        {"01-02-24 03:04PM <DIR> a\\b", "Invalid FTP file name"},
    };
    for (const auto& [line, message] : list) {
        // No reference time is passed, and none matters: the dated rows all give their year.
        EXPECT_EQ(formatFailure([&]() { FtpEntry::parseList(QString::fromUtf8(line)); }), QLatin1String(message)) << line;
    }
}

// A server can send anything: listings stay within their bounds, counted in bytes and
// lines, and a reply line's bad start is a format fault, never a crash.
TEST(FtpEntry, HostileListingsStopAtTheirBounds)
{
    // The argument picks the form: true reads MLSD, false LIST.
    detail::FtpListingReader many(true);
    const QByteArray line = "type=file;size=1; f\r\n";
    qint64 fed = 0;
    const QString tooMany = formatFailure([&]() {
        for (int i = 0; i < FtpClient::maxListingEntries + 10; ++i) {
            many.feed(line);
            // Counted only after feed returns, so the chunk that throws is left out. With 21 bytes
            // a line, fed ends at exactly maxListingEntries times 21, which proves that the next
            // entry is the one refused. The repeated name counts anew each time.
            fed += line.size();
        }
    });
    EXPECT_EQ(tooMany, QLatin1String("FTP listing too large"));
    EXPECT_EQ(fed, qint64(FtpClient::maxListingEntries) * line.size());

    detail::FtpListingReader endless(false);
    fed = 0;
    const QString tooLong = formatFailure([&]() {
        for (int i = 0; i < 1000; ++i) {
            // There is no line break, so no entry is ever completed and only the byte bound can
            // stop this.
            endless.feed(QByteArray(4096, 'x'));
            fed += 4096;
        }
    });
    EXPECT_EQ(tooLong, QLatin1String("FTP listing too large"));
    // An upper bound rather than an exact value, as the chunk that went over is not counted and
    // the bound need not be a multiple of 4096.
    EXPECT_LE(fed, FtpClient::maxListingLineBytes);

    detail::FtpListingReader broken(true);
    // The bytes FF and FE occur nowhere in UTF-8. Undecodable text fails the listing as a whole,
    // unlike a readable but unusable name further down.
    EXPECT_EQ(formatFailure([&]() { broken.feed("type=file; \xff\xfe\r\n"); }), QLatin1String("FTP listing is not UTF-8"));

    // CR LF split over two chunks is one line end, and a last line without one still counts.
    detail::FtpListingReader split(true);
    split.feed("type=dir; a\r");
    // The leading LF completes the CR of the chunk before, a lone LF ends a line too, and the
    // empty line gives no entry.
    split.feed("\ntype=file; b\n\ntype=file; c");
    // Needed for more than the result: "type=file; c" has no line end, so it becomes an entry only
    // here.
    const QList<FtpEntry> entries = split.finish();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[2].name, QLatin1String("c"));

    // One name no request could use leaves out that entry, not the folder's listing.
    for (const bool mlsd : {true, false}) {
        SCOPED_TRACE(mlsd ? "MLSD" : "LIST");
        detail::FtpListingReader odd(mlsd);
        odd.feed(mlsd ? "type=file;size=1; a\\..\\b\r\ntype=file;size=1; kept.cbz\r\ntype=dir; ..\r\n"
                      : "-rw-r--r-- 1 u g 10 Jan 5 2021 a\\b\r\n-rw-r--r-- 1 u g 10 Jan 5 2021 kept.cbz\r\n");
        const QList<FtpEntry> kept = odd.finish();
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(kept[0].name, QLatin1String("kept.cbz"));
        // The parsers throw on such a name, but the reader leaves it out and counts it. The ".."
        // of the MLSD text is an ordinary skip and is not counted, so both forms give 1.
        EXPECT_EQ(odd.skippedNames(), 1);
    }

    // A reply line needs three digits and then a blank or a hyphen: "22 ready" has too few,
    // "2200ready" a fourth digit where the mark should be. The empty line must be refused before
    // any character is read.
    for (const char* reply : {"22 ready", "abc ready", "2200ready", ""}) {
        EXPECT_EQ(formatFailure([&]() { detail::ftpReplyLineCode(QLatin1String(reply)); }), QLatin1String("Invalid FTP reply"))
            << reply;
    }
    // The second value is true for a hyphen, which says that more lines of the reply follow.
    EXPECT_EQ(detail::ftpReplyLineCode(QStringLiteral("230-Welcome")), std::make_pair(230, true));
}

TEST(FtpEntry, PassiveRepliesGiveOnlyAPort)
{
    EXPECT_EQ(detail::ftpEpsvPort(QStringLiteral("Entering Extended Passive Mode (|||6446|)")), 6446);
    // Whatever character follows the bracket serves as the delimiter, not only the bar.
    EXPECT_EQ(detail::ftpEpsvPort(QStringLiteral("ok (!!!21!)")), 21);
    // The last two numbers are the high and low byte of the port: 19 * 256 + 137 = 5001. The four
    // address numbers before them are not returned.
    EXPECT_EQ(detail::ftpPasvPort(QStringLiteral("Entering Passive Mode (192,168,1,2,19,137)")), 5001);
    // Numbers of the right count but beyond a byte are a port fault, including one too large for a
    // 32-bit integer; a missing number or bar is a fault of the reply's form.
    const std::pair<QString, const char*> refused[] = {
        {QStringLiteral("Entering Extended Passive Mode (||6446|)"), "Invalid FTP EPSV reply"},
        {QStringLiteral("Entering Passive Mode (10,0,0,1,256,1)"), "Invalid FTP PASV port"},
        {QStringLiteral("Entering Passive Mode (10,0,0,1,99999999999,1)"), "Invalid FTP PASV port"},
        {QStringLiteral("Entering Passive Mode (10,0,0,1,1)"), "Invalid FTP PASV reply"},
    };
    for (const auto& [text, message] : refused) {
        EXPECT_EQ(formatFailure([&]() {
                      // Only the EPSV row contains a bar, so the text itself tells which parser to
                      // call.
                      if (text.contains(QLatin1Char('|'))) {
                          detail::ftpEpsvPort(text);
                      } else {
                          detail::ftpPasvPort(text);
                      }
                  }),
                  QLatin1String(message))
            << text.toStdString();
    }
}

TEST(SmbMountAddress, AddressesGiveShareRootAndServerOrTheirFault)
{
    // The first part of the path is the share and the rest the root within it, which has no slash
    // at either end. server() repeats a port only if one was given.
    const SmbMountAddress comics = SmbMountAddress::parse(QStringLiteral("smb://nas:4455/Books/Comics/2024/"));
    EXPECT_EQ(comics.share, QLatin1String("Books"));
    EXPECT_EQ(comics.rootPath(), QLatin1String("Comics/2024"));
    EXPECT_EQ(comics.server(), QLatin1String("nas:4455"));
    const SmbMountAddress whole = SmbMountAddress::parse(QStringLiteral("smb://nas/Books"));
    EXPECT_EQ(whole.server(), QLatin1String("nas"));
    EXPECT_EQ(whole.rootPath(), QString());
    // The brackets stay, unlike in the FTP host, so that a port could still be told apart from the
    // address.
    EXPECT_EQ(SmbMountAddress::parse(QStringLiteral("smb://[fe80::1]/share")).server(), QLatin1String("[fe80::1]"));
    // An encoded separator is refused with the same message as a missing share, while ".." has its
    // own, whether written plainly or as "%2E%2E".
    const std::pair<const char*, const char*> refused[] = {
        {"smb://nas", "An SMB share and valid path are required"},
        {"smb://nas/My%20Books/a%5Cb", "An SMB share and valid path are required"},
        {"smb://nas/Books/a%2Fb", "An SMB share and valid path are required"},
        {"smb://nas/Books/../x", "Invalid SMB root path"},
        {"smb://nas/Books/%2E%2E/x", "Invalid SMB root path"},
        {"smb://user@nas/Books", "Expected smb://host/share/path"},
        {"smb://nas:0/Books", "Invalid SMB port"},
    };
    for (const auto& [text, message] : refused) {
        EXPECT_EQ(formatFailure([&]() { SmbMountAddress::parse(QString::fromUtf8(text)); }), QLatin1String(message)) << text;
    }
    // A copy, so that setting its path leaves the whole share in place for the checks below.
    SmbMountAddress rooted = whole;
    rooted.path = {QStringLiteral("Comics")};
    EXPECT_EQ(rooted.remotePath(QStringLiteral("/")), QLatin1String("Comics"));
    EXPECT_EQ(rooted.remotePath(QStringLiteral("/a\\b.cbz")), QLatin1String("Comics/a/b.cbz"));
    // The top of a share is the empty string, not "/", as remote paths are relative to the share.
    EXPECT_EQ(whole.remotePath(QStringLiteral("/")), QString());
    EXPECT_EQ(whole.remotePath(QStringLiteral("/x")), QLatin1String("x"));
    // A line break is allowed here, though FTP refuses it, where it would end the command. NUL is
    // refused by both.
    EXPECT_EQ(SmbMountAddress::virtualPath(QStringLiteral("/a\nb")), QLatin1String("/a\nb"));
    EXPECT_EQ(formatFailure([]() { SmbMountAddress::virtualPath(QStringLiteral("/a/../..")); }),
              QLatin1String("Path escapes SMB mount"));
    EXPECT_EQ(formatFailure([]() { SmbMountAddress::virtualPath(QStringLiteral("/a") + QChar(u'\0')); }),
              QLatin1String("Invalid SMB path"));
}

} // namespace
