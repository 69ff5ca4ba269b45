#include "app/generated/l10n.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/app_background_image_service.h"
#include "app/page_controller/continuous_reading_service.h"
#include "app/service/secure_storage_service.h"
#include "platform/locale_code.h"
#include "platform/tarvo_error.h"
#include "tests/app/main_controller/main_controller_test_support.h"
#include "tests/support/memory_keychain.h"
#include "tests/support/toast_recorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>

#include <functional>

namespace {

// Loads without asking the update service.
class QuietSettings : public SettingsPageController {
protected:
    void checkUpdateAtLaunch(bool) override {}
};

class SettingsControllerTest : public MainControllerTest {
protected:
    void SetUp() override
    {
        MainControllerTest::SetUp();
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        runTask(secure.initialize());
    }
    void TearDown() override
    {
        settings.reset();
        ControllerRegistry::instance().remove<MainController>();
        ContinuousReadingService::setReturnEnabledCache(std::nullopt);
        ContinuousReadingService::setContinueEnabledCache(std::nullopt);
        MainControllerTest::TearDown();
    }

    // A start of the application over what the stores hold now.
    SettingsPageController& start()
    {
        settings.reset();
        ControllerRegistry::instance().remove<MainController>();
        ControllerRegistry::instance().put(std::make_unique<MainController>(database));
        settings = std::make_unique<QuietSettings>();
        settings->setSecureStorageForTesting(&secure);
        runAwait(settings->initialDataReady());
        return *settings;
    }
    MainController& main() { return *ControllerRegistry::instance().find<MainController>(); }
    // What the preferences file holds once written and read again.
    std::optional<QString> reread(const QString& key)
    {
        drainEvents();
        reopenPreferences();
        return stored(key);
    }
    QString picture(const QString& name)
    {
        const QString path = dir.filePath(name);
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        image.save(path);
        return path;
    }

    SecureStorageService secure{std::make_shared<MemoryKeychain>()};
    std::unique_ptr<SettingsPageController> settings;
};

using Getter = std::function<QString(const SettingsPageController&)>;

Getter textOf(QString (SettingsPageController::*getter)() const)
{
    return [getter](const SettingsPageController& s) { return (s.*getter)(); };
}
Getter flagOf(bool (SettingsPageController::*getter)() const)
{
    return [getter](const SettingsPageController& s) { return QString((s.*getter)() ? "on" : "off"); };
}
Getter numberOf(const char* key)
{
    return [key](const SettingsPageController& s) { return QString::number(s.number(QLatin1String(key))); };
}
Getter integerOf(const char* key)
{
    return [key](const SettingsPageController& s) { return QString::number(s.integer(QLatin1String(key))); };
}

} // namespace

