/*
 * Holds the application's settings and interface state, and emits changed() when listeners should
 * read it again. Settings live in one process-wide preferences store, which must be set before a
 * controller is built, because the constructor already reads from it. A reader can lay a book
 * style and a reader style over the global values: getData looks through these layers in turn, and
 * putData writes to the book's layer when there is one. Coroutines that change members after a
 * wait mostly hold a QPointer and stop if the controller has gone.
 */
#include "app/service/main_controller.h"

#include "app/generated/l10n.h"
#include "app/database_controller/library_main_controller_database.h"
#include "app/database_controller/library_import_steps.h"
#include "app/service/app_background_image_service.h"
#include "app/service/comic_conversion_files.h"
#include "app/startup_error_zone.h"
#include "app/service/native_text_rule_store.h"
#include "app/service/secure_storage_service.h"
#include "app/service/shared_files_inbox.h"
#include "app/service/stream_sort_store.h"
#include "app/model/material_color_scheme.h"
#include "app/model/splash_delay_config.h"
#include "platform/app_paths.h"
#include "platform/background_task.h"
#include "platform/file_system_error.h"
#include "platform/preferences_store.h"
#include "platform/tarvo_error.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QLocale>
#include <QTimer>

namespace {

// A function-local static is built at first use, so other static objects may call this during
// start-up. It holds null until setCachedPrefs fills it.
std::shared_ptr<PreferencesStore>& preferencesSlot()
{
    static std::shared_ptr<PreferencesStore> preferences;
    return preferences;
}

const QString defaultThemeName = QStringLiteral("blue");
const QString customThemePrefix = QStringLiteral("custom:");

// Keys readers keep in their style maps that are not book-style keys.
const QStringList readerOnlyKeys = {QStringLiteral("novelSeamlessChapterSwitching"),
                                    QStringLiteral("autoCloseReadMenu")};

// Edits the caller's map in place and accepts null, which stands for a style that is not there.
void dropReaderOnlyKeys(BookStyleMap* map)
{
    if (map) {
        for (const QString& key : readerOnlyKeys) {
            map->remove(key);
        }
    }
}

// Rows count from 1 and both ends are included: keysOfRows(1, 2) takes elements 0 and 1 of the
// table, the two comic scroll keys. The last row must not pass the table's size.
QStringList keysOfRows(int first, int last)
{
    QStringList keys;
    for (int row = first; row <= last; ++row) {
        keys << MainController::bookStyleDefaults().at(row - 1).first;
    }
    return keys;
}

} // namespace

// ---- static tables ----------------------------------------------------------------------

const QList<std::pair<QString, QString>>& MainController::bookStyleDefaults()
{
    // The order of the rows is part of the contract, because presetKeys picks its keys by row
    // number. A row inserted in the middle shifts all later ones, and the ranges there must move
    // with it. The table has 109 rows, the last being pdfShowPageNumber.
    static const QList<std::pair<QString, QString>> defaults = [] {
        const char* table[][2] = {
            {"comicLargeScreenScrollOptimization", "false"}, {"comicScrollOptimizationWidth", "1000"},
            {"pdfLargeScreenScrollOptimization", "false"}, {"pdfScrollOptimizationWidth", "1000"},
            {"comicImageEffects", "{}"}, {"pdfImageEffects", "{}"},
            {"nativeBodyTop", ""}, {"nativeBodyBottom", ""}, {"nativeHeaderTop", ""}, {"nativeHeaderBottom", "0"},
            {"nativeHeaderLeft", "3.5"}, {"nativeHeaderRight", "3.5"}, {"nativeFooterTop", "0"},
            {"nativeFooterBottom", ""}, {"nativeFooterLeft", "3.5"}, {"nativeFooterRight", "3.5"},
            {"nativeHeaderDivider", "false"}, {"nativeFooterDivider", "false"}, {"nativeTxtTitleScale", "150"},
            {"nativeTxtTitleCentered", "false"}, {"nativeTxtTitleBold", "true"}, {"fontSize", "16"},
            {"spacing", "1.0"}, {"letterSpacing", "0.0"}, {"margin", "0.5"}, {"readTheme", "orange"},
            {"flowMode", "paginated"}, {"readThemeAutoSwitch", "false"}, {"readThemeDay", ""},
            {"readThemeNight", ""}, {"left", "3"}, {"right", "3"}, {"top", "48"}, {"bottom", "48"},
            {"inline", "720"}, {"font", "null"}, {"coverFont", "false"}, {"coverStyle", "false"},
            {"textIndent", "2"}, {"pageAnimMode", "cover"}, {"tapToTurnPage", "true"},
            {"writingMode", "original"}, {"chineseConversion", "original"}, {"nativeReadDirection", "auto"},
            {"nativeRemoveBlankLines", "false"}, {"nativeReflowParagraphs", "false"},
            {"nativeSingleColumnLandscape", "false"}, {"nativeColumnGap", "32"}, {"nativeFontWeight", "default"},
            {"nativeGlobalUnderline", "none"}, {"nativeGlobalUnderlineOffset", "0"}, {"nativeBottomAlign", "false"},
            {"nativeEnabledTextRules", "[]"}, {"showTopInfoBar", "true"}, {"showBottomInfoBar", "true"},
            {"bgImagePath", ""}, {"bgImageFillMode", "crop"}, {"bgImageScheme", "global"},
            {"bgImageTransparency", "0"}, {"readPageMode", "auto"}, {"readDirection", "ltr"},
            {"pageTurnStyle", "smooth"}, {"comicReadTheme", "orange"}, {"comicReadThemeAutoSwitch", "false"},
            {"comicReadThemeDay", ""}, {"comicReadThemeNight", ""}, {"firstPageSolo", "false"},
            {"splitPage", "false"}, {"smartSplit", "true"}, {"fillEntirePage", "false"}, {"pageFillMode", "stretch"},
            {"smartBackgroundColor", "false"}, {"smoothFilter", "false"}, {"smoothFilterAlgorithm", "bilinear"},
            {"smoothFilterGamma", "false"}, {"resampleCacheSize", "128"}, {"waifu2xEnhance", "false"},
            {"imageEnhancementMethod", "sharpen"}, {"bubbleZoomEnabled", "false"}, {"edgeTrim", "false"},
            {"edgeTrimColor", "white"}, {"edgeTrimAggressive", "false"}, {"longImageSegment", "false"},
            {"showPageNumber", "true"}, {"pdfReadDirection", "ltr"}, {"pdfReadPageMode", "auto"},
            {"pdfReadTheme", "orange"}, {"pdfReadThemeAutoSwitch", "false"}, {"pdfReadThemeDay", ""},
            {"pdfReadThemeNight", ""}, {"pdfPageTurnStyle", "smooth"}, {"pdfTapToTurnPage", "true"},
            {"pdfFirstPageSolo", "false"}, {"pdfLongImageSegment", "false"}, {"pdfSplitPage", "false"},
            {"pdfSmartSplit", "true"}, {"pdfFillEntirePage", "false"}, {"pdfPageFillMode", "stretch"},
            {"pdfSmoothFilter", "false"}, {"pdfSmoothFilterAlgorithm", "bilinear"}, {"pdfSmoothFilterGamma", "false"},
            {"pdfResampleCacheSize", "128"}, {"pdfWaifu2xEnhance", "false"}, {"pdfImageEnhancementMethod", "sharpen"},
            {"pdfBubbleZoomEnabled", "false"}, {"pdfEdgeTrim", "false"}, {"pdfEdgeTrimColor", "white"},
            {"pdfEdgeTrimAggressive", "false"}, {"pdfShowPageNumber", "true"},
        };
        QList<std::pair<QString, QString>> list;
        for (const auto& row : table) {
            list.append({QString::fromLatin1(row[0]), QString::fromLatin1(row[1])});
        }
        return list;
    }();
    return defaults;
}

