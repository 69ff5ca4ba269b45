#pragma once

#include "app/model/native_reader_padding.h"
#include "app/model/reader_hot_corner.h"
#include "app/model/reader_tap_zone_config.h"
#include "platform/shared_future.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class AppColorTheme;
class BiometricAuthService;
class CloudInterface;
class CloudSyncAccounts;
struct BaiduOAuthResult;
struct CloudOAuthResult;
struct CloudSyncAccount;
class SecureStorageService;
struct CloudHttpClientOptions;
struct MountConnectorOptions;

// The settings controller, registered once at start-up: every user setting as a held
// value named after its key, loaded from the stores at start and written back by one
// change operation per setting. A change notifies (`changed`) before its write reaches
// the store, so a listener reading the value sees the new one at once. The privacy lock
// and its checks live here too.
class SettingsPageController : public QObject {
    Q_OBJECT
public:
    static inline const QString privacyPasswordKey = QStringLiteral("privacyPassword");
    static inline const QString clientInstanceIdKey = QStringLiteral("appUniqueId");

    // Holds the defaults and the first-frame settings from the preferences cache, then
    // starts `initController`.
    explicit SettingsPageController(QObject* parent = nullptr);

    // Completes once, after the first full load and the start-up checks.
    SharedFuture<void> initialDataReady() const { return initialDataReady_; }

    // ---- loading ----------------------------------------------------------------------
    // The full load, or with `readerOnly` the one that leaves credentials, sync options
    // and privacy values alone. Notifies once, at the end.
    QCoro::Task<> loadData(bool readerOnly = false);
    // The reading styles were stored anew: the reading-style values follow them.
    QCoro::Task<> initReaderData();
    // The per-install identifier: made once from the system random source and stored.
    QCoro::Task<QString> getClientInstanceId();
    const QString& clientInstanceId() const { return clientInstanceId_; }

    // ---- held values ------------------------------------------------------------------
    // Each setting by its key; a key that is none of them answers its type's empty value.
    QString text(const QString& key) const;
    bool flag(const QString& key) const;
    int integer(const QString& key) const;
    double number(const QString& key) const;

