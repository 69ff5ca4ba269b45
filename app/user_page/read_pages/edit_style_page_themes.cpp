/*
 * Builds the Appearance tab and carries out the theme choices made on it. Each build makes a fresh
 * tree of rows from the settings mirror, from values_ and from the reader state's theme list, then
 * swaps it for the old one. Most rows write their key through store(), while the rows whose keys
 * the reader owns call a handler in actions_. A tap on a theme tile runs selectReadTheme, which
 * stores the choice and goes on to applyReadTheme; a long press opens the editor, whose callback
 * enters at applyReadTheme directly. Coroutines hold QPointers, since the page or the reader state
 * may go during a wait.
 */
#include "app/user_page/read_pages/edit_style_page.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/read_page_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/reader_theme_service.h"
#include "app/service/shown_task.h"
#include "app/user_page/read_pages/reader_theme_editor.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/read_widget/theme_item.h"
#include "app/user_widget/settings/settings_items.h"
#include "platform/controller_registry.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Looked up at every use instead of being kept, so code that resumes after a co_await gets the
// controller registered at that moment. The result can be null and is tested before use.
SettingsPageController* themeSettings()
{
    return ControllerRegistry::instance().tryFind<SettingsPageController>();
}

// Reads "bgColor" as bare hex digits: "fbfbf3" becomes the opaque colour 0xFFFBFBF3. The OR forces
// full alpha, so an eight-digit value loses its own alpha. A missing value, or one with a leading
// "#", fails to parse and gives white.
QColor themeRowColour(const QVariantMap& row)
{
    bool ok = false;
    const uint value = row.value(QStringLiteral("bgColor")).toString().toUInt(&ok, 16);
    return ok ? QColor::fromRgb(0xFF000000u | value) : QColor(Qt::white);
}

// Joins the row into the text that ReaderThemeService::textColor takes: font colour, background,
// opacity, parted by "||". A row with "343434", "fbfbf3" and no opacity gives
// "343434||fbfbf3||100".
QString themeRowColours(const QVariantMap& row)
{
    const QString opacity = row.value(QStringLiteral("fontOpacity")).toString();
    return row.value(QStringLiteral("fontColor")).toString() + QStringLiteral("||") + row.value(QStringLiteral("bgColor")).toString() +
           QStringLiteral("||") + (opacity.isEmpty() ? QStringLiteral("100") : opacity);
}

} // namespace

// Gives a translated name only to a row that is marked isDefault and has one of the three known
// ids. Everything else, a default row with another id included, is named by its background:
// "fbfbf3" becomes "#FBFBF3".
QString EditStylePage::themeName(const QVariantMap& row)
{
    const S& t = S::texts();
    const QString id = row.value(QStringLiteral("uniqueId")).toString();
    if (row.value(QStringLiteral("isDefault")).toInt() == 1) {
        if (id == QLatin1String("orange")) {
            return t.orange();
        }
        if (id == QLatin1String("grey")) {
            return t.grey();
        }
        if (id == QLatin1String("white")) {
            return t.white();
        }
    }
    return QLatin1Char('#') + row.value(QStringLiteral("bgColor")).toString().toUpper();
}

// Shows a theme without storing the choice; selectReadTheme does the storing first. The id is set
// before the layout and the colours after it, so the layout already runs under the new theme id.
QCoro::Task<> EditStylePage::applyReadTheme(QString id, QString param)
{
    // Taken as a local QPointer because the layout below is awaited: meanwhile values_ may be
    // replaced or the reader state destroyed. After the wait only this local and the parameters
    // are used, not the page.
    QPointer<ReadPageController> state = values_.readState;
    if (state) {
        state->themeUniqueId = id;
    }
    co_await applyStyle();
    if (state) {
        state->changeTheme(ReaderThemeService::backgroundColor(param));
        state->changeFontColor(ReaderThemeService::infoBarColor(param));
    }
}

