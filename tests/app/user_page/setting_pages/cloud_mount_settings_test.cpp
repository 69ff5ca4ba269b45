// The mount list: rows of every kind from a real library database, the add menu in its
// fixed order with the sheets it opens, and deleting through the real dialog.

#include "app/database_controller/database_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/database_controller/database_controller_cloud_mount_operations.h"
#include "app/generated/l10n.h"
#include "app/ui/library/empty_list_state.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/cloud_oauth_sign_in_flow.h"
#include "app/service/keychain_store.h"
#include "app/service/main_controller.h"
#include "app/service/secure_storage_service.h"
#include "app/service/sync_credential_crypto.h"
#include "app/user_page/setting_pages/cloud_mount_settings.h"
#include "app/user_page/setting_pages/settings_page_catalog.h"
#include "app/user_widget/desktop_cloud_mount_list_item.h"
#include "app/user_widget/desktop_dialog.h"
#include "platform/controller_registry.h"
#include "platform/locale_code.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"
#include "tests/support/memory_keychain.h"
#include "tests/support/removed_library_database.h"
#include "tests/support/toast_recorder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QVBoxLayout>

using MountOps = DatabaseControllerCloudMountOperations;

namespace {

// What the page opened: the sheet's name, the mount's alias (empty: a new one) and the type.
struct OpenedSheet {
    QString sheet;
    QString alias;
    QString type;
    // Lets the tests compare whole lists of opened sheets with EXPECT_EQ, so an extra sheet fails
    // as surely as a wrong one.
    bool operator==(const OpenedSheet&) const = default;
};

// GoogleTest finds this by argument lookup, as it lies in the same namespace as the type, and
// prints "webdav(, smb)" on a failure instead of raw bytes.
void PrintTo(const OpenedSheet& o, std::ostream* out)
{
    *out << o.sheet.toStdString() << "(" << o.alias.toStdString() << ", " << o.type.toStdString() << ")";
}

// Runs the page over the real database and the real mount controller. Tests that need rows store
// them, start the controller and then show the page with sheets that merely take notes.
class CloudMountSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Removed at the start as well as at the end, so rows left by a run that broke off cannot
        // appear in the list.
        removeLibraryDatabase();
        // Cached before the MainController is created. The file lies in a temporary directory, so
        // the preferences begin empty for each test.
        MainController::setCachedPrefs(runTask(PreferencesStore::open(prefs.filePath(QStringLiteral("p.ini")))));
        ControllerRegistry::instance().put(std::make_unique<MainController>());
        // The tests compare against English labels, so the language is fixed and loaded before a
        // page asks for text.
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        // The test Secret Service where it runs; a keychain in memory elsewhere.
        if (!qEnvironmentVariableIsEmpty("TARVO_TEST_SECRET_SERVICE")) {
            // A new UUID in the service name keeps this test's entries apart from those of other
            // runs that use the same Secret Service.
            secure = std::make_unique<SecureStorageService>(std::make_shared<KeychainStore>(
                QStringLiteral("tarvo-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces),
                QStringLiteral("secure_storage")));
        } else {
            secure = std::make_unique<SecureStorageService>(std::make_shared<MemoryKeychain>());
        }
        // The crypto code gets a bare pointer to storage owned by the fixture, so TearDown sets it
        // back to null before the storage is destroyed.
        SyncCredentialCrypto::setSecureStorageForTesting(secure.get());
        runTask(DatabaseController::instance().database());
        window.resize(900, 700);
        auto* layout = new QVBoxLayout(&window);
        // Without margins the page fills the window, and the rows get its full width.
        layout->setContentsMargins(0, 0, 0, 0);
    }
    void TearDown() override
    {
        // Deletes the page before the registry clears the controllers it points to. The QPointer
        // is null in tests that showed no page, or once the page is gone, and deleting null does
        // nothing.
        delete page.data();
        drainEvents();
        ControllerRegistry::instance().clear();
        SyncCredentialCrypto::setSecureStorageForTesting(nullptr);
        // The database is closed before its files are removed. The controllers that use it have
        // already been cleared above.
        runTask(DatabaseController::instance().closeDatabase());
        removeLibraryDatabase();
        MainController::setCachedPrefs(nullptr);
    }