    QString fontSize() const { return text(QStringLiteral("fontSize")); }
    bool readThemeAutoSwitch() const { return flag(QStringLiteral("readThemeAutoSwitch")); }
    QString readThemeDay() const { return text(QStringLiteral("readThemeDay")); }
    QString readThemeNight() const { return text(QStringLiteral("readThemeNight")); }
    QString spacing() const { return text(QStringLiteral("spacing")); }
    QString letterSpacing() const { return text(QStringLiteral("letterSpacing")); }
    QString margin() const { return text(QStringLiteral("margin")); }
    QString flowMode() const { return text(QStringLiteral("flowMode")); }
    QString bgImageFillMode() const { return text(QStringLiteral("bgImageFillMode")); }
    QString bgImageScheme() const { return text(QStringLiteral("bgImageScheme")); }
    int bgImageTransparency() const { return integer(QStringLiteral("bgImageTransparency")); }
    QString left() const { return text(QStringLiteral("left")); }
    QString right() const { return text(QStringLiteral("right")); }
    QString inlineWidth() const { return text(QStringLiteral("inline")); }
    QString textIndent() const { return text(QStringLiteral("textIndent")); }
    QString targetTime() const { return text(QStringLiteral("targetTime")); }
    QString language() const { return text(QStringLiteral("language")); }
    QString readerProgressBarType() const { return text(QStringLiteral("readerProgressBarType")); }
    QString novelImageViewerTrigger() const { return text(QStringLiteral("novelImageViewerTrigger")); }
    QString bookEntryPosition() const { return text(QStringLiteral("bookEntryPosition")); }
    bool disableDoubleTapZoomInPageTurnAreas() const { return flag(QStringLiteral("disableDoubleTapZoomInPageTurnAreas")); }
    QString syncType() const { return text(QStringLiteral("syncType")); }
    QString searchEngine() const { return text(QStringLiteral("searchEngine")); }
    QString translateEngine() const { return text(QStringLiteral("translateEngine")); }
    bool syncState() const { return flag(QStringLiteral("syncState")); }
    bool autoSyncState() const { return flag(QStringLiteral("autoSyncState")); }
    bool multiThreadSync() const { return flag(QStringLiteral("multiThreadSync")); }
    QString syncConflictResolution() const { return text(QStringLiteral("syncConflictResolution")); }
    int syncThreadCount() const { return integer(QStringLiteral("syncThreadCount")); }
    bool coverFont() const { return flag(QStringLiteral("coverFont")); }
    bool coverStyle() const { return flag(QStringLiteral("coverStyle")); }
    bool reduceVisualEffects() const { return flag(QStringLiteral("reduceVisualEffects")); }
    bool showTodayReadProgress() const { return flag(QStringLiteral("showTodayReadProgress")); }
    bool enableBookRating() const { return flag(QStringLiteral("enableBookRating")); }
    bool showSeriesReadingTime() const { return flag(QStringLiteral("showSeriesReadingTime")); }
    bool showLabelNavigationButton() const { return flag(QStringLiteral("showLabelNavigationButton")); }
    bool showStatisticsNavigationButton() const { return flag(QStringLiteral("showStatisticsNavigationButton")); }
    QString coverDisplayStyle() const { return text(QStringLiteral("coverDisplayStyle")); }
    bool showCoverReadProgress() const { return flag(QStringLiteral("showCoverReadProgress")); }
    QString coverReadProgressStyle() const { return text(QStringLiteral("coverReadProgressStyle")); }
    bool showSeriesCoverBookCount() const { return flag(QStringLiteral("showSeriesCoverBookCount")); }
    bool showBookCoverTitle() const { return flag(QStringLiteral("showBookCoverTitle")); }
    bool showSeriesFolderCoverTitle() const { return flag(QStringLiteral("showSeriesFolderCoverTitle")); }
    bool showStreamBookCoverFileType() const { return flag(QStringLiteral("showStreamBookCoverFileType")); }
    QString coverImageCrop() const { return text(QStringLiteral("coverImageCrop")); }
    bool coverCropWideOnly() const { return flag(QStringLiteral("coverCropWideOnly")); }
    QString coverAspectRatio() const { return text(QStringLiteral("coverAspectRatio")); }
    QString readingCalendarDisplayStyle() const { return text(QStringLiteral("readingCalendarDisplayStyle")); }
    QString pageAnimMode() const { return text(QStringLiteral("pageAnimMode")); }
    bool tapToTurnPage() const { return flag(QStringLiteral("tapToTurnPage")); }
    QString readerTapZoneMode() const { return text(QStringLiteral("readerTapZoneMode")); }
    bool keepScreenOn() const { return flag(QStringLiteral("keepScreenOn")); }
    bool autoCloseReadMenu() const { return flag(QStringLiteral("autoCloseReadMenu")); }
    bool showScrollModeScrollbar() const { return flag(QStringLiteral("showScrollModeScrollbar")); }
    bool autoOpenLastReadOnLaunch() const { return flag(QStringLiteral("autoOpenLastReadOnLaunch")); }
    bool waifu2xPreloadEnabled() const { return flag(QStringLiteral("waifu2xPreloadEnabled")); }
    QString waifu2xPreloadCount() const { return text(QStringLiteral("waifu2xPreloadCount")); }
    QString streamPreloadCount() const { return text(QStringLiteral("streamPreloadCount")); }
    bool streamImageFolderComicEnabled() const { return flag(QStringLiteral("streamImageFolderComicEnabled")); }
    QString streamImageFolderComicThreshold() const { return text(QStringLiteral("streamImageFolderComicThreshold")); }
    bool autoCheckUpdate() const { return flag(QStringLiteral("autoCheckUpdate")); }
    QString themeColor() const { return text(QStringLiteral("themeColor")); }
    int splashDelaySeconds() const { return integer(QStringLiteral("splashDelaySeconds")); }
    QString writingMode() const { return text(QStringLiteral("writingMode")); }
    QString nativeReadDirection() const { return text(QStringLiteral("nativeReadDirection")); }
    QString chineseConversion() const { return text(QStringLiteral("chineseConversion")); }
    QString nativeColumnGap() const { return text(QStringLiteral("nativeColumnGap")); }
    QString nativeFontWeight() const { return text(QStringLiteral("nativeFontWeight")); }
    QString nativeGlobalUnderline() const { return text(QStringLiteral("nativeGlobalUnderline")); }
    double nativeGlobalUnderlineOffset() const { return number(QStringLiteral("nativeGlobalUnderlineOffset")); }
    bool nativeBottomAlign() const { return flag(QStringLiteral("nativeBottomAlign")); }
    bool nativeRemoveBlankLines() const { return flag(QStringLiteral("nativeRemoveBlankLines")); }
    bool nativeReflowParagraphs() const { return flag(QStringLiteral("nativeReflowParagraphs")); }
    bool nativeTxtTitleCentered() const { return flag(QStringLiteral("nativeTxtTitleCentered")); }
    bool nativeSingleColumnLandscape() const { return flag(QStringLiteral("nativeSingleColumnLandscape")); }
    bool nativeTxtTitleBold() const { return flag(QStringLiteral("nativeTxtTitleBold")); }
    QString nativeTxtTitleScale() const { return text(QStringLiteral("nativeTxtTitleScale")); }
    QString showTopInfoBar() const { return text(QStringLiteral("showTopInfoBar")); }
    QString showBottomInfoBar() const { return text(QStringLiteral("showBottomInfoBar")); }
    bool comicImageInfoOverlay() const { return flag(QStringLiteral("comicImageInfoOverlay")); }
    bool pdfComicDoubleTapZoom() const { return flag(QStringLiteral("pdfComicDoubleTapZoom")); }
    bool novelSeamlessChapterSwitching() const { return flag(QStringLiteral("novelSeamlessChapterSwitching")); }
    QString pdfComicImportMethod() const { return text(QStringLiteral("pdfComicImportMethod")); }
    bool readMetadataTagsOnImport() const { return flag(QStringLiteral("readMetadataTagsOnImport")); }
    bool readMetadataSeriesOnImport() const { return flag(QStringLiteral("readMetadataSeriesOnImport")); }
    bool readMetadataSeriesOrderOnImport() const { return flag(QStringLiteral("readMetadataSeriesOrderOnImport")); }
    bool useFilenameAsBookTitle() const { return flag(QStringLiteral("useFilenameAsBookTitle")); }
    QString coverWidth() const { return text(QStringLiteral("coverWidth")); }
    bool singleClickDirectRead() const { return flag(QStringLiteral("singleClickDirectRead")); }
    bool usePasswordLibraryForScan() const { return flag(QStringLiteral("usePasswordLibraryForScan")); }
    QString pageTurnSoundFilePath() const { return text(QStringLiteral("pageTurnSoundFilePath")); }
    QString pageTurnSoundFileName() const { return text(QStringLiteral("pageTurnSoundFileName")); }
    bool pageTurnSoundEnabled() const { return flag(QStringLiteral("pageTurnSoundEnabled")); }