bool MainController::isBookStyleKey(const QString& key)
{
    // Built once from the table, so a new row there becomes a book-style key without a change
    // here. getData and putData use this to decide whether a key may live in a style at all.
    static const QSet<QString> keys = [] {
        QSet<QString> set;
        for (const auto& [name, value] : bookStyleDefaults()) {
            set.insert(name);
        }
        return set;
    }();
    return keys.contains(key);
}

const QStringList& MainController::presetKeys(StylePresetReaderType type)
{
    // Rows 7 to 59 run from nativeBodyTop to bgImageTransparency.
    static const QStringList novel = keysOfRows(7, 59);
    // Row 41 is tapToTurnPage, which novels and comics share, so it appears in both lists. Rows 60
    // to 84 run from readPageMode to showPageNumber.
    static const QStringList comic =
        QStringList{keysOfRows(1, 2) + keysOfRows(5, 5) + keysOfRows(41, 41) + keysOfRows(60, 84)};
    // PDF has its own pdfTapToTurnPage inside rows 85 to 109, so row 41 is left out here.
    static const QStringList pdf = QStringList{keysOfRows(3, 4) + keysOfRows(6, 6) + keysOfRows(85, 109)};
    switch (type) {
    case StylePresetReaderType::novel:
        return novel;
    case StylePresetReaderType::comic:
        return comic;
    case StylePresetReaderType::pdf:
        break;
    }
    return pdf;
}

QColor MainController::namedThemeColor(const QString& name)
{
    static const QHash<QString, QRgb> colors = {
        {QStringLiteral("blue"), 0xFF2196F3},   {QStringLiteral("red"), 0xFFF44336},
        {QStringLiteral("green"), 0xFF4CAF50},  {QStringLiteral("grey"), 0xFF9E9E9E},
        {QStringLiteral("purple"), 0xFF9C27B0}, {QStringLiteral("pink"), 0xFFFF4081},
        {QStringLiteral("teal"), 0xFF009688},   {QStringLiteral("amber"), 0xFFFFC107},
        {QStringLiteral("indigo"), 0xFF3F51B5}, {QStringLiteral("cyan"), 0xFF00BCD4},
        {QStringLiteral("orange"), 0xFFFF9800},
    };
    auto it = colors.constFind(name);
    // An unknown name gives an invalid colour, which callers test with isValid() to tell a
    // built-in name from a custom or stale one. fromRgba keeps the alpha byte, hence the leading
    // FF in every table entry.
    return it == colors.constEnd() ? QColor() : QColor::fromRgba(*it);
}

// ---- the cached preferences ---------------------------------------------------------------

void MainController::setCachedPrefs(std::shared_ptr<PreferencesStore> preferences)
{
    preferencesSlot() = std::move(preferences);
}

PreferencesStore& MainController::cachedPrefs()
{
    // Throws instead of handing out a null reference, so a read before setCachedPrefs fails at
    // once. cachedPreference is the variant for code that may run that early.
    if (!preferencesSlot()) {
        throw StateError(QStringLiteral("Preferences are not open yet"));
    }
    return *preferencesSlot();
}

bool MainController::hasCachedPrefs()
{
    return static_cast<bool>(preferencesSlot());
}

QString MainController::cachedPreference(const QString& key, const QString& fallback)
{
    return hasCachedPrefs() ? preference(key, fallback) : fallback;
}

QString MainController::preference(const QString& key, const QString& defaultValue)
{
    // The default stands in only for a missing key; a stored empty string is returned as it is.
    return cachedPrefs().getString(key).value_or(defaultValue);
}

// ---- construction ---------------------------------------------------------------------------

