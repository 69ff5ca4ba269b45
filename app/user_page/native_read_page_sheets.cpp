// The text reading page's sheets: the one way a panel opens over the page, and the style
// sheet with its background picture.
#include "app/user_page/native_read_page.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/model/style_preset_reader_type.h"
#include "app/page_controller/read_page_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/reader_background_image_service.h"
#include "app/user_page/read_pages/edit_style_page.h"
#include "app/user_page/read_pages/font_store_sheet.h"
#include "app/user_page/read_pages/native_txt_style_sheet.h"
#include "app/user_page/read_pages/native_text_rules_sheet.h"
#include "app/user_widget/style_preset_sheet.h"
#include "app/service/shown_task.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"

#include <QFileDialog>

#include <algorithm>

// Opens panels over the reading page and carries out what the style panels change. sheet() is the
// guarded way in: it pauses prefetching and blocks page touches until the panel closes. The style
// editor's actions mostly follow one path: write through the MainController, let the
// SettingsPageController load its reader data again, then refresh the style in the page's
// controller. Change signals from the controllers bring new values back to the editor. The panels
// reached from the editor are opened directly, without sheet().
void NativeReadPage::sheet(const QString& title, std::function<QWidget*()> content, std::function<void()> onClose,
                           double fraction)
{
    launchDetached(sheetRun(QPointer<NativeReadPage>(this), title, std::move(content), std::move(onClose), fraction),
                   QStringLiteral("reader sheet"));
}

// Runs one sheet from opening to closing. It holds the page only through a guarded pointer,
// because the page can be destroyed while the sheet is awaited, and the arguments are taken by
// value so that they live in the coroutine's frame.
QCoro::Task<> NativeReadPage::sheetRun(QPointer<NativeReadPage> self, QString title, std::function<QWidget*()> content,
                                       std::function<void()> onClose, double fraction)
{
    if (!self) {
        co_return;
    }
    std::function<void()> resume;
    if (NativeReaderSession* session = self->controller_->session()) {
        // Pausing hands back the action that undoes it. Without a session, resume stays empty and
        // is skipped later.
        resume = session->pausePrefetch();
    }
    // Paired with cantTouch(false) after the sheet closes; a new early return between the two
    // would leave the page blocked.
    self->controls_->cantTouch(true);
    DefaultModalBottomSheet::Options options;
    options.context = self;
    options.title = std::move(title);
    options.heightFactor = fraction;
    options.builder = std::move(content);
    co_await DefaultModalBottomSheet::show(std::move(options));
    // The resume action outlives its session harmlessly.
    if (resume) {
        // Comes before the check on the page, so prefetching resumes even if the page went away
        // while the sheet was open.
        resume();
    }
    if (!self) {
        co_return;
    }
    self->controls_->cantTouch(false);
    if (onClose) {
        // Runs last, with touches allowed again, and only while the page still exists. Callers
        // should not count on it for cleanup that must outlive the page.
        onClose();
    }
}

// ---- the style sheet ----------------------------------------------------------------------

void NativeReadPage::showStyle()
{
    QPointer<NativeReadPage> self(this);
    // The builder can run after the page is gone and still owes the sheet a widget, hence the
    // blank one.
    sheet(S::texts().styleEdit(), [self]() -> QWidget* { return self ? self->buildStyleEditor() : new QWidget; });
}

