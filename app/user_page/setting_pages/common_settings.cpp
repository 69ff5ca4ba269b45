/*
 * Builds the general settings page as groups of rows that show the settings controller's current
 * values and write changes back through it; the theme goes through MyManager and the language
 * through MainController. rebuild() is handed to frameSettingsPage() as a callback and makes all
 * rows anew, so a row keeps no state that has to be synchronised. Setters that return a task are
 * started detached, and the row's handler returns before they finish. The reading target is
 * handled in seconds and shown in minutes, and a new one goes to both the settings and the timer
 * controller.
 */
#include "app/user_page/setting_pages/common_settings.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/service/my_manager.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/page_controller/timer_controller.h"
#include "app/ui/navigation_icons.h"
#include "app/ui/reader_menu_icons.h"
#include "app/ui/settings_icons.h"
#include "app/user_page/setting_pages/settings_page_parts.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"

#include <QVBoxLayout>

namespace {

// One press moves the target by 600 seconds; the row shows seconds divided by 60, so its number
// changes by 10.
constexpr int targetStepSeconds = 600;

SelectMenuItem<QString> commonChoice(const QString& title, const QString& value, const QIcon& icon = {})
{
    SelectMenuItem<QString> item;
    item.title = title;
    item.value = value;
    item.icon = icon;
    return item;
}

// The result must equal one of the values offered by the dark mode row, and chooseThemeMode()
// takes the same words back. Anything but dark and light ends as "system".
QString themeModeValue(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::dark:
        return QStringLiteral("dark");
    case ThemeMode::light:
        return QStringLiteral("light");
    case ThemeMode::system:
        break;
    }
    return QStringLiteral("system");
}

void chooseThemeMode(QPointer<SettingsPageController> settings, const QString& value)
{
    // modeOf() is given the prefixed form, so "dark" is passed as "ThemeMode.dark".
    const ThemeMode mode = MyManager::modeOf(QStringLiteral("ThemeMode.") + value);
    // With a running host the mode is set through it; without one it is only saved, in a detached
    // task.
    if (const MyManager::Host* app = MyManager::host()) {
        app->setThemeMode(mode);
    } else {
        launchDetached(MyManager::save(mode), QStringLiteral("theme mode"));
    }
    if (settings) {
        // The mode was not set through this controller, so its signal is sent from here to let its
        // listeners refresh.
        emit settings->changed();
    }
}

// The main controller stores the language and switches every text; the settings
// controller's copy follows with its reload, which notifies.
QCoro::Task<> chooseLanguage(QPointer<SettingsPageController> settings, QString language)
{
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    if (!main) {
        co_return;
    }
    // The reload has to wait for this: started earlier, loadData() could still read the previous
    // language. The settings pointer is tested only afterwards, because the controller may go away
    // during the await.
    co_await main->setLanguage(language);
    if (settings) {
        co_await settings->loadData();
    }
}

// A setter's task, started from a row without waiting.
void runCommonSetting(QCoro::Task<> task)
{
    launchDetached(std::move(task), QStringLiteral("general setting"));
}

} // namespace

// rows_ is made from body_, and members are initialised in the order of their declaration, so
// body_ must be declared before rows_ in the class.
CommonSettings::CommonSettings(SettingsPageController* settings, QWidget* parent)
    : QWidget(parent), settings_(settings),
      body_(new QWidget), rows_(settingsRowsColumn(body_))
{
    frameSettingsPage(this, QStringLiteral("CommonSettings"), settings_, S::current().general(), body_, [this] { rebuild(); });
}