TEST_F(SettingsControllerTest, AFreshInstallHoldsTheDefaultsAndMakesItsInstanceIdOnce)
{
    SettingsPageController& fresh = start();
    const std::vector<std::pair<Getter, QString>> defaults = {
        {textOf(&SettingsPageController::fontSize), "16"},
        {textOf(&SettingsPageController::left), "3%"},
        {textOf(&SettingsPageController::inlineWidth), "720px"},
        {textOf(&SettingsPageController::targetTime), "1800"},
        {textOf(&SettingsPageController::syncType), "null"},
        {textOf(&SettingsPageController::searchEngine), "bing"},
        {textOf(&SettingsPageController::translateEngine), "baidu"},
        {textOf(&SettingsPageController::coverAspectRatio), "book"},
        {textOf(&SettingsPageController::coverWidth), "130"},
        {textOf(&SettingsPageController::pageAnimMode), "cover"},
        {textOf(&SettingsPageController::waifu2xPreloadCount), "2"},
        {textOf(&SettingsPageController::streamPreloadCount), "5"},
        {textOf(&SettingsPageController::readerTapZoneMode), "default"},
        {textOf(&SettingsPageController::systemStatusBarMode), "hidden"},
        {textOf(&SettingsPageController::readerSwipeUpAction), "leave"},
        {textOf(&SettingsPageController::readerSwipeDownAction), "bookmark"},
        {textOf(&SettingsPageController::pageTurnAnimationSpeed), "medium"},
        {textOf(&SettingsPageController::continuousReadingMode), "pageTurn"},
        {textOf(&SettingsPageController::themeColor), "blue"},
        {flagOf(&SettingsPageController::showTodayReadProgress), "on"},
        {flagOf(&SettingsPageController::enableBookRating), "off"},
        {flagOf(&SettingsPageController::disableDoubleTapZoomInPageTurnAreas), "on"},
        {flagOf(&SettingsPageController::waifu2xPreloadEnabled), "on"},
        {flagOf(&SettingsPageController::keepScreenOn), "on"},
        {flagOf(&SettingsPageController::showReturnReadingButton), "on"},
        {flagOf(&SettingsPageController::pageTurnSoundEnabled), "off"},
        {flagOf(&SettingsPageController::autoCheckUpdate), "on"},
        {flagOf(&SettingsPageController::continueReadingAfterExit), "on"},
        {integerOf("splashDelaySeconds"), "0"},
        {integerOf("syncThreadCount"), "2"},
        {numberOf("nativeGlobalUnderlineOffset"), "0"},
    };
    for (size_t i = 0; i < defaults.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(defaults[i].first(fresh), defaults[i].second);
    }
    EXPECT_EQ(fresh.readerTapZoneActions(), ReaderTapZoneConfig::defaultActions());
    EXPECT_EQ(fresh.novelInfoBar().value("novelInfoBarBottomCenter"), "chapterProgress");

    const QString id = fresh.clientInstanceId();
    EXPECT_EQ(id.size(), 32);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9]{32}$")).match(id).hasMatch());
    EXPECT_EQ(runTask(fresh.getClientInstanceId()), id);
    EXPECT_EQ(runTask(secure.getSecureData(SettingsPageController::clientInstanceIdKey, {})), id);
    // The next start finds the stored one.
    EXPECT_EQ(start().clientInstanceId(), id);
}