    CloudMountController& startMounts()
    {
        // The registry owns the controller and the returned reference is borrowed, valid until
        // TearDown clears the registry.
        auto* mounts = ControllerRegistry::instance().put(std::make_unique<CloudMountController>());
        // The storage is replaced before the wait for the first load, since the addresses saved by
        // store() lie in this one.
        mounts->setSecureStorageForTesting(secure.get());
        // Waits for the first load, so a caller sees every mount that was stored before
        // startMounts(). Mounts stored later need a loadMounts().
        runAwait(mounts->initialDataReady());
        return *mounts;
    }

    // A stored mount of `type` with an address (none: not configured) and its switches.
    qint64 store(const QString& type, const QString& alias, const QString& url, bool stream, bool library)
    {
        // A failed insert turns into id 0, which the check below reports. The id is needed for
        // everything that follows, the switches as well as the key of the address.
        const qint64 id = runTask(MountOps::insertCloudMount(alias, type)).value_or(0);
        EXPECT_GT(id, 0);
        runTask(MountOps::updateCloudMountLibraryMode(id, library));
        runTask(MountOps::updateCloudMountStreamSettings(id, stream, 512));
        // The address is not part of the mount's row but lies in secure storage under a key made
        // from the id. Leaving it out is what makes a mount not configured.
        if (!url.isEmpty()) {
            runTask(secure->putSecureData(CloudMountController::secureKey(id, QStringLiteral("url")), url));
        }
        return id;
    }

    // Sheets that only note what opened.
    CloudMountSettings::Sheets recordingSheets()
    {
        CloudMountSettings::Sheets sheets;
        // Copied into each callback below together with its pointer to the fixture, so the
        // callbacks outlive this function but not the fixture. A missing mount, as when adding, is
        // noted with an empty alias.
        const auto note = [this](QString sheet, const std::optional<CloudMount>& mount, QString type) {
            opened.append({std::move(sheet), mount ? mount->alias : QString(), std::move(type)});
        };
        sheets.webDav = [note](QWidget*, CloudMountController*, std::optional<CloudMount> m, QString type) {
            note(QStringLiteral("webdav"), m, type);
        };
        // This sheet is not told a type, so an empty one is noted. The expected lists in the tests
        // count on that.
        sheets.localFolder = [note](QWidget*, CloudMountController*, std::optional<CloudMount> m) {
            note(QStringLiteral("localFolder"), m, QString());
        };
        sheets.komga = [note](QWidget*, CloudMountController*, std::optional<CloudMount> m, QString type) {
            note(QStringLiteral("komga"), m, type);
        };
        sheets.opds = [note](QWidget*, CloudMountController*, std::optional<CloudMount> m) {
            note(QStringLiteral("opds"), m, QString());
        };
        // Editing a drive takes a mount, not an optional one: a drive is added through the sign-in
        // callbacks below instead.
        sheets.cloudDriveEdit = [note](QWidget*, CloudMountController*, CloudMount m) {
            note(QStringLiteral("driveEdit"), m, QString());
        };
        // There is no mount yet at sign-in, so the provider is noted in the place of the type.
        sheets.cloudDriveAuth = [note](QWidget*, QString provider) {
            note(QStringLiteral("driveAuth"), std::nullopt, provider);
        };
        sheets.baiduAuth = [note](QWidget*) { note(QStringLiteral("baiduAuth"), std::nullopt, QString()); };
        return sheets;
    }

    CloudMountSettings& showPage(CloudMountController& mounts, CloudMountSettings::Sheets sheets)
    {
        page = new CloudMountSettings(&mounts, std::move(sheets));
        // Adding the page to the layout makes it a child of the window. The member is a QPointer,
        // so it turns null should the page be deleted elsewhere.
        window.layout()->addWidget(page);
        window.show();
        // The drain lets the page finish its layout and show events, without which the visibility
        // checks and clicks would come too early.
        drainEvents();
        return *page;
    }

