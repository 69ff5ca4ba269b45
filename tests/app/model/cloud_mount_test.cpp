/*
 * Pins down how cloud mounts and the libraries inside them are read from rows, told apart and
 * judged ready for use. Rows go through fromMap; asLibraryMount then joins a CloudMount with one
 * CloudMountLibrary into a new CloudMount that stands for that library. The tests look at the
 * identity, selection key and settings of the result. Addresses, accounts and tokens are set by
 * hand on the mounts, because a row does not supply the secure values.
 */
#include "app/model/cloud_mount.h"
#include "app/model/cloud_mount_library.h"
#include "platform/tarvo_error.h"

#include <gtest/gtest.h>

namespace {

// Lays the extra columns over three base ones, replacing a base value of the same name. The base
// columns are enough for fromMap, which has defaults for the other fields checked here.
QVariantMap mountRow(QVariantMap extra = {})
{
    QVariantMap row{{u"mount_id"_qs, 3LL}, {u"alias"_qs, u"Shelf"_qs}, {u"type"_qs, u"webdav"_qs}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
        row.insert(it.key(), it.value());
    }
    return row;
}

CloudMount webdav(const QString& url)
{
    CloudMount mount{u"3"_qs, u"Shelf"_qs, u"webdav"_qs};
    mount.url = url;
    mount.account = u"ann"_qs;
    return mount;
}

// mountId is fixed at 3 to match the mount from webdav(), whose id is the text "3".
CloudMountLibrary library(qint64 id, const QString& path)
{
    CloudMountLibrary lib;
    lib.id = id;
    lib.mountId = 3;
    lib.alias = u"Manga"_qs;
    lib.path = path;
    return lib;
}

} // namespace

// The flags follow two rules. useBackupUrl, streamEnabled, libraryMode and multiThreadScan treat a
// stored 2 as off, so non-zero is not enough for them. scanMetadataEnabled is on for 7 as well,
// and also when its column is missing.
TEST(CloudMountTest, RowsReadAsTheirStoredFlagsSay)
{
    struct Case {
        const char* column;
        QVariant stored; // invalid: the column is missing
        bool expected;
    };
    const Case cases[] = {
        {"useBackupUrl", 1LL, true},         {"useBackupUrl", 2LL, false},    {"useBackupUrl", QVariant(), false},
        {"streamEnabled", 1LL, true},        {"streamEnabled", 2LL, false},   {"libraryMode", 2LL, false},
        {"multiThreadScan", 2LL, false},     {"scanMetadataEnabled", QVariant(), true},
        {"scanMetadataEnabled", 0LL, false}, {"scanMetadataEnabled", 7LL, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " = " + c.stored.toString().toStdString());
        QVariantMap extra;
        // Leaves the column out of the row altogether, so the case tests the default and not a
        // stored NULL.
        if (c.stored.isValid()) {
            extra.insert(QString::fromLatin1(c.column), c.stored);
        }
        const CloudMount mount = CloudMount::fromMap(mountRow(extra));
        // Lets a case name its flag by column. at() throws for a name not listed here, so a new
        // flag needs an entry in this map too.
        const std::map<std::string, bool> read{{"useBackupUrl", mount.useBackupUrl},
                                               {"streamEnabled", mount.streamEnabled},
                                               {"libraryMode", mount.libraryMode},
                                               {"multiThreadScan", mount.multiThreadScan},
                                               {"scanMetadataEnabled", mount.scanMetadataEnabled}};
        EXPECT_EQ(read.at(c.column), c.expected);
    }
    const CloudMount older = CloudMount::fromMap(mountRow());
    EXPECT_EQ(older.id, u"3"_qs);
    EXPECT_EQ(older.streamCacheSize, 512);
    EXPECT_EQ(older.scanThreadCount, 2);
    EXPECT_EQ(older.mountPath, u"/"_qs);
    EXPECT_EQ(older.credentialSchemaVersion, 0);
    EXPECT_FALSE(older.stableId);
    EXPECT_FALSE(older.url) << "secure values come from the keychain, not the row";

    // Wrong types are refused, not converted: the text "1" in a flag column throws, although the
    // integer 2 merely reads as off.
    for (const auto& [column, value] : std::initializer_list<std::pair<QString, QVariant>>{
             {u"mount_id"_qs, u"3"_qs}, {u"alias"_qs, 4LL}, {u"useBackupUrl"_qs, u"1"_qs}}) {
        SCOPED_TRACE(column.toStdString());
        QVariantMap row = mountRow();
        row.insert(column, value);
        EXPECT_THROW(CloudMount::fromMap(row), FormatError);
    }
    QVariantMap missing = mountRow();
    missing.remove(u"type"_qs);
    EXPECT_THROW(CloudMount::fromMap(missing), FormatError);
}

