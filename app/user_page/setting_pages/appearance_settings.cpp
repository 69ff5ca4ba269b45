/*
 * Builds the appearance settings page from the values held by two controllers found in the
 * registry, and hands a changed value to SettingsPageController as a detached task. The rows keep
 * no state of their own: each is made from the value at build time, and the page is built again in
 * full when SettingsPageController emits changed. So a tap travels from the row through a setter
 * to the controller, and returns to the screen through rebuild. The helpers at the top make the
 * row kinds and the callbacks that store a choice, while the static methods supply the built-in
 * theme colours and the cover width step.
 */
#include "app/user_page/setting_pages/appearance_settings.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/ui/settings_glyph_icons.h"
#include "app/ui/settings_icons.h"
#include "app/user_page/setting_pages/settings_page_parts.h"
#include "app/user_widget/desktop_color_picker.h"
#include "app/user_widget/settings/custom_app_theme_settings.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Looked up afresh at each use and null when no such controller is registered, so callers test the
// result. Row callbacks call this instead of capturing a pointer, because they run long after the
// rebuild that made them.
SettingsPageController* appearanceSettings()
{
    return ControllerRegistry::instance().tryFind<SettingsPageController>();
}

// Supplies the image fits, the background transparency and the theme colour name that the page
// shows. Writes don't go through it: they go to SettingsPageController.
MainController* appearanceMain()
{
    return ControllerRegistry::instance().tryFind<MainController>();
}

// The caller doesn't wait for the task, so a row can't tell here whether its value was stored. All
// settings share one label, which therefore doesn't say which of them a task belongs to.
void appearanceRun(QCoro::Task<> task)
{
    launchDetached(std::move(task), QStringLiteral("appearance setting"));
}

QIcon appearanceGlyph(const char* symbol)
{
    return settingsGlyphIcon(QString::fromUtf8(symbol), 20);
}

using AppearanceItems = QList<SelectMenuItem<QString>>;

// The title is what the user reads and may be translated. The value is the key handed to the
// setter, so it must stay the same in every language.
SelectMenuItem<QString> appearanceChoice(const QString& title, const QString& value, const QIcon& icon = {})
{
    SelectMenuItem<QString> item;
    item.title = title;
    item.value = value;
    item.icon = icon;
    return item;
}

// A choice handed to the controller; an empty one changes nothing.
std::function<void(QString)> appearanceStore(QCoro::Task<> (SettingsPageController::*set)(QString))
{
    return [set](QString value) {
        SettingsPageController* settings = appearanceSettings();
        if (settings && !value.isEmpty()) {
            // The parentheses around settings->*set are needed, because a call binds tighter than
            // ->* does.
            appearanceRun((settings->*set)(value));
        }
    };
}

// Counterpart of appearanceStore for switches. There is no value to filter out here, since on and
// off are both real choices.
std::function<void(bool)> appearanceSwitch(QCoro::Task<> (SettingsPageController::*set)(bool))
{
    return [set](bool on) {
        if (SettingsPageController* settings = appearanceSettings()) {
            appearanceRun((settings->*set)(on));
        }
    };
}

// The trailing label appears only when an image is already set; the row stays tappable either way,
// so an existing image can be replaced.
QWidget* appearanceImageRow(const QString& title, bool configured, std::function<void()> onTap)
{
    DefaultSettingsItem::Options options;
    options.icon = appearanceGlyph("\u25A3");
    options.title = title;
    options.onTap = std::move(onTap);
    if (configured) {
        auto* label = new QLabel(S::current().configured());
        label->setObjectName(QStringLiteral("appearanceConfigured"));
        options.trailing = label;
    }
    return new DefaultSettingsItem(std::move(options));
}

QWidget* appearanceTapRow(const QString& title, const QIcon& icon, std::function<void()> onTap)
{
    DefaultSettingsItem::Options options;
    options.icon = icon;
    options.title = title;
    options.onTap = std::move(onTap);
    return new DefaultSettingsItem(std::move(options));
}