    bool showReturnReadingButton() const { return flag(QStringLiteral("showReturnReadingButton")); }
    bool showContinueReadingButton() const { return flag(QStringLiteral("showContinueReadingButton")); }
    bool topInfoBarReservesSpace() const { return showTopInfoBar() != QLatin1String("false"); }
    bool bottomInfoBarReservesSpace() const { return showBottomInfoBar() != QLatin1String("false"); }
    bool useCoverReadProgressBar() const { return coverReadProgressStyle() == QLatin1String("bar"); }
    const QStringList& readerTapZoneActions() const { return readerTapZoneActions_; }
    // Slot key -> item name, the six slots of the text reader's information bars.
    const QMap<QString, QString>& novelInfoBar() const { return novelInfoBar_; }
    const NativeReaderPadding& nativeReaderPadding() const { return nativeReaderPadding_; }
    const QString& splashBackgroundImagePath() const { return splashBackgroundImagePath_; }
    const QString& appBackgroundImagePath() const { return appBackgroundImagePath_; }
    const QString& baiduAppId() const { return baiduAppId_; }
    const QString& baiduAppKey() const { return baiduAppKey_; }
    const QString& bingAppKey() const { return bingAppKey_; }
    const QString& bingRegion() const { return bingRegion_; }
    const QString& googleAppKey() const { return googleAppKey_; }
    bool privacyEnabled() const { return privacyEnabled_; }
    bool hasPrivacyPassword() const { return hasPrivacyPassword_; }
    bool biometricEnabled() const { return biometricEnabled_; }
    // A fingerprint reader with an enrolled finger; asked once, after the first load.
    bool biometricAvailable() const { return biometricAvailable_; }

    // Settings without a held value: asked of the stores each time.
    bool showNovelTocProgress() const;
    QString continuousReadingMode() const;
    bool pdfComicLongPressMenu() const;
    bool pdfComicOriginalImage() const;
    bool continueReadingAfterExit() const;
    QString systemStatusBarMode() const;
    bool readerHotCornersEnabled() const;
    QString readerSwipeDownAction() const;
    QString readerSwipeUpAction() const;
    QString pageTurnAnimationSpeed() const;
    bool preprocessStreamCoverThemeColor() const;
    // A sound path is stored and a file is there.
    bool hasPageTurnSoundFile() const;