MainController::MainController(std::shared_ptr<MainControllerDatabase> database, QObject* parent)
    : QObject(parent), database_(std::move(database)), launchSplash_(std::make_unique<LaunchSplashCoordinator>())
{
    // The first preference read of the constructor: without an open store it throws and no
    // controller comes to be. An unknown language code leaves locale_ empty.
    locale_ = localeFromLanguage(preference(QStringLiteral("language"), QStringLiteral("system")));

    // Both paths are taken as stored; restoreBackgroundImages later replaces them with resolved
    // ones.
    splashBackgroundImagePath_ = preference(QStringLiteral("splashBackgroundImagePath"), {});
    appBackgroundImagePath_ = preference(QStringLiteral("appBackgroundImagePath"), {});
    appBackgroundImageFit_ = parseBackgroundImageFit(preference(QStringLiteral("appBackgroundImageFit"), {}));
    splashBackgroundImageFit_ = parseBackgroundImageFit(preference(QStringLiteral("splashBackgroundImageFit"), {}));
    // A stored transparency that is no whole number used to fail every launch; it reads
    // as the default instead, and out-of-range values are held to 0..100.
    bool ok = false;
    // For example "130" gives 100, "-5" gives 0, and "abc" or "7.5" gives 72.
    const int transparency = preference(QStringLiteral("appBackgroundImageTransparency"), QStringLiteral("72")).toInt(&ok);
    appBackgroundImageTransparency_ = ok ? qBound(0, transparency, 100) : 72;
    splashDelaySeconds_ = SplashDelayConfig::parse(preference(QStringLiteral("splashDelaySeconds"), QStringLiteral("0")));

    // With no locale Qt's default stays untouched, and the application's own choice of language is
    // left open.
    if (locale_) {
        QLocale::setDefault(QLocale(locale_->toString()));
    }
    dirInit();
    // The task gets a weak pointer because it may outlive this object; the privacy flag keeps its
    // initial value until the stored one has been read.
    StartupErrorZone::launch(setupPrivacy(QPointer<MainController>(this)), QStringLiteral("privacy set-up"));

    QString name = preference(QStringLiteral("themeColor"), defaultThemeName);
    // A custom name is accepted by its prefix alone, since no stored theme is loaded yet to
    // compare it with. reloadAppColorThemes makes the real check and may fall back then.
    if (!namedThemeColor(name).isValid() && !name.startsWith(customThemePrefix)) {
        name = defaultThemeName;
    }
    themeColorName_ = name;
    // A custom theme's colour is known once the stored themes are loaded.
    themeColor_ = namedThemeColor(name).isValid() ? namedThemeColor(name) : namedThemeColor(defaultThemeName);
}

MainController::~MainController()
{
    // Covers an owner that never called onClose, so the application does not keep the event filter
    // until QObject's own clean-up.
    onClose();
}

void MainController::onInit()
{
    // The flag makes a repeated call harmless. Without an application object nothing is installed
    // and the flag stays false, so a later call can still install the filter.
    if (!observingLocale_ && QCoreApplication::instance()) {
        QCoreApplication::instance()->installEventFilter(this);
        observingLocale_ = true;
    }
}

void MainController::onClose()
{
    if (observingLocale_ && QCoreApplication::instance()) {
        QCoreApplication::instance()->removeEventFilter(this);
    }
    observingLocale_ = false;
    appBackgroundImageCache_.dispose();
}

bool MainController::eventFilter(QObject* watched, QEvent* event)
{
    // A filter on the application object sees events for other objects as well, so the target is
    // compared too; otherwise one language change could be handled several times.
    if (event->type() == QEvent::LocaleChange && watched == QCoreApplication::instance()) {
        didChangeLocales(LocaleCode::fromQLocale(QLocale::system()));
    }
    // False lets the event go on to its target: the filter only observes.
    return false;
}

QCoro::Task<> MainController::setupPrivacy(QPointer<MainController> self)
{
    if (!self) {
        co_return;
    }
    const QString enabled = co_await self->getData(QStringLiteral("privacyEnabled"), QStringLiteral("false"));
    // The controller may have been destroyed during the read, so the pointer is tested again
    // before any member is touched.
    if (self) {
        self->privacyEnabled_ = enabled == QLatin1String("true");
        emit self->changed();
    }
}

MainControllerDatabase& MainController::database() const
{
    // A controller can be built without a database; only the methods that need one fail, and they
    // do so here.
    if (!database_) {
        throw StateError(QStringLiteral("The library database is not connected"));
    }
    return *database_;
}

// ---- settings store -------------------------------------------------------------------------

QCoro::Task<QString> MainController::getData(QString key, QString defaultValue)
{
    // Looks in the book's style first, then in the reader's, then in the global settings. With
    // fontSize "18" in the book's style and "16" globally the answer is "18". A style that lacks
    // the key passes the question on, so a partial style works. Keys outside the style table skip
    // both layers.
    if (isBookStyleKey(key)) {
        if (activeBookStyle_) {
            if (auto value = activeBookStyle_->value(key)) {
                co_return std::move(*value);
            }
        }
        if (activeReaderStyle_) {
            if (auto value = activeReaderStyle_->value(key)) {
                co_return std::move(*value);
            }
        }
    }
    co_return co_await getGlobalData(key, defaultValue);
}

QCoro::Task<> MainController::putData(QString key, QString value)
{
    // A book that follows its series' style takes that style as its own before it
    // changes: written globally, the change would reach every other book and still
    // read back as the series' value here.
    if (!activeBookStyle_ && activeReaderStyle_ && activeBookId_ && isBookStyleKey(key)) {
        // A copy, not a second pointer to the same map: the change below must not show up in the
        // shared reader style.
        activeBookStyle_ = std::make_shared<BookStyleMap>(*activeReaderStyle_);
    }
    if (activeBookStyle_ && isBookStyleKey(key)) {
        // The map changes before the save is awaited, so a getData call made while the database is
        // still writing already sees the new value.
        activeBookStyle_->set(key, value);
        co_await saveActiveBookStyle();
        co_return;
    }
    // Reached for keys that are no book-style keys, and for style keys when no style layer takes
    // them.
    co_await putGlobalData(key, value);
}

QCoro::Task<QString> MainController::getGlobalData(QString key, QString defaultValue)
{
    // Sorting and text-rule keys are kept by stores of their own, which build the value from their
    // settings. The caller's default is not used for these two groups, only for plain preferences.
    if (StreamSortSetting::containsKey(key)) {
        const StreamSortSetting setting = co_await StreamSortStore::readGlobal(cachedPrefs());
        // The sorting keys share one setting object. This one asks for the method; any other key
        // of the group is answered with the direction, as the text "true" or "false".
        if (key == QLatin1String("streamSortMethod")) {
            co_return setting.method();
        }
        co_return setting.ascending() ? QStringLiteral("true") : QStringLiteral("false");
    }
    if (NativeTextRuleSettings::containsKey(key)) {
        const NativeTextRuleSettings settings = co_await NativeTextRuleStore::read(cachedPrefs());
        co_return settings.valueFor(key);
    }
    co_return preference(key, defaultValue);
}