// The bits are 1 for tags, 2 for series, 4 for seriesOrder and 8 for useFilename. An order without
// a series is dropped, so 4 alone decodes to nothing while 7 sets the first three flags.
TEST(CloudMountTest, ImportOptionsKeepSeriesOrderOnlyWithSeries)
{
    const auto flags = [](const MountImportOptions& o) {
        return std::array<bool, 4>{o.tags(), o.series(), o.seriesOrder(), o.useFilename()};
    };
    EXPECT_EQ(flags(MountImportOptions::fromBits(4)), (std::array<bool, 4>{false, false, false, false}));
    EXPECT_EQ(flags(MountImportOptions::fromBits(7)), (std::array<bool, 4>{true, true, true, false}));
    EXPECT_EQ(flags(MountImportOptions::fromBits(15)), (std::array<bool, 4>{true, true, true, true}));
    EXPECT_EQ(MountImportOptions::fromBits(0xFF).toBits(), 15) << "unknown bits are dropped";
    // The constructor applies the same rule as fromBits: the order flag is given without series
    // and does not survive.
    EXPECT_EQ(flags(MountImportOptions(false, false, true, false)), (std::array<bool, 4>{false, false, false, false}));
    const MountImportOptions all = MountImportOptions::fromBits(15);
    // The arguments of copyWith do not follow the order of the flags: the first is series and the
    // third is tags. Turning series off takes seriesOrder with it, while turning tags off leaves
    // 15 - 1 = 14.
    EXPECT_EQ(flags(all.copyWith(false)), (std::array<bool, 4>{true, false, false, true}));
    EXPECT_EQ(all.copyWith(std::nullopt, std::nullopt, false).toBits(), 14);
}

TEST(CloudMountTest, LibrariesReadTheirRowsAndWriteIdOnlyWhenStored)
{
    // The path and the library type are left out to bring in their defaults, "/" and "mixed". As
    // with most mount flags, a flat_mode of 2 reads as off.
    const CloudMountLibrary read = CloudMountLibrary::fromMap(
        {{u"library_id"_qs, 9LL}, {u"mount_id"_qs, 3LL}, {u"alias"_qs, u"Manga"_qs}, {u"flat_mode"_qs, 2LL},
         {u"scan_metadata_enabled"_qs, QVariant()}, {u"import_metadata_options"_qs, 0LL}});
    EXPECT_EQ(read.id, 9);
    EXPECT_EQ(read.path, u"/"_qs);
    EXPECT_EQ(read.libraryType, u"mixed"_qs);
    EXPECT_FALSE(read.flatMode);
    EXPECT_FALSE(read.scanMetadataEnabled);
    ASSERT_TRUE(read.importOptions) << "0 is a decision, not NULL";
    EXPECT_EQ(read.importOptions->toBits(), 0);

    CloudMountLibrary unsaved = read;
    // A library without an id leaves library_id out of the map instead of writing NULL. An
    // undecided scan_metadata_enabled is different: its key stays, with a NULL value.
    unsaved.id.reset();
    const QVariantMap map = unsaved.toMap();
    EXPECT_FALSE(map.contains(u"library_id"_qs));
    EXPECT_TRUE(map.value(u"scan_metadata_enabled"_qs).isNull());
    EXPECT_EQ(map.value(u"import_metadata_options"_qs), 0);

    CloudMountLibrary::Changes changes;
    changes.alias = u"Comics"_qs;
    const CloudMountLibrary copy = read.copyWith(changes);
    EXPECT_EQ(copy.alias, u"Comics"_qs);
    EXPECT_EQ(copy.id, 9) << "what is not given is kept";
    EXPECT_EQ(copy.importOptions, read.importOptions);
}

