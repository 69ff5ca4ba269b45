/*
 * Shows the stored custom colour themes as swatches under a header and starts the coroutines that
 * add, edit and delete them. The widget keeps no list of its own: each rebuild reads the themes
 * and the selected id from the main controller, so what is on screen follows that controller. A
 * swatch callback carries only an option id, which is turned back into a theme at the moment of
 * the click. Changes are sent to the settings page controller, and no picker is touched here
 * afterwards; the swatches are renewed when the main controller emits its change signal.
 */
#include "app/user_widget/settings/custom_app_theme_settings.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/user_error_text.h"
#include "app/user_widget/confirmation_dialog.h"
#include "app/user_widget/desktop_color_picker.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/desktop_icon_button.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/settings/app_color_theme_editor.h"
#include "app/user_widget/show_tarvo_default_dialog.h"
#include "app/ui/settings_glyph_icons.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/tarvo_error.h"

#include <QEvent>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Put before a theme id to form the option id of its swatch, so a theme "a1" is offered as
// "custom:a1". The selected id comes from the controller as it stands, so it must have the same
// form for a swatch to be marked.
const QString customThemeIdPrefix = QStringLiteral("custom:");

MainController* customThemesMain()
{
    return ControllerRegistry::instance().tryFind<MainController>();
}

} // namespace

CustomAppThemeSettings::CustomAppThemeSettings(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("customAppThemeSettings"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(8);
    const S& texts = DesktopDialog::textsAt(parent ? parent : this);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 0, 0, 0);
    auto* title = new QLabel(texts.appThemeCustom());
    QFont font = title->font();
    font.setPixelSize(13);
    font.setBold(true);
    title->setFont(font);
    QPalette ink = title->palette();
    ink.setColor(QPalette::WindowText, DesktopTheme::roleOr(DesktopTheme::of(this), QStringLiteral("onSurfaceVariant"),
                                                            QStringLiteral("onSurface")));
    title->setPalette(ink);
    header->addWidget(title, 1);
    add_ = new DesktopIconButton(settingsGlyphIcon(QStringLiteral("+"), 20), texts.appThemeAdd());
    add_->setObjectName(QStringLiteral("appThemeAddButton"));
    // The coroutine can outlive this widget, so it is handed a guarded pointer that turns null on
    // destruction rather than `this`.
    QPointer<CustomAppThemeSettings> self(this);
    connect(add_, &QToolButton::clicked, this,
            [self]() { launchDetached(edit(self, std::nullopt), QStringLiteral("adding a colour theme")); });
    header->addWidget(add_);
    column_->addLayout(header);
    // The subscription is made only here, so the main controller has to be registered before this
    // widget is built.
    if (MainController* main = customThemesMain()) {
        connect(main, &MainController::changed, this, &CustomAppThemeSettings::rebuild);
    }
    rebuild();
}

void CustomAppThemeSettings::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Day and night swap the palette each swatch shows.
    if (event->type() == QEvent::PaletteChange) {
        rebuild();
    }
}

// Compares prefixed ids one by one. The result is a copy, so it stays valid when the controller's
// list changes; it is empty when the theme has gone or there is no controller.
std::optional<AppColorTheme> CustomAppThemeSettings::themeOf(const QString& optionId) const
{
    if (MainController* main = customThemesMain()) {
        for (const AppColorTheme& theme : main->appColorThemes()) {
            if (customThemeIdPrefix + theme.themeId() == optionId) {
                return theme;
            }
        }
    }
    return std::nullopt;
}

