#include "app/user_page/read_pages/edit_style_page.h"

#include "app/generated/l10n.h"
#include "app/main_controller.h"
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
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

SettingsPageController* themeSettings()
{
    return ControllerRegistry::instance().tryFind<SettingsPageController>();
}

QColor themeRowColour(const QVariantMap& row)
{
    bool ok = false;
    const uint value = row.value(QStringLiteral("bgColor")).toString().toUInt(&ok, 16);
    return ok ? QColor::fromRgb(0xFF000000u | value) : QColor(Qt::white);
}

QString themeRowColours(const QVariantMap& row)
{
    const QString opacity = row.value(QStringLiteral("fontOpacity")).toString();
    return row.value(QStringLiteral("fontColor")).toString() + QStringLiteral("||") + row.value(QStringLiteral("bgColor")).toString() +
           QStringLiteral("||") + (opacity.isEmpty() ? QStringLiteral("100") : opacity);
}

} // namespace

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

QCoro::Task<> EditStylePage::applyReadTheme(QString id, QString param)
{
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

QCoro::Task<> EditStylePage::selectReadTheme(QString id, QString param)
{
    QPointer<EditStylePage> self(this);
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        co_await main->putData(QStringLiteral("readThemeAutoSwitch"), QStringLiteral("false"));
        co_await main->putData(QStringLiteral("readTheme"), id);
    }
    if (self) {
        co_await applyReadTheme(id, param);
    }
    if (SettingsPageController* settings = themeSettings()) {
        co_await settings->initReaderData();
    }
}

void EditStylePage::showThemeEditor(std::optional<QString> uniqueId)
{
    QPointer<EditStylePage> self(this);
    QPointer<ReadPageController> state = values_.readState;
    DefaultModalBottomSheet::Options options;
    options.context = this;
    options.title = S::texts().themeEdit();
    options.fixedHeight = 520;
    options.builder = [self, state, uniqueId]() -> QWidget* {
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

// The palette and the theme choices, built anew from the settings and the reader state.
void EditStylePage::buildAppearance()
{
    const S& t = S::texts();
    ReadPageController* state = values_.readState;
    SettingsPageController* settings = themeSettings();
    if (appearance_) {
        appearance_->hide();
        appearance_->deleteLater();
    }
    appearance_ = new QWidget;
    auto* column = new QVBoxLayout(appearance_);
    column->setContentsMargins(0, 0, 0, 0);
    const QList<QVariantMap> themes = state ? state->themes : QList<QVariantMap>{};

    auto* palette = new QWidget;
    palette->setObjectName(QStringLiteral("style-theme-palette"));
    auto* tiles = new QHBoxLayout(palette);
    tiles->setContentsMargins(0, 0, 0, 0);
    tiles->setSpacing(8);
    for (const QVariantMap& row : themes) {
        const QString id = row.value(QStringLiteral("uniqueId")).toString();
        const QString param = ReaderThemeService::themeParamForData(row);
        ThemeItem::Options item;
        item.background = themeRowColour(row);
        item.text = ReaderThemeService::textColor(themeRowColours(row));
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
    paletteScroll->setFixedHeight(66);
    paletteScroll->setFrameShape(QFrame::NoFrame);
    paletteScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    GroupSettings::Options paletteGroup;
    paletteGroup.title = t.readThemeColor();
    paletteGroup.rows = {new FullWidthSettingsItem(paletteScroll, true)};
    column->addWidget(new GroupSettings(paletteGroup));

    const auto choice = [this, settings](const QString& title, const char* key, QList<SelectMenuItem<QString>> items) {
        const QString k = QLatin1String(key);
        auto* row = new SelectionSettingsItem(QIcon(), title, settings ? settings->text(k) : QString(), items,
                                              [this, k](QString value) { launchShown(store(k, value), QStringLiteral("style choice")); });
        row->setObjectName(QStringLiteral("style-") + k);
        return row;
    };
    const auto entries = [](const QList<std::pair<QString, QString>>& pairs) {
        QList<SelectMenuItem<QString>> items;
        for (const auto& [value, label] : pairs) {
            SelectMenuItem<QString> item;
            item.title = label;
            item.value = value;
            items.append(item);
        }
        return items;
    };
    QList<SelectMenuItem<QString>> themeEntries = entries({{QString(), t.defaultColor()}});
    for (const QVariantMap& row : themes) {
        SelectMenuItem<QString> item;
        item.title = themeName(row);
        item.value = row.value(QStringLiteral("uniqueId")).toString();
        item.color = themeRowColour(row);
        themeEntries.append(item);
    }
    auto* follow = new SwitchSettingsItem(QIcon(), t.followSystem(), settings && settings->readThemeAutoSwitch(), [this](bool on) {
        launchShown(store(QStringLiteral("readThemeAutoSwitch"), on ? QStringLiteral("true") : QStringLiteral("false")),
                    QStringLiteral("follow system"));
    });
    follow->setObjectName(QStringLiteral("style-readThemeAutoSwitch"));
    GroupSettings::Options dayNight;
    dayNight.rows = {follow, choice(t.light(), "readThemeDay", themeEntries), choice(t.dark(), "readThemeNight", themeEntries)};
    column->addWidget(new GroupSettings(dayNight));

    QList<QWidget*> image{choice(t.backgroundImageScheme(), "bgImageScheme",
                                 entries({{QStringLiteral("global"), t.backgroundImageGlobal()},
                                          {QStringLiteral("theme"), t.backgroundImageFollowTheme()}}))};
    if (settings && settings->bgImageScheme() == QLatin1String("global")) {
        const int transparency = settings->bgImageTransparency();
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
        row->increaseButton()->setEnabled(transparency < 100);
        row->decreaseButton()->setEnabled(transparency > 0);
        image.append(row);
    }
    image.append(choice(t.pageFillMode(), "bgImageFillMode",
                        entries({{QStringLiteral("stretch"), t.pageFillStretch()}, {QStringLiteral("crop"), t.pageFillCrop()}})));
    image.append(choice(t.readDirection(), "nativeReadDirection",
                        entries({{QStringLiteral("auto"), t.auto_()},
                                 {QStringLiteral("ltr"), t.leftToRight()},
                                 {QStringLiteral("rtl"), t.rightToLeft()}})));
    GroupSettings::Options imageGroup;
    imageGroup.rows = image;
    column->addWidget(new GroupSettings(imageGroup));
    appearanceColumn_->addWidget(appearance_);
}