QCoro::Task<> MainController::putGlobalData(QString key, QString value)
{
    // Must split the keys exactly as getGlobalData does; a key written on one route and read on
    // the other would seem to lose its value.
    if (StreamSortSetting::containsKey(key)) {
        co_await StreamSortStore::writeGlobalField(cachedPrefs(), key, value);
    } else if (NativeTextRuleSettings::containsKey(key)) {
        co_await NativeTextRuleStore::write(cachedPrefs(), key, value);
    } else {
        co_await cachedPrefs().setString(key, value);
    }
}

void MainController::removeData(const QString& key)
{
    // The caller does not wait for the removal, so a read right after this call may still find the
    // old value. The key is passed as a parameter because the coroutine's frame keeps its own copy
    // of it; a capture would end with the temporary lambda.
    launchDetached([](QString name) -> QCoro::Task<> { co_await cachedPrefs().remove(name); }(key),
                   QStringLiteral("removing a setting"));
}

QCoro::Task<QString> MainController::getSecureData(QString key, QString defaultValue)
{
    co_return co_await SecureStorageService::instance().getSecureData(key, defaultValue);
}

QCoro::Task<> MainController::putSecureData(QString key, QString value)
{
    co_await SecureStorageService::instance().putSecureData(key, value);
}

QCoro::Task<> MainController::migratePreferences()
{
    PreferencesStore& preferences = cachedPrefs();
    co_await preferences.remove(QStringLiteral("readerKernel"));
    // A missing value also differs from "true" and gets written. Once it is set, further runs skip
    // the write.
    if (preferences.getString(QStringLiteral("reduceVisualEffects")) != QStringLiteral("true")) {
        co_await preferences.setString(QStringLiteral("reduceVisualEffects"), QStringLiteral("true"));
    }
}

// ---- book styles ------------------------------------------------------------------------------

QCoro::Task<BookStyleMap> MainController::snapshotCurrentStyles()
{
    BookStyleMap snapshot;
    // Reads through getData, so the snapshot holds what is in effect now, with the style layers
    // applied, and has an entry for each key of the table.
    for (const auto& [key, defaultValue] : bookStyleDefaults()) {
        const QString value = co_await getData(key, defaultValue);
        snapshot.set(key, value);
    }
    co_return snapshot;
}

void MainController::activateBookStyle(qint64 bookId, bool isStream, std::shared_ptr<BookStyleMap> style,
                                       OwnerToken owner)
{
    // The map is shared with the caller, who sees this removal and later edits by putData. The
    // reader style is not touched here; activateReaderStyle sets both layers.
    dropReaderOnlyKeys(style.get());
    activeBookId_ = bookId;
    activeBookIsStream_ = isStream;
    activeBookStyle_ = std::move(style);
    activeStyleOwner_ = owner;
}

void MainController::activateReaderStyle(qint64 bookId, bool isStream, std::shared_ptr<BookStyleMap> bookStyle,
                                         OwnerToken owner, std::shared_ptr<BookStyleMap> readerStyle)
{
    dropReaderOnlyKeys(bookStyle.get());
    dropReaderOnlyKeys(readerStyle.get());
    activeBookId_ = bookId;
    activeBookIsStream_ = isStream;
    // A null book style means that the book follows the reader style; the first style change
    // through putData then gives it a copy of its own.
    activeBookStyle_ = std::move(bookStyle);
    activeReaderStyle_ = std::move(readerStyle);
    activeStyleOwner_ = owner;
}

void MainController::deactivateBookStyle()
{
    // Clears both layers together with the book they belong to, so getData and putData work on the
    // global settings again.
    activeBookId_.reset();
    activeBookIsStream_ = false;
    activeBookStyle_.reset();
    activeReaderStyle_.reset();
    activeStyleOwner_ = nullptr;
}

void MainController::deactivateBookStyleIfCurrent(qint64 bookId, bool isStream, OwnerToken owner)
{
    // Readers may overlap, with the next one activating its style before the previous one closes.
    // Book, kind and owner must all match, so a late close cannot remove the newer reader's style,
    // even when both show the same book.
    if (activeBookId_ == bookId && activeBookIsStream_ == isStream && activeStyleOwner_ == owner) {
        deactivateBookStyle();
    }
}

QCoro::Task<> MainController::saveActiveBookStyle()
{
    // Without an active book there is no row to write to, and the style lives in memory only.
    if (!activeBookStyle_ || !activeBookId_) {
        co_return;
    }
    // The text and the id are taken before the wait, so activating another book during the write
    // cannot send this style to the wrong row.
    const QString json = activeBookStyle_->toJson();
    const qint64 bookId = *activeBookId_;
    if (activeBookIsStream_) {
        const QVariantMap columns = {{QStringLiteral("bookStyle"), json}};
        co_await database().updateStreamBook(bookId, columns);
    } else {
        co_await database().updateBookStyle(bookId, json);
    }
}

QCoro::Task<> MainController::clearBookStyle(qint64 bookId, bool isStream)
{
    if (isStream) {
        // An invalid QVariant clears the column, the counterpart of std::nullopt in the other
        // branch.
        const QVariantMap columns = {{QStringLiteral("bookStyle"), QVariant()}};
        co_await database().updateStreamBook(bookId, columns);
    } else {
        co_await database().updateBookStyle(bookId, std::nullopt);
    }
    // The book in question need not be the open one. If it is, only its own layer goes; a reader
    // style stays active and shows through again.
    if (activeBookId_ == bookId && activeBookIsStream_ == isStream) {
        activeBookStyle_.reset();
    }
}