// Builds the editor from a snapshot of values and a set of actions. The snapshot function is kept
// by the three connections below and taken afresh on each relevant change, so the editor itself
// never has to ask the page for its state.
QWidget* NativeReadPage::buildStyleEditor()
{
    QPointer<NativeReadPage> self(this);
    const auto values = [self] {
        EditStylePage::Values values;
        values.flowMode = setting(QStringLiteral("flowMode"), QStringLiteral("paginated"));
        values.pageAnimMode = setting(QStringLiteral("pageAnimMode"), QStringLiteral("cover"));
        // Anything other than the exact text "false" counts as on, so a missing or odd value
        // leaves tapping enabled.
        values.tapToTurnPage = setting(QStringLiteral("tapToTurnPage"), QStringLiteral("true")) != QLatin1String("false");
        values.showTopInfoBar = setting(QStringLiteral("showTopInfoBar"), QStringLiteral("true"));
        values.showBottomInfoBar = setting(QStringLiteral("showBottomInfoBar"), QStringLiteral("true"));
        values.hasBackgroundImage = self && !self->controller_->backgroundImagePath().isEmpty();
        // These values come from the page; without it they keep their defaults, while the settings
        // above are still filled in.
        if (self) {
            values.padding = self->controller_->stylePadding();
            values.bookId = self->arguments_.book.bookId;
            values.isStreamBook = self->arguments_.streamBook.has_value();
            values.styleOwner = self->controller_->styleOwner();
            values.isTxtBook = self->isTxtBook();
            values.readState = self->controls_.get();
        }
        return values;
    };
    EditStylePage::Actions actions;
    actions.flowModeChanged = [self] {
        if (self) {
            self->controller_->refreshStyle();
        }
    };
    actions.pageAnimationChosen = [self](const QString& mode) {
        if (self) {
            self->action(storeReaderSetting(QStringLiteral("pageAnimMode"), mode));
        }
    };
    actions.tapToTurnSwitched = [self](bool on) {
        if (self) {
            self->action(storeReaderSetting(QStringLiteral("tapToTurnPage"), on ? QStringLiteral("true") : QStringLiteral("false")));
        }
    };
    actions.topBarModeChosen = [self](const QString& mode) {
        if (self) {
            self->action(infoBarModeRun(self, QStringLiteral("showTopInfoBar"), mode));
        }
    };
    actions.bottomBarModeChosen = [self](const QString& mode) {
        if (self) {
            self->action(infoBarModeRun(self, QStringLiteral("showBottomInfoBar"), mode));
        }
    };
    actions.backgroundPicked = [self] {
        if (self) {
            self->action(self->background());
        }
    };
    actions.backgroundRemoved = [self] {
        if (self) {
            self->action(removeBackgroundRun(self));
        }
    };
    // Both padding actions share paddingRun and differ in the last argument: no value means step
    // by delta, a value means switch, and the delta of 0 is then ignored.
    actions.paddingStepped = [self](QString key, double delta) { return paddingRun(self, std::move(key), delta, std::nullopt); };
    actions.paddingToggled = [self](QString key, bool on) { return paddingRun(self, std::move(key), 0, on); };
    actions.textRulesOpened = [self] {
        if (self) {
            self->showTextRules();
        }
    };
    actions.stylePresetsOpened = [self] {
        if (self) {
            self->showStylePresets();
        }
    };
    actions.styleApplied = [self]() -> QCoro::Task<> {
        // The caller awaits the result, so a page that is gone answers with a future that is
        // already complete.
        return self ? awaitShared(self->controller_->refreshStyle()) : awaitShared(SharedFuture<void>::ready());
    };
    actions.fontStoreOpened = [self] {
        if (self) {
            self->showFontStore();
        }
    };
    actions.txtStyleOpened = [self] {
        if (self) {
            self->showTxtStyle();
        }
    };
    auto* editor = new EditStylePage(tag_, values(), std::move(actions));
    // Shown anew when the settings change, and when the reader's background does; the
    // controller's other notifications (a re-layout, say) leave the editor alone.
    if (auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>()) {
        // The editor is the connection's context, so the connection ends with it and the captured
        // raw pointer is not used afterwards.
        connect(settings, &SettingsPageController::changed, editor, [editor, values] { editor->setValues(values()); });
    }
    // The palette follows the theme list and the theme shown.
    using Themes = std::pair<QList<QVariantMap>, QString>;
    // The last themes seen are held in a shared pointer so that the const lambda below can update
    // them between calls. ReadPageController also signals for other reasons, and comparing first
    // keeps those from resetting the editor.
    auto themesShown = std::make_shared<Themes>(controls_->themes, controls_->themeUniqueId);
    connect(controls_.get(), &ReadPageController::changed, editor, [self, editor, values, themesShown] {
        if (self && (self->controls_->themes != themesShown->first || self->controls_->themeUniqueId != themesShown->second)) {
            *themesShown = Themes(self->controls_->themes, self->controls_->themeUniqueId);
            editor->setValues(values());
        }
    });
    // Started after the connection is made, so that a list arriving from this load reaches the
    // editor as a change.
    launchShown(controls_->updateThemesData(), QStringLiteral("reader themes"));
    using Background = std::tuple<QString, bool, double, NativeReaderPadding>;
    // The part of the controller's state the editor shows, packed into a tuple so that one
    // comparison decides. A field the editor should newly follow has to be added here as well as
    // to the values above.
    const auto backgroundOf = [self] {
        return self ? Background{self->controller_->backgroundImagePath(), self->controller_->backgroundFills(),
                                 self->controller_->backgroundImageOpacity(), self->controller_->stylePadding()}
                    : Background{};
    };
    auto shown = std::make_shared<Background>(backgroundOf());
    connect(controller_.get(), &NativeReadPageController::changed, editor, [editor, values, backgroundOf, shown] {
        Background now = backgroundOf();
        if (now != *shown) {
            *shown = std::move(now);
            editor->setValues(values());
        }
    });
    return editor;
}

