/*
 * Fills one hash of typed setting values from the stores and runs the checks of the privacy lock.
 * The constructor puts defaults and cached values in at once; an asynchronous load then walks the
 * settings table group by group, replaces a few values that no longer fit, and emits `changed` at
 * the end. The getters read the hash synchronously, so they have an answer even before that load
 * is done. The controller can be destroyed while a coroutine is suspended, so code that touches
 * members after a co_await tests a guarded `self` first. The lock reads the password from the
 * secure store at each check, and tries a fingerprint before the password dialog when that is
 * enabled.
 */
#include "app/page_controller/settings_page_controller.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/model/reader_info_bar_config.h"
#include "app/model/reader_info_bar_item.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/initial_data_load.h"
#include "app/page_controller/settings_table.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/service/app_background_image_service.h"
#include "app/service/biometric_auth_service.h"
#include "app/service/check_update_service.h"
#include "app/page_controller/continuous_reading_service.h"
#include "app/service/secure_storage_service.h"
#include "app/service/user_notice.h"
#include "platform/async_timers.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <QApplication>
#include <QFileInfo>
#include <QRandomGenerator>

namespace {

// The text form in which switches are stored. The load compares the privacy and button switches
// with exactly "true", so other text there reads as off.
QString flagText(bool on)
{
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

// Compares without stopping at the first difference, so the time taken tells nothing
// about how much of a guess was right.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    // Unequal lengths seed a difference, because the shorter side is padded with zeros below:
    // without the seed, "ab" would equal "ab" followed by a zero byte.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        // Differences are gathered with OR, so a later matching byte cannot clear an earlier
        // mismatch.
        difference |= static_cast<unsigned char>(x ^ y);
    }
    return difference == 0;
}

// Shared by the dialog's two callbacks and the coroutine that waits for the dialog, so it lives
// until the last of them lets go.
struct PasswordPrompt {
    // Null until the dialog has been handed back, and null again after it closed; the callbacks
    // test it for that reason.
    std::shared_ptr<UserNotice::Shown> dialog;
    bool accepted = false;
};

// Runs for each password entered. A wrong one leaves the dialog open with a toast, so the user can
// try again; a right one closes it.
QCoro::Task<> submitPassword(QPointer<SettingsPageController> self, std::shared_ptr<PasswordPrompt> prompt,
                             QString text)
{
    if (!self) {
        co_return;
    }
    const bool right = co_await self->verifyPrivacyPassword(text);
    if (right) {
        // Set before the close, because `authenticatePrivacyAccess` reads it as soon as the
        // dialog's result arrives.
        prompt->accepted = true;
        if (prompt->dialog) {
            prompt->dialog->close(true);
        }
    } else {
        UserNotice::current().showToast(S::current().passwordWrong());
    }
}

MainController* mainController()
{
    return ControllerRegistry::instance().tryFind<MainController>();
}

// Read while the page draws its first frame, so the library shows the right covers.
const QStringList& firstFrameKeys()
{
    // A key listed here has an effect only when the settings table knows it too; the constructor
    // passes over the others.
    static const QStringList keys = {
        "language", "bookEntryPosition", "disableDoubleTapZoomInPageTurnAreas", "novelImageViewerTrigger",
        "syncConflictResolution", "coverFont", "coverStyle", "reduceVisualEffects", "showTodayReadProgress",
        "enableBookRating", "showSeriesReadingTime", "showLabelNavigationButton", "showStatisticsNavigationButton",
        "showCoverReadProgress", "showSeriesCoverBookCount", "showBookCoverTitle", "showSeriesFolderCoverTitle",
        "showStreamBookCoverFileType", "coverCropWideOnly", "coverImageCrop", "coverAspectRatio",
        "coverDisplayStyle", "coverReadProgressStyle", "readingCalendarDisplayStyle", "splashDelaySeconds",
        "coverWidth", "pageTurnSoundEnabled", "pageTurnSoundFilePath", "pageTurnSoundFileName"};
    return keys;
}