// Stores, shows, then reloads the settings mirror. Without a MainController nothing is stored, yet
// the theme is still shown.
QCoro::Task<> EditStylePage::selectReadTheme(QString id, QString param)
{
    QPointer<EditStylePage> self(this);
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        // A theme picked by hand ends "Follow System", so the switch is written off before the
        // theme id itself.
        co_await main->putData(QStringLiteral("readThemeAutoSwitch"), QStringLiteral("false"));
        co_await main->putData(QStringLiteral("readTheme"), id);
    }
    // The page may have closed during the two writes. The stored choice stands and only the
    // showing is skipped; the reload below needs no page and runs either way.
    if (self) {
        co_await applyReadTheme(id, param);
    }
    if (SettingsPageController* settings = themeSettings()) {
        co_await settings->initReaderData();
    }
}

// A long press on a tile passes that theme's id, the "+" button passes nullopt for a new theme.
// The sheet is launched and not waited for, so what the editor calls later has to cope with a page
// that is gone.
void EditStylePage::showThemeEditor(std::optional<QString> uniqueId)
{
    QPointer<EditStylePage> self(this);
    QPointer<ReadPageController> state = values_.readState;
    DefaultModalBottomSheet::Options options;
    options.context = this;
    options.title = S::texts().themeEdit();
    options.fixedHeight = 520;
    // The builder keeps QPointers and not this, because the sheet calls it and the editor's
    // callbacks later on.
    options.builder = [self, state, uniqueId]() -> QWidget* {
        // The close callback has to be given to the editor's constructor, before there is a
        // pointer to the editor. The shared holder bridges that: it is filled once the editor
        // exists, and it reads as null again when the editor is destroyed. It does not own the
        // editor.
        auto holder = std::make_shared<QPointer<ReaderThemeEditor>>();
        auto* editor = new ReaderThemeEditor(
            state, uniqueId,
            [self](QString id, QString param) -> QCoro::Task<> {
                if (self) {
                    co_await self->applyReadTheme(id, param);
                }
            },
            [holder] {
                // The sheet closes once a save or delete went through.
                if (*holder) {
                    // The sheet is found from the editor inside it, as the builder has no pointer
                    // to the sheet.
                    if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::holding(*holder)) {
                        sheet->close();
                    }
                }
            });
        *holder = editor;
        return editor;
    };
    launchShown(DefaultModalBottomSheet::show(std::move(options)), QStringLiteral("theme editor"));
}

namespace {

QList<SelectMenuItem<QString>> styleMenuEntries(const QList<std::pair<QString, QString>>& pairs)
{
    QList<SelectMenuItem<QString>> items;
    // A pair is the stored value first and the label second, the reverse of the order in which the
    // item is filled.
    for (const auto& [value, label] : pairs) {
        SelectMenuItem<QString> item;
        item.title = label;
        item.value = value;
        items.append(item);
    }
    return items;
}

} // namespace

