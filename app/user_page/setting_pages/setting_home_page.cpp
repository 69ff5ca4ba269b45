/*
 * Shows the settings navigation column: a title bar with an about button above a scrolling list of
 * grouped entries. Tapping an entry either switches the page in SettingsPageController or, for an
 * entry without a page, starts the database repair. The controllers' change signals lead back to
 * rebuild, which replaces the rows only when the current page, language or window colour differs
 * from what is shown. The repair and the about dialog are static and take a QPointer, since the
 * page may be gone by the time they use it.
 */
#include "app/user_page/setting_pages/setting_home_page.h"

#include "app/database_controller/database_controller.h"
#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/app_package_info.h"
#include "app/service/reader_book_route.h"
#include "app/service/user_error_text.h"
#include "app/ui/app_page_background.h"
#include "app/user_page/setting_pages/licenses_page.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/desktop_icon_button.h"
#include "app/user_widget/desktop_page_command_bar.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/settings/settings_items.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/page_navigator.h"
#include "platform/tarvo_error.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The toolkit's own button texts, in the toolkit's translation.
QString standardButtonText(const char* text)
{
    // The translation can carry a shortcut marker, which is removed: "&Close" becomes "Close". A
    // text with no translation comes back unchanged.
    QString translated = QCoreApplication::translate("QPlatformTheme", text);
    translated.remove(QLatin1Char('&'));
    return translated;
}

MainController* mainController()
{
    return ControllerRegistry::instance().tryFind<MainController>();
}

// Starts the work and returns at once, so it can serve as a plain callback after the licenses page
// and after the about dialog. It does nothing without a MainController.
void applySavedLanguageLater()
{
    if (MainController* main = mainController()) {
        launchDetached(main->applySavedLanguage(), QStringLiteral("saved language"));
    }
}

// The column's fill: transparent over the application background picture.
class HomeBackground : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The scheme is read on each paint, so a repaint is enough to pick up new colours.
        const ColorScheme scheme = DesktopTheme::of(this);
        QPainter painter(this);
        painter.fillRect(rect(), AppPageBackground::surfaceColor(
                                     this, DesktopTheme::roleOr(scheme, QStringLiteral("surfaceContainerLow"), QStringLiteral("surface")), 0.0));
    }
};

} // namespace