QCoro::Task<> connectSyncBackendAtStart(QPointer<SyncServiceController> sync)
{
    if (sync) {
        co_await sync->initCloudService(false);
    }
}

// Its stored value is the fallback for both the return and the continue button, as long as a
// button has no value of its own.
const QString legacyContinuousButtonKey = QStringLiteral("showContinuousReadingButton");

} // namespace

SettingsPageController::SettingsPageController(QObject* parent) : QObject(parent)
{
    for (const SettingSpec& spec : SettingsTable::all()) {
        // Defaults pass through the same `read` as stored text, so a value has the same type
        // before and after the load.
        held_.insert(spec.key, SettingsTable::read(spec, spec.defaultText));
    }
    held_.insert(QStringLiteral("showReturnReadingButton"), true);
    held_.insert(QStringLiteral("showContinueReadingButton"), true);
    readerTapZoneActions_ = ReaderTapZoneConfig::defaultActions();
    for (const QString& slot : ReaderInfoBarConfig::slotKeys()) {
        novelInfoBar_.insert(slot, ReaderInfoBarConfig::slotDefault(slot));
    }
    // Cached values replace the defaults synchronously, without waiting for the load started
    // below.
    if (MainController::hasCachedPrefs()) {
        for (const QString& key : firstFrameKeys()) {
            if (const SettingSpec* spec = SettingsTable::find(key)) {
                held_.insert(key, SettingsTable::read(*spec, MainController::cachedPreference(key, spec->defaultText)));
            }
        }
    }
    // Must be set before the load starts: `cloudSyncAccounts()` dereferences this pointer without
    // a test.
    cloudSyncAccounts_ = makeCloudSyncAccounts();
    initialDataReady_ = startInitialLoad(this, [this]() { return initController(); });
}

QCoro::Task<> SettingsPageController::initController()
{
    // Becomes null when the controller is destroyed during a co_await. Test it after each wait,
    // before using a member.
    QPointer<SettingsPageController> self(this);
    co_await loadSettings();
    if (!self) {
        co_return;
    }
    // Started but not awaited, like the sync backend below, so a slow fingerprint service or
    // server does not hold up the rest of start-up.
    launchDetached(checkBiometricAvailable(), QStringLiteral("biometric availability"));
    if (auto* sync = ControllerRegistry::instance().tryFind<SyncServiceController>()) {
        launchDetached(connectSyncBackendAtStart(QPointer<SyncServiceController>(sync)), QStringLiteral("sync backend"));
    }
    // Comes after the load because it needs the stored `autoCheckUpdate`, not the default.
    checkUpdateAtLaunch(autoCheckUpdate());
}

QCoro::Task<> SettingsPageController::loadSettings()
{
    co_await loadData(false);
}

// Reads one group's settings in table order into `held_` without notifying; that is left to
// `loadData`. It returns quietly when the controller is gone, so the caller has to test `self`
// again.
QCoro::Task<> SettingsPageController::loadGroup(int group, QPointer<SettingsPageController> self)
{
    MainController* main = mainController();
    for (const SettingSpec& spec : SettingsTable::all()) {
        if (spec.group != group || !self) {
            continue;
        }
        const QString key = spec.key;
        const QString fallback = spec.defaultText;
        QString stored;
        // The spec decides which store is asked. A change to a setting must be written to the
        // matching store, `putData` or `putGlobalData`, for the next load to find it.
        if (spec.store == SettingStore::styleAware) {
            stored = co_await main->getData(key, fallback);
        } else {
            stored = co_await main->getGlobalData(key, fallback);
        }
        if (!self) {
            co_return;
        }
        held_.insert(spec.key, SettingsTable::read(spec, stored));
    }
}

