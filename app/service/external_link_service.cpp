#include "app/service/external_link_service.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/service/app_web_addresses.h"
#include "app/service/user_notice.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>

namespace {

QString legalDocument(const QString& name, const std::optional<LocaleCode>& locale)
{
    const bool chinese = locale && locale->languageCode() == QLatin1String("zh");
    return AppWebAddresses::websiteBaseUrl() + name + QStringLiteral("?lang=") +
           (chinese ? QStringLiteral("zh") : QStringLiteral("en"));
}

} // namespace

bool ExternalLinkService::isAllowedLink(const QUrl& url)
{
    if (!url.isValid()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto")) {
        return !url.path().isEmpty();
    }
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

QCoro::Task<> ExternalLinkService::openExternalLink(QString address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (isAllowedLink(url)) {
        if (QDesktopServices::openUrl(url)) {
            co_return;
        }
    } else {
        // Only the scheme: the rest of an address may carry a token.
        debugLog(QStringLiteral("Refused to open a link with the scheme \"") + url.scheme() + QLatin1Char('"'));
    }
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(address);
    }
    MainController* main = ControllerRegistry::instance().tryFind<MainController>();
    QPointer<QWidget> page = main ? main->context() : nullptr;
    if (page) {
        UserNotice& notice = UserNotice::current();
        const S& texts = notice.textsAt(page);
        co_await notice.confirm(page, texts.error(), texts.jumpFailedHint());
    }
}

QString ExternalLinkService::privacyPolicyUrl(const std::optional<LocaleCode>& locale)
{
    return legalDocument(QStringLiteral("privacy"), locale);
}

QString ExternalLinkService::userAgreementUrl(const std::optional<LocaleCode>& locale)
{
    return legalDocument(QStringLiteral("terms"), locale);
}