void CommonSettings::rebuild()
{
    clearSettingsRows(rows_);
    // Tested after the clearing, so a page whose controller is gone ends up empty and doesn't keep
    // rows of old values.
    if (!settings_) {
        return;
    }
    const S& texts = S::current();
    // The plain pointer reads values during this call; the guarded copies are for the handlers,
    // which run later.
    SettingsPageController* c = settings_;
    QPointer<SettingsPageController> settings = settings_;
    QPointer<CommonSettings> self(this);
    // Sets the object name and returns the row, so that rows can be named inside the lists passed
    // to settingsGroup().
    const auto named = [](QWidget* row, const char* name) {
        row->setObjectName(QLatin1String(name));
        return row;
    };
    const auto toggle = [&](const QIcon& icon, const QString& title, bool value, const char* name,
                            std::function<void(bool)> set, bool enabled = true) {
        return named(new SwitchSettingsItem(icon, title, value, std::move(set), enabled), name);
    };

    // An empty stored language means "follow the system" and is mapped to "system", since no
    // choice has an empty value. The language names are not translated, so users can find their
    // own whatever language is active.
    auto* language = new SelectionSettingsItem(
        settingsIcon(SettingsIcon::globe), texts.language(), c->language().isEmpty() ? QStringLiteral("system") : c->language(),
        {commonChoice(texts.followSystem(), QStringLiteral("system")), commonChoice(QStringLiteral("简体中文"), QStringLiteral("zh")),
         commonChoice(QStringLiteral("繁体中文"), QStringLiteral("zh_TW")), commonChoice(QStringLiteral("日本語"), QStringLiteral("ja")),
         commonChoice(QStringLiteral("English"), QStringLiteral("en"))},
        [settings](const QString& value) {
            if (settings) {
                runCommonSetting(chooseLanguage(settings, value));
            }
        });
    // Read from the host and not from the settings controller; without a host the row shows
    // "system".
    const ThemeMode mode = MyManager::host() ? MyManager::host()->themeMode() : ThemeMode::system;
    auto* darkMode = new SelectionSettingsItem(
        readerMenuIcon(ReaderMenuIcon::themeDark, 24), texts.darkMode(), themeModeValue(mode),
        {commonChoice(texts.followSystem(), QStringLiteral("system"), settingsIcon(SettingsIcon::globe)),
         commonChoice(texts.dark(), QStringLiteral("dark"), readerMenuIcon(ReaderMenuIcon::themeDark, 24)),
         commonChoice(texts.light(), QStringLiteral("light"), readerMenuIcon(ReaderMenuIcon::themeLight, 24))},
        [settings](const QString& value) { chooseThemeMode(settings, value); });
    rows_->addWidget(settingsGroup(
        QString(),
        {named(language, "languageItem"), named(darkMode, "darkModeItem"),
         toggle(settingsIcon(SettingsIcon::paintBrush), texts.enableBookRating(), c->enableBookRating(), "enableBookRating",
                [settings](bool on) { runCommonSetting(settings->setEnableBookRating(on)); }),
         toggle(readerMenuIcon(ReaderMenuIcon::timer, 24), texts.showSeriesReadingTime(), c->showSeriesReadingTime(),
                "showSeriesReadingTime", [settings](bool on) { runCommonSetting(settings->setShowSeriesReadingTime(on)); }),
         toggle(settingsIcon(SettingsIcon::paintBrush), texts.preprocessStreamCoverThemeColor(),
                c->preprocessStreamCoverThemeColor(), "preprocessStreamCoverThemeColor",
                [settings](bool on) { runCommonSetting(settings->setPreprocessStreamCoverThemeColor(on)); })}));

    rows_->addWidget(settingsGroup(
        texts.navigationBar(),
        {toggle(navigationIcon(NavigationIcon::tag), texts.showLabelNavigationButton(), c->showLabelNavigationButton(),
                "showLabelNavigationButton", [settings](bool on) { settings->setShowLabelNavigationButton(on); }),
         toggle(navigationIcon(NavigationIcon::barChart), texts.showStatisticsNavigationButton(),
                c->showStatisticsNavigationButton(), "showStatisticsNavigationButton",
                [settings](bool on) { settings->setShowStatisticsNavigationButton(on); })}));

    // The series order only counts together with the series. With series off, its switch is shown
    // off and disabled even if the stored value is true; that value is not changed here, so it
    // shows again once series is turned on.
    const bool series = c->readMetadataSeriesOnImport();
    rows_->addWidget(settingsGroup(
        texts.importFromLocal(),
        {toggle(settingsIcon(SettingsIcon::documentSearch), texts.useFilenameAsBookTitle(), c->useFilenameAsBookTitle(),
                "useFilenameAsBookTitle", [settings](bool on) { runCommonSetting(settings->setUseFilenameAsBookTitle(on)); }),
         toggle(navigationIcon(NavigationIcon::tag), texts.readMetadataTagsOnImport(), c->readMetadataTagsOnImport(),
                "readMetadataTagsOnImport", [settings](bool on) { runCommonSetting(settings->setReadMetadataTagsOnImport(on)); }),
         toggle(settingsIcon(SettingsIcon::book), texts.readMetadataSeriesOnImport(), series, "readMetadataSeriesOnImport",
                [settings](bool on) { runCommonSetting(settings->setReadMetadataSeriesOnImport(on)); }),
         toggle(settingsIcon(SettingsIcon::textFormat), texts.readMetadataSeriesOrderOnImport(),
                series && c->readMetadataSeriesOrderOnImport(), "readMetadataSeriesOrderOnImport",
                [settings](bool on) { runCommonSetting(settings->setReadMetadataSeriesOrderOnImport(on)); }, series)}));

    // The stored setting goes through targetFromSetting() here and in both step methods, so a step
    // starts from the number on show. The division drops odd seconds: 5400 shows as "90", and so
    // does 5430.
    const qint64 target = TimerController::targetFromSetting(c->targetTime());
    auto* targetItem = new NumberSettingsItem(
        readerMenuIcon(ReaderMenuIcon::timer, 24), texts.todayTargetTime(), QString::number(target / 60),
        [self]() {
            if (self) {
                self->increaseTarget();
            }
        },
        [self]() {
            if (self) {
                self->decreaseTarget();
            }
        });
    rows_->addWidget(settingsGroup(
        texts.readTarget(),
        {toggle(navigationIcon(NavigationIcon::barChart), texts.showTodayReadProgress(), c->showTodayReadProgress(),
                "showTodayReadProgress", [settings](bool on) { runCommonSetting(settings->setShowTodayReadProgress(on)); }),
         named(targetItem, "targetTimeItem")}));

    // "direct" and "extract" are the stored values and must stay the same in every language; only
    // the titles are translated.
    auto* pdf = new SelectionSettingsItem(
        settingsIcon(SettingsIcon::documentSearch), texts.pdfComicImportMethod(), c->pdfComicImportMethod(),
        {commonChoice(texts.directImport(), QStringLiteral("direct")), commonChoice(texts.extractImport(), QStringLiteral("extract"))},
        [settings](const QString& value) {
            if (settings) {
                runCommonSetting(settings->setPdfComicImportMethod(value));
            }
        });
    rows_->addWidget(settingsGroup(texts.pdfComic(), {named(pdf, "pdfComicImportMethodItem")}));
}