// Values go into `held_` as they arrive, so a getter called during a reload can see new values
// beside old ones until `changed` is emitted. A load that ends early because the controller is
// gone does not notify.
QCoro::Task<> SettingsPageController::loadData(bool readerOnly)
{
    QPointer<SettingsPageController> self(this);
    MainController* main = ControllerRegistry::instance().find<MainController>();

    co_await loadGroup(1, self);
    if (!self) {
        co_return;
    }
    // One snapshot supplies all the padding values, so they belong to the same moment.
    const BookStyleMap styles = co_await main->snapshotCurrentStyles();
    if (!self) {
        co_return;
    }
    nativeReaderPadding_ = NativeReaderPadding::fromStyles(styles);

    if (!readerOnly) {
        co_await loadSyncCredentials(self);
        if (!self) {
            co_return;
        }
        co_await loadGroup(2, self);
        if (!self) {
            co_return;
        }
        // Runs parallel to `credentialKeys`: entry i of one belongs to entry i of the other, so a
        // new credential needs a place in both and a higher loop bound. The pointers lead into
        // this controller, hence the `self` test before each is written through.
        QString* credentials[] = {&baiduAppId_, &baiduAppKey_, &bingAppKey_, &bingRegion_, &googleAppKey_};
        const QString credentialKeys[] = {QStringLiteral("baiduAppId"), QStringLiteral("baiduAppKey"),
                                          QStringLiteral("bingAppKey"), QStringLiteral("bingRegion"),
                                          QStringLiteral("googleAppKey")};
        for (int i = 0; i < 5; ++i) {
            const QString key = credentialKeys[i];
            const QString empty;
            const QString value = co_await secure().getSecureData(key, empty);
            if (!self) {
                co_return;
            }
            *credentials[i] = value;
        }
        // The result is dropped on purpose: the call fills `clientInstanceId_`, which the
        // synchronous getter returns.
        co_await getClientInstanceId();
        if (!self) {
            co_return;
        }
        co_await loadFontList();
        if (!self) {
            co_return;
        }
    }

    co_await loadGroup(3, self);
    if (!self) {
        co_return;
    }
    // A page flip "webview" no longer exists; it reads as the nearest one.
    if (pageAnimMode() == QLatin1String("webview")) {
        // Only the held value changes. The stored text stays "webview", so this replacement is
        // made again at each load.
        held_.insert(QStringLiteral("pageAnimMode"), QStringLiteral("slide"));
    }
    const QString actionsKey = QStringLiteral("readerTapZoneActions");
    const QString actions = co_await main->getData(actionsKey, QString());
    // Read first because it is the fallback of the next two. With "false" stored here and "true"
    // under the return button's key alone, the return button shows and the continue button does
    // not.
    const QString legacyButton = co_await main->getData(legacyContinuousButtonKey, QStringLiteral("true"));
    const QString returnButton = co_await main->getData(QStringLiteral("showReturnReadingButton"), legacyButton);
    const QString continueButton = co_await main->getData(QStringLiteral("showContinueReadingButton"), legacyButton);
    // One test is enough for the four reads above, since no member is touched between them.
    if (!self) {
        co_return;
    }
    readerTapZoneActions_ = ReaderTapZoneConfig::decodeActions(actions);
    held_.insert(QStringLiteral("showReturnReadingButton"), returnButton == QLatin1String("true"));
    held_.insert(QStringLiteral("showContinueReadingButton"), continueButton == QLatin1String("true"));
    // The service keeps static copies of both switches; they are set again here so that they agree
    // with the held values.
    ContinuousReadingService::setReturnEnabledCache(showReturnReadingButton());
    ContinuousReadingService::setContinueEnabledCache(showContinueReadingButton());
    splashBackgroundImagePath_ = main->splashBackgroundImagePath();
    appBackgroundImagePath_ = main->appBackgroundImagePath();

    if (!readerOnly) {
        const QString enabled = co_await main->getData(QStringLiteral("privacyEnabled"), QStringLiteral("false"));
        const QString password = co_await secure().getSecureData(privacyPasswordKey, QString());
        const QString biometric = co_await main->getData(QStringLiteral("biometricEnabled"), QStringLiteral("false"));
        if (!self) {
            co_return;
        }
        privacyEnabled_ = enabled == QLatin1String("true");
        // Only whether a password exists is kept in the controller. Its text is read from the
        // secure store again at each check.
        hasPrivacyPassword_ = !password.isEmpty();
        biometricEnabled_ = biometric == QLatin1String("true");
    }

    co_await loadGroup(5, self);
    if (!self) {
        co_return;
    }
    // Built aside and assigned whole, so `novelInfoBar()` never returns a half-filled map while
    // the reads are suspended.
    QMap<QString, QString> infoBar;
    for (const QString& slot : ReaderInfoBarConfig::slotKeys()) {
        const QString fallback = ReaderInfoBarConfig::slotDefault(slot);
        const QString stored = co_await main->getGlobalData(slot, fallback);
        if (!self) {
            co_return;
        }
        // An item name that does not parse is replaced by the slot's default in memory; the stored
        // text is left as it is.
        infoBar.insert(slot, ReaderInfoBarItems::tryParse(stored) ? stored : fallback);
    }
    novelInfoBar_ = infoBar;

    // Series order means nothing without series: stored off again when it was left on.
    const QString seriesOrderKey = QStringLiteral("readMetadataSeriesOrderOnImport");
    // Has to follow the groups, because it compares two loaded settings with each other.
    if (readMetadataSeriesOrderOnImport() && !readMetadataSeriesOnImport()) {
        held_.insert(seriesOrderKey, false);
        co_await main->putGlobalData(seriesOrderKey, flagText(false));
        if (!self) {
            co_return;
        }
    }
    // A sound that is switched on but whose file is gone stays off from now on.
    const QString soundKey = QStringLiteral("pageTurnSoundEnabled");
    if (pageTurnSoundEnabled() && !hasPageTurnSoundFile()) {
        held_.insert(soundKey, false);
        co_await main->putGlobalData(soundKey, flagText(false));
        if (!self) {
            co_return;
        }
    }
    emit changed();
}