QCoro::Task<> MainController::applyStylePreset(StylePresetReaderType type, BookStyleMap preset)
{
    const QStringList& keys = presetKeys(type);
    // As in putData, a book that follows the reader style gets its own copy first, so the preset
    // changes this book alone.
    if (!activeBookStyle_ && activeReaderStyle_) {
        activeBookStyle_ = std::make_shared<BookStyleMap>(*activeReaderStyle_);
    }
    bool intoBookStyle = false;
    QList<std::pair<QString, QString>> collected;
    for (const QString& key : preset.keys()) {
        // Keys of another reader type are skipped: a comic preset that holds "fontSize", row 22,
        // does not change it, as the comic rows are 1, 2, 5, 41 and 60 to 84.
        if (!keys.contains(key)) {
            continue;
        }
        const QString value = *preset.value(key);
        // Nothing in the loop waits or changes the pointer, so all accepted keys take the same
        // branch: all go into the book's style or all into the global settings.
        if (activeBookStyle_) {
            activeBookStyle_->set(key, value);
            intoBookStyle = true;
        } else {
            collected.append({key, value});
        }
    }
    if (intoBookStyle) {
        // One save after the loop writes the whole style, instead of one database write for each
        // key.
        co_await saveActiveBookStyle();
        co_return;
    }
    // All writes start together; then each is awaited.
    std::vector<QCoro::Task<>> writes;
    writes.reserve(static_cast<size_t>(collected.size()));
    for (const auto& [key, value] : collected) {
        writes.push_back(putGlobalData(key, value));
    }
    for (auto& write : writes) {
        co_await write;
    }
}

// ---- typed reader settings ------------------------------------------------------------------

bool MainController::flagOn(const QString& key)
{
    // Only the exact text "true" counts, so a missing setting reads as off. With "1" stored this
    // gives false, while flagNotOff gives true.
    return cachedPrefs().getString(key) == QStringLiteral("true");
}

bool MainController::flagNotOff(const QString& key)
{
    // The counterpart for settings that are on by default: missing or unknown text reads as on,
    // and only "false" turns it off.
    return cachedPrefs().getString(key) != QStringLiteral("false");
}

// An unknown stored name used to fail every reader that asked; it reads as the default.
ReaderSwipeAction MainController::swipeAction(const QString& key, const QString& defaultName)
{
    const QString name = preference(key, defaultName);
    return tryEnumByName<ReaderSwipeAction>(readerSwipeActionNames, name)
        .value_or(readerSwipeActionByName(defaultName));
}

bool MainController::preprocessStreamCoverThemeColor() const
{
    return flagOn(QStringLiteral("preprocessStreamCoverThemeColor"));
}
bool MainController::useFilenameAsBookTitle() const { return flagOn(QStringLiteral("useFilenameAsBookTitle")); }
bool MainController::showScrollModeScrollbar() const { return flagOn(QStringLiteral("showScrollModeScrollbar")); }
bool MainController::readerHotCornersEnabled() const { return flagOn(QStringLiteral("readerHotCornersEnabled")); }
bool MainController::pdfComicOriginalImage() const { return flagOn(QStringLiteral("pdfComicOriginalImage")); }
bool MainController::imageTocShowAllPages() const { return flagOn(QStringLiteral("imageTocShowAllPages")); }
bool MainController::usesChapterProgressBar() const
{
    return cachedPrefs().getString(QStringLiteral("readerProgressBarType")) == QStringLiteral("chapter");
}
bool MainController::disableDoubleTapZoomInPageTurnAreas() const
{
    return flagNotOff(QStringLiteral("disableDoubleTapZoomInPageTurnAreas"));
}
bool MainController::pdfComicLongPressMenu() const { return flagNotOff(QStringLiteral("pdfComicLongPressMenu")); }
bool MainController::showNovelTocProgress() const { return flagNotOff(QStringLiteral("showNovelTocProgress")); }
bool MainController::continueReadingAfterExit() const
{
    return flagNotOff(QStringLiteral("continueReadingAfterExit"));
}
QString MainController::bookEntryPosition() const
{
    return preference(QStringLiteral("bookEntryPosition"), QStringLiteral("lastRead"));
}
QString MainController::novelImageViewerTrigger() const
{
    return preference(QStringLiteral("novelImageViewerTrigger"), QStringLiteral("tap"));
}

PageTurnAnimationSpeed MainController::pageTurnAnimationSpeed() const
{
    // Both a missing and an unknown name end at medium.
    const QString name = preference(QStringLiteral("pageTurnAnimationSpeed"), QStringLiteral("medium"));
    return tryEnumByName<PageTurnAnimationSpeed>(pageTurnAnimationSpeedNames, name)
        .value_or(PageTurnAnimationSpeed::medium);
}

ReaderSystemStatusBarMode MainController::systemStatusBarMode() const
{
    // The older on/off setting supplies the answer when the newer key is missing or holds an
    // unknown name. With showStatusBarWithReadMenu at "true" and no systemStatusBarMode the result
    // is followMenu; a valid stored mode overrides it.
    const ReaderSystemStatusBarMode legacy = flagOn(QStringLiteral("showStatusBarWithReadMenu"))
        ? ReaderSystemStatusBarMode::followMenu
        : ReaderSystemStatusBarMode::hidden;
    const std::optional<QString> stored = cachedPrefs().getString(QStringLiteral("systemStatusBarMode"));
    if (!stored) {
        return legacy;
    }
    return tryEnumByName<ReaderSystemStatusBarMode>(readerSystemStatusBarModeNames, *stored).value_or(legacy);
}

ReaderSwipeAction MainController::readerHotCornerAction(ReaderHotCorner corner) const
{
    static const std::array<QString, 4> keys = {
        QStringLiteral("readerHotCornerTopLeftAction"), QStringLiteral("readerHotCornerTopRightAction"),
        QStringLiteral("readerHotCornerBottomLeftAction"), QStringLiteral("readerHotCornerBottomRightAction")};
    // The enum's value is the index into the list above, so the order of the corners there and of
    // the keys here must stay the same.
    return swipeAction(keys[static_cast<size_t>(corner)], QStringLiteral("none"));
}

ReaderSwipeAction MainController::readerSwipeDownAction() const
{
    return swipeAction(QStringLiteral("readerSwipeDownAction"), QStringLiteral("bookmark"));
}

ReaderSwipeAction MainController::readerSwipeUpAction() const
{
    return swipeAction(QStringLiteral("readerSwipeUpAction"), QStringLiteral("leave"));
}

ReaderTapZoneConfig::Weights MainController::readerTapZoneColumnWeights() const
{
    return ReaderTapZoneConfig::decodeWeights(preference(QStringLiteral("readerTapZoneColumnWeights"), {}));
}