    // ---- settings page ----------------------------------------------------------------
    // The key of the sub-page shown beside the settings home: "common" (the general page)
    // until another is chosen; it lasts as long as the application runs.
    const QString& currentPage() const { return currentPage_; }
    void switchPage(QString page);

    // ---- general settings -------------------------------------------------------------
    QCoro::Task<> setTargetTime(int seconds);
    QCoro::Task<> setShowTodayReadProgress(bool on) { return storeFlag(QStringLiteral("showTodayReadProgress"), on); }
    QCoro::Task<> setEnableBookRating(bool on) { return storeFlag(QStringLiteral("enableBookRating"), on); }
    QCoro::Task<> setShowSeriesReadingTime(bool on) { return storeFlag(QStringLiteral("showSeriesReadingTime"), on); }
    // The navigation shell shows or hides its button at once; the write follows.
    void setShowLabelNavigationButton(bool on);
    void setShowStatisticsNavigationButton(bool on);
    QCoro::Task<> setUseFilenameAsBookTitle(bool on) { return storeFlag(QStringLiteral("useFilenameAsBookTitle"), on); }
    QCoro::Task<> setPdfComicImportMethod(QString method) { return storeChoice(QStringLiteral("pdfComicImportMethod"), method); }
    QCoro::Task<> setReadMetadataTagsOnImport(bool on) { return storeFlag(QStringLiteral("readMetadataTagsOnImport"), on); }
    // Turning it off turns the series order off too.
    QCoro::Task<> setReadMetadataSeriesOnImport(bool on);
    // Off whatever is asked while reading series is off.
    QCoro::Task<> setReadMetadataSeriesOrderOnImport(bool requested);
    QCoro::Task<> setPreprocessStreamCoverThemeColor(bool on);
    QCoro::Task<> setUsePasswordLibraryForScan(bool on) { return storeFlag(QStringLiteral("usePasswordLibraryForScan"), on); }

    // ---- appearance -------------------------------------------------------------------
    // Through the main controller, which falls back to "blue" for a name it does not know.
    QCoro::Task<> setThemeColorName(QString name);

    // ---- custom colour themes ---------------------------------------------------------
    // The main controller reloads the themes; the theme colour follows its selection (a
    // deleted selected theme falls back to "blue").
    QCoro::Task<> refreshAppColorThemes(bool persistFallback = true);
    // Stores the theme (replacing one of the same id), refreshes, selects it when asked,
    // then starts a theme sync without waiting. "Task Not Finished" while a sync runs,
    // before anything is written.
    QCoro::Task<> saveAppColorTheme(AppColorTheme theme, bool selectAfterSave);
    // The same guard and sync.
    QCoro::Task<> deleteAppColorTheme(QString themeId);
    QCoro::Task<> setCoverDisplayStyle(QString style) { return storeChoice(QStringLiteral("coverDisplayStyle"), style); }
    QCoro::Task<> setShowCoverReadProgress(bool on) { return storeFlag(QStringLiteral("showCoverReadProgress"), on); }
    QCoro::Task<> setCoverReadProgressStyle(QString style) { return storeChoice(QStringLiteral("coverReadProgressStyle"), style); }
    QCoro::Task<> setShowSeriesCoverBookCount(bool on) { return storeFlag(QStringLiteral("showSeriesCoverBookCount"), on); }
    QCoro::Task<> setShowBookCoverTitle(bool on) { return storeFlag(QStringLiteral("showBookCoverTitle"), on); }
    QCoro::Task<> setShowSeriesFolderCoverTitle(bool on) { return storeFlag(QStringLiteral("showSeriesFolderCoverTitle"), on); }
    QCoro::Task<> setShowStreamBookCoverFileType(bool on) { return storeFlag(QStringLiteral("showStreamBookCoverFileType"), on); }
    QCoro::Task<> setCoverImageCrop(QString crop) { return storeChoice(QStringLiteral("coverImageCrop"), crop); }
    QCoro::Task<> setCoverCropWideOnly(bool on) { return storeFlag(QStringLiteral("coverCropWideOnly"), on); }
    QCoro::Task<> setCoverAspectRatio(QString ratio) { return storeChoice(QStringLiteral("coverAspectRatio"), ratio); }
    QCoro::Task<> setCoverWidth(int width);
    QCoro::Task<> setReadingCalendarDisplayStyle(QString style) { return storeChoice(QStringLiteral("readingCalendarDisplayStyle"), style); }
    QCoro::Task<> setSplashDelaySeconds(int seconds);
    // Pick a picture and copy it in as the background; picking nothing changes nothing.
    QCoro::Task<> setAppBackgroundImage();
    QCoro::Task<> setSplashBackgroundImage();
    QCoro::Task<> clearAppBackgroundImage();
    QCoro::Task<> clearSplashBackgroundImage();
    // "crop" or "stretch".
    QCoro::Task<> setAppBackgroundImageFit(QString fit);
    QCoro::Task<> setSplashBackgroundImageFit(QString fit);
    QCoro::Task<> setAppBackgroundImageTransparency(int transparency);