// Keeps a reference to the settings controller, which therefore has to outlive the page. The
// widgets outside the groups are made once here; rebuild later changes only their texts.
SettingHomePage::SettingHomePage(SettingsPageController& settings, QWidget* parent)
    : QWidget(parent), settings_(settings), about_(nullptr), scroll_(new QScrollArea), groupsLayout_(nullptr)
{
    setObjectName(QStringLiteral("setting-home-page"));
    const S& s = S::current();
    auto* background = new HomeBackground(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(background);
    auto* column = new QVBoxLayout(background);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* title = title_ = new QLabel(s.settingsPage());
    QFont font = title->font();
    font.setPixelSize(30);
    font.setBold(true);
    title->setFont(font);
    // Ignoring the width hint lets the label shrink, so a long translated title does not force the
    // column wider.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    about_ = new DesktopIconButton(settingsIcon(SettingsIcon::info, 20), s.about());
    about_->setObjectName(QStringLiteral("settings-about"));
    QPointer<SettingHomePage> self(this);
    connect(about_, &QToolButton::clicked, this,
            [self]() { showAboutDialog(self, AppPackageInfo::versionName(), AppPackageInfo::buildNumber()); });
    column->addWidget(new DesktopPageCommandBar(title, nullptr, {about_}));

    scroll_->setObjectName(QStringLiteral("setting-home-scroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    groupsLayout_ = new QVBoxLayout(content);
    groupsLayout_->setContentsMargins(12, 16, 12, 32);
    groupsLayout_->setSpacing(0);
    scroll_->setWidget(content);
    column->addWidget(scroll_, 1);

    // Both signals can fire for changes that do not concern this column. The comparison at the
    // start of rebuild filters those out.
    connect(&settings_, &SettingsPageController::changed, this, &SettingHomePage::rebuild);
    if (MainController* main = mainController()) {
        connect(main, &MainController::changed, this, &SettingHomePage::rebuild);
    }
    rebuild();
}

// Replaces the rows if the page, language or window colour changed, and otherwise returns early.
// The key joins locale and colour, for example "de_DE|#ffffff". The window colour stands for the
// whole theme here, and the first call passes because groups_ is not yet set.
void SettingHomePage::rebuild()
{
    // The rows keep the language and the colours they were made in.
    const QString language = QLocale().name() + QLatin1Char('|') + palette().color(QPalette::Window).name();
    if (groups_ && shownPage_ == settings_.currentPage() && shownLanguage_ == language) {
        return;
    }
    shownPage_ = settings_.currentPage();
    shownLanguage_ = language;
    title_->setText(S::current().settingsPage());
    about_->setToolTip(S::current().about());
    if (groups_) {
        // The tap that switched the page may still be running in one of the rows.
        groups_->hide();
        // Deletion waits for the event loop, so the old groups must leave the layout now or they
        // would take up space beside the new ones.
        groupsLayout_->removeWidget(groups_);
        groups_->deleteLater();
    }
    groups_ = new QWidget;
    auto* stack = new QVBoxLayout(groups_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    // Both maps describe the rows being discarded, and rows_ holds plain pointers to them. They
    // are emptied before pageItem fills them again.
    selected_.clear();
    rows_.clear();
    for (const SettingsHomeGroup& group : settingsHomeGroups()) {
        QList<QWidget*> rows;
        for (const SettingsHomeEntry& entry : group.entries) {
            rows.append(pageItem(entry));
        }
        GroupSettings::Options options;
        options.title = group.title;
        options.rows = rows;
        options.compact = true;
        stack->addWidget(new GroupSettings(std::move(options)));
    }
    // Index 0 keeps the groups above the stretch. On the first build the count is then 1, so the
    // stretch is added. Later the stretch is still there, the count is 2, and no second one is
    // added.
    groupsLayout_->insertWidget(0, groups_);
    if (groupsLayout_->count() == 1) {
        groupsLayout_->addStretch(1);
    }
}

// Makes one row and records it in selected_ and rows_ under its title. Titles serve as keys, so
// two entries with the same title would leave just the later one to be found.
QWidget* SettingHomePage::pageItem(const SettingsHomeEntry& entry)
{
    // An empty page marks the repair entry. The first test keeps it unselected even if the current
    // page is empty too.
    const bool selected = !entry.page.isEmpty() && entry.page == settings_.currentPage();
    selected_.insert(entry.title, selected);
    QPointer<SettingHomePage> self(this);
    std::function<void()> onTap;
    if (entry.page.isEmpty()) {
        onTap = [self]() { launchDetached(repairDatabase(self), QStringLiteral("database repair")); };
    } else {
        onTap = [self, page = entry.page]() {
            if (self) {
                self->settings_.switchPage(page);
            }
        };
    }
    DefaultSettingsItem::Options options;
    options.icon = settingsIcon(entry.icon, 20);
    options.title = entry.title;
    options.onTap = std::move(onTap);
    options.padding = {12, 0, 12, 0};
    options.selected = selected;
    options.pageBackground = true;
    auto* row = new DefaultSettingsItem(std::move(options));
    // Gives a name that does not depend on the language: the page id follows the prefix, or
    // "repair" for the entry without a page.
    row->setObjectName(QStringLiteral("settings-entry-") + (entry.page.isEmpty() ? QStringLiteral("repair") : entry.page));
    rows_.insert(entry.title, row);
    return row;
}

// Gives null for an unknown title. The pointer is good until the next rebuild replaces the rows.
DefaultSettingsItem* SettingHomePage::entry(const QString& title) const
{
    return rows_.value(title);
}

// Searches below the current groups_ at any depth, so rows that are waiting for deletion are not
// included.
QList<DefaultSettingsItem*> SettingHomePage::entries() const
{
    return groups_ ? groups_->findChildren<DefaultSettingsItem*>() : QList<DefaultSettingsItem*>{};
}

bool SettingHomePage::isSelected(const QString& title) const
{
    return selected_.value(title, false);
}

// Picks the dialog's title and message. A failure takes priority over the count. Without one, a
// count of 0 gives the "no issues" text and 3 gives the text with the number 3.
std::pair<QString, QString> SettingHomePage::repairOutcome(int count, const std::optional<QString>& failure)
{
    const S& s = S::current();
    if (failure) {
        return {s.failure(), s.error() + QStringLiteral(": ") + *failure};
    }
    return {s.databaseRepair(), count < 1 ? s.databaseRepairNoIssues() : s.databaseRepairIssueCount(count)};
}

// Reports progress through MainController, awaits the repair and then shows the outcome. The page
// may be destroyed during the wait, so it is reached through self and checked before use.
QCoro::Task<> SettingHomePage::repairDatabase(QPointer<SettingHomePage> self)
{
    const S& s = S::current();
    MainController* main = mainController();
    if (main) {
        main->loadingUpdate(s.databaseRepair(), s.databaseRepairing());
    }
    int count = 0;
    std::optional<QString> failure;
    try {
        count = co_await DatabaseController::instance().repairDatabaseSchema();
    } catch (...) {
        // The error is kept as text and handled after the catch block, so the loading state is
        // ended on this path as well.
        failure = userErrorText(std::current_exception());
        count = 0;
    }
    // The controller is fetched again because the earlier pointer may be stale after the wait.
    // This comes before the page check, so loading ends even when the page has gone.
    if (MainController* after = mainController()) {
        after->loadingEnd();
    }
    // With the page gone or hidden the outcome is not shown, though the repair itself has already
    // run.
    if (!self || !self->isVisible()) {
        co_return;
    }
    const auto [title, message] = repairOutcome(count, failure);
    auto* dialog = new DesktopDialog(self, title);
    dialog->setObjectName(QStringLiteral("database-repair-dialog"));
    dialog->setContent(dialog->createContentText(message));
    dialog->addAction(standardButtonText("OK"), [dialog]() { dialog->close(); });
    dialog->open();
}

// Version "1.2.0" with build "45" gives the translated label followed by ": 1.2.0 (45)".
QString SettingHomePage::versionLine(const QString& version, const QString& buildNumber)
{
    return S::current().currentVersion() + QStringLiteral(": ") + version + QStringLiteral(" (") + buildNumber +
           QLatin1Char(')');
}

// Does nothing if the page is gone or hidden, or if the version is empty.
void SettingHomePage::showAboutDialog(QPointer<SettingHomePage> self, QString version, QString buildNumber)
{
    if (!self || !self->isVisible() || version.isEmpty()) {
        return;
    }
    const QString line = versionLine(version, buildNumber);
    auto* dialog = new DesktopDialog(self, QString());
    dialog->setObjectName(QStringLiteral("about-dialog"));
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto* icon = new QLabel;
    // Scaling keeps the proportions, so a 200 by 100 picture would become 100 by 50. The fixed
    // label size keeps the text column in the same place either way.
    icon->setPixmap(QPixmap(QStringLiteral(":/assets/icon.png")).scaled(100, 100, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon->setFixedSize(100, 100);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* name = new QLabel(QStringLiteral("Tarvo Reader"));
    QFont headline = name->font();
    headline.setPixelSize(24);
    name->setFont(headline);
    texts->addWidget(name);
    auto* version_ = new QLabel(line);
    version_->setObjectName(QStringLiteral("about-version"));
    texts->addWidget(version_);
    texts->addSpacing(18);
    auto* notice = new QLabel(AppPackageInfo::legalNotice());
    notice->setWordWrap(true);
    // By default a label guesses whether its text is rich text. Plain text shows angle brackets in
    // the notice as they are.
    notice->setTextFormat(Qt::PlainText);
    QFont small = notice->font();
    small.setPixelSize(12);
    notice->setFont(small);
    texts->addWidget(notice);
    row->addLayout(texts, 1);
    // A long notice scrolls inside the dialog instead of making it grow, and the minimum size
    // keeps a usable area.
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    scroll->setMinimumSize(420, 220);
    dialog->setContent(scroll);
    const S& s = S::current();
    // The version line is captured by value, as this function has returned by the time of the tap.
    // The saved language is applied once the task from push completes, and without a navigator the
    // tap has no effect.
    dialog->addAction(s.viewLicenses(), [dialog, line]() {
        if (PageNavigator* navigator = ReaderBookRoute::navigator()) {
            navigator->push(new LicensesPage(line), QStringLiteral("/licenses")).then(applySavedLanguageLater);
        }
    });
    dialog->addAction(standardButtonText("Close"), [dialog]() { dialog->close(); });
    // Connected before open, so the closing cannot be missed. The value that comes with the signal
    // is not used.
    QObject::connect(dialog, &DesktopDialog::closed, [](const QVariant&) { applySavedLanguageLater(); });
    dialog->open();
}