// Writes first and reloads second, so that the settings controller reads its data with the new
// value in place. Either controller may be missing, and its step is then skipped. Callers that
// need the page laid out again must refresh the style themselves.
QCoro::Task<> NativeReadPage::storeReaderSetting(QString key, QString value)
{
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        co_await main->putData(key, value);
    }
    if (auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>()) {
        co_await settings->initReaderData();
    }
}

// Changes one padding entry, by a step or a switch, and applies it to the page. It starts from the
// styles current at the time of the call rather than the editor's values, so quick repeated steps
// do not depend on the editor having been updated.
QCoro::Task<> NativeReadPage::paddingRun(QPointer<NativeReadPage> self, QString key, double delta, std::optional<bool> on)
{
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    if (!self || !main) {
        co_return;
    }
    std::shared_ptr<NativeReadPageController> controller = self->controller_;
    const BookStyleMap current = co_await main->snapshotCurrentStyles();
    const NativeReaderPadding padding = NativeReaderPadding::fromStyles(current);
    // All the paddings are written back and just one key is replaced below, so the others keep
    // their present values.
    BookStyleMap styles = padding.toStyles();
    if (on) {
        styles.set(key, *on ? QStringLiteral("true") : QStringLiteral("false"));
    } else {
        // Clamped to the range from 0 to the key's maximum: 4 with a step of -10 gives 0, and with
        // a maximum of 60, 58 plus 5 gives 60. std::clamp requires that the maximum is not below
        // 0.
        const double value = std::clamp(padding.number(key) + delta, 0.0, NativeReaderPaddingSettings::maximumOf(key));
        styles.set(key, NativeReaderPadding::decimal(value));
    }
    // The order matters: the style is stored, then the settings are loaded again, and only then is
    // the page refreshed, so the refresh works from the new padding.
    co_await main->applyStylePreset(StylePresetReaderType::novel, styles);
    if (auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>()) {
        co_await settings->initReaderData();
    }
    co_await awaitShared(controller->refreshStyle());
}

QCoro::Task<> NativeReadPage::infoBarModeRun(QPointer<NativeReadPage> self, QString key, QString mode)
{
    if (!self) {
        co_return;
    }
    std::shared_ptr<NativeReadPageController> controller = self->controller_;
    // The margins stay as they are on the page while a bar comes or goes.
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        // The padding now in force is stored before the mode changes. Done after it,
        // stylePadding() could already answer for the new mode.
        co_await main->applyStylePreset(StylePresetReaderType::novel, controller->stylePadding().toStyles());
    }
    co_await storeReaderSetting(key, mode);
    co_await controller->refreshStyle();
}

QCoro::Task<> NativeReadPage::background()
{
    return backgroundRun(QPointer<NativeReadPage>(this));
}

QCoro::Task<> NativeReadPage::backgroundRun(QPointer<NativeReadPage> self)
{
    if (!self) {
        co_return;
    }
    // A pickImage function set on the page replaces the file dialog.
    const QString picked = self->pickImage ? self->pickImage()
                                           : QFileDialog::getOpenFileName(self, S::texts().selectImage(), QString(),
                                                                          QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.bmp *.gif)"));
    // The dialog runs its own event loop, so the page can be destroyed while it is open and has to
    // be checked again. An empty path means the choice was cancelled.
    if (picked.isEmpty() || !self) {
        co_return;
    }
    std::shared_ptr<NativeReadPageController> controller = self->controller_;
    const QString stored = co_await ReaderBackgroundImageService::importImage(picked);
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        // What is saved is the path the import returned, not the one picked, so the setting refers
        // to the service's result.
        co_await main->putData(QStringLiteral("bgImagePath"), stored);
    }
    co_await controller->refreshStyle();
}

