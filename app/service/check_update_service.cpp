#include "app/service/check_update_service.h"

#include "app/generated/l10n.h"
#include "app/main_controller.h"
#include "app/service/app_package_info.h"
#include "app/service/app_web_addresses.h"
#include "app/service/external_link_service.h"
#include "app/stack_trace.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/markdown_text.h"
#include "app/user_widget/show_error_dialog.h"
#include "app/user_widget/show_tarvo_default_dialog.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace {

constexpr int kContentWidth = 520;

qint64 installedBuild(const QString& text)
{
    static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,15}$"));
    if (!decimal.match(text).hasMatch()) {
        throw FormatError(QStringLiteral("Invalid installed build number: ") + text);
    }
    return text.toLongLong();
}

QLabel* titleText(const QString& text, int pixelSize, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

QWidget* dialogContent(const S& texts, const AppUpdateInfo& info, bool required)
{
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFixedWidth(kContentWidth);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const QString version = texts.version() + QStringLiteral(": ") + info.latestVersion();
    if (required) {
        auto* hint = new QLabel(texts.appVersionTooLowHint(), body);
        hint->setWordWrap(true);
        column->addWidget(hint);
        column->addSpacing(16);
        column->addWidget(titleText(version, 18, body));
    } else {
        column->addWidget(titleText(version, 18, body));
        column->addSpacing(16);
        column->addWidget(titleText(texts.releaseNotes(), 15, body));
        column->addSpacing(8);
        column->addWidget(createMarkdownText(info.releaseNotes(), body));
    }
    column->addStretch(1);
    scroll->setWidget(body);
    return scroll;
}

QCoro::Task<> openDownload(QString downloadUrl, QPointer<DesktopDialog> dialog, bool closeAfter)
{
    co_await ExternalLinkService::openExternalLink(downloadUrl);
    if (closeAfter && dialog && !dialog->isClosed()) {
        dialog->close();
    }
}

QString languageOf(const MainController& main)
{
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
    return run(environment_, manual, showOptionalUpdate);
}

QCoro::Task<CheckUpdateService::Decision> CheckUpdateService::decide(Environment environment, QString language)
{
    AppUpdateInfo info = co_await UpdateEndpoint::fetchLatest(environment.endpoint, language);
    const qint64 installed = installedBuild(environment.installedBuildNumber);
    const AppUpdateAvailability availability = info.availabilityFor(installed);
    co_return Decision{std::move(info), availability};
}

QCoro::Task<> CheckUpdateService::run(Environment environment, bool manual, bool showOptionalUpdate)
{
    QPointer<QWidget> page;
    bool failed = false;
    try {
        MainController* main = ControllerRegistry::instance().find<MainController>();
        page = main->context();
        const Decision decision = co_await decide(environment, languageOf(*main));
        if (decision.availability == AppUpdateAvailability::none) {
            if (manual && page) {
                const S& texts = DesktopDialog::textsAt(page);
                co_await showTarvoDefaultDialog(page, texts.hint(), texts.noNewVersion());
            }
            co_return;
        }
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
        failed = true;
    }
    if (failed && manual && page) {
        try {
            showErrorDialog(DesktopDialog::textsAt(page).checkUpdateFailed());
        } catch (...) {
            debugLog(QStringLiteral("Check update failed, and so did its error dialog"));
        }
    }
}

QCoro::Task<> CheckUpdateService::showUpdateDialog(QWidget* context, AppUpdateInfo info, QString downloadUrl,
                                                   bool required)
{
    const S& texts = DesktopDialog::textsAt(context);
    QPointer<DesktopDialog> dialog = new DesktopDialog(context, required ? texts.appVersionTooLow() : texts.newVersion(),
                                                       dialogContent(texts, info, required));
    dialog->setBarrierDismissible(!required);
    if (!required) {
        dialog->addAction(texts.cancel(), [dialog]() {
            if (dialog) {
                dialog->close();
            }
        });
    }
    QPushButton* update = dialog->addAction(texts.update(), [dialog, downloadUrl, required]() {
        launchDetached(openDownload(downloadUrl, dialog, !required), QStringLiteral("open update download"));
    });
    update->setIcon(update->style()->standardIcon(QStyle::SP_ArrowDown));
    const SharedFuture<QVariant> closed = dialog->result();
    dialog->open();
    co_await closed;
}
