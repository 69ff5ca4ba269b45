#pragma once

#include "app/database_controller/main_controller_database.h"
#include "app/model/app_color_theme.h"
#include "app/model/background_image_fit.h"
#include "app/model/book_style_map.h"
#include "app/model/style_preset_reader_type.h"
#include "app/service/app_background_image_cache.h"
#include "app/model/color_scheme.h"
#include "app/service/launch_splash_coordinator.h"
#include "app/model/reader_hot_corner.h"
#include "app/model/reader_swipe_action.h"
#include "app/model/reader_system_status_bar_mode.h"
#include "app/model/reader_tap_zone_config.h"
#include "platform/locale_code.h"
#include "platform/shared_future.h"
#include "reader_core/src/layout/page_turn_animation_speed.h"

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <QSizeF>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class PreferencesStore;

enum class ScreenStates { small, large };

// The application-wide controller: the one settings store with its routing of the
// book-style keys into the open book's style, the locale, the theme colours, the
// background settings, the loading overlay and the shell page. Created once in the
// start-up step "app-settings" and registered by type; observers rebuild on `changed`.
class MainController : public QObject {
    Q_OBJECT
public:
    // Settings are texts under keys. The store is opened in the start-up step
    // "preferences" and read synchronously from then on.
    static void setCachedPrefs(std::shared_ptr<PreferencesStore> preferences);
    static PreferencesStore& cachedPrefs();
    static bool hasCachedPrefs();
    // A setting's text without waiting; the fallback before the store is open.
    static QString cachedPreference(const QString& key, const QString& fallback);

    // The book-style keys in their fixed order, with the defaults a snapshot uses.
    static const QList<std::pair<QString, QString>>& bookStyleDefaults();
    static bool isBookStyleKey(const QString& key);
    static const QStringList& presetKeys(StylePresetReaderType type);
    static QColor namedThemeColor(const QString& name); // invalid for a name that is none

    // Reads the settings this controller caches. Needs the cached preferences.
    explicit MainController(std::shared_ptr<MainControllerDatabase> database = nullptr, QObject* parent = nullptr);
    ~MainController() override;

    void setDatabase(std::shared_ptr<MainControllerDatabase> database) { database_ = std::move(database); }
    // Called by whoever registers the controller, after registration.
    void onInit();
    void onClose();

    // ---- settings store -------------------------------------------------------------
    QCoro::Task<QString> getData(QString key, QString defaultValue);
    QCoro::Task<> putData(QString key, QString value);
    QCoro::Task<QString> getGlobalData(QString key, QString defaultValue);
    QCoro::Task<> putGlobalData(QString key, QString value);
    void removeData(const QString& key);
    QCoro::Task<QString> getSecureData(QString key, QString defaultValue);
    QCoro::Task<> putSecureData(QString key, QString value);
    static QCoro::Task<> migratePreferences();

    // ---- book styles ----------------------------------------------------------------
    using OwnerToken = const void*;
    QCoro::Task<BookStyleMap> snapshotCurrentStyles();
    void activateBookStyle(qint64 bookId, bool isStream, std::shared_ptr<BookStyleMap> style, OwnerToken owner);
    void activateReaderStyle(qint64 bookId, bool isStream, std::shared_ptr<BookStyleMap> bookStyle, OwnerToken owner,
                             std::shared_ptr<BookStyleMap> readerStyle);
    void deactivateBookStyle();
    void deactivateBookStyleIfCurrent(qint64 bookId, bool isStream, OwnerToken owner);
    QCoro::Task<> saveActiveBookStyle();
    QCoro::Task<> clearBookStyle(qint64 bookId, bool isStream);
    QCoro::Task<> applyStylePreset(StylePresetReaderType type, BookStyleMap preset);

    std::optional<qint64> activeBookId() const { return activeBookId_; }
    bool activeBookIsStream() const { return activeBookIsStream_; }
    const std::shared_ptr<BookStyleMap>& activeBookStyle() const { return activeBookStyle_; }
    const std::shared_ptr<BookStyleMap>& activeReaderStyle() const { return activeReaderStyle_; }