// The appearance tab, built anew from the settings mirror and the reader state; the scroll
// place is kept.
void EditStylePage::buildAppearance()
{
    const S& t = S::texts();
    // May be null. The palette then holds just the "+" button, and the day and night menus just
    // their default entry.
    ReadPageController* state = values_.readState;
    SettingsPageController* settings = themeSettings();
    // Read before the old rows are taken out, since the bar's value and range follow the widget in
    // the scroll area.
    const int scrolled = appearanceScroll_->verticalScrollBar()->value();
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 10, 16, 10);
    const auto group = [column](const QString& title, QList<QWidget*> rows) {
        GroupSettings::Options options;
        options.title = title;
        options.rows = std::move(rows);
        column->addWidget(new GroupSettings(options));
    };
    // Text of a key from the mirror. An unset key and a missing settings controller both give the
    // fallback, so an unset "bgImageFillMode" shows as "crop".
    const auto shown = [settings](const char* key, const QString& fallback = {}) {
        const QString value = settings ? settings->text(QLatin1String(key)) : QString();
        return value.isEmpty() ? fallback : value;
    };
    // The object name is "style-" and the key, which is the name row() documents, so renaming a
    // key here changes the lookup too. Without a handler of its own the row stores the choice
    // under that key.
    const auto choice = [this](const QString& title, const QString& key, const QString& selected, QList<SelectMenuItem<QString>> items,
                               std::function<void(QString)> chosen = {}) {
        if (!chosen) {
            // The key is captured by value because the handler runs long after this build has
            // returned.
            chosen = [this, key](QString value) { launchShown(store(key, value), QStringLiteral("style choice")); };
        }
        auto* row = new SelectionSettingsItem(QIcon(), title, selected, items, std::move(chosen));
        row->setObjectName(QStringLiteral("style-") + key);
        return row;
    };
    const QList<QVariantMap> themes = state ? state->themes : QList<QVariantMap>{};

    // 1, 2: the book's own style and the presets.
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    // The switch shows whether a book style is active in the MainController, not a stored key, so
    // it is off without that controller.
    auto* independent = new SwitchSettingsItem(QIcon(), t.independentStyle(), main && main->activeBookStyle() != nullptr, [this](bool on) {
        launchShown(setIndependentStyle(on), QStringLiteral("independent style"));
    });
    independent->setObjectName(QStringLiteral("style-independent"));
    group({}, {independent});
    DefaultSettingsItem::Options presets;
    presets.title = t.stylePresets();
    presets.onTap = [this] {
        // Calling an empty std::function throws, so each optional action is tested before the
        // call.
        if (actions_.stylePresetsOpened) {
            actions_.stylePresetsOpened();
        }
    };
    auto* presetsRow = new DefaultSettingsItem(presets);
    presetsRow->setObjectName(QStringLiteral("style-presets"));
    group({}, {presetsRow});

    // 3: the palette.
    auto* palette = new QWidget;
    palette->setObjectName(QStringLiteral("style-theme-palette"));
    auto* tiles = new QHBoxLayout(palette);
    tiles->setContentsMargins(0, 0, 0, 0);
    tiles->setSpacing(8);
    for (const QVariantMap& row : themes) {
        // Id and parameter are copied per tile; the tap and long press handlers outlive the loop's
        // row.
        const QString id = row.value(QStringLiteral("uniqueId")).toString();
        const QString param = ReaderThemeService::themeParamForData(row);
        ThemeItem::Options item;
        item.background = themeRowColour(row);
        item.text = ReaderThemeService::textColor(themeRowColours(row));
        // Compared with the id in the reader state, which applyReadTheme sets, and not with the
        // stored "readTheme".
        item.selected = state && state->themeUniqueId == id;
        item.name = themeName(row);
        item.onTap = [this, id, param] { launchShown(selectReadTheme(id, param), QStringLiteral("reader theme")); };
        item.onLongPress = [this, id] { showThemeEditor(id); };
        tiles->addWidget(new ThemeItem(item));
    }
    auto* add = new QToolButton;
    add->setObjectName(QStringLiteral("style-theme-add"));
    add->setText(QStringLiteral("+"));
    add->setToolTip(t.themeEdit());
    add->setFixedSize(50, 50);
    connect(add, &QToolButton::clicked, this, [this] { showThemeEditor(std::nullopt); });
    tiles->addWidget(add);
    tiles->addStretch(1);
    auto* paletteScroll = new QScrollArea;
    paletteScroll->setWidget(palette);
    paletteScroll->setWidgetResizable(true);
    // 16 pixels more than the 50 of the "+" button. With the vertical bar off, a long row of
    // themes gets a horizontal bar only.
    paletteScroll->setFixedHeight(66);
    paletteScroll->setFrameShape(QFrame::NoFrame);
    paletteScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    group(t.readThemeColor(), {new FullWidthSettingsItem(paletteScroll, true)});

    // 4: day and night.
    QList<SelectMenuItem<QString>> themeEntries = styleMenuEntries({{QString(), t.defaultColor()}});
    // The same themes as in the palette follow the default entry, with the unique id as the stored
    // value.
    for (const QVariantMap& row : themes) {
        SelectMenuItem<QString> item;
        item.title = themeName(row);
        item.value = row.value(QStringLiteral("uniqueId")).toString();
        item.leading = ThemeItem::menuSwatch(themeRowColour(row));
        themeEntries.append(item);
    }
    auto* follow = new SwitchSettingsItem(QIcon(), t.followSystem(), settings && settings->readThemeAutoSwitch(), [this](bool on) {
        launchShown(store(QStringLiteral("readThemeAutoSwitch"), on ? QStringLiteral("true") : QStringLiteral("false")),
                    QStringLiteral("follow system"));
    });
    follow->setObjectName(QStringLiteral("style-readThemeAutoSwitch"));
    // No fallback is passed for the day and night keys: an unset key gives the null text that the
    // default entry carries as its value.
    group({}, {follow, choice(t.light(), QStringLiteral("readThemeDay"), shown("readThemeDay"), themeEntries),
               choice(t.dark(), QStringLiteral("readThemeNight"), shown("readThemeNight"), themeEntries)});

    // 5: the background picture.
    const bool global = shown("bgImageScheme", QStringLiteral("global")) == QLatin1String("global");
    // The row and the test above use the same "global" fallback, so for an unset key the choice
    // shown agrees with the rows below it.
    QList<QWidget*> image{choice(t.backgroundImageScheme(), QStringLiteral("bgImageScheme"), shown("bgImageScheme", QStringLiteral("global")),
                                 styleMenuEntries({{QStringLiteral("global"), t.backgroundImageGlobal()},
                                                   {QStringLiteral("theme"), t.backgroundImageFollowTheme()}}))};
    // The picture and transparency rows exist only for the global scheme. The fill mode further
    // down is offered for both schemes.
    if (global) {
        auto* buttons = new QWidget;
        auto* line = new QHBoxLayout(buttons);
        line->setContentsMargins(0, 0, 0, 0);
        if (values_.hasBackgroundImage) {
            auto* remove = new QPushButton(t.clearBackgroundImage());
            remove->setObjectName(QStringLiteral("style-remove-background"));
            connect(remove, &QPushButton::clicked, this, [this] {
                if (actions_.backgroundRemoved) {
                    actions_.backgroundRemoved();
                }
            });
            line->addWidget(remove);
        }
        auto* pick = new QPushButton(t.selectImage());
        pick->setObjectName(QStringLiteral("style-pick-background"));
        connect(pick, &QPushButton::clicked, this, [this] {
            if (actions_.backgroundPicked) {
                actions_.backgroundPicked();
            }
        });
        line->addWidget(pick);
        DefaultSettingsItem::Options background;
        background.icon = QIcon::fromTheme(QStringLiteral("image-x-generic"));
        background.title = t.backgroundImage();
        background.trailing = buttons;
        auto* backgroundRow = new DefaultSettingsItem(background);
        backgroundRow->setObjectName(QStringLiteral("style-bgImagePath"));
        image.append(backgroundRow);

        // Both buttons step from the number read at this build, captured by value, in fives and
        // cut at the ends: 98 + 5 is stored as 100, and 3 - 5 as 0.
        const int transparency = settings ? settings->bgImageTransparency() : 0;
        auto* row = new NumberSettingsItem(
            QIcon(), t.backgroundImageTransparency(), QString::number(transparency) + QLatin1Char('%'),
            [this, transparency] {
                launchShown(store(QStringLiteral("bgImageTransparency"), QString::number(std::min(100, transparency + 5))),
                            QStringLiteral("image transparency"));
            },
            [this, transparency] {
                launchShown(store(QStringLiteral("bgImageTransparency"), QString::number(std::max(0, transparency - 5))),
                            QStringLiteral("image transparency"));
            });
        row->setObjectName(QStringLiteral("style-bgImageTransparency"));
        // At an end the button is off, so the cut value is not stored again.
        row->increaseButton()->setEnabled(transparency < 100);
        row->decreaseButton()->setEnabled(transparency > 0);
        image.append(row);
    }
    image.append(choice(t.pageFillMode(), QStringLiteral("bgImageFillMode"), shown("bgImageFillMode", QStringLiteral("crop")),
                        styleMenuEntries({{QStringLiteral("stretch"), t.pageFillStretch()}, {QStringLiteral("crop"), t.pageFillCrop()}})));
    group({}, image);

    // 6: the page. Animation, tap to turn and the bars belong to the reader, which stores them.
    const auto handed = [](const std::function<void(const QString&)>& handler) {
        // The wrapper copies the handler and is itself a non-empty function. That matters to
        // choice(), which stores the key when it gets an empty one: with the wrapper, a key the
        // reader owns is not stored here even if no handler was supplied.
        return [handler](QString value) {
            if (handler) {
                handler(value);
            }
        };
    };
    const QList<SelectMenuItem<QString>> barModes = styleMenuEntries({{QStringLiteral("true"), t.infoBarAlwaysOn()},
                                                                      {QStringLiteral("false"), t.infoBarAlwaysOff()},
                                                                      {QStringLiteral("followMenu"), t.infoBarFollowMenu()}});
    // The mirror comes first, then the flow mode the page was given, then "paginated".
    const QString flowMode = shown("flowMode", values_.flowMode.isEmpty() ? QStringLiteral("paginated") : values_.flowMode);
    // The old web view's animation is the slide.
    const QString animation = values_.pageAnimMode == QLatin1String("webview") ? QStringLiteral("slide") : values_.pageAnimMode;
    // This switch, the animation and the two bars show values_ and not the mirror, so after a
    // choice they depend on new values reaching the page.
    auto* tapToTurn = new SwitchSettingsItem(QIcon(), t.tapToTurnPage(), values_.tapToTurnPage, [this](bool on) {
        if (actions_.tapToTurnSwitched) {
            actions_.tapToTurnSwitched(on);
        }
    });
    tapToTurn->setObjectName(QStringLiteral("style-tapToTurnPage"));
    // Flow mode passes its own handler because storeFlowMode also tells the reader of the change;
    // the read direction has none and takes the plain store() path.
    group(t.page(),
          {choice(t.flowMode(), QStringLiteral("flowMode"), flowMode,
                  styleMenuEntries({{QStringLiteral("paginated"), t.paginated()}, {QStringLiteral("scrolled"), t.scrolled()}}),
                  [this](QString mode) { launchShown(storeFlowMode(mode), QStringLiteral("reader flow mode")); }),
           choice(t.readDirection(), QStringLiteral("nativeReadDirection"), shown("nativeReadDirection", QStringLiteral("auto")),
                  styleMenuEntries({{QStringLiteral("auto"), t.auto_()},
                                    {QStringLiteral("ltr"), t.leftToRight()},
                                    {QStringLiteral("rtl"), t.rightToLeft()}})),
           choice(t.pageTurnAnimation(), QStringLiteral("pageAnimMode"), animation,
                  styleMenuEntries({{QStringLiteral("none"), t.pageTurnNone()},
                                    {QStringLiteral("slide"), t.pageTurnSlide()},
                                    {QStringLiteral("cover"), t.pageTurnCover()},
                                    {QStringLiteral("simulated"), t.simulatedPage()}}),
                  handed(actions_.pageAnimationChosen)),
           tapToTurn,
           choice(t.showTopInfoBar(), QStringLiteral("showTopInfoBar"), values_.showTopInfoBar, barModes, handed(actions_.topBarModeChosen)),
           choice(t.showBottomInfoBar(), QStringLiteral("showBottomInfoBar"), values_.showBottomInfoBar, barModes,
                  handed(actions_.bottomBarModeChosen))});
    column->addStretch(1);
    // The old rows may be inside their own click handler: they go once it is over.
    if (QWidget* old = appearanceScroll_->takeWidget()) {
        // takeWidget hands ownership back, so the old tree has to be deleted here. It is hidden at
        // once because the deletion waits for the event loop.
        old->hide();
        old->deleteLater();
    }
    // The scroll area owns the new tree from here on, and appearance_ points into it until the
    // next build.
    appearanceScroll_->setWidget(content);
    appearance_ = content;
    // Sizes the rows now instead of at a later layout pass. The bar cuts a value to its range, so
    // the old place is set last.
    content->adjustSize();
    appearanceScroll_->verticalScrollBar()->setValue(scrolled);
}