// A WebDAV identity starts from the server address, a OneDrive or Baidu one is the type followed
// by providerUid, and a local folder uses the mount's id. For the local library that gives 8, not
// the library's own id 11 or the folder's path.
TEST(CloudMountTest, IdentityNamesTheServerTheLibraryAndTheAccount)
{
    CloudMount drive{u"5"_qs, u"Drive"_qs, u"onedrive"_qs};
    drive.providerUid = u"uid-1"_qs;
    CloudMount baidu{u"6"_qs, u"Pan"_qs, u"baidu_netdisk"_qs};
    baidu.providerUid = u"bd"_qs;
    CloudMount local{u"8"_qs, u"Disk"_qs, u"local_folder"_qs};
    local.url = u"/home/ann/Books"_qs;
    CloudMount opds{u"2"_qs, u"Feed"_qs, u"opds"_qs};
    opds.url = u"https://feed.example/opds"_qs;
    // Set so that the OPDS case can show the identity leaving it out.
    opds.libraryPath = u"/Manga"_qs;
    struct Case {
        const char* name;
        CloudMount mount;
        QString url;
        QString account;
    };
    // The sub-folder path is a space, Manga, two backslashes and x. The space is trimmed, the
    // backslashes become one slash, and slashes are put at both ends, giving /Manga/x/. The root
    // path "/" adds nothing to the address.
    const Case cases[] = {
        {"root library", webdav(u"https://dav.example/"_qs).asLibraryMount(library(3, u"/"_qs)), u"https://dav.example/"_qs,
         u"ann"_qs},
        {"sub-folder library", webdav(u"https://dav.example/"_qs).asLibraryMount(library(4, u" Manga\\\\x"_qs)),
         u"https://dav.example/|library:/Manga/x/"_qs, u"ann"_qs},
        {"OneDrive", drive, u"onedrive://uid-1"_qs, u"uid-1"_qs},
        {"Baidu", baidu, u"baidu_netdisk://bd"_qs, u"bd"_qs},
        {"local folder library", local.asLibraryMount(library(11, u"/"_qs)), u"local_folder://8"_qs, u"local"_qs},
        {"OPDS never has a library part", opds, u"https://feed.example/opds"_qs, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.mount.identityUrl(), c.url);
        EXPECT_EQ(c.mount.identityAccount(), c.account);
    }
}

TEST(CloudMountTest, LibraryMountsAndConfiguredMounts)
{
    CloudMount mount = webdav(u"https://dav.example/"_qs);
    // Switched on so that the false expected for the flat library comes from the library being
    // undecided, not from the mount.
    mount.scanMetadataEnabled = true;
    CloudMountLibrary flat = library(3, u"/Manga/"_qs);
    flat.flatMode = true;
    const CloudMount virtualMount = mount.asLibraryMount(flat);
    // Both ids are 3 here, so the prefix is what keeps the two keys apart.
    EXPECT_EQ(virtualMount.selectionKey(), u"library:3"_qs) << "a library whose id equals its mount's";
    EXPECT_EQ(mount.selectionKey(), u"mount:3"_qs);
    EXPECT_EQ(virtualMount.parentMountId, 3);
    EXPECT_FALSE(virtualMount.scanMetadataEnabled) << "a flat library scans only when told to";
    flat.scanMetadataEnabled = true;
    EXPECT_TRUE(mount.asLibraryMount(flat).scanMetadataEnabled);
    EXPECT_EQ(virtualMount.url, mount.url);

    CloudMount emptyUrl = webdav(QString());
    emptyUrl.useBackupUrl = true;
    emptyUrl.backupUrl = u"https://backup.example/"_qs;
    // Baidu tokens sit in fields of their own, while the Dropbox mount below keeps its tokens in
    // the oauthCredentials object. An empty refresh token here has the same effect as a removed
    // one there.
    CloudMount baidu{u"6"_qs, u"Pan"_qs, u"baidu_netdisk"_qs};
    baidu.providerUid = u"bd"_qs;
    baidu.bindingId = u"b1"_qs;
    baidu.accessToken = u"a"_qs;
    baidu.refreshToken = u""_qs;
    CloudMount drive{u"5"_qs, u"Drive"_qs, u"dropbox"_qs};
    drive.providerUid = u"uid"_qs;
    drive.bindingId = u"b"_qs;
    drive.oauthCredentials = QJsonObject{{u"access_token"_qs, u"a"_qs}, {u"refresh_token"_qs, u"r"_qs}};
    // The token is removed from a copy, so drive stays complete for its own check.
    CloudMount driveWithoutRefresh = drive;
    driveWithoutRefresh.oauthCredentials->remove(u"refresh_token"_qs);
    EXPECT_TRUE(mount.isConfigured());
    EXPECT_FALSE(emptyUrl.isConfigured()) << "a backup address alone is not enough";
    EXPECT_TRUE(emptyUrl.hasBackupUrl());
    EXPECT_FALSE(baidu.isConfigured()) << "an empty refresh token";
    EXPECT_TRUE(drive.isConfigured());
    EXPECT_FALSE(driveWithoutRefresh.isConfigured());
}