TEST_F(SettingsControllerTest, StoredTextsLoadWithTheirClampsFallbacksAndLegacyKeys)
{
    struct Case {
        Settings stored;
        Getter held;
        QString expected;
    };
    const std::vector<Case> cases = {
        {{{"splashDelaySeconds", "15"}}, integerOf("splashDelaySeconds"), "10"},
        {{{"splashDelaySeconds", "-2"}}, integerOf("splashDelaySeconds"), "0"},
        {{{"splashDelaySeconds", "soon"}}, integerOf("splashDelaySeconds"), "0"},
        {{{"syncThreadCount", "9"}}, integerOf("syncThreadCount"), "5"},
        {{{"syncThreadCount", "many"}}, integerOf("syncThreadCount"), "2"},
        {{{"waifu2xPreloadCount", "0"}}, textOf(&SettingsPageController::waifu2xPreloadCount), "1"},
        {{{"waifu2xPreloadCount", "x"}}, textOf(&SettingsPageController::waifu2xPreloadCount), "2"},
        {{{"streamPreloadCount", "25"}}, textOf(&SettingsPageController::streamPreloadCount), "20"},
        {{{"streamImageFolderComicThreshold", "0"}}, textOf(&SettingsPageController::streamImageFolderComicThreshold), "1"},
        {{{"streamImageFolderComicThreshold", "x"}}, textOf(&SettingsPageController::streamImageFolderComicThreshold), "10"},
        {{{"nativeGlobalUnderlineOffset", "7.5"}}, numberOf("nativeGlobalUnderlineOffset"), "4"},
        {{{"nativeGlobalUnderlineOffset", "2.5"}}, numberOf("nativeGlobalUnderlineOffset"), "2.5"},
        // Malformed texts that used to stop every start read as 0.
        {{{"nativeGlobalUnderlineOffset", "wide"}}, numberOf("nativeGlobalUnderlineOffset"), "0"},
        {{{"bgImageTransparency", "half"}}, integerOf("bgImageTransparency"), "0"},
        {{{"bgImageTransparency", "40"}}, integerOf("bgImageTransparency"), "40"},
        {{{"pageAnimMode", "webview"}}, textOf(&SettingsPageController::pageAnimMode), "slide"},
        {{{"readerTapZoneMode", "grid"}}, textOf(&SettingsPageController::readerTapZoneMode), "default"},
        {{{"readerTapZoneMode", "custom"}}, textOf(&SettingsPageController::readerTapZoneMode), "custom"},
        {{{"right", "5"}}, textOf(&SettingsPageController::right), "5%"},
        {{{"disableDoubleTapZoomInPageTurnAreas", "nope"}}, flagOf(&SettingsPageController::disableDoubleTapZoomInPageTurnAreas), "on"},
        {{{"disableDoubleTapZoomInPageTurnAreas", "false"}}, flagOf(&SettingsPageController::disableDoubleTapZoomInPageTurnAreas), "off"},
        {{{"showTodayReadProgress", "yes"}}, flagOf(&SettingsPageController::showTodayReadProgress), "off"},
        {{{"showContinuousReadingButton", "false"}}, flagOf(&SettingsPageController::showReturnReadingButton), "off"},
        {{{"showContinuousReadingButton", "false"}, {"showContinueReadingButton", "true"}},
         flagOf(&SettingsPageController::showContinueReadingButton), "on"},
        {{{"showTopInfoBar", "false"}}, flagOf(&SettingsPageController::topInfoBarReservesSpace), "off"},
        {{{"showBottomInfoBar", "followMenu"}}, flagOf(&SettingsPageController::bottomInfoBarReservesSpace), "on"},
        {{{"showStatusBarWithReadMenu", "true"}}, textOf(&SettingsPageController::systemStatusBarMode), "followMenu"},
        {{{"showStatusBarWithReadMenu", "true"}, {"systemStatusBarMode", "always"}},
         textOf(&SettingsPageController::systemStatusBarMode), "always"},
        {{{"themeColor", "teal"}}, textOf(&SettingsPageController::themeColor), "teal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.stored.first().first + "=" + c.stored.first().second).toStdString());
        storeOnly(c.stored);
        EXPECT_EQ(c.held(start()), c.expected);
        // Reading changes no stored text.
        for (const auto& [key, value] : c.stored) {
            EXPECT_EQ(reread(key), value);
        }
    }
    // The information-bar slots and the legacy button flag reach their readers.
    storeOnly({{"novelInfoBarBottomLeft", "clock"}, {"novelInfoBarTopRight", "time"}, {"showContinuousReadingButton", "false"}});
    SettingsPageController& loaded = start();
    EXPECT_EQ(loaded.novelInfoBar().value("novelInfoBarBottomLeft"), "battery");
    EXPECT_EQ(loaded.novelInfoBar().value("novelInfoBarTopRight"), "time");
    EXPECT_FALSE(ContinuousReadingService::returnEnabled());
    EXPECT_FALSE(ContinuousReadingService::continueEnabled());
}

TEST_F(SettingsControllerTest, TapZoneActionsLoadOnlyAsNineKnownNames)
{
    const QString custom = R"(["next","menu","previous","next","menu","previous","none","none","none"])";
    const std::vector<std::pair<QString, bool>> cases = {
        {R"(["previous","menu","next","previous","menu","next","previous","menu"])", false},
        {R"(["previous","menu","next","previous","bookmark","next","previous","menu","next"])", false},
        {QStringLiteral("not json"), false},
        {custom, true},
    };
    for (const auto& [text, kept] : cases) {
        SCOPED_TRACE(text.toStdString());
        storeOnly({{"readerTapZoneActions", text}});
        const QStringList held = start().readerTapZoneActions();
        EXPECT_EQ(held, kept ? ReaderTapZoneConfig::decodeActions(custom) : ReaderTapZoneConfig::defaultActions());
        EXPECT_EQ(reread("readerTapZoneActions"), text);
    }
}

TEST_F(SettingsControllerTest, LoadingWritesBackTheTwoOptionsThatCannotBeOn)
{
    storeOnly({{"readMetadataSeriesOrderOnImport", "true"},
               {"pageTurnSoundEnabled", "true"},
               {"pageTurnSoundFilePath", dir.filePath("gone.mp3")}});
    ControllerRegistry::instance().put(std::make_unique<MainController>(database));
    settings = std::make_unique<QuietSettings>();
    settings->setSecureStorageForTesting(&secure);
    // The first frame shows the flag as stored; the load checks it against the file.
    EXPECT_TRUE(settings->pageTurnSoundEnabled());
    runAwait(settings->initialDataReady());
    EXPECT_FALSE(settings->pageTurnSoundEnabled());
    EXPECT_FALSE(settings->readMetadataSeriesOrderOnImport());
    EXPECT_EQ(reread("pageTurnSoundEnabled"), "false");
    EXPECT_EQ(reread("readMetadataSeriesOrderOnImport"), "false");

    // With series on and the sound file there, both stay as stored.
    QFile sound(dir.filePath("turn.mp3"));
    ASSERT_TRUE(sound.open(QIODevice::WriteOnly));
    sound.write("ID3");
    sound.close();
    storeOnly({{"readMetadataSeriesOnImport", "true"},
               {"readMetadataSeriesOrderOnImport", "true"},
               {"pageTurnSoundEnabled", "true"},
               {"pageTurnSoundFilePath", sound.fileName()}});
    SettingsPageController& kept = start();
    EXPECT_TRUE(kept.pageTurnSoundEnabled());
    EXPECT_TRUE(kept.readMetadataSeriesOrderOnImport());
    EXPECT_EQ(reread("readMetadataSeriesOrderOnImport"), "true");
}

TEST_F(SettingsControllerTest, AReaderOnlyLoadLeavesSyncCredentialsAndPrivacyAloneAndNotifiesOnce)
{
    SettingsPageController& loaded = start();
    runTask(secure.putSecureData(QStringLiteral("baiduAppId"), QStringLiteral("app-1")));
    store("fontSize", "22");
    store("searchEngine", "google");
    store("biometricEnabled", "true");
    QSignalSpy notified(&loaded, &SettingsPageController::changed);
    runTask(loaded.initReaderData());
    EXPECT_EQ(notified.count(), 1);
    EXPECT_EQ(loaded.fontSize(), "22");
    EXPECT_EQ(loaded.searchEngine(), "bing");
    EXPECT_EQ(loaded.baiduAppId(), "");
    EXPECT_FALSE(loaded.biometricEnabled());

    runTask(loaded.loadData());
    EXPECT_EQ(notified.count(), 2);
    EXPECT_EQ(loaded.searchEngine(), "google");
    EXPECT_EQ(loaded.baiduAppId(), "app-1");
    EXPECT_TRUE(loaded.biometricEnabled());
}

TEST_F(SettingsControllerTest, ChangesHoldNotifyAndStoreTheirTextForms)
{
    struct Case {
        const char* name;
        std::function<QCoro::Task<>(SettingsPageController&)> change;
        QString key;
        QString storedText;
    };
    const std::vector<Case> cases = {
        {"target time", [](auto& s) { return s.setTargetTime(600); }, "targetTime", "600"},
        {"cover width", [](auto& s) { return s.setCoverWidth(150); }, "coverWidth", "150"},
        {"splash delay above", [](auto& s) { return s.setSplashDelaySeconds(15); }, "splashDelaySeconds", "10"},
        {"splash delay below", [](auto& s) { return s.setSplashDelaySeconds(-2); }, "splashDelaySeconds", "0"},
        {"preload count", [](auto& s) { return s.setWaifu2xPreloadCount(9); }, "waifu2xPreloadCount", "5"},
        {"stream threshold", [](auto& s) { return s.setStreamImageFolderComicThreshold(0); },
         "streamImageFolderComicThreshold", "1"},
        {"flag", [](auto& s) { return s.setEnableBookRating(true); }, "enableBookRating", "true"},
        {"choice", [](auto& s) { return s.setCoverAspectRatio("1:sqrt2"); }, "coverAspectRatio", "1:sqrt2"},
        {"tap zone mode kept as given", [](auto& s) { return s.setReaderTapZoneMode("grid"); }, "readerTapZoneMode", "grid"},
        {"tap zone", [](auto& s) { return s.setReaderTapZoneAction(4, "next"); }, "readerTapZoneActions",
         R"(["previous","menu","next","previous","next","next","previous","menu","next"])"},
        {"weights", [](auto& s) { return s.setReaderTapZoneWeights({60, 180, 60}, true); }, "readerTapZoneRowWeights",
         "[60,180,60]"},
        {"unknown item", [](auto& s) { return s.setReaderInfoBarItem("novelInfoBarBottomLeft", "clock"); },
         "novelInfoBarBottomLeft", "battery"},
        {"swipe", [](auto& s) { return s.setReaderSwipeAction(true, "toc"); }, "readerSwipeUpAction", "toc"},
        {"hot corner", [](auto& s) { return s.setReaderHotCornerAction(ReaderHotCorner::bottomLeft, "menu"); },
         "readerHotCornerBottomLeftAction", "menu"},
        {"continuous mode", [](auto& s) { return s.setContinuousReadingMode("button"); }, "continuousReadingMode", "button"},
        {"unknown theme", [](auto& s) { return s.setThemeColorName("sunset"); }, "themeColor", "blue"},
        {"transparency", [](auto& s) { return s.setAppBackgroundImageTransparency(140); },
         "appBackgroundImageTransparency", "100"},
        {"fit", [](auto& s) { return s.setSplashBackgroundImageFit("stretch"); }, "splashBackgroundImageFit", "stretch"},
    };
    SettingsPageController& loaded = start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSignalSpy notified(&loaded, &SettingsPageController::changed);
        runTask(c.change(loaded));
        EXPECT_GE(notified.count(), 1);
        EXPECT_EQ(reread(c.key), c.storedText);
    }
    EXPECT_EQ(loaded.splashDelaySeconds(), 0);
    EXPECT_EQ(loaded.readerTapZoneMode(), "default");
    EXPECT_EQ(loaded.readerTapZoneActions().at(4), "next");
    EXPECT_EQ(loaded.novelInfoBar().value("novelInfoBarBottomLeft"), "battery");
    EXPECT_EQ(loaded.readerSwipeUpAction(), "toc");
    EXPECT_EQ(loaded.themeColor(), "blue");

    runTask(loaded.resetReaderTapZoneWeights());
    EXPECT_EQ(reread("readerTapZoneRowWeights"), "[100,100,100]");
    EXPECT_EQ(reread("readerTapZoneColumnWeights"), "[100,100,100]");
}