// Replaces the whole picker instead of updating it. With no controller or no themes it stops after
// removing the old one, which leaves `picker_` null and only the header showing.
void CustomAppThemeSettings::rebuild()
{
    if (picker_) {
        // Deletion is deferred because a rebuild may begin inside one of the picker's own
        // callbacks. Until the event loop gets to it the old picker still exists, so it is hidden
        // at once.
        picker_->hide();
        picker_->deleteLater();
        picker_ = nullptr;
    }
    MainController* main = customThemesMain();
    if (!main || main->appColorThemes().isEmpty()) {
        return;
    }
    const bool dark = DesktopTheme::of(this).brightness() == Brightness::dark;
    const S& texts = DesktopDialog::textsAt(this);
    DesktopColorPicker::Config config;
    config.showTitle = false;
    config.selectedId = main->themeColorName();
    QHash<QString, QString> names;
    for (const AppColorTheme& theme : main->appColorThemes()) {
        const AppThemePalette& palette = dark ? theme.dark() : theme.light();
        const QString id = customThemeIdPrefix + theme.themeId();
        config.options.append({id, palette.color(QStringLiteral("primary")), palette.color(QStringLiteral("onPrimary"))});
        names.insert(id, theme.name());
    }
    // The names are captured by value because the picker calls this long after the rebuild has
    // returned. An id without a name is shown as itself.
    config.labelOf = [names](const QString& id) { return names.value(id, id); };
    QPointer<CustomAppThemeSettings> self(this);
    // Choosing a swatch only asks for the change; the mark moves when a later rebuild reads the
    // selected id again.
    config.onSelected = [](const QString& id) {
        if (auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>()) {
            launchDetached(settings->setThemeColorName(id), QStringLiteral("selecting a colour theme"));
        }
    };
    config.onEdit = [self](const QString& id) {
        if (self) {
            // Looked up at the click, so the editor starts from the current values and a theme
            // removed in the meantime does nothing.
            if (const auto theme = self->themeOf(id)) {
                launchDetached(edit(self, *theme), QStringLiteral("editing a colour theme"));
            }
        }
    };
    config.editTooltip = texts.appThemeEdit();
    config.onDelete = [self](const QString& id) {
        if (self) {
            if (const auto theme = self->themeOf(id)) {
                launchDetached(remove(self, *theme), QStringLiteral("deleting a colour theme"));
            }
        }
    };
    config.deleteTooltip = texts.delete_();
    config.minItemWidth = 110;
    picker_ = new DesktopColorPicker(std::move(config), this);
    picker_->setObjectName(QStringLiteral("customThemePicker"));
    column_->addWidget(picker_);
}

// An empty `theme` means a new one. The function is static and takes a guarded pointer, so the
// coroutine never relies on a live `this`.
QCoro::Task<> CustomAppThemeSettings::edit(QPointer<CustomAppThemeSettings> self, std::optional<AppColorTheme> theme)
{
    if (!self) {
        co_return;
    }
    // Must be read before `theme` is moved into the editor below.
    const bool isNew = !theme.has_value();
    // Captures the flag but not the widget, so saving does not depend on this section still
    // existing. The controller is looked up when the save runs, and a missing one is reported to
    // the editor as an exception.
    AppColorThemeEditor::SaveAction save = [isNew](AppColorTheme finished) -> QCoro::Task<> {
        SettingsPageController* settings = ControllerRegistry::instance().tryFind<SettingsPageController>();
        if (!settings) {
            throw StateError(QStringLiteral("Settings are not loaded"));
        }
        co_await settings->saveAppColorTheme(finished, isNew);
    };
    co_await AppColorThemeEditor::open(self, std::move(save), std::move(theme));
}

QCoro::Task<> CustomAppThemeSettings::remove(QPointer<CustomAppThemeSettings> self, AppColorTheme theme)
{
    if (!self) {
        co_return;
    }
    const S& texts = DesktopDialog::textsAt(self);
    // Both strings are copied before the first suspension because the failure dialog needs them
    // after the deletion.
    const QString hint = texts.hint();
    const QString confirm = texts.sure();
    const bool yes = co_await askConfirmation(self, hint, texts.appThemeDeleteConfirm(), texts.delete_(), true);
    // The widget may have been destroyed while the question was open, so a "yes" counts only if it
    // is still there.
    if (!yes || !self) {
        co_return;
    }
    std::optional<QString> failure;
    try {
        SettingsPageController* settings = ControllerRegistry::instance().tryFind<SettingsPageController>();
        if (!settings) {
            throw StateError(QStringLiteral("Settings are not loaded"));
        }
        co_await settings->deleteAppColorTheme(theme.themeId());
    } catch (...) {
        // The text must be made inside the handler, where the current exception is still
        // available. The dialog itself waits until the handler has been left.
        failure = userErrorText(std::current_exception());
    }
    // A failure is shown only while the section is alive and visible; otherwise there is nothing
    // on screen to attach the dialog to.
    if (failure && self && self->isVisible()) {
        auto* dialog = new DesktopDialog(self, hint);
        dialog->setObjectName(QStringLiteral("appThemeDeleteFailed"));
        dialog->setContent(dialog->createContentText(*failure));
        dialog->addAction(confirm, [dialog]() { dialog->close(); });
        dialog->open();
    }
}