    static QStringList tagTexts(DesktopCloudMountListItem* row)
    {
        QStringList texts;
        // Tags are found by their object name, in the order in which the row holds them, so the
        // comparisons check the order of the tags too.
        for (QLabel* tag : row->findChildren<QLabel*>(QStringLiteral("cloudMountTag"))) {
            texts.append(tag->text());
        }
        return texts;
    }

    QTemporaryDir prefs;
    std::unique_ptr<SecureStorageService> secure;
    QWidget window;
    QPointer<CloudMountSettings> page;
    QList<OpenedSheet> opened;
};

TEST_F(CloudMountSettingsTest, SettingsOpensTheListWhichShowsThePlaceholderUntilAMountIsStored)
{
    CloudMountController& mounts = startMounts();
    std::unique_ptr<QWidget> fromSettings(createSettingsSubPage(SettingsPages::mount, ControllerRegistry::instance().tryFind<SettingsPageController>()));
    // The settings catalogue must give the same page class that the rest of the tests build
    // directly. The unique_ptr deletes this copy, which never gets a parent.
    EXPECT_NE(qobject_cast<CloudMountSettings*>(fromSettings.get()), nullptr);

    CloudMountSettings& list = showPage(mounts, recordingSheets());
    ASSERT_NE(list.emptyState(), nullptr);
    EXPECT_TRUE(list.emptyState()->isVisible());
    EXPECT_EQ(list.findChild<EmptyListState*>()->message(), QStringLiteral("No cloud mount configured, tap + to add"));
    // The hint belongs to a list with rows, so the empty page has none.
    EXPECT_EQ(list.streamReadingHint(), nullptr);
    EXPECT_TRUE(list.rows().isEmpty());

    // Stored elsewhere: the page follows the controller's notice, in stored order, and the
    // hint comes once, after the last row.
    store(QStringLiteral("smb"), QStringLiteral("Second"), QStringLiteral("smb://nas/share"), false, true);
    store(QStringLiteral("webdav"), QStringLiteral("Third"), QStringLiteral("http://127.0.0.1:1/"), true, true);
    // Both mounts were written straight to the database, past the controller, so it has to load
    // again before it can notify the page.
    runTask(mounts.loadMounts());
    drainEvents();
    EXPECT_EQ(list.emptyState(), nullptr);
    // Asserted before the rows are indexed.
    ASSERT_EQ(list.rows().size(), 2);
    EXPECT_EQ(list.rows()[0]->mount().alias, QStringLiteral("Second"));
    EXPECT_EQ(list.rows()[1]->mount().alias, QStringLiteral("Third"));
    ASSERT_NE(list.streamReadingHint(), nullptr);
    EXPECT_EQ(qobject_cast<QLabel*>(list.streamReadingHint())->text(), S::current().cloudMountStreamReadingHint())
        << "the hint points to the left rail, where the libraries are";
    auto* column = list.findChild<QWidget*>(QStringLiteral("cloudMountList"))->layout();
    // The last position in the layout, so the hint comes below the rows however many there are.
    EXPECT_EQ(column->indexOf(list.streamReadingHint()), column->count() - 1);
    // A page that added a hint on each update would have more than one by now.
    EXPECT_EQ(list.findChildren<QLabel*>(QStringLiteral("cloudMountStreamReadingHint")).size(), 1);
}