// Both buttons work from the value captured when the row was built, not from the live setting, so
// the row must be rebuilt before a second press can move on. Results are clamped: with step 5 and
// range 0 to 100, 98 goes up to min(100, 103) = 100 and 3 goes down to max(0, -2) = 0.
NumberSettingsItem* appearanceNumber(const QString& title, const QIcon& icon, int value, int step, int low, int high,
                                     const std::function<void(int)>& store, bool boundButtons)
{
    auto* item = new NumberSettingsItem(
        icon, title, QString::number(value), [store, value, step, high]() { store(std::min(high, value + step)); },
        [store, value, step, low]() { store(std::max(low, value - step)); });
    // At a bound the matching button is disabled: at 100 of 100 only decrease works. Without
    // boundButtons a press there would just store the bound again.
    if (boundButtons) {
        item->increaseButton()->setEnabled(value < high);
        item->decreaseButton()->setEnabled(value > low);
    }
    return item;
}

} // namespace

// The names serve as picker ids, as the value given to setThemeColorName and as keys in
// colorLabel, and their order is the order of the swatches. A new name also needs a label there
// and a colour in MainController::namedThemeColor.
const QStringList& AppearanceSettings::builtInColors()
{
    static const QStringList names = {QStringLiteral("blue"),   QStringLiteral("red"),   QStringLiteral("green"),
                                      QStringLiteral("grey"),   QStringLiteral("purple"), QStringLiteral("pink"),
                                      QStringLiteral("teal"),   QStringLiteral("amber"), QStringLiteral("indigo"),
                                      QStringLiteral("cyan"),   QStringLiteral("orange")};
    return names;
}

QColor AppearanceSettings::swatchColor(const QString& name)
{
    // Material blue 500 and its kin; pink is the accent A200, as the theme seeds use it.
    return MainController::namedThemeColor(name);
}

QString AppearanceSettings::colorLabel(const QString& name)
{
    const S& s = S::current();
    // Built on every call so that the labels follow the current language; a static table would
    // keep the texts of the first call.
    const QList<std::pair<QString, QString>> labels = {
        {QStringLiteral("blue"), s.blue()},     {QStringLiteral("red"), s.red()},       {QStringLiteral("green"), s.green()},
        {QStringLiteral("grey"), s.grey()},     {QStringLiteral("purple"), s.purple()}, {QStringLiteral("pink"), s.pink()},
        {QStringLiteral("teal"), s.teal()},     {QStringLiteral("amber"), s.amber()},   {QStringLiteral("indigo"), s.indigo()},
        {QStringLiteral("cyan"), s.cyan()},     {QStringLiteral("orange"), s.orange()},
    };
    for (const auto& [key, label] : labels) {
        if (key == name) {
            return label;
        }
    }
    // A name without a label is shown as it is.
    return name;
}

void AppearanceSettings::stepCoverWidth(int current, int delta)
{
    // Only a step further out is refused, so the way back stays open: at 200 a step of +10 shows
    // the toast, while -10 stores 190. From 190, +10 still gives 200.
    if ((delta > 0 && current >= 200) || (delta < 0 && current <= 80)) {
        showDefaultToast(S::current().coverWidthToast());
        return;
    }
    if (SettingsPageController* settings = appearanceSettings()) {
        appearanceRun(settings->setCoverWidth(current + delta));
    }
}

AppearanceSettings::AppearanceSettings(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("AppearanceSettings"));
    layout_->setContentsMargins(0, 0, 0, 0);
    // This is the one signal that refreshes the page. Values read from MainController are
    // therefore shown anew only when SettingsPageController reports a change. If the controller
    // isn't registered at this moment, no connection is made later.
    if (SettingsPageController* settings = appearanceSettings()) {
        connect(settings, &SettingsPageController::changed, this, &AppearanceSettings::rebuild);
    }
    rebuild();
}

