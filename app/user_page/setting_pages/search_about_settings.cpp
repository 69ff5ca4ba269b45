/*
 * Builds two settings pages, the search engine choice and the about page with its links and update
 * options. Both find their controllers through ControllerRegistry and throw away their whole
 * content and build it anew when a connected controller signals a change. The rows take their
 * texts and values at build time, so nothing in them is updated in place. Taps look up what they
 * need again and start coroutines through launchDetached, so no handler waits for a result.
 */
#include "app/user_page/setting_pages/search_about_settings.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/app_web_addresses.h"
#include "app/service/external_link_service.h"
#include "app/ui/settings_glyph_icons.h"
#include "app/ui/settings_icons.h"
#include "app/user_page/setting_pages/settings_page_parts.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"

#include <QVBoxLayout>

namespace {

// Holds the replacement maker for the update check. Being a function-local static, it is created
// on first use and starts empty, which checkUpdateByHand reads as "use the default service".
std::function<CheckUpdateService()>& aboutUpdateCheckFactory()
{
    static std::function<CheckUpdateService()> factory;
    return factory;
}

// Takes the address as a function, not a string, so it is worked out at the tap. A locale that
// changed after the row was built is therefore still respected.
QWidget* aboutLinkRow(const QString& objectName, const QIcon& icon, const QString& title, std::function<QString()> address)
{
    DefaultSettingsItem::Options options;
    options.icon = icon;
    options.title = title;
    options.padding = {12, 0, 12, 0};
    options.onTap = [address = std::move(address)]() {
        launchDetached(ExternalLinkService::openExternalLink(address()), QStringLiteral("opening a link"));
    };
    auto* row = new DefaultSettingsItem(std::move(options));
    row->setObjectName(objectName);
    return row;
}

// With no MainController registered the result is nullopt, the same type locale() feeds into the
// address functions, so callers need no check of their own.
std::optional<LocaleCode> aboutLocale()
{
    MainController* main = ControllerRegistry::instance().tryFind<MainController>();
    return main ? main->locale() : std::nullopt;
}

} // namespace

// ---- search -------------------------------------------------------------------------------

SearchSettings::SearchSettings(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("SearchSettings"));
    layout_->setContentsMargins(0, 0, 0, 0);
    if (auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>()) {
        connect(settings, &SettingsPageController::changed, this, &SearchSettings::rebuild);
    }
    // The signal covers later changes, so the first content has to be built by hand. This also
    // fills the page when no controller was found.
    rebuild();
}

// Safe to repeat, because the old rows are cleared before the new scaffold is added. Without a
// controller the page keeps its title but has no engine row.
void SearchSettings::rebuild()
{
    clearSettingsRows(layout_);
    const S& s = S::current();
    auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>();
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    if (settings) {
        QList<SelectMenuItem<QString>> engines;
        // The quoted id is the value passed to setSearchEngine and compared with the current
        // setting, while the text before it is the translated label. Changing an id would break
        // the match with a stored choice.
        engines.append({{}, {}, {}, s.bing(), QStringLiteral("bing"), {}, true});
        engines.append({{}, {}, {}, s.google(), QStringLiteral("google"), {}, true});
        engines.append({{}, {}, {}, s.baidu(), QStringLiteral("baidu"), {}, true});
        auto* engine = new SelectionSettingsItem(settingsIcon(SettingsIcon::globe, 20), s.searchEngine(),
                                                 settings->searchEngine(), engines, [](QString value) {
                                                     // The controller is looked up again instead of
                                                     // captured, so the callback holds no pointer that
                                                     // could outlive it. An empty value is ignored and
                                                     // leaves the setting as it was.
                                                     auto* c = ControllerRegistry::instance().tryFind<SettingsPageController>();
                                                     if (c && !value.isEmpty()) {
                                                         launchDetached(c->setSearchEngine(value),
                                                                        QStringLiteral("search engine"));
                                                     }
                                                 });
        engine->setObjectName(QStringLiteral("searchEngineItem"));
        column->addWidget(settingsGroup(QString(), {engine}));
    }
    // The stretch takes the spare height and keeps the group at the top of the page.
    column->addStretch(1);
    layout_->addWidget(settingsScaffold(s.search(), body));
}