ReaderTapZoneConfig::Weights MainController::readerTapZoneRowWeights() const
{
    return ReaderTapZoneConfig::decodeWeights(preference(QStringLiteral("readerTapZoneRowWeights"), {}));
}

int MainController::resolveBookEntryPage(int savedPage) const
{
    // With "bookStart" a saved page 57 becomes 0; any other text, even an unknown one, keeps 57.
    return bookEntryPosition() == QLatin1String("bookStart") ? 0 : savedPage;
}

QString MainController::resolveBookEntryLocation(const QString& savedLocation) const
{
    // The result is the four-letter text "null", not a null QString, so a test with isNull() or
    // isEmpty() does not detect it.
    return bookEntryPosition() == QLatin1String("bookStart") ? QStringLiteral("null") : savedLocation;
}

bool MainController::canDoubleTapZoomAt(QPointF position, QSizeF pageSize, bool tapToTurnPage) const
{
    // With the restriction off, zooming is allowed everywhere and the tap zones need not be
    // decoded.
    if (!disableDoubleTapZoomInPageTurnAreas()) {
        return true;
    }
    const QString mode = preference(QStringLiteral("readerTapZoneMode"), QStringLiteral("default"));
    const QStringList actions = ReaderTapZoneConfig::decodeActions(preference(QStringLiteral("readerTapZoneActions"), {}));
    const bool custom = mode == QLatin1String("custom");
    // Stored weights count only in custom mode. In the other modes they stay stored but the
    // default grid applies, so the areas tested here do not follow a custom layout that is
    // switched off.
    const auto rows = custom ? readerTapZoneRowWeights() : ReaderTapZoneConfig::defaultWeights;
    const auto columns = custom ? readerTapZoneColumnWeights() : ReaderTapZoneConfig::defaultWeights;
    // The answer is negated: a double tap may zoom just where a single tap would not turn the
    // page.
    return !ReaderTapZoneConfig::isPageTurnArea(position, pageSize, actions, columns, mode, rows, tapToTurnPage);
}

// ---- locale -----------------------------------------------------------------------------------

std::optional<LocaleCode> MainController::localeFromLanguage(const QString& language)
{
    // "system" is resolved to a concrete locale at the time of the call, so a later change of the
    // system language has to come in through didChangeLocales.
    if (language == QLatin1String("system")) {
        return resolveSystemLocale(LocaleCode::fromQLocale(QLocale::system()));
    }
    if (language == QLatin1String("zh")) {
        return LocaleCode(QStringLiteral("zh"), std::nullopt, QStringLiteral("CN"));
    }
    if (language == QLatin1String("zh_TW")) {
        return LocaleCode(QStringLiteral("zh"), std::nullopt, QStringLiteral("TW"));
    }
    if (language == QLatin1String("ja")) {
        return LocaleCode(QStringLiteral("ja"), std::nullopt, QStringLiteral("JP"));
    }
    if (language == QLatin1String("en")) {
        return LocaleCode(QStringLiteral("en"), std::nullopt, QStringLiteral("US"));
    }
    // An unknown code gives no locale instead of a default; the constructor and setLanguage both
    // take that as "change nothing".
    return std::nullopt;
}

LocaleCode MainController::resolveSystemLocale(const std::optional<LocaleCode>& systemLocale)
{
    const LocaleCode traditional(QStringLiteral("zh"), std::nullopt, QStringLiteral("TW"));
    const LocaleCode simplified(QStringLiteral("zh"), std::nullopt, QStringLiteral("CN"));
    // For Chinese the script outranks the region: Hans with region HK gives simplified, while HK
    // without a script gives traditional. A region not listed, such as SG, gives simplified.
    // Languages other than Chinese and Japanese, and a missing locale, end at English.
    if (systemLocale && systemLocale->languageCode() == QLatin1String("zh")) {
        const QString script = systemLocale->scriptCode().value_or(QString());
        const QString region = systemLocale->countryCode().value_or(QString());
        if (script == QLatin1String("Hant")) {
            return traditional;
        }
        if (script == QLatin1String("Hans")) {
            return simplified;
        }
        if (region == QLatin1String("TW") || region == QLatin1String("HK") || region == QLatin1String("MO")) {
            return traditional;
        }
        return simplified;
    }
    if (systemLocale && systemLocale->languageCode() == QLatin1String("ja")) {
        return LocaleCode(QStringLiteral("ja"), std::nullopt, QStringLiteral("JP"));
    }
    return LocaleCode(QStringLiteral("en"), std::nullopt, QStringLiteral("US"));
}

void MainController::applyLocale(const LocaleCode& locale)
{
    // The locale, Qt's default and the loaded texts are all in place before changed() is emitted,
    // since listeners read them again in response.
    locale_ = locale;
    QLocale::setDefault(QLocale(locale.toString()));
    S::load(locale);
    emit changed();
}

QCoro::Task<> MainController::setLanguage(QString language, bool save)
{
    const std::optional<LocaleCode> candidate = localeFromLanguage(language);
    // Checked before saving, so an unknown code is neither stored nor applied.
    if (!candidate) {
        co_return;
    }
    if (save) {
        // The write suspends this method, and the controller may be destroyed meanwhile; without
        // the check applyLocale would run on a dead object.
        QPointer<MainController> self(this);
        co_await putData(QStringLiteral("language"), language);
        if (!self) {
            co_return;
        }
    }
    applyLocale(*candidate);
}

QCoro::Task<> MainController::applySavedLanguage()
{
    const QString language = co_await getData(QStringLiteral("language"), QStringLiteral("system"));
    // The value has just come from the settings, so it is applied without being written back.
    co_await setLanguage(language, false);
}

void MainController::didChangeLocales(const LocaleCode& systemLocale)
{
    // A language the user picked explicitly stands; only the "system" choice follows the change.
    if (preference(QStringLiteral("language"), QStringLiteral("system")) == QLatin1String("system")) {
        applyLocale(resolveSystemLocale(systemLocale));
    }
}

// ---- theme colours ----------------------------------------------------------------------------