void AppearanceSettings::rebuild()
{
    SettingsPageController* settings = appearanceSettings();
    MainController* main = appearanceMain();
    // The offset has to be read before the rows are cleared, as the new scaffold starts at the
    // top. On the first build there is no scaffold and it stays 0.
    int scrolled = 0;
    if (scaffold_ && scaffold_->scrollArea()) {
        scrolled = scaffold_->scrollArea()->verticalScrollBar()->value();
    }
    clearSettingsRows(layout_);
    const S& s = S::current();
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    // Without both controllers the page is just its title over an empty body. The code below
    // relies on this return and uses both pointers without testing them again.
    if (!settings || !main) {
        scaffold_ = settingsScaffold(s.appearance(), body);
        layout_->addWidget(scaffold_);
        return;
    }

    // Visual
    auto* calendar = new SelectionSettingsItem(
        appearanceGlyph("\u25A6"), s.statisticsCalendarDisplayStyle(), settings->readingCalendarDisplayStyle(),
        AppearanceItems{appearanceChoice(s.displayByBook(), QStringLiteral("books"), settingsIcon(SettingsIcon::book, 20)),
                        appearanceChoice(s.displayByTime(), QStringLiteral("time"), appearanceGlyph("\u25F7"))},
        appearanceStore(&SettingsPageController::setReadingCalendarDisplayStyle));
    column->addWidget(settingsGroup(s.visual(), {calendar}));

    // Capturing s by reference works because fillItems is called only within this rebuild.
    // Callbacks stored in rows must not capture locals this way.
    const auto fillItems = [&s]() {
        return AppearanceItems{appearanceChoice(s.pageFillCrop(), QStringLiteral("crop"), appearanceGlyph("\u2702")),
                               appearanceChoice(s.pageFillStretch(), QStringLiteral("stretch"), appearanceGlyph("\u2922"))};
    };
    // The names must equal the values in fillItems, so that the current fit matches one of the
    // choices. Any fit other than stretch is shown as crop.
    const auto fitName = [](BackgroundImageFit fit) {
        return fit == BackgroundImageFit::stretch ? QStringLiteral("stretch") : QStringLiteral("crop");
    };

    // App background image
    {
        // Decides both the label on the select row and whether the clear row exists, so the two
        // always agree within one build.
        const bool set = !settings->appBackgroundImagePath().isEmpty();
        QList<QWidget*> rows;
        rows.append(appearanceImageRow(s.selectImage(), set, []() {
            if (SettingsPageController* c = appearanceSettings()) {
                appearanceRun(c->setAppBackgroundImage());
            }
        }));
        rows.append(new SelectionSettingsItem(appearanceGlyph("\u2922"), s.pageFillMode(), fitName(main->appBackgroundImageFit()),
                                              fillItems(), appearanceStore(&SettingsPageController::setAppBackgroundImageFit)));
        auto* transparency = appearanceNumber(
            s.backgroundImageTransparency(), appearanceGlyph("\u25D0"), main->appBackgroundImageTransparency(), 5, 0, 100,
            [](int value) {
                if (SettingsPageController* c = appearanceSettings()) {
                    appearanceRun(c->setAppBackgroundImageTransparency(value));
                }
            },
            true);
        // Rows are recreated by each rebuild, so code that needs one should find it by object name
        // again and not keep a pointer.
        transparency->setObjectName(QStringLiteral("appBackgroundTransparency"));
        rows.append(transparency);
        if (set) {
            rows.append(appearanceTapRow(s.clearAppBackgroundImage(), appearanceGlyph("\u2715"), []() {
                if (SettingsPageController* c = appearanceSettings()) {
                    appearanceRun(c->clearAppBackgroundImage());
                }
            }));
        }
        auto* group = settingsGroup(s.appBackgroundImage(), rows);
        group->setObjectName(QStringLiteral("appBackgroundGroup"));
        column->addWidget(group);
    }

    // Splash background image
    {
        // Same layout as the group above, with a delay in place of the transparency.
        const bool set = !settings->splashBackgroundImagePath().isEmpty();
        QList<QWidget*> rows;
        rows.append(appearanceImageRow(s.selectImage(), set, []() {
            if (SettingsPageController* c = appearanceSettings()) {
                appearanceRun(c->setSplashBackgroundImage());
            }
        }));
        rows.append(new SelectionSettingsItem(appearanceGlyph("\u2922"), s.pageFillMode(),
                                              fitName(main->splashBackgroundImageFit()), fillItems(),
                                              appearanceStore(&SettingsPageController::setSplashBackgroundImageFit)));
        // Whole seconds from 0 to 10; at 0 the decrease button is disabled.
        auto* delay = appearanceNumber(
            s.splashDelay(), appearanceGlyph("\u25F7"), settings->splashDelaySeconds(), 1, 0, 10,
            [](int value) {
                if (SettingsPageController* c = appearanceSettings()) {
                    appearanceRun(c->setSplashDelaySeconds(value));
                }
            },
            true);
        delay->setObjectName(QStringLiteral("splashDelay"));
        rows.append(delay);
        if (set) {
            rows.append(appearanceTapRow(s.clearBackgroundImage(), appearanceGlyph("\u2715"), []() {
                if (SettingsPageController* c = appearanceSettings()) {
                    appearanceRun(c->clearSplashBackgroundImage());
                }
            }));
        }
        auto* group = settingsGroup(s.splashBackgroundImage(), rows);
        group->setObjectName(QStringLiteral("splashBackgroundGroup"));
        column->addWidget(group);
    }

    // Cover
    {
        QList<QWidget*> rows;
        rows.append(new SelectionSettingsItem(
            settingsIcon(SettingsIcon::book, 20), s.coverDisplayStyle(), settings->coverDisplayStyle(),
            AppearanceItems{appearanceChoice(s.coverDisplayStyleModern(), QStringLiteral("modern"), appearanceGlyph("\u25A6")),
                            appearanceChoice(s.coverDisplayStyleRealistic(), QStringLiteral("realistic"),
                                             settingsIcon(SettingsIcon::book, 20))},
            appearanceStore(&SettingsPageController::setCoverDisplayStyle)));
        rows.append(new SwitchSettingsItem(QIcon(), s.showCoverReadProgress(), settings->showCoverReadProgress(),
                                           appearanceSwitch(&SettingsPageController::setShowCoverReadProgress)));
        // Listed whether or not the progress switch above is on, so the style can be chosen in
        // advance.
        rows.append(new SelectionSettingsItem(
            QIcon(), s.coverReadProgressDisplayStyle(), settings->coverReadProgressStyle(),
            AppearanceItems{appearanceChoice(s.coverReadProgressStyleCircular(), QStringLiteral("circular")),
                            appearanceChoice(s.coverReadProgressStyleBar(), QStringLiteral("bar"))},
            appearanceStore(&SettingsPageController::setCoverReadProgressStyle)));
        rows.append(new SwitchSettingsItem(QIcon(), s.showSeriesCoverBookCount(), settings->showSeriesCoverBookCount(),
                                           appearanceSwitch(&SettingsPageController::setShowSeriesCoverBookCount)));
        rows.append(new SwitchSettingsItem(QIcon(), s.showBookCoverTitle(), settings->showBookCoverTitle(),
                                           appearanceSwitch(&SettingsPageController::setShowBookCoverTitle)));
        rows.append(new SwitchSettingsItem(QIcon(), s.showSeriesFolderCoverTitle(), settings->showSeriesFolderCoverTitle(),
                                           appearanceSwitch(&SettingsPageController::setShowSeriesFolderCoverTitle)));
        rows.append(new SwitchSettingsItem(QIcon(), s.showStreamBookCoverFileType(), settings->showStreamBookCoverFileType(),
                                           appearanceSwitch(&SettingsPageController::setShowStreamBookCoverFileType)));
        // The width is stored as text. The row shows that text unchanged, while stepping needs a
        // number: if it doesn't parse, steps start from 130, so plus stores 140 and minus 120.
        bool parsed = false;
        int width = settings->coverWidth().toInt(&parsed);
        if (!parsed) {
            width = 130;
        }
        // Unlike the rows made by appearanceNumber, both buttons stay enabled at the limits, where
        // stepCoverWidth answers with a toast.
        auto* coverWidth = new NumberSettingsItem(
            QIcon(), s.coverWidth(), settings->coverWidth(), [width]() { stepCoverWidth(width, 10); },
            [width]() { stepCoverWidth(width, -10); });
        coverWidth->setObjectName(QStringLiteral("coverWidth"));
        rows.append(coverWidth);
        column->addWidget(settingsGroup(s.cover(), rows));
    }

    // Cover image optimisation
    {
        QList<QWidget*> rows;
        rows.append(new SelectionSettingsItem(
            appearanceGlyph("\u2702"), s.coverImageCrop(), settings->coverImageCrop(),
            AppearanceItems{appearanceChoice(s.coverImageCropCenter(), QStringLiteral("center")),
                            appearanceChoice(s.coverImageCropLeft(), QStringLiteral("left")),
                            appearanceChoice(s.coverImageCropRight(), QStringLiteral("right"))},
            appearanceStore(&SettingsPageController::setCoverImageCrop)));
        rows.append(new SwitchSettingsItem(QIcon(), s.coverCropWideOnly(), settings->coverCropWideOnly(),
                                           appearanceSwitch(&SettingsPageController::setCoverCropWideOnly)));
        // Ratios read the same in every language, so they serve as their own titles. The last one
        // differs: it shows a root sign but is stored as the plain text 1:sqrt2.
        rows.append(new SelectionSettingsItem(
            QIcon(), s.coverAspectRatio(), settings->coverAspectRatio(),
            AppearanceItems{appearanceChoice(s.coverAspectRatioBook(), QStringLiteral("book")),
                            appearanceChoice(QStringLiteral("2:3"), QStringLiteral("2:3")),
                            appearanceChoice(QStringLiteral("3:4"), QStringLiteral("3:4")),
                            appearanceChoice(QStringLiteral("5:8"), QStringLiteral("5:8")),
                            appearanceChoice(QStringLiteral("1:\u221A2"), QStringLiteral("1:sqrt2"))},
            appearanceStore(&SettingsPageController::setCoverAspectRatio)));
        column->addWidget(settingsGroup(s.coverImageCrop(), rows));
    }

    // Theme colour
    DesktopColorPicker::Config colors;
    colors.title = s.themeColor();
    colors.showTitle = true;
    colors.selectedId = main->themeColorName();
    for (const QString& name : builtInColors()) {
        colors.options.append({name, swatchColor(name), std::nullopt});
    }
    // The picker works with the untranslated name as id; only the text shown goes through
    // colorLabel.
    colors.labelOf = [](const QString& id) { return colorLabel(id); };
    colors.onSelected = [](const QString& id) {
        if (SettingsPageController* c = appearanceSettings()) {
            appearanceRun(c->setThemeColorName(id));
        }
    };
    colors.minItemWidth = 54;
    auto* builtIn = new DesktopColorPicker(std::move(colors), body);
    builtIn->setObjectName(QStringLiteral("themeColorPicker"));
    column->addWidget(builtIn);

    column->addWidget(new CustomAppThemeSettings(body));
    // Takes up the spare height, so the groups stay together at the top of a tall window.
    column->addStretch(1);

    scaffold_ = settingsScaffold(s.appearance(), body);
    layout_->addWidget(scaffold_);
    // An offset of 0 needs no restoring, since the new page is already at the top.
    if (scrolled > 0 && scaffold_->scrollArea()) {
        QPointer<QScrollArea> area = scaffold_->scrollArea();
        // Waits for the event loop because the new content has no layout yet: with a scroll range
        // of 0 to 0, setting 640 now would be clamped to 0. Passing area as context cancels the
        // call if the scroll area is destroyed first. If the page has become shorter, the bar
        // clamps the offset to its new maximum.
        QTimer::singleShot(0, area, [area, scrolled]() {
            if (area) {
                area->verticalScrollBar()->setValue(scrolled);
            }
        });
    }
}