    // ---- typed reader settings (never the book style) -------------------------------
    bool preprocessStreamCoverThemeColor() const;
    bool useFilenameAsBookTitle() const;
    bool showScrollModeScrollbar() const;
    bool readerHotCornersEnabled() const;
    bool pdfComicOriginalImage() const;
    bool imageTocShowAllPages() const;
    bool usesChapterProgressBar() const;
    bool disableDoubleTapZoomInPageTurnAreas() const;
    bool pdfComicLongPressMenu() const;
    bool showNovelTocProgress() const;
    bool continueReadingAfterExit() const;
    QString bookEntryPosition() const;
    QString novelImageViewerTrigger() const;
    PageTurnAnimationSpeed pageTurnAnimationSpeed() const;
    ReaderSystemStatusBarMode systemStatusBarMode() const;
    ReaderSwipeAction readerHotCornerAction(ReaderHotCorner corner) const;
    ReaderSwipeAction readerSwipeDownAction() const;
    ReaderSwipeAction readerSwipeUpAction() const;
    ReaderTapZoneConfig::Weights readerTapZoneColumnWeights() const;
    ReaderTapZoneConfig::Weights readerTapZoneRowWeights() const;
    int resolveBookEntryPage(int savedPage) const;
    QString resolveBookEntryLocation(const QString& savedLocation) const;
    bool canDoubleTapZoomAt(QPointF position, QSizeF pageSize, bool tapToTurnPage) const;

    // ---- locale ---------------------------------------------------------------------
    QCoro::Task<> setLanguage(QString language, bool save = true);
    QCoro::Task<> applySavedLanguage();
    static std::optional<LocaleCode> localeFromLanguage(const QString& language);
    static LocaleCode resolveSystemLocale(const std::optional<LocaleCode>& systemLocale);
    void didChangeLocales(const LocaleCode& systemLocale);
    const std::optional<LocaleCode>& locale() const { return locale_; }

    // ---- theme colours --------------------------------------------------------------
    ColorScheme getThemeColorScheme(Brightness brightness) const;
    QCoro::Task<> setThemeColor(QString name);
    QCoro::Task<> reloadAppColorThemes(bool persistFallback = true);
    std::optional<AppColorTheme> selectedAppColorTheme() const;
    QColor themeColor() const { return themeColor_; }
    const QString& themeColorName() const { return themeColorName_; }
    const QList<AppColorTheme>& appColorThemes() const { return appColorThemes_; }

    // ---- backgrounds and folders ----------------------------------------------------
    QCoro::Task<> restoreBackgroundImages();
    void dirInit();
    SharedFuture<void> directoriesReady() const { return directoriesReady_; }
    const QString& appBackgroundImagePath() const { return appBackgroundImagePath_; }
    const QString& splashBackgroundImagePath() const { return splashBackgroundImagePath_; }
    AppBackgroundImageCache& appBackgroundImageCache() { return appBackgroundImageCache_; }
    BackgroundImageFit appBackgroundImageFit() const { return appBackgroundImageFit_; }
    BackgroundImageFit splashBackgroundImageFit() const { return splashBackgroundImageFit_; }
    int appBackgroundImageTransparency() const { return appBackgroundImageTransparency_; }
    // Shows another app background (the settings page stores it); the path is absolute
    // or empty, the transparency is held to 0..100.
    void setAppBackground(const QString& path, BackgroundImageFit fit, int transparency);
    int splashDelaySeconds() const { return splashDelaySeconds_; }

    // ---- loading overlay, pages, launch ---------------------------------------------
    struct LoadingOptions {
        std::optional<double> progress;
        std::optional<QString> fileName;
        std::optional<QString> cancelText;
        std::function<void()> onCancel;
    };
    void loadingUpdate(const QString& title, const QString& message, LoadingOptions options = {});
    void loadingEnd();
    bool isLoading() const { return isLoading_; }
    const QString& loadingTitle() const { return loadingTitle_; }
    const QString& loadingMessage() const { return loadingMessage_; }
    std::optional<double> loadingProgress() const { return loadingProgress_; }
    const std::optional<QString>& loadingFileName() const { return loadingFileName_; }
    const std::optional<QString>& loadingCancelText() const { return loadingCancelText_; }
    const std::function<void()>& loadingOnCancel() const { return loadingOnCancel_; }