    // ---- search, about, translation ---------------------------------------------------
    QCoro::Task<> setSearchEngine(QString engine) { return storeChoice(QStringLiteral("searchEngine"), engine); }
    QCoro::Task<> setAutoCheckUpdate(bool on) { return storeFlag(QStringLiteral("autoCheckUpdate"), on); }
    QCoro::Task<> setTranslateEngine(QString engine) { return storeChoice(QStringLiteral("translateEngine"), engine); }

    // ---- reader settings --------------------------------------------------------------
    QCoro::Task<> setCoverFont(bool on) { return storeFlag(QStringLiteral("coverFont"), on); }
    QCoro::Task<> setReaderProgressBarType(QString type) { return storeChoice(QStringLiteral("readerProgressBarType"), type); }
    QCoro::Task<> setBookEntryPosition(QString position) { return storeChoice(QStringLiteral("bookEntryPosition"), position); }
    QCoro::Task<> setNovelImageViewerTrigger(QString trigger) { return storeChoice(QStringLiteral("novelImageViewerTrigger"), trigger); }
    QCoro::Task<> setDisableDoubleTapZoomInPageTurnAreas(bool on) { return storeFlag(QStringLiteral("disableDoubleTapZoomInPageTurnAreas"), on); }
    // Stored as given; a mode other than "default" or "custom" loads as "default".
    QCoro::Task<> setReaderTapZoneMode(QString mode);
    // RangeError outside 0..8; ArgumentError for an action that is none of the four.
    QCoro::Task<> setReaderTapZoneAction(int index, QString action);
    QCoro::Task<> setReaderTapZoneWeights(ReaderTapZoneConfig::Weights weights, bool rows);
    QCoro::Task<> resetReaderTapZoneWeights();
    QCoro::Task<> setReaderHotCornersEnabled(bool on);
    QCoro::Task<> setReaderHotCornerAction(ReaderHotCorner corner, QString action);
    QCoro::Task<> setReaderSwipeAction(bool up, QString action);
    QCoro::Task<> setSystemStatusBarMode(QString mode);
    QCoro::Task<> setKeepScreenOn(bool on);
    QCoro::Task<> setAutoCloseReadMenu(bool on) { return storeFlag(QStringLiteral("autoCloseReadMenu"), on); }
    QCoro::Task<> setShowScrollModeScrollbar(bool on) { return storeFlag(QStringLiteral("showScrollModeScrollbar"), on); }
    QCoro::Task<> setAutoOpenLastReadOnLaunch(bool on) { return storeFlag(QStringLiteral("autoOpenLastReadOnLaunch"), on); }
    QCoro::Task<> setSingleClickDirectRead(bool on) { return storeFlag(QStringLiteral("singleClickDirectRead"), on); }
    QCoro::Task<> setContinuousReadingMode(QString mode);
    QCoro::Task<> setShowReturnReadingButton(bool on);
    QCoro::Task<> setShowContinueReadingButton(bool on);
    QCoro::Task<> setContinueReadingAfterExit(bool on);
    QCoro::Task<> setPageTurnAnimationSpeed(QString speed);
    // Refused with a toast while no sound file is there.
    QCoro::Task<> setPageTurnSoundEnabled(bool on);
    QCoro::Task<> selectPageTurnSound();
    QCoro::Task<> setWaifu2xPreloadEnabled(bool on) { return storeFlag(QStringLiteral("waifu2xPreloadEnabled"), on); }
    QCoro::Task<> setWaifu2xPreloadCount(int count) { return storeClamped(QStringLiteral("waifu2xPreloadCount"), count); }
    QCoro::Task<> setStreamPreloadCount(int count) { return storeClamped(QStringLiteral("streamPreloadCount"), count); }
    QCoro::Task<> setStreamImageFolderComicEnabled(bool on) { return storeFlag(QStringLiteral("streamImageFolderComicEnabled"), on); }
    QCoro::Task<> setStreamImageFolderComicThreshold(int count) { return storeClamped(QStringLiteral("streamImageFolderComicThreshold"), count); }
    QCoro::Task<> setComicImageInfoOverlay(bool on) { return storeFlag(QStringLiteral("comicImageInfoOverlay"), on); }
    QCoro::Task<> setPdfComicDoubleTapZoom(bool on) { return storeFlag(QStringLiteral("pdfComicDoubleTapZoom"), on); }
    QCoro::Task<> setPdfComicLongPressMenu(bool on);
    QCoro::Task<> setPdfComicOriginalImage(bool on);
    QCoro::Task<> setNovelSeamlessChapterSwitching(bool on) { return storeFlag(QStringLiteral("novelSeamlessChapterSwitching"), on); }
    QCoro::Task<> setShowNovelTocProgress(bool on);
    // ArgumentError "key" for a slot that is none of the six; an unknown item becomes the
    // slot's default.
    QCoro::Task<> setReaderInfoBarItem(QString slot, QString item);