// One row per kind: its label, picture, tags for each switch setting and the sheet a tap opens.
TEST_F(CloudMountSettingsTest, EveryKindShowsItsLabelPictureAndTagsAndATapOpensItsSheet)
{
    struct Kind {
        const char* type;
        const char* label;
        const char* image; // the brand image; empty: the type icon
        const char* sheet;
    };
    const Kind kinds[] = {
        {"webdav", "WEBDAV", "", "webdav"},
        {"smb", "SMB", "", "webdav"},
        {"ftp", "FTP", "", "webdav"},
        {"opds", "OPDS", "", "opds"},
        {"komga", "KOMGA", "", "komga"},
        {"kavita", "KAVITA", "", "komga"},
        {"baidu_netdisk", "Baidu Netdisk", ":/assets/baidu_icon.png", "driveEdit"},
        {"onedrive", "OneDrive", ":/assets/onedrive_icon.png", "driveEdit"},
        {"dropbox", "Dropbox", ":/assets/dropbox_icon.png", "driveEdit"},
        {"cloudreve", "Cloudreve", ":/assets/cloudreve_icon.png", "webdav"},
        {"local_folder", "Local Mount Folder", "", "localFolder"},
    };
    // Stream reading and library mode: (off, off), (off, on), (on, off), (on, on).
    const QStringList expectedSwitchTags[4] = {{}, {QStringLiteral("Library Mode")}, {QStringLiteral("Stream Reading")},
                                               {QStringLiteral("Stream Reading")}};
    // The number encodes the two switches: stream reading is on for 2 and 3, library mode for 1
    // and 3. With both on, only the stream tag is expected, so library mode shows a tag just when
    // it stands alone.
    for (int setting = 0; setting < 4; ++setting) {
        for (const Kind& kind : kinds) {
            const QString type = QString::fromLatin1(kind.type);
            // The alias joins type and setting, "smb2" for example, so each of the rows has its
            // own and a failure names the combination.
            store(type, type + QString::number(setting), QStringLiteral("https://example.invalid/") + type, setting >= 2,
                  setting % 2 == 1);
        }
    }
    // Started after the mounts are stored, so the first load already brings them all.
    CloudMountController& mounts = startMounts();
    CloudMountSettings& list = showPage(mounts, recordingSheets());
    const QList<DesktopCloudMountListItem*> rows = list.rows();
    // Four settings times eleven kinds make 44 rows.
    ASSERT_EQ(rows.size(), 4 * int(std::size(kinds)));
    for (int i = 0; i < rows.size(); ++i) {
        // The rows come in stored order, so the index can be taken apart again: row 24 is kind 24
        // % 11 = 2, ftp, with setting 24 / 11 = 2, stream reading alone.
        const Kind& kind = kinds[i % std::size(kinds)];
        const int setting = i / int(std::size(kinds));
        DesktopCloudMountListItem* row = rows[i];
        SCOPED_TRACE(row->mount().alias.toStdString());
        EXPECT_EQ(row->mount().type, QString::fromLatin1(kind.type));
        // The label of the kind comes first and the switch tag, if there is one, after it.
        EXPECT_EQ(tagTexts(row), QStringList{QString::fromLatin1(kind.label)} + expectedSwitchTags[setting]);
        auto* icon = row->findChild<QLabel*>(QStringLiteral("cloudMountIcon"));
        ASSERT_NE(icon, nullptr);
        // The property holds the path of the brand picture and is empty for a plain type icon. The
        // pixmap check below covers both, so neither kind may end up without a picture.
        EXPECT_EQ(icon->property("brandImage").toString(), QString::fromLatin1(kind.image));
        EXPECT_FALSE(icon->pixmap().isNull());
        EXPECT_TRUE(row->findChild<QLabel*>(QStringLiteral("cloudMountChevron"))->isVisible());

        // Emptied for each row, so the comparison also shows that a tap opens exactly one sheet.
        opened.clear();
        QTest::mouseClick(row, Qt::LeftButton);
        // The type is noted only by the webdav and komga sheets, which serve several kinds. A tap
        // on a Cloudreve row thus gives webdav with the type cloudreve, while an OneDrive row
        // gives driveEdit with an empty type.
        EXPECT_EQ(opened, (QList<OpenedSheet>{{QString::fromLatin1(kind.sheet), row->mount().alias,
                                               QString::fromLatin1(kind.sheet) == "webdav" || QString::fromLatin1(kind.sheet) == "komga"
                                                   ? row->mount().type
                                                   : QString()}}));
    }
    EXPECT_EQ(CloudMountController::getTypeIcon(QStringLiteral("smb")), MountTypeIcon::antenna);
    EXPECT_EQ(CloudMountController::getTypeIcon(QStringLiteral("kavita")), MountTypeIcon::collections);
    EXPECT_EQ(CloudMountController::getTypeIcon(QStringLiteral("local_folder")), MountTypeIcon::folder);
    // A type without an icon of its own falls back to the cloud.
    EXPECT_EQ(CloudMountController::getTypeIcon(QStringLiteral("unknown")), MountTypeIcon::cloud);
}