QCoro::Task<> SettingsPageController::initReaderData()
{
    co_await loadData(true);
}

QCoro::Task<QString> SettingsPageController::getClientInstanceId()
{
    // The id is looked for in memory, then in the secure store, and made only when both have none.
    if (!clientInstanceId_.isEmpty()) {
        const QString known = clientInstanceId_;
        co_return known;
    }
    QPointer<SettingsPageController> self(this);
    const QString key = clientInstanceIdKey;
    const QString empty;
    QString id = co_await secure().getSecureData(key, empty);
    if (id.isEmpty()) {
        static const QString alphabet =
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
        // The system's random source: the identifier must not be guessable from the time.
        QRandomGenerator* random = QRandomGenerator::system();
        // The alphabet has 62 characters and `bounded(62)` gives 0 to 61, so the index is always
        // valid. 32 draws make a 32-character id.
        for (int i = 0; i < 32; ++i) {
            id.append(alphabet.at(static_cast<qsizetype>(random->bounded(static_cast<quint32>(alphabet.size())))));
        }
        try {
            co_await secure().putSecureData(key, id);
        } catch (const std::exception& error) {
            // Without a keychain the id lasts for this run; start-up must not fail on it.
            debugLog(QStringLiteral("settings"), QStringLiteral("Cannot store the instance id: ") + errorText(error));
        }
    }
    // The caller gets its id even when the controller has gone; only the remembered copy is
    // skipped.
    if (self) {
        clientInstanceId_ = id;
    }
    co_return id;
}

// QVariant converts between types: a setting held as the integer 3 answers "3" here.
QString SettingsPageController::text(const QString& key) const
{
    return held_.value(key).toString();
}