    // ---- fonts ------------------------------------------------------------------------
    // The `Fonts` rows (maps of "name" and "fileId"), in table order; empty until loaded.
    const QList<QVariantMap>& fontList() const { return fontList_; }
    // Picks a TrueType or OpenType file and adds it under its family name; a name already
    // listed adds nothing. The file is copied in before the row exists and only takes its
    // final name once the row is there, so no row is ever left without its file.
    QCoro::Task<> addFont();
    // Removes the file (a missing one counts as removed) and then the row. A `fileId` that
    // could name anything outside the font folder is refused and deletes nothing.
    QCoro::Task<> deleteFont(QString name, QString fileId);
    QCoro::Task<> refreshFontList();
    // The documents folder's "font" folder.
    static QString fontFolder();
    // Tests: what the font picker answers (empty: nothing picked).
    void setFontPickerForTesting(std::function<QString()> picker) { pickFont_ = std::move(picker); }

    // ---- sync target ------------------------------------------------------------------
    // The held `syncType` when it names a backend, else "webdav".
    QString effectiveSyncType() const;
    // Whether the type's address (or sign-in) is held.
    bool isSyncConfigured(const QString& type) const;
    bool syncBaiduConfigured() const;
    // A OneDrive or Dropbox sign-in of the sync account is under way.
    bool syncCloudAuthorizationInProgress() const;
    // The OneDrive and Dropbox accounts of cloud sync, on the keychain; the drive
    // endpoints come from their settings (CloudDriveEndpoints).
    CloudSyncAccounts& cloudSyncAccounts() const { return *cloudSyncAccounts_; }
    // The secure store this controller reads and writes (tests give their own).
    SecureStorageService& secureStorage() const { return secure(); }
    // The held credentials of "webdav", "smb" or "ftp"; none when absent or empty.
    std::optional<QString> syncAddress(const QString& type) const;
    std::optional<QString> syncAccount(const QString& type) const;
    std::optional<QString> syncPassword(const QString& type) const;
    // Refused with "Task Not Finished" while the sync controller is busy.
    bool canChangeSyncService() const;
    QCoro::Task<> setSyncType(QString type);
    QCoro::Task<> setSyncState(bool on);
    // Connects the sync controller's backend; sync goes off when that fails.
    QCoro::Task<> setSyncService();
    // Refused with "Sync Not Open" while sync is off.
    QCoro::Task<> setAutoSyncState(bool on);
    QCoro::Task<> setMultiThreadSync(bool on) { return storeFlag(QStringLiteral("multiThreadSync"), on); }
    QCoro::Task<> setSyncThreadCount(int count) { return storeClamped(QStringLiteral("syncThreadCount"), count); }
    // ArgumentError "resolution" outside "ask", "fromCloud", "fromLocal".
    QCoro::Task<> setSyncConflictResolution(QString resolution);
    // False when refused; the SMB and FTP addresses are checked before anything is stored.
    QCoro::Task<bool> saveSyncWebdav(QString address, QString account, QString password);
    QCoro::Task<bool> saveSyncSmb(QString address, QString account, QString password);
    QCoro::Task<bool> saveSyncFtp(QString address, QString account, QString password);
    // Connection tests with fresh backends; they store nothing.
    QCoro::Task<bool> testWebdav(QString address, QString account, QString password);
    QCoro::Task<bool> testSyncSmb(QString address, QString account, QString password);
    QCoro::Task<bool> testSyncFtp(QString address, QString account, QString password);

