/*
 * Shows the stored reading themes as tiles and as day and night choices, and turns a choice into
 * stored values and a call of `apply_`. The constructor draws a disabled panel without themes and
 * starts `reload`, which fills the cached fields and draws it again. The switch and the day and
 * night rows go through `store`: write, apply the theme now in force, reload. A tapped tile goes
 * through `selectTheme`, which resolves the id first and falls back when it names nothing. The
 * theme editor reaches the same steps through callbacks from `openEditor`. Any await may outlast
 * the panel, so members are used afterwards only behind a QPointer check.
 */
#include "app/user_page/read_pages/reader_background_theme_settings.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/service/shown_task.h"
#include "app/user_page/read_pages/reader_theme_editor.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/read_widget/theme_item.h"
#include "app/user_widget/settings/settings_items.h"
#include "platform/controller_registry.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

// Reads hexadecimal digits without a leading "#": "1E1E1E" gives that dark grey, while an empty or
// unparsable value gives white.
QColor panelThemeColour(const QVariantMap& row)
{
    bool ok = false;
    const uint value = row.value(QStringLiteral("bgColor")).toString().toUInt(&ok, 16);
    return ok ? QColor::fromRgb(0xFF000000u | value) : QColor(Qt::white);
}

// Joins text colour, background and opacity into one theme parameter: "dark", "1E1E1E" and an
// empty opacity give "dark||1E1E1E||100".
QString panelThemeColours(const QVariantMap& row)
{
    const QString opacity = row.value(QStringLiteral("fontOpacity")).toString();
    return row.value(QStringLiteral("fontColor")).toString() + QStringLiteral("||") + row.value(QStringLiteral("bgColor")).toString() +
           QStringLiteral("||") + (opacity.isEmpty() ? QStringLiteral("100") : opacity);
}

} // namespace