// A setting held as text counts as true unless it is empty, "0" or "false".
bool SettingsPageController::flag(const QString& key) const
{
    return held_.value(key).toBool();
}

int SettingsPageController::integer(const QString& key) const
{
    return held_.value(key).toInt();
}

double SettingsPageController::number(const QString& key) const
{
    return held_.value(key).toDouble();
}

void SettingsPageController::checkUpdateAtLaunch(bool showOptionalUpdate)
{
    launchDetached(CheckUpdateService().checkUpdate(false, showOptionalUpdate), QStringLiteral("launch update check"));
}

// The override is a plain pointer that is not owned, so it must outlive its use by this
// controller. The same holds for `biometric()`.
SecureStorageService& SettingsPageController::secure() const
{
    return secure_ ? *secure_ : SecureStorageService::instance();
}

// ---- privacy ----------------------------------------------------------------------------------

BiometricAuthService& SettingsPageController::biometric() const
{
    return biometric_ ? *biometric_ : BiometricAuthService::instance();
}

QCoro::Task<> SettingsPageController::checkBiometricAvailable()
{
    QPointer<SettingsPageController> self(this);
    // Fetched before the first wait, so the calls below do not go through a controller that may be
    // gone.
    BiometricAuthService& service = biometric();
    bool available = false;
    try {
        const bool canCheck = co_await service.canCheckBiometrics();
        const bool supported = co_await service.isDeviceSupported();
        // Both answers must be yes. An exception from either call leaves this false.
        available = canCheck && supported;
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("settings"), QStringLiteral("Biometric check failed: ") + errorText(error));
    }
    if (!self) {
        co_return;
    }
    biometricAvailable_ = available;
    emit changed();
}

QCoro::Task<bool> SettingsPageController::authenticateWithBiometric()
{
    // The wait is inside the try, so a failure of the service becomes a plain false and
    // `authenticatePrivacyAccess` can go on to ask for the password.
    try {
        const bool passed = co_await biometric().authenticate(S::current().biometricReason(),
                                                              QPointer<QWidget>(QApplication::activeWindow()));
        co_return passed;
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("settings"), QStringLiteral("Biometric prompt failed: ") + errorText(error));
        co_return false;
    }
}

QCoro::Task<> SettingsPageController::setPrivacyPassword(QString password)
{
    QPointer<SettingsPageController> self(this);
    // The write comes first: if it throws, `hasPrivacyPassword_` and the listeners are left
    // untouched.
    co_await secure().putSecureData(privacyPasswordKey, password);
    if (!self) {
        co_return;
    }
    hasPrivacyPassword_ = true;
    emit changed();
}

QCoro::Task<bool> SettingsPageController::changePrivacyPassword(QString oldPassword, QString newPassword)
{
    QPointer<SettingsPageController> self(this);
    // Goes through the same check as the lock, so a wrong old password also adds to the failure
    // count and may wait before it answers.
    const bool right = co_await verifyPrivacyPassword(oldPassword);
    if (!right || !self) {
        co_return false;
    }
    // No flag changes and nothing is notified: the old password could only match if one was
    // stored, so `hasPrivacyPassword` already holds.
    co_await secure().putSecureData(privacyPasswordKey, newPassword);
    co_return true;
}

QCoro::Task<> SettingsPageController::setBiometricEnabled(bool on)
{
    biometricEnabled_ = on;
    emit changed();
    co_await ControllerRegistry::instance().find<MainController>()->putData(QStringLiteral("biometricEnabled"),
                                                                            flagText(on));
}

// The main controller and the listeners learn of the change before it is stored. After the first
// wait only locals are used, which is why there is no `self` here.
QCoro::Task<> SettingsPageController::setPrivacyEnabled(bool enabled)
{
    auto* main = ControllerRegistry::instance().find<MainController>();
    privacyEnabled_ = enabled;
    main->setPrivacyEnabled(enabled);
    emit changed();
    co_await main->putData(QStringLiteral("privacyEnabled"), flagText(enabled));
    if (!enabled) {
        main->exitPrivacyMode();
    }
    // Comes last, so the book list is fetched with the new privacy state already in force.
    if (auto* library = ControllerRegistry::instance().tryFind<BookRoomPageController>()) {
        co_await library->getBookList();
    }
}