// ---- about --------------------------------------------------------------------------------

void AboutPage::setUpdateCheckForTesting(std::function<CheckUpdateService()> make)
{
    // Replaces the maker for the whole process, not for one page. Passing an empty function brings
    // back the default service.
    aboutUpdateCheckFactory() = std::move(make);
}

// The first pair of parentheses fetches the stored maker and the second calls it. The service is a
// local of the coroutine, so it stays alive until the awaited check has finished.
QCoro::Task<> AboutPage::checkUpdateByHand()
{
    const CheckUpdateService service = aboutUpdateCheckFactory() ? aboutUpdateCheckFactory()() : CheckUpdateService();
    co_await service.checkUpdate(true, true);
}

QString AboutPage::feedbackMailAddress()
{
    return QStringLiteral("mailto:support@tarvo.top");
}

// The two parts are joined with no separator, so the base address has to end with a slash.
QString AboutPage::issuePageAddress()
{
    return AppWebAddresses::websiteBaseUrl() + QStringLiteral("feedback");
}

AboutPage::AboutPage(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("AboutPage"));
    layout_->setContentsMargins(0, 0, 0, 0);
    // Two controllers feed this page, and either one may be absent. Both signals lead to the same
    // full rebuild.
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        connect(main, &MainController::changed, this, &AboutPage::rebuild);
    }
    if (auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>()) {
        connect(settings, &SettingsPageController::changed, this, &AboutPage::rebuild);
    }
    rebuild();
}

void AboutPage::rebuild()
{
    clearSettingsRows(layout_);
    const S& s = S::current();
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    column->addWidget(settingsGroup(
        QString(),
        {aboutLinkRow(QStringLiteral("aboutUserAgreement"), settingsIcon(SettingsIcon::documentSearch, 20), s.userAgreement(),
                      []() { return ExternalLinkService::userAgreementUrl(aboutLocale()); }),
         aboutLinkRow(QStringLiteral("aboutPrivacyPolicy"), settingsGlyphIcon(QStringLiteral("\u270B"), 20), s.private_(),
                      []() { return ExternalLinkService::privacyPolicyUrl(aboutLocale()); })}));
    column->addWidget(settingsGroup(
        s.feedback(),
        {aboutLinkRow(QStringLiteral("aboutFeedbackMail"), settingsGlyphIcon(QStringLiteral("\u2709"), 20), s.email(),
                      []() { return feedbackMailAddress(); }),
         aboutLinkRow(QStringLiteral("aboutIssuePage"), settingsGlyphIcon(QStringLiteral("\u26A0"), 20), s.problemFeedback(),
                      []() { return issuePageAddress(); })}));
    // The list is put together first because its length varies: the automatic check switch needs
    // the settings controller, while the manual check row is added in either case.
    QList<QWidget*> update;
    if (auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>()) {
        auto* automatic = new SwitchSettingsItem(settingsGlyphIcon(QStringLiteral("\u2708"), 20), s.autoCheckUpdate(),
                                                 settings->autoCheckUpdate(), [](bool on) {
                                                     // The switch may be used long after the row was
                                                     // built, so the controller is fetched at that moment
                                                     // and the change dropped if it is gone.
                                                     auto* c = ControllerRegistry::instance().tryFind<SettingsPageController>();
                                                     if (c) {
                                                         launchDetached(c->setAutoCheckUpdate(on), QStringLiteral("auto update"));
                                                     }
                                                 });
        automatic->setObjectName(QStringLiteral("aboutAutoCheckUpdate"));
        update.append(automatic);
    }
    DefaultSettingsItem::Options check;
    check.icon = settingsGlyphIcon(QStringLiteral("\u2714"), 20);
    check.title = s.checkUpdate();
    check.padding = {12, 0, 12, 0};
    check.onTap = []() { launchDetached(checkUpdateByHand(), QStringLiteral("update check")); };
    auto* checkRow = new DefaultSettingsItem(std::move(check));
    checkRow->setObjectName(QStringLiteral("aboutCheckUpdate"));
    update.append(checkRow);
    column->addWidget(settingsGroup(s.update(), update));
    column->addStretch(1);
    layout_->addWidget(settingsScaffold(s.about(), body));
}