TEST_F(CloudMountSettingsTest, TheNotConfiguredTagShowsOnlyWhereTheImportSheetAsksForIt)
{
    // The empty address leaves no entry in secure storage. Apart from alias and address the two
    // mounts are alike, so the address alone explains the differences below.
    store(QStringLiteral("webdav"), QStringLiteral("No address"), QString(), false, true);
    store(QStringLiteral("webdav"), QStringLiteral("Has address"), QStringLiteral("http://127.0.0.1:1/"), false, true);
    CloudMountController& mounts = startMounts();
    ASSERT_EQ(mounts.mounts().size(), 2);
    // Copies, so they stay valid whatever the controller does with its list later.
    const CloudMount bare = mounts.mounts()[0];
    const CloudMount full = mounts.mounts()[1];
    using Item = DesktopCloudMountListItem;
    EXPECT_EQ(Item::tagsFor(bare, false), (QList<Item::Tag>{{QStringLiteral("WEBDAV"), QStringLiteral("primary")},
                                                            {QStringLiteral("Library Mode"), QStringLiteral("secondary")}}));
    // With the flag on, the tag for the missing address goes between the kind's label and the
    // library tag, in the error colour.
    EXPECT_EQ(Item::tagsFor(bare, true), (QList<Item::Tag>{{QStringLiteral("WEBDAV"), QStringLiteral("primary")},
                                                           {QStringLiteral("Cloud not configured"), QStringLiteral("error")},
                                                           {QStringLiteral("Library Mode"), QStringLiteral("secondary")}}));
    // The flag alone adds nothing: a mount with an address keeps its two tags.
    EXPECT_EQ(Item::tagsFor(full, true).size(), 2);

    // The page's rows have the flag off: the bare mount shows no such tag there.
    CloudMountSettings& list = showPage(mounts, recordingSheets());
    EXPECT_FALSE(tagTexts(list.rows()[0]).contains(QStringLiteral("Cloud not configured")));
    // A long alias is cut with an ellipsis, and the whole alias stays in the tooltip.
    Item longRow(CloudMount{.id = QStringLiteral("9"), .alias = QString(200, QLatin1Char('m')), .type = QStringLiteral("ftp")},
                 {});
    // 200 letters cannot fit in a row 400 wide, so the label has to shorten its text. It does so
    // once the row has a size and is shown.
    longRow.resize(400, 80);
    longRow.show();
    drainEvents();
    auto* alias = longRow.findChild<QLabel*>(QStringLiteral("cloudMountAlias"));
    // U+2026 is the single ellipsis character, not three dots.
    EXPECT_TRUE(alias->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(alias->toolTip().size(), 200);
    // Without a sheet a row leads nowhere.
    EXPECT_FALSE(longRow.findChild<QLabel*>(QStringLiteral("cloudMountChevron"))->isVisible());
}

TEST_F(CloudMountSettingsTest, TheAddMenuListsElevenKindsInOrderAndEachOpensItsSheet)
{
    // Needed further down, where an unusable broker address is answered with a toast instead of a
    // sheet.
    ToastRecorder toasts;
    CloudMountController& mounts = startMounts();
    CloudMountSettings& list = showPage(mounts, recordingSheets());
    EXPECT_EQ(list.addButton()->toolTip(), QStringLiteral("Add Cloud Mount"));
    struct Entry {
        const char* key;
        const char* label;
        // The expected alias is empty throughout, since adding starts without a mount.
        OpenedSheet opens;
        bool branded;
    };
    const Entry entries[] = {
        {"webdav", "WebDAV Cloud", {"webdav", "", "webdav"}, false},
        {"smb", "SMB Share", {"webdav", "", "smb"}, false},
        {"ftp", "FTP", {"webdav", "", "ftp"}, false},
        {"opds", "OPDS Catalog", {"opds", "", ""}, false},
        {"komga", "Komga Library", {"komga", "", "komga"}, false},
        {"kavita", "Kavita Library", {"komga", "", "kavita"}, false},
        {"baidu_netdisk", "Baidu Netdisk", {"baiduAuth", "", ""}, true},
        {"onedrive", "OneDrive", {"driveAuth", "", "onedrive"}, true},
        {"dropbox", "Dropbox", {"driveAuth", "", "dropbox"}, true},
        {"cloudreve", "Cloudreve", {"webdav", "", "cloudreve"}, true},
        {"local_folder", "Local Mount Folder", {"localFolder", "", ""}, false},
    };
    // Set before the entries are tapped, because the Baidu Netdisk entry opens its sign-in only
    // when a broker address is stored.
    runTask(MainController::cachedPrefs().setString(CloudOAuthSignInFlow::brokerSettingKey, QStringLiteral("https://broker.example.invalid")));
    // This one list is used for both parts of the test, before and after the broker address is
    // taken away.
    const QList<MoreMenuItem> items = list.addButton()->items();
    ASSERT_EQ(items.size(), int(std::size(entries)));
    for (int i = 0; i < items.size(); ++i) {
        const Entry& entry = entries[i];
        SCOPED_TRACE(entry.key);
        // The keys double as object names of the rows in the open menu, by which the ftp row is
        // found later.
        EXPECT_EQ(items[i].key, QStringLiteral("addCloudMount-") + QString::fromLatin1(entry.key));
        EXPECT_EQ(items[i].label, QString::fromLatin1(entry.label));
        EXPECT_TRUE(items[i].enabled);
        EXPECT_EQ(!items[i].imagePath.isEmpty(), entry.branded);
        // An entry has a picture with or without a brand, while the image path is set for the
        // branded ones alone.
        EXPECT_FALSE(items[i].picture.isNull());
        opened.clear();
        // Runs the entry's action directly, without opening the menu. The last part of the test
        // covers the way through the panel.
        items[i].onTap();
        EXPECT_EQ(opened, QList<OpenedSheet>{entry.opens});
    }
    // Without a broker address Baidu Netdisk says so and opens nothing.
    runTask(MainController::cachedPrefs().setString(CloudOAuthSignInFlow::brokerSettingKey, QStringLiteral("  ")));
    opened.clear();
    // Entry 6 is Baidu Netdisk. The list was built while an address was stored, so the refusal
    // shows that the address is read at the tap and not when the menu is made. Two spaces count as
    // no address.
    items[6].onTap();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(toasts.saw(QStringLiteral("Baidu Netdisk auth backend is not configured")));

    // Through the menu itself: the panel opens, a row runs its action and the panel goes.
    opened.clear();
    list.addButton()->openMenu();
    drainEvents();
    ASSERT_NE(list.addButton()->panel(), nullptr);
    // The panel is asked for the row by the entry's key, so the test does not depend on where the
    // row lies.
    QWidget* row = list.addButton()->panel()->findChild<QWidget*>(QStringLiteral("addCloudMount-ftp"));
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_EQ(opened, (QList<OpenedSheet>{{"webdav", "", "ftp"}}));
    // The action has already run when the click returns, but the panel goes away over later
    // events, so its end is waited for.
    EXPECT_TRUE(processEventsUntil([&list]() { return list.addButton()->panel() == nullptr; }));
}

TEST_F(CloudMountSettingsTest, TheApplicationHasASheetOrSignInForEveryKind)
{
    const CloudMountSettings::Sheets sheets = CloudMountSettings::Sheets::standard();
    // Each callback converts to true only when it holds a function, so a sheet left unset in the
    // standard set fails here.
    EXPECT_TRUE(sheets.webDav && sheets.localFolder && sheets.komga && sheets.opds && sheets.cloudDriveEdit &&
                sheets.cloudDriveAuth && sheets.baiduAuth);
    // The entries are built without a page or controller, which is enough to read whether they are
    // enabled. None of them is tapped here.
    for (const MoreMenuItem& item : CloudMountSettings::addMenuItems(nullptr, nullptr, sheets)) {
        EXPECT_TRUE(item.enabled) << item.key.toStdString();
    }
}

TEST_F(CloudMountSettingsTest, KindsWithoutASheetInThisBuildAreGreyedAndTheirRowsLeadNowhere)
{
    store(QStringLiteral("kavita"), QStringLiteral("Comics"), QStringLiteral("http://127.0.0.1:1/"), false, true);
    CloudMountController& mounts = startMounts();
    CloudMountSettings::Sheets sheets = recordingSheets();
    // An empty callback is how a missing sheet is expressed; the others keep noting what they
    // open.
    sheets.komga = {};
    sheets.baiduAuth = {};
    CloudMountSettings& list = showPage(mounts, sheets);
    QStringList greyed;
    for (const MoreMenuItem& item : list.addButton()->items()) {
        if (!item.enabled) {
            greyed.append(item.key);
        }
    }
    // One missing callback can grey several entries: komga and kavita share a sheet, so both go
    // with it. Baidu Netdisk depends on its own.
    EXPECT_EQ(greyed, (QStringList{"addCloudMount-komga", "addCloudMount-kavita", "addCloudMount-baidu_netdisk"}));
    opened.clear();
    // The stored mount is a kavita one, whose sheet was taken out, so the tap must do nothing at
    // all and the row shows no chevron.
    QTest::mouseClick(list.rows()[0], Qt::LeftButton);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(list.rows()[0]->findChild<QLabel*>(QStringLiteral("cloudMountChevron"))->isVisible());
}

// The delete dialog, as a person answers it: dismissed, cancelled, refused by the
// database (the dialog stays with the reason), confirmed.
TEST_F(CloudMountSettingsTest, ALongPressAsksBeforeDeletingAndAFailedDeleteSaysWhyWithTheDialogOpen)
{
    store(QStringLiteral("webdav"), QStringLiteral("Keep me"), QStringLiteral("http://127.0.0.1:1/"), false, true);
    // Stored second, so it is row 1, the one the dialog is opened on. The mount before it shows
    // that a delete takes only its own row.
    const qint64 doomed = store(QStringLiteral("ftp"), QStringLiteral("Old FTP"), QStringLiteral("ftp://127.0.0.1/"), false, true);
    CloudMountController& mounts = startMounts();
    CloudMountSettings& list = showPage(mounts, recordingSheets());
    ASSERT_EQ(list.rows().size(), 2);
    const auto openDialog = [&list]() -> DesktopDialog* {
        // A context menu event is sent to the row directly; the point 10, 10 lies inside it.
        QContextMenuEvent press(QContextMenuEvent::Mouse, QPoint(10, 10), QPoint(10, 10));
        QApplication::sendEvent(list.rows()[1], &press);
        DesktopDialog* dialog = nullptr;
        // The predicate also keeps the dialog it finds. Should none appear before the wait gives
        // up, null is returned and the caller's assertion fails.
        processEventsUntil([&]() { return (dialog = DesktopDialog::topmostOver(&list)) != nullptr; });
        return dialog;
    };
    // Reads the controller's list, not the database, so it is up to date only after the controller
    // has loaded.
    const auto storedAliases = [&mounts]() {
        QStringList aliases;
        for (const CloudMount& mount : mounts.mounts()) {
            aliases.append(mount.alias);
        }
        return aliases;
    };

    // The QPointer turns null when the dialog is destroyed, which is what the waits for !dialog
    // below look for. A bare pointer would dangle there.
    QPointer<DesktopDialog> dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->title(), QStringLiteral("Delete Cloud Mount"));
    // The question, a line break and the alias (escaped: the alias is never markup).
    const std::unique_ptr<QLabel> expected(dialog->createContentText(QStringLiteral("Confirm delete the following cloud mount?\nOld FTP")));
    // The expected text is made by the dialog's own function, so the comparison covers the
    // escaping and the line break without repeating the markup here.
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("deleteCloudMountQuestion"))->text(), expected->text());
    dialog->close();  // a tap outside
    ASSERT_TRUE(processEventsUntil([&]() { return !dialog; }));
    dialog = openDialog();
    ASSERT_TRUE(dialog);
    dialog->findChild<QPushButton*>(QStringLiteral("deleteCloudMountCancel"))->click();
    ASSERT_TRUE(processEventsUntil([&]() { return !dialog; }));
    // Neither way out may delete anything, so both mounts are still listed, in their order.
    EXPECT_EQ(storedAliases(), (QStringList{"Keep me", "Old FTP"}));

    // The database refuses: the dialog stays open and says why.
    auto db = runTask(DatabaseController::instance().database());
    // The trigger makes SQLite itself abort each delete on this table with the given message, so
    // the failure comes through the same path as a real one.
    runTask(db->execute(QStringLiteral("CREATE TRIGGER keep_mounts BEFORE DELETE ON CloudMounts "
                                       "BEGIN SELECT RAISE(ABORT, 'the mounts are locked'); END")));
    dialog = openDialog();
    ASSERT_TRUE(dialog);
    // Both pointers belong to the dialog and are used over two attempts, which works only because
    // a failed delete leaves the dialog open.
    auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("deleteCloudMountConfirm"));
    EXPECT_EQ(confirm->text(), QStringLiteral("Confirm"));
    auto* failure = dialog->findChild<QLabel*>(QStringLiteral("deleteCloudMountError"));
    confirm->click();
    // The confirm button being enabled marks the end of the failed attempt; it has to be usable
    // again for the second try below.
    ASSERT_TRUE(processEventsUntil([&]() { return confirm->isEnabled(); }));
    EXPECT_TRUE(dialog);
    EXPECT_TRUE(failure->isVisible());
    EXPECT_TRUE(failure->text().contains(QStringLiteral("the mounts are locked"))) << failure->text().toStdString();
    // Loaded anew, so the check looks at what the database holds and not at a list from before the
    // attempt.
    runTask(mounts.loadMounts());
    EXPECT_TRUE(storedAliases().contains(QStringLiteral("Old FTP")));

    // Allowed again: the same dialog deletes, closes, and the list shows one row.
    runTask(db->execute(QStringLiteral("DROP TRIGGER keep_mounts")));
    // The same button is pressed a second time, with the trigger gone, so an earlier failure must
    // not keep the dialog from deleting.
    confirm->click();
    ASSERT_TRUE(processEventsUntil([&]() { return !dialog; }));
    // The drain lets the page take in the controller's new list before its rows are counted.
    drainEvents();
    EXPECT_EQ(storedAliases(), QStringList{"Keep me"});
    ASSERT_EQ(list.rows().size(), 1);
    EXPECT_EQ(list.rows()[0]->mount().alias, QStringLiteral("Keep me"));
    // Asks the database by id, so the row itself is gone and not just missing from the
    // controller's list.
    EXPECT_TRUE(runTask(MountOps::queryCloudMount(doomed)).isEmpty());
    // The address lies outside the database, so deleting the row would not remove it. An empty
    // answer here means the delete cleared the secure storage entry too.
    EXPECT_TRUE(runTask(secure->getSecureData(CloudMountController::secureKey(doomed, QStringLiteral("url")), QString())).isEmpty());
}

} // namespace