ReaderBackgroundThemeSettings::ReaderBackgroundThemeSettings(Keys keys, Brightness brightness, Apply apply, QWidget* parent)
    : QWidget(parent), keys_(std::move(keys)), brightness_(brightness), apply_(std::move(apply))
{
    setObjectName(QStringLiteral("readerBackgroundThemeSettings"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    // `loaded_` is still false here, so this first pass leaves the panel disabled; the `reload`
    // started next ends in a second pass that enables it.
    rebuild();
    launchShown(reload(), QStringLiteral("reader theme"));
}

QString ReaderBackgroundThemeSettings::themeName(const QVariantMap& row)
{
    if (row.value(QStringLiteral("isDefault")).toInt() == 1) {
        const S& t = S::texts();
        const QString id = row.value(QStringLiteral("uniqueId")).toString();
        if (id == QLatin1String("orange")) {
            return t.orange();
        }
        if (id == QLatin1String("grey")) {
            return t.grey();
        }
        if (id == QLatin1String("white")) {
            return t.white();
        }
        // An unknown built-in id also stops `rebuild`, which names each row while it makes the
        // tiles.
        throw std::runtime_error("Unknown default reader theme");
    }
    return QLatin1Char('#') + row.value(QStringLiteral("bgColor")).toString().toUpper();
}

QList<ThemeItem*> ReaderBackgroundThemeSettings::paletteItems() const
{
    // Searches the current content only. Content that was replaced stays a child of the panel
    // until its deferred deletion, so a search from the panel itself could return old tiles too.
    return content_ ? content_->findChildren<ThemeItem*>() : QList<ThemeItem*>{};
}

QCoro::Task<> ReaderBackgroundThemeSettings::reload()
{
    QPointer<ReaderBackgroundThemeSettings> self(this);
    // The controller may go while the themes are read (a closing window, a test's end).
    QPointer<MainController> main(ControllerRegistry::instance().tryFind<MainController>());
    if (!main) {
        co_return;
    }
    // A copy, because `keys_` goes with the panel while the later reads still need the key names.
    const Keys keys = keys_;
    const QString theme = co_await main->getData(keys.theme, QStringLiteral("orange"));
    if (!main) {
        co_return;
    }
    const QString autoSwitch = co_await main->getData(keys.autoSwitch, QStringLiteral("false"));
    if (!main) {
        co_return;
    }
    const QString day = co_await main->getData(keys.day, QString());
    if (!main) {
        co_return;
    }
    const QString night = co_await main->getData(keys.night, QString());
    const SqlRows rows = co_await DatabaseControllerLocalLibraryOperations::queryAllThemes();
    // No field is written before the last read is done, so the old state stays whole until the new
    // one replaces it in one go.
    if (!self) {
        co_return;
    }
    self->current_ = theme;
    self->autoSwitch_ = autoSwitch == QLatin1String("true");
    self->dayId_ = day;
    self->nightId_ = night;
    self->themes_.clear();
    for (const SqlRow& row : rows) {
        self->themes_.append(row);
    }
    self->loaded_ = true;
    self->rebuild();
}

void ReaderBackgroundThemeSettings::rebuild()
{
    const S& t = S::texts();
    // The old rows may be inside their own click handler: they go once it is over.
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    auto* heading = new QLabel(t.readThemeColor());
    heading->setObjectName(QStringLiteral("reader-theme-heading"));
    column->addWidget(heading);

    auto* palette = new QWidget;
    palette->setObjectName(QStringLiteral("reader-theme-palette"));
    auto* tiles = new QHBoxLayout(palette);
    tiles->setContentsMargins(0, 0, 0, 0);
    tiles->setSpacing(8);
    QList<SelectMenuItem<QString>> entries;
    // The entry for "no theme chosen". Its empty value equals the default that `reload` uses for
    // an unset day or night key, so an unset choice selects this entry.
    SelectMenuItem<QString> none;
    none.title = t.defaultColor();
    none.value = QString();
    entries.append(none);
    for (const QVariantMap& row : themes_) {
        const QString id = row.value(QStringLiteral("uniqueId")).toString();
        ThemeItem::Options item;
        item.background = panelThemeColour(row);
        item.text = ReaderThemeService::textColor(panelThemeColours(row));
        item.selected = id == current_;
        item.name = themeName(row);
        // The handlers run long after this loop, so they hold the id by value and not a reference
        // to the row.
        item.onTap = [this, id] { launchShown(selectTheme(id), QStringLiteral("reader theme")); };
        item.onLongPress = [this, id] { openEditor(id); };
        tiles->addWidget(new ThemeItem(item));
        SelectMenuItem<QString> entry;
        entry.title = item.name;
        entry.value = id;
        entry.leading = ThemeItem::menuSwatch(item.background);
        entries.append(entry);
    }
    add_ = new QToolButton;
    add_->setObjectName(QStringLiteral("reader-theme-add"));
    add_->setText(QStringLiteral("+"));
    add_->setToolTip(t.themeEdit());
    add_->setFixedSize(50, 50);
    connect(add_, &QToolButton::clicked, this, [this] { openEditor(std::nullopt); });
    tiles->addWidget(add_);
    tiles->addStretch(1);
    auto* scroll = new QScrollArea;
    // The scroll area takes ownership of the palette. Being resizable, it widens the palette to
    // the visible width, and the stretch after the last tile then keeps the tiles at the left.
    scroll->setWidget(palette);
    scroll->setWidgetResizable(true);
    scroll->setFixedHeight(66);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(scroll);

    follow_ = new SwitchSettingsItem(QIcon(), t.followSystem(), autoSwitch_, [this](bool on) {
        launchShown(store(keys_.autoSwitch, on ? QStringLiteral("true") : QStringLiteral("false")), QStringLiteral("reader theme"));
    });
    follow_->setObjectName(QStringLiteral("reader-theme-follow-system"));
    day_ = new SelectionSettingsItem(QIcon(), t.light(), dayId_, entries, [this](QString id) {
        launchShown(store(keys_.day, id), QStringLiteral("reader theme"));
    });
    day_->setObjectName(QStringLiteral("reader-theme-day"));
    night_ = new SelectionSettingsItem(QIcon(), t.dark(), nightId_, entries, [this](QString id) {
        launchShown(store(keys_.night, id), QStringLiteral("reader theme"));
    });
    night_->setObjectName(QStringLiteral("reader-theme-night"));
    GroupSettings::Options group;
    group.rows = {follow_, day_, night_};
    column->addWidget(new GroupSettings(group));
    // Until the stored choices have been read the whole panel is disabled, so a click cannot store
    // something over values it has not shown yet.
    setEnabled(loaded_);
    column_->addWidget(content_);
}

// The key and value are taken by copy because the coroutine uses them after its caller has
// returned. The write comes first, since the theme in force is worked out from the stored values,
// and the reload comes last so that the rows show what was stored.
QCoro::Task<> ReaderBackgroundThemeSettings::store(QString key, QString value)
{
    QPointer<ReaderBackgroundThemeSettings> self(this);
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    if (!main) {
        co_return;
    }
    co_await main->putData(key, value);
    if (!self) {
        co_return;
    }
    co_await self->applyEffectiveTheme();
    if (self) {
        co_await self->reload();
    }
}

QCoro::Task<> ReaderBackgroundThemeSettings::applyEffectiveTheme()
{
    QPointer<ReaderBackgroundThemeSettings> self(this);
    // `resolve` takes the keys by reference, so they must live in this coroutine's frame; `keys_`
    // itself could vanish with the panel during the await.
    const Keys keys = keys_;
    const Brightness brightness = brightness_;
    const Theme theme = co_await resolve(keys, brightness);
    // An empty id means that `resolve` found no MainController. The reader then keeps the theme it
    // has.
    if (self && self->apply_ && !theme.id.isEmpty()) {
        self->apply_(theme.id, theme.value);
    }
}

// Stores the fallback as the chosen theme and hands it to the reader. `current_` and the tiles are
// left as they were, so a caller has to await `reload` afterwards, as `selectTheme` does.
QCoro::Task<> ReaderBackgroundThemeSettings::fallbackToDefaultTheme()
{
    QPointer<ReaderBackgroundThemeSettings> self(this);
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    const Keys keys = keys_;
    const ReaderThemeResolution fallback = co_await ReaderThemeService::fallbackTheme();
    if (main) {
        co_await main->putData(keys.theme, fallback.uniqueId);
    }
    if (self && self->apply_) {
        self->apply_(fallback.uniqueId, fallback.themeParam);
    }
}

QCoro::Task<> ReaderBackgroundThemeSettings::selectTheme(QString id)
{
    QPointer<ReaderBackgroundThemeSettings> self(this);
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    if (!main) {
        co_return;
    }
    const Keys keys = keys_;
    const std::optional<QString> param = co_await ReaderThemeService::resolveThemeParam(id);
    if (!self) {
        co_return;
    }
    // The id names no theme that can be resolved, for example because its row has been deleted
    // since the tiles were drawn. The fallback is stored instead, and the reload replaces the
    // outdated tiles.
    if (!param) {
        co_await self->fallbackToDefaultTheme();
        if (self) {
            co_await self->reload();
        }
        co_return;
    }
    // A manual choice always turns the automatic switch off.
    co_await main->putData(keys.autoSwitch, QStringLiteral("false"));
    co_await main->putData(keys.theme, id);
    if (!self) {
        co_return;
    }
    // The list of themes has not changed, so setting the two fields and redrawing is enough to
    // move the selection mark and turn the switch off; no new read is needed.
    self->current_ = id;
    self->autoSwitch_ = false;
    self->rebuild();
    if (self->apply_) {
        self->apply_(id, *param);
    }
}

ReaderThemeEditor* ReaderBackgroundThemeSettings::openEditor(std::optional<QString> uniqueId)
{
    // The callbacks below can be called after this panel is gone, so each checks this pointer
    // before it does anything.
    QPointer<ReaderBackgroundThemeSettings> self(this);
    ReaderThemeEditor::PanelHost host;
    host.keys = keys_;
    // The editor gets a snapshot of the rows and of the current id as they are now. Later reloads
    // of the panel do not reach an editor that is already open.
    host.themes = themes_;
    host.currentThemeId = current_;
    host.pageView = pageView_;
    host.themeChanged = [self](QString id, QString param) -> QCoro::Task<> {
        if (self && self->apply_) {
            self->apply_(id, param);
        }
        co_return;
    };
    host.applyEffective = [self]() -> QCoro::Task<> {
        if (self) {
            co_await self->applyEffectiveTheme();
        }
    };
    host.fallback = [self]() -> QCoro::Task<> {
        if (self) {
            co_await self->fallbackToDefaultTheme();
        }
    };
    host.reload = [self]() -> QCoro::Task<> {
        if (self) {
            co_await self->reload();
        }
    };
    // The closing callback has to be passed to the constructor before the editor's address is
    // known. Both share this holder, which is filled right after construction and turns null if
    // the editor is destroyed.
    auto holder = std::make_shared<QPointer<ReaderThemeEditor>>();
    auto* editor = new ReaderThemeEditor(std::move(host), std::move(uniqueId), [holder] {
        // The sheet closes once a save or delete went through.
        if (*holder) {
            if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::holding(*holder)) {
                sheet->close();
            }
        }
    });
    *holder = editor;
    DefaultModalBottomSheet::Options options;
    options.context = this;
    options.title = S::texts().themeEdit();
    options.heightFactor = 0.9;
    // The editor already exists, so the builder just hands it over, and the same pointer can be
    // returned to the caller.
    options.builder = [editor]() -> QWidget* { return editor; };
    launchShown(DefaultModalBottomSheet::show(std::move(options)), QStringLiteral("theme editor"));
    return editor;
}

QCoro::Task<ReaderBackgroundThemeSettings::Theme> ReaderBackgroundThemeSettings::resolve(const Keys& keys, Brightness brightness)
{
    Theme theme;
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    // Without a controller nothing can be looked up; the empty id tells the caller that there is
    // no theme to apply.
    if (!main) {
        co_return theme;
    }
    const ReaderThemeResolution resolved = co_await ReaderThemeService::resolveCurrentTheme(*main, brightness, keys);
    theme.id = resolved.uniqueId;
    theme.value = resolved.themeParam;
    co_return theme;
}