    void changePage(int index);
    int pageIndex() const { return pageIndex_; }
    static QList<int> visiblePageIndexes(bool categoriesShown, bool statisticsShown);
    void switchToLarge();
    ScreenStates screenState() const { return screenState_; }
    bool claimAutoOpenLastReadOnLaunch();
    LaunchSplashCoordinator& launchSplash() { return *launchSplash_; }
    // The main page, where toasts and dialogs open; set by the main page.
    QWidget* context() const { return context_; }
    void setContext(QWidget* context) { context_ = context; }

    // Sets the index without telling anyone: for a rebuild that finds it no longer shown.
    void resetPageIndexQuietly(int index) { pageIndex_ = index; }
    // The application changed between light and dark: the pages make their colours again.
    void notifyAppearanceChanged();

    // ---- privacy mode ---------------------------------------------------------------
    bool privacyEnabled() const { return privacyEnabled_; }
    void setPrivacyEnabled(bool enabled);
    bool privacyModeActive() const { return privacyModeActive_; }
    bool privacyLocked() const { return privacyLocked_; }
    bool privacyUnlockRequested() const { return privacyUnlockRequested_; }
    void enterPrivacyMode();
    void exitPrivacyMode();
    // Privacy mode ends but the lock layer stays until the library has reloaded.
    void exitPrivacyModeKeepingLock();
    void unlockPrivacyMode();
    // Only while privacy mode is active.
    void lockPrivacyModeForBackground();
    // Only while privacy mode is active and locked.
    void requestPrivacyUnlock();

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void changed();

private:
    MainControllerDatabase& database() const;
    static QString preference(const QString& key, const QString& defaultValue);
    static bool flagOn(const QString& key);
    static bool flagNotOff(const QString& key);
    static ReaderSwipeAction swipeAction(const QString& key, const QString& defaultName);
    static QCoro::Task<> setupPrivacy(QPointer<MainController> self);
    void applyLocale(const LocaleCode& locale);
    bool isKnownThemeName(const QString& name, const QList<AppColorTheme>& themes) const;
    // The selected theme's light seed, else the named colour of `themeColorName_`.
    QColor seedFor() const;
    void notifyLater(std::chrono::milliseconds wait);

    std::shared_ptr<MainControllerDatabase> database_;

    std::optional<qint64> activeBookId_;
    bool activeBookIsStream_ = false;
    std::shared_ptr<BookStyleMap> activeBookStyle_;
    std::shared_ptr<BookStyleMap> activeReaderStyle_;
    OwnerToken activeStyleOwner_ = nullptr;

    ScreenStates screenState_ = ScreenStates::small;
    int pageIndex_ = 0;
    bool isLoading_ = false;
    bool autoOpenLastReadClaimed_ = false;
    std::unique_ptr<LaunchSplashCoordinator> launchSplash_;
    QPointer<QWidget> context_;
    QString loadingTitle_ = QStringLiteral("加载中");
    QString loadingMessage_ = QStringLiteral("正在加载中");
    std::optional<double> loadingProgress_;
    std::optional<QString> loadingFileName_;
    std::optional<QString> loadingCancelText_;
    std::function<void()> loadingOnCancel_;
    std::optional<LocaleCode> locale_;
    QString splashBackgroundImagePath_;
    QString appBackgroundImagePath_;
    AppBackgroundImageCache appBackgroundImageCache_;
    BackgroundImageFit appBackgroundImageFit_ = BackgroundImageFit::crop;
    int appBackgroundImageTransparency_ = 72;
    BackgroundImageFit splashBackgroundImageFit_ = BackgroundImageFit::crop;
    int splashDelaySeconds_ = 0;
    QColor themeColor_;
    QString themeColorName_ = QStringLiteral("blue");
    QList<AppColorTheme> appColorThemes_;
    SharedFuture<void> directoriesReady_ = SharedFuture<void>::ready();
    bool privacyEnabled_ = false;
    bool privacyModeActive_ = false;
    bool privacyLocked_ = false;
    bool privacyUnlockRequested_ = false;
    bool observingLocale_ = false;
};