    // ---- sync drive sign-in (settings_page_controller_sync_auth.cpp) --------------------
    // False, with "Task Not Finished", while the sync controller is busy. Else marks the
    // type's sign-in as running (every sync target change is refused until
    // `endSyncCloudAuthorization`) and, when it is the sync backend, makes sync connect it anew.
    QCoro::Task<bool> beginSyncCloudAuthorization(QString type);
    // Stores a finished OneDrive or Dropbox sign-in for sync; fails with the account codes
    // ("SYNC_ACCOUNT_CHANGED", "TOKEN_BINDING_ACCOUNT_MISMATCH"). The same session saves once.
    QCoro::Task<> saveSyncCloudAuthorization(QString type, CloudOAuthResult result, QString backendUrl,
                                             std::optional<QString> expectedBindingId, QString sessionId);
    void endSyncCloudAuthorization(const QString& type);
    // The stored sync account of "onedrive" or "dropbox"; none when there is none.
    std::optional<CloudSyncAccount> syncCloudAccount(const QString& type) const;
    // A new Baidu Netdisk sign-in for sync: stored under the configured broker address, and
    // sync reconnected when Baidu is its backend (sync goes off when that fails).
    QCoro::Task<> saveSyncBaidu(BaiduOAuthResult result);
    // A refreshed Baidu token: stored under the account's broker address.
    QCoro::Task<> persistSyncBaiduTokenUpdate(BaiduOAuthResult result);

    // ---- sync drives: the OneDrive, Dropbox and Baidu Netdisk sync targets' sheets -----
    // A held Baidu Netdisk sync value ("syncBaiduDisplayName", ...); empty when absent.
    QString syncBaiduValue(const QString& key) const { return syncSecrets_.value(key); }
    // The held sync folder on the Baidu drive, "/" when empty.
    QString syncBaiduRootPath() const;
    // The provider's drive connected for its sync account (its folder, or `rootPath`), or
    // none: no account, or it failed (logged under "connectSyncCloud", with a toast when
    // `showErrorToast`).
    QCoro::Task<std::shared_ptr<CloudInterface>> connectSyncCloud(QString provider, bool showErrorToast,
                                                                  std::optional<QString> rootPath = std::nullopt);
    // The Baidu Netdisk sync account connected, or none: not configured, not reachable, or
    // its token was renewed elsewhere (with a toast when `showErrorToast`).
    QCoro::Task<std::shared_ptr<CloudInterface>> connectSyncBaidu(std::optional<QString> rootPath = std::nullopt,
                                                                  bool showErrorToast = true);
    // The whole Baidu drive, for choosing the sync folder.
    QCoro::Task<std::shared_ptr<CloudInterface>> connectSyncBaiduRoot();
    // False when refused ("Task Not Finished"); a vanished account fails ("SYNC_ACCOUNT_CHANGED").
    QCoro::Task<bool> saveSyncCloudSettings(QString provider, QString rootPath);
    // False when refused. Removing the backend in use turns sync and auto sync off.
    QCoro::Task<bool> deleteSyncCloud(QString provider);
    QCoro::Task<> saveSyncBaiduSettings(QString rootPath);
    // Removes every Baidu Netdisk sync key; auto sync goes off, and sync too when Baidu
    // Netdisk is the backend in use.
    QCoro::Task<> deleteSyncBaidu();
    // The Baidu Netdisk sync secure keys, in their order of removal.
    static const QStringList& syncBaiduKeys();
    // Tests: the TLS trust and hosts the sync drives' connectors use.
    void setSyncConnectorOptionsForTesting(const MountConnectorOptions& options);
    // The HTTP options of the sync drives' connectors (the defaults unless a test set them);
    // the Baidu Netdisk sign-in for sync talks to the broker with them too.
    CloudHttpClientOptions syncHttpOptions() const;