bool MainController::isKnownThemeName(const QString& name, const QList<AppColorTheme>& themes) const
{
    // The themes come in as a parameter because reloadAppColorThemes has to test a name against
    // the new list before that list becomes the member.
    if (namedThemeColor(name).isValid()) {
        return true;
    }
    return std::any_of(themes.begin(), themes.end(),
                       [&name](const AppColorTheme& theme) { return customThemePrefix + theme.themeId() == name; });
}

std::optional<AppColorTheme> MainController::selectedAppColorTheme() const
{
    // Gives nothing for a built-in colour, and also for a custom name whose theme is not loaded;
    // callers then go on with a seed colour.
    for (const AppColorTheme& theme : appColorThemes_) {
        if (customThemePrefix + theme.themeId() == themeColorName_) {
            return theme;
        }
    }
    return std::nullopt;
}

QColor MainController::seedFor() const
{
    if (const auto theme = selectedAppColorTheme()) {
        // The light variant supplies the seed in both brightness modes, as themeColor_ is one
        // colour and does not depend on brightness.
        return theme->light().seed();
    }
    const QColor named = namedThemeColor(themeColorName_);
    // A custom name without a loaded theme is no built-in name either, so it ends at the default
    // blue.
    return named.isValid() ? named : namedThemeColor(defaultThemeName);
}

ColorScheme MainController::getThemeColorScheme(Brightness brightness) const
{
    if (const auto theme = selectedAppColorTheme()) {
        // A custom theme brings a full palette for each brightness, so nothing is generated from
        // the seed.
        return (brightness == Brightness::dark ? theme->dark() : theme->light()).toColorScheme(brightness);
    }
    ColorScheme scheme = MaterialColorScheme::fromSeed(themeColor_, brightness);
    // For grey the roles listed below are replaced with fixed neutral greys; all other roles keep
    // what was generated from the seed.
    if (themeColorName_ != QLatin1String("grey")) {
        return scheme;
    }
    // QColor's constructor from a plain RGB number ignores the alpha byte and makes the colour
    // opaque, so six digits are enough here.
    const QColor grey100(0xF5F5F5), grey200(0xEEEEEE), grey300(0xE0E0E0), grey400(0xBDBDBD), grey700(0x616161),
        grey800(0x424242), grey900(0x212121), white(Qt::white);
    const bool dark = brightness == Brightness::dark;
    // The first colour is for dark and the second for light: "primary" becomes grey300 in dark and
    // grey700 in light.
    const auto set = [&scheme, dark](std::initializer_list<const char*> roles, QColor inDark, QColor inLight) {
        for (const char* role : roles) {
            scheme.setRole(QLatin1String(role), dark ? inDark : inLight);
        }
    };
    set({"primary", "surfaceTint"}, grey300, grey700);
    set({"onPrimary"}, grey900, white);
    set({"primaryContainer"}, grey800, grey200);
    set({"onPrimaryContainer"}, grey100, grey900);
    set({"secondary", "tertiary"}, grey400, grey700);
    set({"onSecondary", "onTertiary"}, grey900, white);
    set({"secondaryContainer", "tertiaryContainer"}, grey800, grey200);
    set({"onSecondaryContainer", "onTertiaryContainer"}, grey100, grey900);
    set({"inversePrimary"}, grey700, grey300);
    return scheme;
}

QCoro::Task<> MainController::setThemeColor(QString name)
{
    if (!isKnownThemeName(name, appColorThemes_)) {
        // The default is also what gets stored, so a stale name does not come back at the next
        // start.
        name = defaultThemeName;
    }
    QPointer<MainController> self(this);
    co_await putGlobalData(QStringLiteral("themeColor"), name);
    if (!self) {
        co_return;
    }
    // The name has to change first, because seedFor works out the colour from themeColorName_.
    themeColorName_ = name;
    themeColor_ = seedFor();
    emit changed();
}

QCoro::Task<> MainController::reloadAppColorThemes(bool persistFallback)
{
    QPointer<MainController> self(this);
    const QList<AppColorTheme> themes = co_await database().queryAppColorThemes();
    if (!self) {
        co_return;
    }
    // Read after the query, so a choice made while the database was working is the one that gets
    // checked.
    const QString name = co_await getGlobalData(QStringLiteral("themeColor"), defaultThemeName);
    if (!self) {
        co_return;
    }
    bool valid = isKnownThemeName(name, themes);
    if (!valid && name.startsWith(customThemePrefix)) {
        // A theme this version cannot read is still the user's choice: its row is there, so
        // the choice stays stored while the interface shows the default colour.
        QStringList storedIds;
        // Only this database class can list the ids of unreadable themes. With another one the
        // list stays empty and the name counts as invalid.
        if (auto* library = dynamic_cast<LibraryMainControllerDatabase*>(&database())) {
            storedIds = co_await library->queryAppColorThemeIds();
        }
        if (!self) {
            co_return;
        }
        // Cuts off the prefix of seven characters: "custom:abc" is looked up as "abc".
        valid = storedIds.contains(name.mid(customThemePrefix.size()));
    }
    // Without persistFallback the interface shows the default while the stored name stays as it
    // was, so a later reload can still find its theme.
    if (!valid && persistFallback) {
        co_await putGlobalData(QStringLiteral("themeColor"), defaultThemeName);
        if (!self) {
            co_return;
        }
    }
    // Members change only after the last wait, so listeners never meet a new list with an old
    // name. For a stored but unreadable theme the name is kept, no loaded theme matches it, and
    // seedFor gives blue.
    appColorThemes_ = themes;
    themeColorName_ = valid ? name : defaultThemeName;
    themeColor_ = seedFor();
    emit changed();
}

// ---- backgrounds and folders ----------------------------------------------------------------

QCoro::Task<> MainController::restoreBackgroundImages()
{
    QPointer<MainController> self(this);
    const QString keys[] = {QStringLiteral("appBackgroundImagePath"), QStringLiteral("splashBackgroundImagePath")};
    for (const QString& key : keys) {
        const QString stored = preference(key, {});
        // Memory gets the resolved path, while the settings keep the form made by toStoredPath.
        // The setting is rewritten only when that form differs from what is stored.
        const QString resolved = AppBackgroundImageService::resolveImagePath(stored);
        const QString canonical = AppBackgroundImageService::toStoredPath(resolved);
        if (canonical != stored) {
            co_await putGlobalData(key, canonical);
            if (!self) {
                co_return;
            }
        }
        (key == keys[0] ? appBackgroundImagePath_ : splashBackgroundImagePath_) = resolved;
    }
}

