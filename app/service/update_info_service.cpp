#include "app/service/update_info_service.h"

#include "app/generated/l10n.h"
#include "app/main_controller.h"
#include "app/service/app_package_info.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/markdown_text.h"
#include "app/user_widget/modal_queue.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/file_system_error.h"
#include "platform/preferences_store.h"
#include "platform/tarvo_error.h"

#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Release notes are a page or two; a much larger asset is not one.
constexpr qint64 kMaxAssetBytes = 1024 * 1024;

QString& assetDirectory()
{
    static QString directory = QStringLiteral(":/");
    return directory;
}

QWidget* notesView(const QString& markdown)
{
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    // A desktop window has no system inset at its bottom edge.
    column->setContentsMargins(16, 16, 16, 16);
    column->addWidget(createMarkdownText(markdown, body));
    column->addStretch(1);
    scroll->setWidget(body);
    return scroll;
}

LocaleCode currentLocale()
{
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
    QPointer<QWidget> page(context);
    PreferencesStore& preferences = MainController::cachedPrefs();
    const QString version = AppPackageInfo::versionName();
    if (!page || preferences.getString(lastVersionKey) == version) {
        co_return;
    }
    const QString notes = loadAsset(assetPathForLocale(currentLocale()));
    // After a command-line import the import's own questions and result may be up: the
    // notes wait their turn instead of covering them.
    const ModalQueue::Turn turn = co_await ModalQueue::wait(page);
    if (!page) {
        co_return;
    }
    DefaultModalBottomSheet::Options sheet;
    sheet.context = page;
    sheet.title = DesktopDialog::textsAt(page).updateInfo();
    sheet.heightFactor = 0.5;
    sheet.builder = [notes]() { return notesView(notes); };
    co_await DefaultModalBottomSheet::show(std::move(sheet));
    co_await MainController::cachedPrefs().setString(lastVersionKey, version);
}

QCoro::Task<> UpdateInfoService::showThenRequestLaunchSync(QWidget* context, std::function<void()> requestLaunchSync)
{
    QPointer<QWidget> page(context);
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