TEST_F(SettingsControllerTest, SeriesOrderCannotBeOnWhileSeriesAreOff)
{
    SettingsPageController& loaded = start();
    QSignalSpy notified(&loaded, &SettingsPageController::changed);
    runTask(loaded.setReadMetadataSeriesOrderOnImport(true));
    EXPECT_EQ(notified.count(), 0);
    EXPECT_EQ(reread("readMetadataSeriesOrderOnImport"), std::nullopt);

    runTask(loaded.setReadMetadataSeriesOnImport(true));
    runTask(loaded.setReadMetadataSeriesOrderOnImport(true));
    EXPECT_TRUE(loaded.readMetadataSeriesOrderOnImport());
    EXPECT_EQ(reread("readMetadataSeriesOrderOnImport"), "true");

    runTask(loaded.setReadMetadataSeriesOnImport(false));
    EXPECT_FALSE(loaded.readMetadataSeriesOrderOnImport());
    EXPECT_EQ(reread("readMetadataSeriesOnImport"), "false");
    EXPECT_EQ(reread("readMetadataSeriesOrderOnImport"), "false");
}

TEST_F(SettingsControllerTest, RefusedChangesNameTheirSettingAndChangeNothing)
{
    SettingsPageController& loaded = start();
    struct Case {
        const char* name;
        std::function<QCoro::Task<>(SettingsPageController&)> change;
        QString failure; // a part of the error's text
        QString key;     // stays unwritten
    };
    const std::vector<Case> cases = {
        {"aspect ratio", [](auto& s) { return s.setCoverAspectRatio("16:9"); }, "(coverAspectRatio)", "coverAspectRatio"},
        {"progress bar", [](auto& s) { return s.setReaderProgressBarType("page"); }, "(readerProgressBarType)",
         "readerProgressBarType"},
        {"entry position", [](auto& s) { return s.setBookEntryPosition("middle"); }, "(bookEntryPosition)",
         "bookEntryPosition"},
        {"image trigger", [](auto& s) { return s.setNovelImageViewerTrigger("hover"); }, "(novelImageViewerTrigger)",
         "novelImageViewerTrigger"},
        {"search engine", [](auto& s) { return s.setSearchEngine("yahoo"); }, "(searchEngine)", "searchEngine"},
        {"turn speed", [](auto& s) { return s.setPageTurnAnimationSpeed("warp"); }, "(pageTurnAnimationSpeed)",
         "pageTurnAnimationSpeed"},
        {"zone index", [](auto& s) { return s.setReaderTapZoneAction(9, "next"); }, "RangeError", "readerTapZoneActions"},
        {"zone action", [](auto& s) { return s.setReaderTapZoneAction(0, "bookmark"); }, "Invalid reader tap zone actions",
         "readerTapZoneActions"},
        {"info bar slot", [](auto& s) { return s.setReaderInfoBarItem("novelInfoBarMiddle", "time"); }, "(key)",
         "novelInfoBarMiddle"},
        {"swipe", [](auto& s) { return s.setReaderSwipeAction(false, "jump"); }, "jump", "readerSwipeDownAction"},
        {"status bar", [](auto& s) { return s.setSystemStatusBarMode("sometimes"); }, "sometimes", "systemStatusBarMode"},
        {"continuous mode", [](auto& s) { return s.setContinuousReadingMode("scroll"); }, "scroll", "continuousReadingMode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSignalSpy notified(&loaded, &SettingsPageController::changed);
        const QString failure = failureOf(c.change(loaded));
        EXPECT_TRUE(failure.contains(c.failure)) << failure.toStdString();
        EXPECT_EQ(notified.count(), 0);
        EXPECT_EQ(reread(c.key), std::nullopt);
    }
    EXPECT_EQ(loaded.readerTapZoneActions(), ReaderTapZoneConfig::defaultActions());

    // The page-turn sound needs its file first.
    ToastRecorder toasts;
    runTask(loaded.setPageTurnSoundEnabled(true));
    EXPECT_TRUE(toasts.saw(QStringLiteral("Please select an audio file first")));
    EXPECT_FALSE(loaded.pageTurnSoundEnabled());
    EXPECT_EQ(reread("pageTurnSoundEnabled"), std::nullopt);
}

TEST_F(SettingsControllerTest, BackgroundPicturesAreCopiedInReplacedAndClearedDeletingOnlyOurOwnCopies)
{
    SettingsPageController& loaded = start();
    QString picked;
    loaded.setImagePickerForTesting([&picked] { return picked; });

    // Nothing picked: nothing changes.
    runTask(loaded.setAppBackgroundImage());
    EXPECT_EQ(reread("appBackgroundImagePath"), std::nullopt);

    picked = picture(QStringLiteral("Beach.PNG"));
    runTask(loaded.setAppBackgroundImage());
    const QString first = loaded.appBackgroundImagePath();
    EXPECT_EQ(QFileInfo(first).absolutePath(), QFileInfo(AppBackgroundImageService::imageDir()).absoluteFilePath());
    EXPECT_TRUE(QFileInfo(first).fileName().startsWith("app_background_"));
    EXPECT_TRUE(first.endsWith(".png"));
    EXPECT_EQ(main().appBackgroundImagePath(), first);
    EXPECT_EQ(reread("appBackgroundImagePath"), "image/" + QFileInfo(first).fileName());
    EXPECT_TRUE(QFileInfo::exists(picked)); // the user's own file stays

    runTask(loaded.setAppBackgroundImage());
    const QString second = loaded.appBackgroundImagePath();
    EXPECT_NE(second, first);
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_TRUE(QFileInfo::exists(second));

    runTask(loaded.clearAppBackgroundImage());
    EXPECT_EQ(loaded.appBackgroundImagePath(), "");
    EXPECT_EQ(main().appBackgroundImagePath(), "");
    EXPECT_FALSE(QFileInfo::exists(second));
    EXPECT_EQ(reread("appBackgroundImagePath"), "");

    runTask(loaded.setSplashBackgroundImage());
    EXPECT_TRUE(QFileInfo(loaded.splashBackgroundImagePath()).fileName().startsWith("splash_background_"));
    EXPECT_EQ(main().splashBackgroundImagePath(), loaded.splashBackgroundImagePath());

    // A stored path outside the image folder is forgotten, never deleted.
    const QString outside = picture(QStringLiteral("app_background_mine.png"));
    storeOnly({{"appBackgroundImagePath", outside}, {"splashBackgroundImagePath", outside}});
    SettingsPageController& again = start();
    again.setImagePickerForTesting([&picked] { return picked; });
    EXPECT_EQ(again.appBackgroundImagePath(), outside);
    runTask(again.setAppBackgroundImage());
    runTask(again.clearSplashBackgroundImage());
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_EQ(reread("splashBackgroundImagePath"), "");
}
