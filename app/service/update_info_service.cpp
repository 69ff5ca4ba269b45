/*
 * Shows the release notes for the running version and remembers that they were seen. showIfNeeded
 * compares the stored version, loads the notes for the current language, waits for its turn among
 * the dialogs, shows the sheet and only then stores the version. showThenRequestLaunchSync puts
 * the launch sync behind that, whether the notice was shown, not needed or failed.
 */
#include "app/service/update_info_service.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/service/app_package_info.h"
#include "app/service/user_notice.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/file_system_error.h"
#include "platform/preferences_store.h"
#include "platform/tarvo_error.h"

#include <QFile>
#include <QLocale>
#include <QPointer>

namespace {

// Release notes are a page or two; a much larger asset is not one.
constexpr qint64 kMaxAssetBytes = 1024 * 1024;

QString& assetDirectory()
{
    // Kept with its trailing slash, since loadAsset simply joins the two parts: ":/" and
    // "assets/update_info.md" give ":/assets/update_info.md".
    static QString directory = QStringLiteral(":/");
    return directory;
}

LocaleCode currentLocale()
{
    // A locale set in the app wins; the system's is resolved only when there is none or no
    // controller is registered yet.
    if (MainController* main = ControllerRegistry::instance().tryFind<MainController>(); main && main->locale()) {
        return *main->locale();
    }
    return MainController::resolveSystemLocale(LocaleCode::fromQLocale(QLocale::system()));
}

} // namespace

QString UpdateInfoService::assetPathForLocale(const LocaleCode& locale)
{
    const QString& language = locale.languageCode();
    if (language == QLatin1String("zh")) {
        const QString script = locale.scriptCode().value_or(QString());
        const QString country = locale.countryCode().value_or(QString());
        // The script or the country alone is enough: "zh" with country HK and no script gets the
        // zh_TW notes, "zh" with CN the plain ones.
        if (script == QLatin1String("Hant") || country == QLatin1String("TW") || country == QLatin1String("HK") ||
            country == QLatin1String("MO")) {
            return QStringLiteral("assets/update_info_zh_TW.md");
        }
        return QStringLiteral("assets/update_info.md");
    }
    if (language == QLatin1String("ja")) {
        return QStringLiteral("assets/update_info_ja.md");
    }
    return QStringLiteral("assets/update_info_en.md");
}

QString UpdateInfoService::loadAsset(const QString& assetPath)
{
    QFile file(assetDirectory() + assetPath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Cannot open asset"), assetPath);
    }
    // Reading one byte past the limit tells a file of exactly 1048576 bytes, which passes, from a
    // larger one, without loading all of the latter.
    const QByteArray bytes = file.read(kMaxAssetBytes + 1);
    if (bytes.size() > kMaxAssetBytes) {
        throw FileSystemError(QStringLiteral("Asset too large"), assetPath);
    }
    return QString::fromUtf8(bytes);
}

void UpdateInfoService::setAssetDirectoryForTesting(QString directory)
{
    if (!directory.isEmpty() && !directory.endsWith(QLatin1Char('/'))) {
        directory += QLatin1Char('/');
    }
    assetDirectory() = directory.isEmpty() ? QStringLiteral(":/") : directory;
}

QCoro::Task<> UpdateInfoService::showIfNeeded(QWidget* context)
{
    // The widget may be destroyed while this coroutine is suspended; QPointer then turns null,
    // where a raw pointer would dangle.
    QPointer<QWidget> page(context);
    PreferencesStore& preferences = MainController::cachedPrefs();
    const QString version = AppPackageInfo::versionName();
    if (!page || preferences.getString(lastVersionKey) == version) {
        co_return;
    }
    // Loaded before waiting, so a missing asset fails without taking a turn.
    const QString notes = loadAsset(assetPathForLocale(currentLocale()));
    // After a command-line import the import's own questions and result may be up: the
    // notes wait their turn instead of covering them.
    UserNotice& notice = UserNotice::current();
    // Held in a local to the end of the coroutine, so the turn covers the sheet and the storing of
    // the version.
    const std::shared_ptr<void> turn = co_await notice.waitModalTurn(page);
    // Leaving here stores nothing, so the notice comes up again at the next check.
    if (!page) {
        co_return;
    }
    co_await UserNotice::current().showNotesSheet(page, UserNotice::current().textsAt(page).updateInfo(), notes, 0.5);
    co_await MainController::cachedPrefs().setString(lastVersionKey, version);
}

QCoro::Task<> UpdateInfoService::showThenRequestLaunchSync(QWidget* context, std::function<void()> requestLaunchSync)
{
    QPointer<QWidget> page(context);
    // Without a page at the start neither the notice nor the sync is asked for. A page that goes
    // away later does not hold back the sync.
    if (!page) {
        co_return;
    }
    try {
        co_await showIfNeeded(page);
    } catch (...) {
        debugLog(QStringLiteral("Update notice skipped: ") + errorText(std::current_exception()));
    }
    if (requestLaunchSync) {
        requestLaunchSync();
    }
}