std::chrono::milliseconds SettingsPageController::failureDelay(int failures)
{
    // Nothing for the first slips, then 0.5 s more for each, at most 5 s.
    if (failures < 3) {
        return std::chrono::milliseconds(0);
    }
    // Three failures give 500 * 1 = 500 ms, four give 1000 ms, and twelve give 500 * 10 = 5000 ms,
    // where the cap takes hold.
    return std::chrono::milliseconds(std::min(5000, 500 * (failures - 2)));
}

QCoro::Task<bool> SettingsPageController::verifyPrivacyPassword(QString text)
{
    QPointer<SettingsPageController> self(this);
    const QString stored = co_await secure().getSecureData(privacyPasswordKey, QString());
    // The emptiness test is needed because the comparison alone would accept an empty guess when
    // no password is stored.
    const bool right = !stored.isEmpty() && constantTimeEquals(stored.toUtf8(), text.toUtf8());
    if (!self) {
        co_return right;
    }
    if (right) {
        // A right answer ends the row of failures, so the next slip starts again without a wait.
        failedAttempts_ = 0;
        co_return true;
    }
    // Counted before the delay is worked out, so the first wrong answer asks for the delay of 1.
    // By default the third in a row is the first to wait.
    ++failedAttempts_;
    const auto wait = delay_ ? delay_(failedAttempts_) : failureDelay(failedAttempts_);
    if (wait.count() > 0) {
        // No member is used after this wait, so `self` needs no further test.
        co_await delay(wait);
    }
    co_return false;
}

// True when a fingerprint or the password was accepted. Refusal, cancelling, a vanished window and
// a missing password all answer false.
QCoro::Task<bool> SettingsPageController::authenticatePrivacyAccess(QPointer<QWidget> context)
{
    QPointer<SettingsPageController> self(this);
    const QString stored = co_await secure().getSecureData(privacyPasswordKey, QString());
    if (!self) {
        co_return false;
    }
    // Checked before the fingerprint, so access needs a stored password even when biometrics are
    // on.
    if (stored.isEmpty()) {
        UserNotice::current().showToast(S::current().passwordRequired());
        co_return false;
    }
    if (biometricEnabled_) {
        const bool passed = co_await authenticateWithBiometric();
        if (passed) {
            co_return true;
        }
        // The fingerprint prompt can stay up for long, and the controller or the window may be
        // gone by the time it ends.
        if (!self || !context) {
            co_return false;
        }
        UserNotice::current().showToast(S::current().biometricFailed());
    }
    // Tested again for the path without biometrics, where the window may have closed while the
    // password was being read.
    if (!context) {
        co_return false;
    }
    auto prompt = std::make_shared<PasswordPrompt>();
    // Only its buttons close it.
    const std::shared_ptr<UserNotice::Shown> dialog = UserNotice::current().askPrivacyPassword(
        context, S::current().enterPrivacyMode(),
        [self, prompt](QString text) { return submitPassword(self, prompt, std::move(text)); },
        [prompt]() {
            // Cancelling closes the dialog and leaves `accepted` false.
            if (prompt->dialog) {
                prompt->dialog->close(false);
            }
        });
    if (!dialog) {
        co_return false;
    }
    // The handle the buttons close it through; let go once it closed, which ends the cycle.
    prompt->dialog = dialog;
    // The wait is only for the closing; the answer itself is taken from `accepted`, which
    // `submitPassword` sets.
    co_await awaitShared(dialog->result());
    prompt->dialog.reset();
    const bool accepted = prompt->accepted;
    co_return accepted;
}
