// The change operations of the settings controller: hold the new value, notify, write.
#include "app/page_controller/settings_page_controller.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/model/reader_info_bar_config.h"
#include "app/model/reader_info_bar_item.h"
#include "app/page_controller/settings_table.h"
#include "app/service/app_background_image_service.h"
#include "app/page_controller/continuous_reading_service.h"
#include "app/service/page_turn_sound_service.h"
#include "app/service/reader_keep_screen_on_service.h"
#include "app/service/reader_system_ui_service.h"
#include "app/model/reader_swipe_action.h"
#include "app/model/reader_system_status_bar_mode.h"
#include "app/service/user_notice.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/layout/page_turn_animation_speed.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Flags go into the store as the words "true" and "false", and the operations in this section of
// the controller that write a flag spell it through this function.
QString flagText(bool on)
{
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

// The lookup result is dereferenced directly, so a MainController has to be registered before an
// operation here reaches for it.
MainController& main()
{
    return *ControllerRegistry::instance().find<MainController>();
}

// Weights are stored as a compact JSON array of numbers in their given order: 1, 2, 1 becomes
// [1,2,1].
QString weightsJson(const ReaderTapZoneConfig::Weights& weights)
{
    QJsonArray list;
    for (int weight : weights) {
        list.append(weight);
    }
    return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

// Setting and clearing a picture both use these two keys, so the clear operation empties exactly
// the entry that the set operation wrote.
const QString appBackgroundKey = QStringLiteral("appBackgroundImagePath");
const QString splashBackgroundKey = QStringLiteral("splashBackgroundImagePath");

} // namespace

// ---- common shapes ------------------------------------------------------------------------

QCoro::Task<> SettingsPageController::storeText(QString key, QString value)
{
    // The held value is typed by the setting's spec, so a flag written as text is held in the form
    // the table reads it into. A key without a spec is held as plain text. Holding and notifying
    // come before the write, so listeners see the new value without waiting for the store. Nothing
    // of this object is touched after the wait, so no guard pointer is needed.
    const SettingSpec* spec = SettingsTable::find(key);
    held_.insert(key, spec ? SettingsTable::read(*spec, value) : QVariant(value));
    emit changed();
    // The spec decides which store takes the value. A key the table does not know goes to putData,
    // the same as one whose store is not preferences.
    if (spec && spec->store == SettingStore::preferences) {
        co_await main().putGlobalData(key, value);
    } else {
        co_await main().putData(key, value);
    }
}

QCoro::Task<> SettingsPageController::storeFlag(QString key, bool on)
{
    const QString value = flagText(on);
    co_await storeText(key, value);
}

QCoro::Task<> SettingsPageController::storeChoice(QString key, QString value)
{
    const SettingSpec* spec = SettingsTable::find(key);
    // An unknown key is refused just like an unknown value. The throw comes before storeText, so
    // neither the held value nor the store changes.
    if (!spec || !spec->choices.contains(value)) {
        throw ArgumentError(QStringLiteral("(%1): Not one of its values: \"%2\"").arg(key, value));
    }
    co_await storeText(key, value);
}

QCoro::Task<> SettingsPageController::storeClamped(QString key, int value)
{
    const SettingSpec* spec = SettingsTable::find(key);
    // The range counts when low is below high. With low 1 and high 5, a value of 9 is held and
    // stored as 5; a spec with equal bounds has no range and passes 9 through.
    const int held = spec && spec->low < spec->high ? qBound(spec->low, value, spec->high) : value;
    const QString text = QString::number(held);
    co_await storeText(key, text);
}

QCoro::Task<> SettingsPageController::writeThenNotify(QString key, QString value)
{
    // This is the shape for settings whose getters ask the main controller instead of held_.
    // Nothing is held here, and changed() waits for the write, so a listener that reads the getter
    // does so after putGlobalData has finished. The controller may be destroyed during that wait,
    // hence the guard pointer before the signal.
    QPointer<SettingsPageController> self(this);
    co_await main().putGlobalData(key, value);
    if (self) {
        emit changed();
    }
}

// Emits the main controller's signal, not this object's, for listeners outside the settings such
// as those that show the navigation buttons.
void SettingsPageController::notifyMain() const
{
    emit main().changed();
}

// ---- general ------------------------------------------------------------------------------

void SettingsPageController::switchPage(QString page)
{
    currentPage_ = std::move(page);
    emit changed();
}

QCoro::Task<> SettingsPageController::setTargetTime(int seconds)
{
    const QString key = QStringLiteral("targetTime");
    const QString value = QString::number(seconds);
    co_await storeText(key, value);
}

void SettingsPageController::setShowLabelNavigationButton(bool on)
{
    // The task is started and not awaited, so this returns before the write is known to be
    // finished. QCoro tasks run eagerly up to their first suspension, so storeText has already
    // held the flag when notifyMain() signals the main controller's listeners.
    launchDetached(storeFlag(QStringLiteral("showLabelNavigationButton"), on), QStringLiteral("storing a setting"));
    notifyMain();
}

void SettingsPageController::setShowStatisticsNavigationButton(bool on)
{
    launchDetached(storeFlag(QStringLiteral("showStatisticsNavigationButton"), on),
                   QStringLiteral("storing a setting"));
    notifyMain();
}

QCoro::Task<> SettingsPageController::setReadMetadataSeriesOnImport(bool on)
{
    QPointer<SettingsPageController> self(this);
    const QString orderKey = QStringLiteral("readMetadataSeriesOrderOnImport");
    // The series order setting depends on this one, so switching the series off switches the order
    // off first. Its held value changes without a signal of its own; the changed() from storeFlag
    // below covers both. If the controller goes away during the first write, the series flag
    // itself is not written.
    if (!on && readMetadataSeriesOrderOnImport()) {
        held_.insert(orderKey, false);
        const QString off = flagText(false);
        co_await main().putGlobalData(orderKey, off);
        if (!self) {
            co_return;
        }
    }
    co_await storeFlag(QStringLiteral("readMetadataSeriesOnImport"), on);
}

QCoro::Task<> SettingsPageController::setReadMetadataSeriesOrderOnImport(bool requested)
{
    // The order can be on only while series reading is on. Asking for true with series reading off
    // gives false, and if false is held already, the next check ends the call with no write and no
    // signal.
    const bool value = requested && readMetadataSeriesOnImport();
    if (value == readMetadataSeriesOrderOnImport()) {
        co_return;
    }
    QPointer<SettingsPageController> self(this);
    const QString key = QStringLiteral("readMetadataSeriesOrderOnImport");
    // The new value is held before the write, so a second call made during the wait compares
    // against it. The signal follows the write.
    held_.insert(key, value);
    const QString text = flagText(value);
    co_await main().putGlobalData(key, text);
    if (self) {
        emit changed();
    }
}

QCoro::Task<> SettingsPageController::setPreprocessStreamCoverThemeColor(bool on)
{
    co_await writeThenNotify(QStringLiteral("preprocessStreamCoverThemeColor"), flagText(on));
}

bool SettingsPageController::preprocessStreamCoverThemeColor() const
{
    return main().preprocessStreamCoverThemeColor();
}

// ---- appearance ---------------------------------------------------------------------------

QCoro::Task<> SettingsPageController::setThemeColorName(QString name)
{
    // The main controller applies the color, and the name it reports afterwards is what is held,
    // not the argument. Both names therefore agree even where setThemeColor settles on something
    // else.
    QPointer<SettingsPageController> self(this);
    MainController& controller = main();
    co_await controller.setThemeColor(name);
    if (!self) {
        co_return;
    }
    held_.insert(QStringLiteral("themeColor"), controller.themeColorName());
    emit changed();
}

QCoro::Task<> SettingsPageController::setCoverWidth(int width)
{
    const QString key = QStringLiteral("coverWidth");
    const QString value = QString::number(width);
    co_await storeText(key, value);
}

// The bounds are fixed here at 0 and 10 seconds and do not come from the settings table: 15 is
// stored as 10 and -3 as 0.
QCoro::Task<> SettingsPageController::setSplashDelaySeconds(int seconds)
{
    // The main controller reads the delay at launch, the only time the splash shows.
    const int held = qBound(0, seconds, 10);
    const QString key = QStringLiteral("splashDelaySeconds");
    const QString value = QString::number(held);
    co_await storeText(key, value);
}

QString SettingsPageController::pickImage() const
{
    // A picker set on the controller replaces the file dialog. Either way an empty path means that
    // nothing was chosen, and setBackgroundImage() then leaves everything as it was.
    if (pickImage_) {
        return pickImage_();
    }
    return QFileDialog::getOpenFileName(main().context(), S::current().selectImage(), QString(),
                                        QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.bmp *.gif)"));
}

QCoro::Task<> SettingsPageController::setAppBackgroundImage()
{
    co_await setBackgroundImage(false);
}

QCoro::Task<> SettingsPageController::setSplashBackgroundImage()
{
    co_await setBackgroundImage(true);
}

QCoro::Task<> SettingsPageController::setBackgroundImage(bool splash)
{
    // The picture is imported first, and its stored path is written before the main controller
    // switches to it. The old file is deleted at the very end, once neither the store nor the main
    // controller refers to it. An import that throws therefore leaves the earlier background in
    // place.
    const QString picked = pickImage();
    if (picked.isEmpty()) {
        co_return;
    }
    QPointer<SettingsPageController> self(this);
    // Held as a reference across the waits, so the main controller is still updated when this
    // settings object is gone by then; only the members further down need the guard.
    MainController& controller = main();
    const QString path = co_await AppBackgroundImageService::importImage(picked, splash);
    const QString key = splash ? splashBackgroundKey : appBackgroundKey;
    // Two forms of the path are in play: the stored form goes into the settings, while the cache,
    // the main controller and the members here take the path as imported.
    const QString stored = AppBackgroundImageService::toStoredPath(path);
    co_await controller.putGlobalData(key, stored);
    // The cache prepares the app background before setAppBackground() switches to the path. The
    // splash picture is not prepared here.
    if (!splash) {
        co_await awaitShared(controller.appBackgroundImageCache().prepare(path));
    }
    // Has to be read before the branch below replaces the path in the main controller. Read later,
    // it would equal the new path and the old file would stay behind.
    const QString previous = splash ? controller.splashBackgroundImagePath() : controller.appBackgroundImagePath();
    if (splash) {
        // Takes the stored path again, the splash one with it.
        co_await controller.restoreBackgroundImages();
        emit controller.changed();
    } else {
        controller.setAppBackground(path, controller.appBackgroundImageFit(),
                                    controller.appBackgroundImageTransparency());
    }
    if (self) {
        (splash ? splashBackgroundImagePath_ : appBackgroundImagePath_) = path;
        emit changed();
    }
    // Only a copy of our own is deleted; a picture kept elsewhere is only forgotten.
    if (!previous.isEmpty() && previous != path) {
        co_await AppBackgroundImageService::removeImage(previous);
    }
}

QCoro::Task<> SettingsPageController::clearAppBackgroundImage()
{
    co_await clearBackgroundImage(false);
}

QCoro::Task<> SettingsPageController::clearSplashBackgroundImage()
{
    co_await clearBackgroundImage(true);
}

QCoro::Task<> SettingsPageController::clearBackgroundImage(bool splash)
{
    // Mirrors setBackgroundImage(): the store is emptied first, then the main controller lets go
    // of the picture, and the file is removed last. If the write throws, the picture is still
    // there for the setting that names it.
    QPointer<SettingsPageController> self(this);
    MainController& controller = main();
    const QString key = splash ? splashBackgroundKey : appBackgroundKey;
    const QString empty;
    co_await controller.putGlobalData(key, empty);
    // Taken before the main controller forgets the path, since removeImage() at the end still
    // needs it.
    const QString previous = splash ? controller.splashBackgroundImagePath() : controller.appBackgroundImagePath();
    if (splash) {
        co_await controller.restoreBackgroundImages();
        emit controller.changed();
    } else {
        // The cached picture is dropped before the path is cleared. Fit and transparency are
        // passed on unchanged, so a picture chosen later appears with the same settings.
        controller.appBackgroundImageCache().dispose();
        controller.setAppBackground(QString(), controller.appBackgroundImageFit(),
                                    controller.appBackgroundImageTransparency());
    }
    if (self) {
        (splash ? splashBackgroundImagePath_ : appBackgroundImagePath_).clear();
        emit changed();
    }
    co_await AppBackgroundImageService::removeImage(previous);
}

QCoro::Task<> SettingsPageController::setAppBackgroundImageFit(QString fit)
{
    co_await setBackgroundImageFit(false, fit);
}

QCoro::Task<> SettingsPageController::setSplashBackgroundImageFit(QString fit)
{
    co_await setBackgroundImageFit(true, fit);
}

QCoro::Task<> SettingsPageController::setBackgroundImageFit(bool splash, QString fit)
{
    QPointer<SettingsPageController> self(this);
    MainController& controller = main();
    const BackgroundImageFit parsed = parseBackgroundImageFit(fit);
    // The name is rebuilt from the parsed value, so the store receives "stretch" or "crop" and no
    // other text. A parsed value other than stretch is written as "crop".
    const QString name = parsed == BackgroundImageFit::stretch ? QStringLiteral("stretch") : QStringLiteral("crop");
    const QString key = splash ? QStringLiteral("splashBackgroundImageFit") : QStringLiteral("appBackgroundImageFit");
    co_await controller.putGlobalData(key, name);
    // The splash takes its fit from the store at launch, the only time it shows.
    if (!splash) {
        controller.setAppBackground(controller.appBackgroundImagePath(), parsed,
                                    controller.appBackgroundImageTransparency());
    }
    // Two signals go out: this object's for the settings page, if it still exists, and the main
    // controller's for its own listeners, which is sent in either case.
    if (self) {
        emit changed();
    }
    emit controller.changed();
}

QCoro::Task<> SettingsPageController::setAppBackgroundImageTransparency(int transparency)
{
    // The value is applied first and then read back, so the stored number is the one in use: a
    // request for 120 is stored as 100. Because the change and the signal come before the write,
    // the effect does not wait for the store.
    MainController& controller = main();
    // The main controller holds it to 0..100, and that is what is stored.
    controller.setAppBackground(controller.appBackgroundImagePath(), controller.appBackgroundImageFit(), transparency);
    emit changed();
    const QString key = QStringLiteral("appBackgroundImageTransparency");
    const QString value = QString::number(controller.appBackgroundImageTransparency());
    co_await controller.putGlobalData(key, value);
}

// ---- reader -------------------------------------------------------------------------------

QCoro::Task<> SettingsPageController::setReaderTapZoneMode(QString mode)
{
    // Held as it will load; stored as given.
    held_.insert(QStringLiteral("readerTapZoneMode"),
                 mode == QLatin1String("custom") ? QStringLiteral("custom") : QStringLiteral("default"));
    emit changed();
    const QString key = QStringLiteral("readerTapZoneMode");
    co_await main().putData(key, mode);
}

QCoro::Task<> SettingsPageController::setReaderTapZoneAction(int index, QString action)
{
    // The zones are numbered 0 to 8, nine in all. The check guards the list access below, which
    // relies on readerTapZoneActions_ holding an entry for each of them.
    if (index < 0 || index > 8) {
        throw RangeError(QStringLiteral("Tap zone index out of range: %1").arg(index));
    }
    // The change is made on a copy, so when encodeActions() throws, the member still has the
    // previous actions.
    QStringList actions = readerTapZoneActions_;
    actions[index] = action;
    // Checked before anything is held: a bad action changes nothing.
    const QString encoded = ReaderTapZoneConfig::encodeActions(actions);
    readerTapZoneActions_ = actions;
    emit changed();
    const QString key = QStringLiteral("readerTapZoneActions");
    co_await main().putData(key, encoded);
}

QCoro::Task<> SettingsPageController::setReaderTapZoneWeights(ReaderTapZoneConfig::Weights weights, bool rows)
{
    // Row and column weights share one format and differ only in the key. The signal waits for the
    // write, and the guard covers the controller being destroyed meanwhile.
    QPointer<SettingsPageController> self(this);
    const QString key = rows ? QStringLiteral("readerTapZoneRowWeights") : QStringLiteral("readerTapZoneColumnWeights");
    const QString value = weightsJson(weights);
    co_await main().putData(key, value);
    if (self) {
        emit changed();
    }
}

QCoro::Task<> SettingsPageController::resetReaderTapZoneWeights()
{
    QPointer<SettingsPageController> self(this);
    const QString value = weightsJson(ReaderTapZoneConfig::defaultWeights);
    const QString rowKey = QStringLiteral("readerTapZoneRowWeights");
    const QString columnKey = QStringLiteral("readerTapZoneColumnWeights");
    // Both writes are started before either is awaited, and one changed() follows when both are
    // finished, so listeners are not notified between the row and the column reset.
    QCoro::Task<> rows = main().putData(rowKey, value);
    QCoro::Task<> columns = main().putData(columnKey, value);
    co_await rows;
    co_await columns;
    if (self) {
        emit changed();
    }
}

QCoro::Task<> SettingsPageController::setReaderHotCornersEnabled(bool on)
{
    co_await writeThenNotify(QStringLiteral("readerHotCornersEnabled"), flagText(on));
}

bool SettingsPageController::readerHotCornersEnabled() const
{
    return main().readerHotCornersEnabled();
}

QCoro::Task<> SettingsPageController::setReaderHotCornerAction(ReaderHotCorner corner, QString action)
{
    // Indexed by the numeric value of ReaderHotCorner, so the order here has to match the enum:
    // top left, top right, bottom left, bottom right. Reordering one without the other would store
    // an action under the wrong corner.
    static const QString keys[] = {
        QStringLiteral("readerHotCornerTopLeftAction"), QStringLiteral("readerHotCornerTopRightAction"),
        QStringLiteral("readerHotCornerBottomLeftAction"), QStringLiteral("readerHotCornerBottomRightAction")};
    // The text is turned into an action and back into its name, so what is stored is a name from
    // the table, not the caller's raw text.
    const QString name = enumName(readerSwipeActionNames, readerSwipeActionByName(action));
    co_await writeThenNotify(keys[static_cast<int>(corner)], name);
}

QCoro::Task<> SettingsPageController::setReaderSwipeAction(bool up, QString action)
{
    // Normalized through the enum like the hot corner actions; the direction only selects the key.
    const QString name = enumName(readerSwipeActionNames, readerSwipeActionByName(action));
    const QString key = up ? QStringLiteral("readerSwipeUpAction") : QStringLiteral("readerSwipeDownAction");
    co_await writeThenNotify(key, name);
}

QString SettingsPageController::readerSwipeUpAction() const
{
    return enumName(readerSwipeActionNames, main().readerSwipeUpAction());
}

QString SettingsPageController::readerSwipeDownAction() const
{
    return enumName(readerSwipeActionNames, main().readerSwipeDownAction());
}

QCoro::Task<> SettingsPageController::setSystemStatusBarMode(QString mode)
{
    QPointer<SettingsPageController> self(this);
    const QString name = enumName(readerSystemStatusBarModeNames, readerSystemStatusBarModeByName(mode));
    const QString key = QStringLiteral("systemStatusBarMode");
    co_await main().putGlobalData(key, name);
    // The system bars are refreshed after the mode is written, so the service works from the new
    // setting. Listeners hear of the change when both steps are done.
    co_await awaitShared(ReaderSystemUiService::refresh());
    if (self) {
        emit changed();
    }
}

QString SettingsPageController::systemStatusBarMode() const
{
    return enumName(readerSystemStatusBarModeNames, main().systemStatusBarMode());
}

QCoro::Task<> SettingsPageController::setKeepScreenOn(bool on)
{
    co_await storeFlag(QStringLiteral("keepScreenOn"), on);
    // Runs after storeFlag() has finished, so the service refreshes with the new flag already held
    // and written.
    co_await awaitShared(ReaderKeepScreenOnService::instance().refresh());
}

QCoro::Task<> SettingsPageController::setContinuousReadingMode(QString mode)
{
    // An unknown mode is refused before the write, which leaves the stored mode and the listeners
    // untouched.
    if (mode != QLatin1String("pageTurn") && mode != QLatin1String("button")) {
        throw ArgumentError(QStringLiteral("Invalid continuous reading mode: \"%1\"").arg(mode));
    }
    co_await writeThenNotify(QStringLiteral("continuousReadingMode"), mode);
}

QString SettingsPageController::continuousReadingMode() const
{
    return ContinuousReadingService::mode();
}

QCoro::Task<> SettingsPageController::setShowReturnReadingButton(bool on)
{
    // The reading service keeps its own copy of this flag. It is updated together with held_
    // before the signal, so a listener that asks either one gets the new value while the write is
    // still under way.
    ContinuousReadingService::setReturnEnabledCache(on);
    held_.insert(QStringLiteral("showReturnReadingButton"), on);
    emit changed();
    const QString key = QStringLiteral("showReturnReadingButton");
    co_await main().putData(key, flagText(on));
}

QCoro::Task<> SettingsPageController::setShowContinueReadingButton(bool on)
{
    // Same order as for the return button: service copy, held value, signal, then the write.
    ContinuousReadingService::setContinueEnabledCache(on);
    held_.insert(QStringLiteral("showContinueReadingButton"), on);
    emit changed();
    const QString key = QStringLiteral("showContinueReadingButton");
    co_await main().putData(key, flagText(on));
}

QCoro::Task<> SettingsPageController::setContinueReadingAfterExit(bool on)
{
    co_await writeThenNotify(QStringLiteral("continueReadingAfterExit"), flagText(on));
}

bool SettingsPageController::continueReadingAfterExit() const
{
    return main().continueReadingAfterExit();
}

QCoro::Task<> SettingsPageController::setPageTurnAnimationSpeed(QString speed)
{
    // Unlike the swipe and hot corner actions, the name is not normalized: one that is missing
    // from the table throws, and a known one is stored as given.
    if (!tryEnumByName<PageTurnAnimationSpeed>(pageTurnAnimationSpeedNames, speed)) {
        throw ArgumentError(QStringLiteral("(pageTurnAnimationSpeed): Not one of its values: \"%1\"").arg(speed));
    }
    co_await writeThenNotify(QStringLiteral("pageTurnAnimationSpeed"), speed);
}

QString SettingsPageController::pageTurnAnimationSpeed() const
{
    return enumName(pageTurnAnimationSpeedNames, main().pageTurnAnimationSpeed());
}

bool SettingsPageController::hasPageTurnSoundFile() const
{
    // The disk is asked on each call, so a sound file deleted after it was chosen no longer
    // counts. A directory at that path does not count either.
    const QString path = pageTurnSoundFilePath();
    return !path.isEmpty() && QFileInfo(path).isFile();
}

QCoro::Task<> SettingsPageController::setPageTurnSoundEnabled(bool on)
{
    // Switching on without a file shows a message and changes nothing: no value is held, no signal
    // is sent. Switching off skips this check, so it works even when the file has vanished.
    if (on && !hasPageTurnSoundFile()) {
        UserNotice::current().showToast(S::current().selectPageTurnSoundFirst());
        co_return;
    }
    co_await storeFlag(QStringLiteral("pageTurnSoundEnabled"), on);
    // The flag is stored first, then the sound service is prepared or stopped to match it.
    auto change = on ? PageTurnSoundService::prepare() : PageTurnSoundService::stop();
    co_await awaitShared(std::move(change));
}

QCoro::Task<> SettingsPageController::selectPageTurnSound()
{
    QPointer<SettingsPageController> self(this);
    // The service both picks the file and stores it, so only the held path and name are brought up
    // to date here. No result means there is nothing to take over, and the earlier sound stays.
    const std::optional<PageTurnSoundService::File> file = co_await PageTurnSoundService::pickAndStore();
    if (!file || !self) {
        co_return;
    }
    held_.insert(QStringLiteral("pageTurnSoundFilePath"), file->path);
    held_.insert(QStringLiteral("pageTurnSoundFileName"), file->name);
    emit changed();
}

QCoro::Task<> SettingsPageController::setPdfComicLongPressMenu(bool on)
{
    co_await writeThenNotify(QStringLiteral("pdfComicLongPressMenu"), flagText(on));
}

bool SettingsPageController::pdfComicLongPressMenu() const
{
    return main().pdfComicLongPressMenu();
}

QCoro::Task<> SettingsPageController::setPdfComicOriginalImage(bool on)
{
    co_await writeThenNotify(QStringLiteral("pdfComicOriginalImage"), flagText(on));
}

bool SettingsPageController::pdfComicOriginalImage() const
{
    return main().pdfComicOriginalImage();
}

QCoro::Task<> SettingsPageController::setShowNovelTocProgress(bool on)
{
    co_await writeThenNotify(QStringLiteral("showNovelTocProgress"), flagText(on));
}

bool SettingsPageController::showNovelTocProgress() const
{
    return main().showNovelTocProgress();
}

QCoro::Task<> SettingsPageController::setReaderInfoBarItem(QString slot, QString item)
{
    // The slot doubles as the storage key further down, so an unknown one is refused before it
    // could create a stray entry.
    if (!ReaderInfoBarConfig::slotKeys().contains(slot)) {
        throw ArgumentError(QStringLiteral("(key): Not an information bar slot: \"%1\"").arg(slot));
    }
    // An unknown item is not an error: the slot falls back to its own default, and that default is
    // what is held and stored.
    const QString name = ReaderInfoBarItems::tryParse(item) ? item : ReaderInfoBarConfig::slotDefault(slot);
    QMap<QString, QString> bar = novelInfoBar_;
    bar.insert(slot, name);
    novelInfoBar_ = bar;
    emit changed();
    co_await main().putGlobalData(slot, name);
}