QCoro::Task<> NativeReadPage::removeBackgroundRun(QPointer<NativeReadPage> self)
{
    if (!self) {
        co_return;
    }
    std::shared_ptr<NativeReadPageController> controller = self->controller_;
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        // Removing only empties the setting; the image file itself is not touched here.
        co_await main->putData(QStringLiteral("bgImagePath"), QString());
    }
    co_await controller->refreshStyle();
}

// ---- text rules and style presets -----------------------------------------------------------

QCoro::Task<> NativeReadPage::takeUpSettingsRun(QPointer<NativeReadPage> self)
{
    if (!self) {
        co_return;
    }
    std::shared_ptr<NativeReadPageController> controller = self->controller_;
    // Settings are loaded again before the refresh below, which would otherwise lay out from the
    // old ones.
    if (auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>()) {
        co_await settings->initReaderData();
    }
    // Its failure (a rule that runs out of time) is the change's failure.
    co_await awaitShared(controller->refreshStyle(true));
}

// Opened directly rather than through sheet(): that would lift the touch block when this panel
// closes, while the style sheet beneath it may still be open. The same holds for the font store,
// the text style and the presets below.
void NativeReadPage::showTextRules()
{
    DefaultModalBottomSheet::Options options;
    options.context = this;
    options.title = S::texts().nativeTextRules();
    options.heightFactor = 0.9;
    const QPointer<NativeReadPage> self(this);
    options.builder = [self]() -> QWidget* {
        // The sheet gets the task itself, so it can wait for the change to be taken up and learn
        // of a failure.
        return new NativeTextRulesSheet([self]() -> QCoro::Task<> { return takeUpSettingsRun(self); });
    };
    launchShown(DefaultModalBottomSheet::show(std::move(options)), QStringLiteral("text rules"));
}

// Either sign is enough. The type has to be exactly "txt", while the file ending ignores case, so
// a path ending in ".TXT" also counts.
bool NativeReadPage::isTxtBook() const
{
    return arguments_.book.type == QLatin1String("txt") || arguments_.bookPath.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive);
}

// Refreshes the style alone, without loading the settings again as takeUpSettingsRun does. It
// completes at once when the page is gone.
QCoro::Task<> NativeReadPage::refreshStyleQuietly(QPointer<NativeReadPage> self)
{
    if (self) {
        co_await awaitShared(self->controller_->refreshStyle());
    }
}

void NativeReadPage::showFontStore()
{
    DefaultModalBottomSheet::Options options;
    options.context = this;
    options.title = S::texts().fontStore();
    options.heightFactor = 0.6;
    const QPointer<NativeReadPage> self(this);
    options.builder = [self]() -> QWidget* { return new FontStoreSheet([self] { return refreshStyleQuietly(self); }); };
    launchShown(DefaultModalBottomSheet::show(std::move(options)), QStringLiteral("font store"));
}

void NativeReadPage::showTxtStyle()
{
    DefaultModalBottomSheet::Options options;
    options.context = this;
    options.title = S::texts().nativeTxtStyle();
    options.heightFactor = 0.9;
    options.dynamic = true;
    const QPointer<NativeReadPage> self(this);
    options.builder = [self]() -> QWidget* { return new NativeTxtStyleSheet([self] { return refreshStyleQuietly(self); }); };
    launchShown(DefaultModalBottomSheet::show(std::move(options)), QStringLiteral("txt style"));
}

void NativeReadPage::showStylePresets()
{
    DefaultModalBottomSheet::Options options;
    options.context = this;
    options.title = S::texts().stylePresets();
    options.heightFactor = 0.6;
    const QPointer<NativeReadPage> self(this);
    options.builder = [self]() -> QWidget* {
        // This callback returns nothing, so the run is launched here instead of being handed to
        // the sheet. The settings are loaded again too, as a preset's changes are not limited to
        // what the page already holds.
        return new StylePresetSheet(StylePresetReaderType::novel, [self] {
            if (self) {
                launchShown(takeUpSettingsRun(self), QStringLiteral("style presets"));
            }
        });
    };
    launchShown(DefaultModalBottomSheet::show(std::move(options)), QStringLiteral("style presets"));
}