void MainController::setAppBackground(const QString& path, BackgroundImageFit fit, int transparency)
{
    // Changes only the state in memory; nothing is written to the settings here.
    appBackgroundImagePath_ = path;
    appBackgroundImageFit_ = fit;
    appBackgroundImageTransparency_ = qBound(0, transparency, 100);
    emit changed();
}

void MainController::dirInit()
{
    // The lambda captures nothing, so the coroutine does not depend on the lambda object or on the
    // controller. The result is kept in directoriesReady_ for code that needs the folders.
    directoriesReady_ = share([]() -> QCoro::Task<> {
        const QDir documents(AppPaths::documentsDir());
        for (const QString& name : {QStringLiteral("font"), QStringLiteral("book"), QStringLiteral("image")}) {
            const QString path = documents.filePath(name);
            // mkpath makes missing parents too. It also fails if a plain file already has the
            // folder's name; the exception then ends the body before the clean-up below.
            if (!QDir(path).exists() && !QDir().mkpath(path)) {
                throw FileSystemError(QStringLiteral("Cannot create folder"), path);
            }
        }
        LibraryImportSteps::removeStrayImportCopies(documents.filePath(QStringLiteral("book")));
        // No import runs yet: what an earlier run's import left (handed-over copies,
        // extraction folders) belongs to none.
        ComicConversionFiles::removeStaleWorkFolders();
        SharedFilesInbox::sweepStale();
        co_return;
    }());
}

// ---- loading overlay, pages, launch ------------------------------------------------------

void MainController::loadingUpdate(const QString& title, const QString& message, LoadingOptions options)
{
    // Each call replaces the whole overlay state. An update that brings only new progress also
    // drops the earlier file name, cancel text and callback, so a caller has to pass them every
    // time.
    isLoading_ = true;
    loadingTitle_ = title;
    loadingMessage_ = message;
    loadingProgress_ = options.progress;
    loadingFileName_ = std::move(options.fileName);
    loadingCancelText_ = std::move(options.cancelText);
    loadingOnCancel_ = std::move(options.onCancel);
    emit changed();
}

void MainController::loadingEnd()
{
    isLoading_ = false;
    loadingProgress_.reset();
    loadingFileName_.reset();
    loadingCancelText_.reset();
    // Clearing the callback also releases whatever it captured, which could otherwise stay alive
    // until the next overlay.
    loadingOnCancel_ = nullptr;
    emit changed();
}

void MainController::notifyLater(std::chrono::milliseconds wait)
{
    // The controller is the timer's context object, so Qt drops the call if the controller is
    // destroyed before the time is up.
    QTimer::singleShot(wait, this, [this]() { emit changed(); });
}

void MainController::notifyAppearanceChanged()
{
    emit changed();
}

void MainController::setPrivacyEnabled(bool enabled)
{
    // Sets the flag in memory only; the stored "privacyEnabled" that setupPrivacy reads is left
    // alone.
    privacyEnabled_ = enabled;
    emit changed();
}

void MainController::enterPrivacyMode()
{
    // The mode starts unlocked and without a pending unlock request, whatever an earlier session
    // left behind.
    privacyModeActive_ = true;
    privacyLocked_ = false;
    privacyUnlockRequested_ = false;
    emit changed();
}

void MainController::exitPrivacyMode()
{
    privacyModeActive_ = false;
    privacyLocked_ = false;
    privacyUnlockRequested_ = false;
    emit changed();
}

void MainController::exitPrivacyModeKeepingLock()
{
    // Unlike exitPrivacyMode this leaves privacyLocked_ as it is, so a lock set before outlasts
    // the mode.
    privacyModeActive_ = false;
    privacyUnlockRequested_ = false;
    emit changed();
}

void MainController::unlockPrivacyMode()
{
    // Lifts the lock and answers a pending request, but the mode itself stays active.
    privacyLocked_ = false;
    privacyUnlockRequested_ = false;
    emit changed();
}

void MainController::lockPrivacyModeForBackground()
{
    // Outside the mode there is nothing to lock, and listeners are not disturbed.
    if (!privacyModeActive_) {
        return;
    }
    privacyLocked_ = true;
    emit changed();
}

void MainController::requestPrivacyUnlock()
{
    if (!privacyModeActive_ || !privacyLocked_) {
        return;
    }
    // Only records the wish, and only while the mode is active and locked; the lock stays until
    // unlockPrivacyMode is called.
    privacyUnlockRequested_ = true;
    emit changed();
}

void MainController::changePage(int index)
{
    // The index is valid at once, but listeners hear of it 20 ms later. Several quick changes each
    // send their own signal, and all of them find the latest index.
    pageIndex_ = index;
    notifyLater(std::chrono::milliseconds(20));
}

QList<int> MainController::visiblePageIndexes(bool categoriesShown, bool statisticsShown)
{
    // Pages 0 and 3 are in every result. With statistics but no categories the list is 0, 2, 3, so
    // a position in the list is not a page index: position 2 is page 3.
    QList<int> indexes = {0};
    if (categoriesShown) {
        indexes << 1;
    }
    if (statisticsShown) {
        indexes << 2;
    }
    indexes << 3;
    return indexes;
}

void MainController::switchToLarge()
{
    // Repeated calls, for instance during a resize, stop here and send no further signals.
    if (screenState_ == ScreenStates::large) {
        return;
    }
    screenState_ = ScreenStates::large;
    notifyLater(std::chrono::milliseconds(20));
}

bool MainController::claimAutoOpenLastReadOnLaunch()
{
    if (autoOpenLastReadClaimed_) {
        return false;
    }
    // The claim is used up even when the setting is off, so turning it on later in the same run
    // does not open a book by surprise.
    autoOpenLastReadClaimed_ = true;
    return flagOn(QStringLiteral("autoOpenLastReadOnLaunch"));
}