// Adds one step without an upper limit of its own: 1800 becomes 2400, and the row goes from 30 to
// 40.
void CommonSettings::increaseTarget()
{
    if (!settings_) {
        return;
    }
    const qint64 next = TimerController::targetFromSetting(settings_->targetTime()) + targetStepSeconds;
    runCommonSetting(settings_->setTargetTime(int(next)));
    // The timer is given the new value directly, because the setter's task is detached and may not
    // have finished yet. Without a registered timer only the setting changes.
    if (auto* timer = ControllerRegistry::instance().tryFind<TimerController>()) {
        timer->updateTargetTime(next);
    }
}

void CommonSettings::decreaseTarget()
{
    if (!settings_) {
        return;
    }
    const qint64 current = TimerController::targetFromSetting(settings_->targetTime());
    // Equality is refused too, so the target never reaches zero: 1200 goes down to 600, and from
    // 600 a further press only shows the toast and stores nothing.
    if (current <= targetStepSeconds) {
        showDefaultToast(S::current().timeToast());
        return;
    }
    const qint64 next = current - targetStepSeconds;
    runCommonSetting(settings_->setTargetTime(int(next)));
    if (auto* timer = ControllerRegistry::instance().tryFind<TimerController>()) {
        timer->updateTargetTime(next);
    }
}
