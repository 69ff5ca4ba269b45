#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/generated/l10n.h"
#include "app/database_controller/library_main_controller_database.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/font_name_extractor.h"
#include "platform/file_system_error.h"
#include "app/service/secure_storage_service.h"
#include "platform/locale_code.h"
#include "platform/tarvo_error.h"
#include "app/model/book.h"
#include "tests/support/comic_test_library.h"
#include "tests/support/memory_keychain.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

using FontsOps = DatabaseControllerLocalLibraryOperations;

namespace {

class QuietFontSettings : public SettingsPageController {
protected:
    void checkUpdateAtLaunch(bool) override {}
};

} // namespace

// Adding and deleting user fonts over a real library database and font folder.
class SettingsFontsTest : public ComicLibraryTest {
protected:
    void SetUp() override
    {
        ComicLibraryTest::SetUp();
        main_ = ControllerRegistry::instance().put(std::make_unique<MainController>(std::make_shared<LibraryMainControllerDatabase>()));
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        runTask(secure_.initialize());
        settings_ = std::make_unique<QuietFontSettings>();
        settings_->setSecureStorageForTesting(&secure_);
        runAwait(settings_->initialDataReady());
    }
    void TearDown() override
    {
        settings_.reset();
        ComicLibraryTest::TearDown();
    }
    QString add(const QString& path)
    {
        settings_->setFontPickerForTesting([path] { return path; });
        runTask(settings_->addFont());
        return settings_->fontList().isEmpty() ? QString() : settings_->fontList().back().value("fileId").toString();
    }
    QStringList names() const
    {
        QStringList out;
        for (const QVariantMap& row : settings_->fontList()) {
            out.append(row.value("name").toString());
        }
        return out;
    }
    static QStringList folder() { return QDir(SettingsPageController::fontFolder()).entryList(QDir::Files | QDir::System); }

    static inline const QString dejaVu = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    MainController* main_ = nullptr;
    SecureStorageService secure_{std::make_shared<MemoryKeychain>()};
    std::unique_ptr<SettingsPageController> settings_;
};

TEST_F(SettingsFontsTest, AddsAFontOnceUnderItsFamilyNameWithItsFileBeside)
{
    if (!QFile::exists(dejaVu)) {
        GTEST_SKIP() << "DejaVu Sans is not installed";
    }
    const QByteArray bytes = [] {
        QFile file(dejaVu);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    const QString fileId = add(dejaVu);
    EXPECT_EQ(names(), QStringList{QStringLiteral("DejaVu Sans")});
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1\\d{13}\\.ttf$").arg(md5)).match(fileId).hasMatch()) << fileId.toStdString();
    EXPECT_EQ(folder(), QStringList{fileId}); // no temporary copy left behind
    QFile copy(SettingsPageController::fontFolder() + QLatin1Char('/') + fileId);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), bytes);
    EXPECT_TRUE(QFile::exists(dejaVu));

    // The same family again adds neither a row nor a file.
    add(dejaVu);
    EXPECT_EQ(names(), QStringList{QStringLiteral("DejaVu Sans")});
    EXPECT_EQ(folder(), QStringList{fileId});

    // A file that is no font goes in once, as "Unknown Font"; a cancelled pick changes nothing.
    const QString junk = QDir(documents()).filePath(QStringLiteral("junk.otf"));
    QFile(junk).open(QIODevice::WriteOnly);
    add(junk);
    add(junk);
    add(QString());
    EXPECT_EQ(names(), (QStringList{QStringLiteral("DejaVu Sans"), FontNameExtractor::unknownFont}));
    EXPECT_EQ(folder().size(), 2);

    EXPECT_THROW(add(QDir(documents()).filePath(QStringLiteral("missing.ttf"))), FileSystemError);
}

TEST_F(SettingsFontsTest, DeletesTheFileAndRowAndRefusesNamesOutsideTheFolder)
{
    QDir().mkpath(SettingsPageController::fontFolder());
    const auto row = [](const char* name, const QString& fileId) { EXPECT_TRUE(runTask(FontsOps::insertFont(QString::fromUtf8(name), fileId))); };
    const QString kept = QStringLiteral("aa1.ttf");
    const QString gone = QStringLiteral("bb2.ttf");
    QFile(SettingsPageController::fontFolder() + QLatin1Char('/') + kept).open(QIODevice::WriteOnly);
    row("Kept", kept);
    row("RemovedByHand", gone);
    const QStringList hostile{QStringLiteral("../bookData.db"), QString(), QStringLiteral("a/b"), QStringLiteral("a\\b"),
                              QStringLiteral(".."), QStringLiteral("x..y"), QStringLiteral("a") + QChar(u'\0')};
    for (const QString& fileId : hostile) {
        row("Hostile", fileId);
        EXPECT_THROW(runTask(settings_->deleteFont(QStringLiteral("Hostile"), fileId)), ArgumentError) << fileId.toStdString();
        runTask(FontsOps::deleteFont(QStringLiteral("Hostile"), fileId));
    }
    EXPECT_TRUE(QFile::exists(documents() + QStringLiteral("/bookData.db")));

    // A file already missing counts as deleted, so its row can go.
    runTask(settings_->deleteFont(QStringLiteral("RemovedByHand"), gone));
    runTask(settings_->deleteFont(QStringLiteral("Kept"), kept));
    EXPECT_TRUE(runTask(FontsOps::queryAllFonts()).isEmpty());
    EXPECT_TRUE(settings_->fontList().isEmpty());
    EXPECT_TRUE(folder().isEmpty());
}