    // ---- privacy ----------------------------------------------------------------------
    // A fingerprint check through the biometric service, prompting over the active
    // window; any failure answers false.
    virtual QCoro::Task<bool> authenticateWithBiometric();
    QCoro::Task<> setPrivacyEnabled(bool enabled);
    // Into the keychain; without one it fails with the store's reason and nothing is
    // written anywhere else.
    QCoro::Task<> setPrivacyPassword(QString password);
    // False, with nothing written, when `oldPassword` is not the stored one.
    QCoro::Task<bool> changePrivacyPassword(QString oldPassword, QString newPassword);
    QCoro::Task<> setBiometricEnabled(bool on);
    QCoro::Task<> checkBiometricAvailable();
    // Constant-time comparison with the stored password; an empty one never matches.
    // Repeated wrong answers wait a little longer each time before answering.
    QCoro::Task<bool> verifyPrivacyPassword(QString text);
    QCoro::Task<bool> authenticatePrivacyAccess(QPointer<QWidget> context);

    // The wait before answering after `failures` wrong answers in a row.
    static std::chrono::milliseconds failureDelay(int failures);
    // Tests: how long a wrong answer waits; the default is `failureDelay`.
    void setFailureDelayForTesting(std::function<std::chrono::milliseconds(int)> delay) { delay_ = std::move(delay); }
    // Tests: the secure store to read from instead of the keychain's.
    void setSecureStorageForTesting(SecureStorageService* storage) { secure_ = storage; }
    // Tests: the fingerprint service instead of fprintd's.
    void setBiometricServiceForTesting(BiometricAuthService* service) { biometric_ = service; }
    // Tests: what the picture picker answers (empty: nothing picked).
    void setImagePickerForTesting(std::function<QString()> picker) { pickImage_ = std::move(picker); }

signals:
    void changed();

protected:
    // The full load; a subclass may replace it.
    virtual QCoro::Task<> loadSettings();
    // The quiet check once the settings are loaded: a required update is always shown, an
    // optional one only when `showOptionalUpdate`.
    virtual void checkUpdateAtLaunch(bool showOptionalUpdate);
    void setBiometricForTesting(bool on) { biometricEnabled_ = on; }

private:
    QCoro::Task<> initController();
    // Store-through: hold, notify, write to the key's store.
    QCoro::Task<> storeText(QString key, QString value);
    QCoro::Task<> storeFlag(QString key, bool on);
    // ArgumentError named after the key for a value outside its set.
    QCoro::Task<> storeChoice(QString key, QString value);
    // Held to the key's range, as decimal text.
    QCoro::Task<> storeClamped(QString key, int value);
    // Write-then-notify, for settings without a held value.
    QCoro::Task<> writeThenNotify(QString key, QString value);
    // Reads the `Fonts` rows into the font list without notifying.
    QCoro::Task<> loadFontList();
    QCoro::Task<> loadGroup(int group, QPointer<SettingsPageController> self);
    QCoro::Task<> loadSyncCredentials(QPointer<SettingsPageController> self);
    std::shared_ptr<CloudSyncAccounts> makeCloudSyncAccounts();
    QCoro::Task<> turnSyncOff();
    QCoro::Task<bool> saveSyncTarget(QString type, QString address, QString account, QString password);
    QCoro::Task<> setBackgroundImage(bool splash);
    QCoro::Task<> clearBackgroundImage(bool splash);
    QCoro::Task<> setBackgroundImageFit(bool splash, QString fit);
    QString pickImage() const;
    SecureStorageService& secure() const;
    BiometricAuthService& biometric() const;
    void notifyMain() const;

    SharedFuture<void> initialDataReady_;
    QHash<QString, QVariant> held_;
    QStringList readerTapZoneActions_;
    QMap<QString, QString> novelInfoBar_;
    NativeReaderPadding nativeReaderPadding_;
    QString splashBackgroundImagePath_;
    QString appBackgroundImagePath_;
    QString clientInstanceId_;
    QString baiduAppId_;
    QString baiduAppKey_;
    QString bingAppKey_;
    QString bingRegion_;
    QString googleAppKey_;
    QString currentPage_ = QStringLiteral("common");
    // Secure sync values by key; empty ones are not held.
    QHash<QString, QString> syncSecrets_;
    bool privacyEnabled_ = false;
    bool hasPrivacyPassword_ = false;
    bool biometricEnabled_ = false;
    bool biometricAvailable_ = false;

    SecureStorageService* secure_ = nullptr;
    BiometricAuthService* biometric_ = nullptr;
    std::shared_ptr<CloudSyncAccounts> cloudSyncAccounts_;
    std::shared_ptr<const MountConnectorOptions> syncConnectorOptions_;
    std::function<QString()> pickImage_;
    std::function<QString()> pickFont_;
    QList<QVariantMap> fontList_;
    int failedAttempts_ = 0;
    std::function<std::chrono::milliseconds(int)> delay_;
};
