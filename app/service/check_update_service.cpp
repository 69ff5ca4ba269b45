/*
 * Carries an update check from the request to the dialog. The public call passes a copy of the
 * environment to a static coroutine, which fetches the latest release, compares it with the
 * installed build, and then ends quietly, reports that nothing is new or opens the update dialog.
 * Errors on the way are caught there and logged, and a check made by hand also shows a notice if
 * its page still exists.
 */
#include "app/service/check_update_service.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/service/app_package_info.h"
#include "app/service/app_web_addresses.h"
#include "app/errors/stack_trace.h"
#include "app/service/user_notice.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <QPointer>
#include <QRegularExpression>

namespace {

qint64 installedBuild(const QString& text)
{
    // Up to 15 digits always fit a qint64, so the conversion below cannot overflow. Empty text,
    // "1.2" and "-3" are refused.
    static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,15}$"));
    if (!decimal.match(text).hasMatch()) {
        throw FormatError(QStringLiteral("Invalid installed build number: ") + text);
    }
    return text.toLongLong();
}

QString languageOf(const MainController& main)
{
    // With no locale set, the release information is asked for in English.
    const auto& locale = main.locale();
    return locale ? locale->languageCode() : QStringLiteral("en");
}

} // namespace

CheckUpdateService::Environment CheckUpdateService::fromSettings()
{
    return {UpdateEndpoint::fromSettings(), AppPackageInfo::buildNumber(), AppWebAddresses::websiteBaseUrl()};
}

CheckUpdateService::CheckUpdateService() : environment_(fromSettings()) {}

CheckUpdateService::CheckUpdateService(Environment environment) : environment_(std::move(environment)) {}

QCoro::Task<> CheckUpdateService::checkUpdate(bool manual, bool showOptionalUpdate) const
{
    // Not a coroutine itself: run is static and takes the environment by value, so nothing in the
    // task points back to this object.
    return run(environment_, manual, showOptionalUpdate);
}

// Throws when the fetch fails or the installed build number is malformed; run catches both, while
// a direct caller has to handle them.
QCoro::Task<CheckUpdateService::Decision> CheckUpdateService::decide(Environment environment, QString language)
{
    AppUpdateInfo info = co_await UpdateEndpoint::fetchLatest(environment.endpoint, language);
    const qint64 installed = installedBuild(environment.installedBuildNumber);
    const AppUpdateAvailability availability = info.availabilityFor(installed);
    co_return Decision{std::move(info), availability};
}

QCoro::Task<> CheckUpdateService::run(Environment environment, bool manual, bool showOptionalUpdate)
{
    // A build that names no update service has nothing to ask: the launch's check says so
    // in one line; only a check the user asked for shows the failure.
    if (!manual && environment.endpoint.baseAddress().isEmpty()) {
        debugLog(QStringLiteral("Update check skipped: no update service address is set"));
        co_return;
    }
    // The page can be destroyed while the answer is on its way. The guarded pointer then reads
    // null and no dialog is opened on it.
    QPointer<QWidget> page;
    bool failed = false;
    try {
        MainController* main = ControllerRegistry::instance().find<MainController>();
        page = main->context();
        const Decision decision = co_await decide(environment, languageOf(*main));
        if (decision.availability == AppUpdateAvailability::none) {
            if (manual && page) {
                UserNotice& notice = UserNotice::current();
                const S& texts = notice.textsAt(page);
                co_await notice.confirm(page, texts.hint(), texts.noNewVersion());
            }
            co_return;
        }
        // Holds for a manual check as well, which then ends without a word; a required update
        // ignores the flag.
        if (decision.availability == AppUpdateAvailability::optional && !showOptionalUpdate) {
            co_return;
        }
        const QString downloadUrl = decision.info.downloadUrlFor(environment.websiteAddress);
        if (!page) {
            co_return;
        }
        co_await showUpdateDialog(page, decision.info, downloadUrl,
                                  decision.availability == AppUpdateAvailability::required);
    } catch (...) {
        debugLog(QStringLiteral("Check update failed: ") + errorText(std::current_exception()) + QLatin1Char('\n') +
                 currentStackTrace());
        // Only noted here; the notice is shown after the handler, inside a try of its own.
        failed = true;
    }
    if (failed && manual && page) {
        try {
            UserNotice& notice = UserNotice::current();
            notice.showError(notice.textsAt(page).checkUpdateFailed());
        } catch (...) {
            // Ends here because the check promises not to fail: an exception from the notice must
            // not leave the task.
            debugLog(QStringLiteral("Check update failed, and so did its error dialog"));
        }
    }
}

QCoro::Task<> CheckUpdateService::showUpdateDialog(QWidget* context, AppUpdateInfo info, QString downloadUrl,
                                                   bool required)
{
    // The context is a raw pointer, so a caller has to make sure it is alive at the call, as run
    // does just before.
    co_await UserNotice::current().showUpdate(context, std::move(info), std::move(downloadUrl), required);
}
