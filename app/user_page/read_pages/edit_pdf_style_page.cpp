/*
 * Builds the PDF style sheet as two scrolling tabs of setting rows and hands what the user changes
 * to the reader's controller. Rows are not updated in place: a row's callback starts a detached
 * controller task, and when the controller emits its changed signal the constructor's connection
 * schedules a rebuild, which creates both tabs again from the current settings. The switch for a
 * book's own style goes through the main controller instead and ends by emitting that same signal.
 * The selected tab and both scroll offsets are carried from the old widgets to the new ones.
 */
#include "app/user_page/read_pages/edit_pdf_style_page.h"

#include "app/generated/l10n.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_page/read_pages/reader_background_theme_settings.h"
#include "app/service/main_controller.h"
#include "app/model/book_style_map.h"
#include "app/page_controller/pdf_reader/pdf_read_page_controller.h"
#include "app/service/image_enhancement/bubble_detection_engine.h"
#include "app/service/pdf/pdf_render_service.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/style_preset_sheet.h"
#include "app/user_widget/read_widget/reader_image_effects_settings.h"
#include "app/user_widget/settings/settings_items.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"

#include <QScrollArea>
#include <QToolButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Settings travel to the controller as text, so a switch state is spelled out as "true" or "false"
// before it is passed to set.
QString flag(bool on)
{
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

// A titled group of rows; an untitled one for a row that stands alone.
void addGroup(QVBoxLayout* column, const QString& title, const QList<QWidget*>& rows)
{
    GroupSettings::Options options;
    options.title = title;
    options.rows = rows;
    column->addWidget(new GroupSettings(std::move(options)));
}

QScrollArea* scrolling(QWidget* content, const QString& name)
{
    // The name given here is what rebuild later searches for to read the old scroll offset, so it
    // must stay the same in both places. The area takes ownership of the content, and deleting the
    // area deletes the rows with it.
    auto* area = new QScrollArea;
    area->setObjectName(name);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(content);
    return area;
}

MainController* mainController()
{
    // May be null when no main controller is registered, so callers test the result before using
    // it.
    return ControllerRegistry::instance().tryFind<MainController>();
}

} // namespace

EditPdfStylePage::EditPdfStylePage(PdfReadPageController* controller, Arguments arguments, QWidget* parent)
    : QWidget(parent), controller_(controller), arguments_(arguments)
{
    setObjectName(QStringLiteral("editPdfStylePage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tabs_ = new QTabWidget(this);
    layout->addWidget(tabs_);
    // The first build happens directly, so the tabs exist as soon as the constructor returns. With
    // a null controller rebuild returns early and the sheet stays without tabs.
    rebuild();
    if (controller_) {
        connect(controller_, &PdfReadPageController::changed, this, [this] {
            // One rebuild per turn of the event loop: a control's own signal is still running.
            if (rebuildScheduled_) {
                return;
            }
            rebuildScheduled_ = true;
            QTimer::singleShot(0, this, [this] {
                // Cleared before rebuilding, so that a change notified while the rows are being
                // created schedules another rebuild instead of being swallowed.
                rebuildScheduled_ = false;
                rebuild();
            });
        });
    }
}

// Replaces both tabs with new ones. The place of the user has to be read first, because removing
// the tabs changes the current index and the new scroll areas start at the top.
void EditPdfStylePage::rebuild()
{
    if (!controller_) {
        return;
    }
    const int tab = tabs_->currentIndex();
    // On the first call there is no old area to find, and the stored offset keeps its initial 0.
    if (auto* basic = tabs_->findChild<QScrollArea*>(QStringLiteral("pdfStyle_basic"))) {
        basicScroll_ = basic->verticalScrollBar()->value();
    }
    if (auto* effects = tabs_->findChild<QScrollArea*>(QStringLiteral("pdfStyle_effects"))) {
        effectsScroll_ = effects->verticalScrollBar()->value();
    }
    while (tabs_->count() > 0) {
        QWidget* page = tabs_->widget(0);
        tabs_->removeTab(0);
        // removeTab does not delete the page. Deletion is deferred because the call may come from
        // a handler of a control inside that very page, which must outlive its own signal.
        page->deleteLater();
    }
    QScrollArea* basic = scrolling(buildBasic(), QStringLiteral("pdfStyle_basic"));
    QScrollArea* effects = scrolling(buildEffects(), QStringLiteral("pdfStyle_effects"));
    tabs_->addTab(basic, S::texts().imageStyleBasic());
    tabs_->addTab(effects, S::texts().imageStyleEffects());
    // The index is -1 when there were no tabs yet, and the first tab is then chosen.
    tabs_->setCurrentIndex(std::max(tab, 0));
    const int basicAt = basicScroll_;
    const int effectsAt = effectsScroll_;
    // A new area has no scroll range until it is laid out, and setting a value now would be
    // clamped to that range, so the offset is put back on the next turn of the event loop. The
    // area is the timer's context object: if another rebuild has deleted it by then, the callback
    // does not run.
    QTimer::singleShot(0, basic, [basic, basicAt] { basic->verticalScrollBar()->setValue(basicAt); });
    QTimer::singleShot(0, effects, [effects, effectsAt] { effects->verticalScrollBar()->setValue(effectsAt); });
}

// The value is only the state shown at creation. Later changes of the setting reach the row by its
// being created anew, not by an update.
void EditPdfStylePage::addSwitch(QList<QWidget*>& group, const QString& name, const QString& title, bool value,
                                 std::function<void(bool)> change)
{
    auto* row = new SwitchSettingsItem(QIcon(), title, value, [change](bool on) { change(on); });
    row->setObjectName(name);
    group.append(row);
}

// Each entry pairs the stored value with its translated label, and the change callback receives
// the value. For {"rtl", "Right to left"} the setting becomes "rtl" whatever the language, so
// current has to be given as a stored value too.
void EditPdfStylePage::addChoice(QList<QWidget*>& group, const QString& name, const QString& title, const QString& current,
                                 const QList<std::pair<QString, QString>>& items, std::function<void(QString)> change)
{
    QList<SelectMenuItem<QString>> choices;
    for (const auto& [value, label] : items) {
        SelectMenuItem<QString> choice;
        choice.title = label;
        choice.value = value;
        choices.append(choice);
    }
    auto* row = new SelectionSettingsItem(QIcon(), title, current, choices, [change](const QString& value) { change(value); });
    row->setObjectName(name);
    group.append(row);
}

// Starts storing one setting and returns without waiting for the result. Once the controller is
// gone the change is dropped.
void EditPdfStylePage::set(const QString& key, const QString& value)
{
    if (controller_) {
        launchDetached(controller_->applySetting(key, value), QStringLiteral("PDF style"));
    }
}

// Switches the open book between a style of its own and the global values. The work is
// asynchronous, and the sheet or the reader may be closed before it ends.
void EditPdfStylePage::toggleIndependentStyle(bool on)
{
    MainController* main = mainController();
    if (!main || !controller_) {
        return;
    }
    // The coroutine takes its data as parameters and captures nothing: the lambda object is
    // destroyed at the end of this statement, while parameters live in the coroutine's frame
    // across each suspension. Captures would dangle after the first co_await.
    launchDetached(
        [](QPointer<PdfReadPageController> controller, MainController* main, Arguments arguments, bool turnOn) -> QCoro::Task<> {
            if (turnOn) {
                // The snapshot has to be complete before it is activated, and saving comes last
                // because it writes whichever style is active at that time.
                auto style = std::make_shared<BookStyleMap>(co_await main->snapshotCurrentStyles());
                main->activateBookStyle(arguments.bookId, arguments.isStream, style, arguments.styleOwner);
                co_await main->saveActiveBookStyle();
            } else {
                co_await main->clearBookStyle(arguments.bookId, arguments.isStream);
                // The reader may have closed during the wait. The book style is cleared by then,
                // and no settings or render cache are left to bring up to date.
                if (!controller) {
                    co_return;
                }
                // Pages rendered under the dropped style are discarded before the settings are
                // read again, so they are not shown with the new values.
                controller->renderService().clearCache();
                co_await controller->initSettings();
            }
            // Tested again since both branches have suspended. The signal makes this sheet
            // rebuild, which also corrects the position of the switch.
            if (controller) {
                emit controller->changed();
            }
        }(controller_, main, arguments_, on),
        QStringLiteral("PDF book style"));
}

void EditPdfStylePage::showStylePresets()
{
    DefaultModalBottomSheet::Options options;
    options.context = this;
    options.title = S::texts().stylePresets();
    options.heightFactor = 0.6;
    // The builder holds a copy of the callback and not this, so the preset sheet does not depend
    // on the page's members.
    options.builder = [applied = arguments_.onPresetApplied]() -> QWidget* {
        return new StylePresetSheet(StylePresetReaderType::pdf, applied);
    };
    launchDetached(DefaultModalBottomSheet::show(std::move(options)), QStringLiteral("PDF style presets"));
}

// Creates the basic tab from the settings as they are now. It reads the controller without a test,
// so it may only be called after rebuild has checked that there is one. Simple rows go through set
// with a key equal to their object name; others call a dedicated controller method.
QWidget* EditPdfStylePage::buildBasic()
{
    const S& t = S::texts();
    const PdfReaderSettings& s = controller_->settings();
    PdfReadPageController* controller = controller_;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(0);

    MainController* main = mainController();
    QList<QWidget*> own;
    // Shown as off when there is no main controller; toggling it then does nothing.
    addSwitch(own, QStringLiteral("independentStyle"), t.independentStyle(), main && main->activeBookStyle() != nullptr,
              [this](bool on) { toggleIndependentStyle(on); });
    addGroup(column, QString(), own);

    DefaultSettingsItem::Options presets;
    presets.title = t.stylePresets();
    presets.onTap = [this] { showStylePresets(); };
    auto* presetItem = new DefaultSettingsItem(std::move(presets));
    presetItem->setObjectName(QStringLiteral("stylePresets"));
    addGroup(column, QString(), {presetItem});

    // Copied so the callback below does not need this. It may be empty, and calling an empty
    // std::function throws, hence the test inside.
    const auto onThemeChanged = arguments_.onThemeChanged;
    // A new theme section is made on each rebuild, so a pointer taken from themeSettings earlier
    // does not outlast the next one; ask for it again.
    theme_ = new ReaderBackgroundThemeSettings(ReaderThemeKeys::pdf(), DesktopTheme::of(this).brightness(),
                                               [onThemeChanged](const QString& id, const QString& param) {
                                                   if (onThemeChanged) {
                                                       onThemeChanged(id, param);
                                                   }
                                               });
    theme_->setPageView(arguments_.pageView);
    column->addWidget(theme_);

    QList<QWidget*> turn;
    addChoice(turn, QStringLiteral("pdfReadPageMode"), t.flowMode(), PdfReaderSettings::readModeName(s.readMode),
              {{QStringLiteral("auto"), t.auto_()},
               {QStringLiteral("singlePage"), t.singlePage()},
               {QStringLiteral("doublePage"), t.doublePage()},
               {QStringLiteral("verticalScroll"), t.verticalScroll()},
               {QStringLiteral("horizontalScroll"), t.horizontalScroll()}},
              [controller](const QString& mode) { launchDetached(controller->setReadMode(mode), QStringLiteral("PDF style")); });
    addChoice(turn, QStringLiteral("pdfReadDirection"), t.readDirection(), s.rtl ? QStringLiteral("rtl") : QStringLiteral("ltr"),
              {{QStringLiteral("ltr"), t.leftToRight()}, {QStringLiteral("rtl"), t.rightToLeft()}},
              [controller](const QString& direction) { launchDetached(controller->setReadDirection(direction), QStringLiteral("PDF style")); });
    addChoice(turn, QStringLiteral("pdfPageTurnStyle"), t.pageAnimation(), PdfReaderSettings::pageTurnStyleName(s.pageTurnStyle),
              {{QStringLiteral("none"), t.nonePage()}, {QStringLiteral("smooth"), t.smoothPage()}, {QStringLiteral("simulated"), t.simulatedPage()}},
              [controller](const QString& style) { launchDetached(controller->setPageTurnStyle(style), QStringLiteral("PDF style")); });
    addSwitch(turn, QStringLiteral("pdfTapToTurnPage"), t.tapToTurnPage(), s.tapToTurnPage,
              [this](bool on) { set(QStringLiteral("pdfTapToTurnPage"), flag(on)); });
    addSwitch(turn, QStringLiteral("pdfFirstPageSolo"), t.firstPageSolo(), s.firstPageSolo,
              [controller](bool on) { launchDetached(controller->setFirstPageSolo(on), QStringLiteral("PDF style")); });
    addGroup(column, t.turnPage(), turn);

    QList<QWidget*> page;
    addSwitch(page, QStringLiteral("pdfLongImageSegment"), t.longImageSegment(), s.longImageSegment,
              [controller](bool on) { launchDetached(controller->setLongImageSegment(on), QStringLiteral("PDF style")); });
    addSwitch(page, QStringLiteral("pdfSplitPage"), t.splitPage(), s.splitPage,
              [controller](bool on) { launchDetached(controller->setSplitPage(on), QStringLiteral("PDF style")); });
    // Smart split is offered only while plain splitting applies: with splitting on, segments off
    // and vertical scrolling the row appears, and turning segments on removes it at the next
    // rebuild. Hiding the row does not change its stored value.
    if (s.splitPage && !s.longImageSegment && s.readMode != PdfReadMode::horizontalScroll) {
        addSwitch(page, QStringLiteral("pdfSmartSplit"), t.smartSplit(), s.smartSplit,
                  [controller](bool on) { launchDetached(controller->setSmartSplit(on), QStringLiteral("PDF style")); });
    }
    addSwitch(page, QStringLiteral("pdfShowPageNumber"), t.showPageNumber(), s.showPageNumber,
              [this](bool on) { set(QStringLiteral("pdfShowPageNumber"), flag(on)); });
    addGroup(column, t.page(), page);

    QList<QWidget*> large;
    addSwitch(large, QStringLiteral("pdfLargeScreenScrollOptimization"), t.largeScreenScrollOptimization(), s.largeScreenScrollOptimization,
              [controller](bool on) { launchDetached(controller->setLargeScreenScrollOptimization(on), QStringLiteral("PDF style")); });
    // Both buttons work from the width captured here: at 800 they ask for 850 or 750. The next
    // step starts from the new width only after a rebuild has created the row again.
    const int width = s.scrollOptimizationWidth;
    auto* widthRow = new NumberSettingsItem(
        QIcon(), t.scrollOptimizationWidth(), QString::number(width),
        [controller, width] { launchDetached(controller->setScrollOptimizationWidth(width + 50), QStringLiteral("PDF style")); },
        [controller, width] { launchDetached(controller->setScrollOptimizationWidth(width - 50), QStringLiteral("PDF style")); });
    widthRow->setObjectName(QStringLiteral("pdfScrollOptimizationWidth"));
    widthRow->decreaseButton()->setObjectName(QStringLiteral("pdfScrollWidthMinus"));
    widthRow->increaseButton()->setObjectName(QStringLiteral("pdfScrollWidthPlus"));
    // The buttons stop at the ends of the range: at 320 the width can only grow, at 3840 only
    // shrink.
    widthRow->decreaseButton()->setEnabled(width > 320);
    widthRow->increaseButton()->setEnabled(width < 3840);
    large.append(widthRow);
    addGroup(column, t.largeScreenScrollOptimization(), large);

    QList<QWidget*> fill;
    addSwitch(fill, QStringLiteral("pdfFillEntirePage"), t.fillEntirePage(), s.fillEntirePage,
              [this](bool on) { set(QStringLiteral("pdfFillEntirePage"), flag(on)); });
    addChoice(fill, QStringLiteral("pdfPageFillMode"), t.pageFillMode(), s.pageFillMode,
              {{QStringLiteral("stretch"), t.pageFillStretch()}, {QStringLiteral("crop"), t.pageFillCrop()}},
              [this](const QString& mode) { set(QStringLiteral("pdfPageFillMode"), mode); });
    addGroup(column, t.pageFill(), fill);

    QList<QWidget*> smooth;
    addSwitch(smooth, QStringLiteral("pdfSmoothFilter"), t.smoothFilter(), s.smoothFilter, [this](bool on) {
        if (on) {
            // Enhancement and the smooth filter are never on together.
            set(QStringLiteral("pdfWaifu2xEnhance"), flag(false));
        }
        set(QStringLiteral("pdfSmoothFilter"), flag(on));
    });
    // These rows exist only while the filter is on, and turning it on brings them in through the
    // rebuild.
    if (s.smoothFilter) {
        addChoice(smooth, QStringLiteral("pdfSmoothFilterAlgorithm"), t.smoothFilterAlgorithm(),
                  resampleAlgorithmName(s.smoothFilterAlgorithm),
                  {{QStringLiteral("bilinear"), QStringLiteral("Bilinear")},
                   {QStringLiteral("bicubic"), QStringLiteral("Bicubic (Mitchell)")},
                   {QStringLiteral("lanczos"), QStringLiteral("Lanczos-3")}},
                  [this](const QString& algorithm) { set(QStringLiteral("pdfSmoothFilterAlgorithm"), algorithm); });
        addSwitch(smooth, QStringLiteral("pdfSmoothFilterGamma"), t.smoothFilterGamma(), s.smoothFilterGamma,
                  [this](bool on) { set(QStringLiteral("pdfSmoothFilterGamma"), flag(on)); });
        // The size is kept as a number of megabytes but offered as text, so 128 becomes "128" to
        // match its entry.
        addChoice(smooth, QStringLiteral("pdfResampleCacheSize"), t.resampleCacheSize(), QString::number(s.resampleCacheSizeMb),
                  {{QStringLiteral("64"), QStringLiteral("64 MB")},
                   {QStringLiteral("128"), QStringLiteral("128 MB")},
                   {QStringLiteral("256"), QStringLiteral("256 MB")},
                   {QStringLiteral("512"), QStringLiteral("512 MB")}},
                  [this](const QString& size) { set(QStringLiteral("pdfResampleCacheSize"), size); });
    }
    addGroup(column, t.smoothFilter(), smooth);

    QList<QWidget*> trim;
    addSwitch(trim, QStringLiteral("pdfEdgeTrim"), t.edgeTrim(), s.edgeTrim,
              [controller](bool on) { launchDetached(controller->setEdgeTrim(on), QStringLiteral("PDF style")); });
    if (s.edgeTrim) {
        addChoice(trim, QStringLiteral("pdfEdgeTrimColor"), t.edgeTrimColor(),
                  s.edgeTrimColor == EdgeTrimColor::black ? QStringLiteral("black") : QStringLiteral("white"),
                  {{QStringLiteral("white"), t.edgeTrimWhite()}, {QStringLiteral("black"), t.edgeTrimBlack()}},
                  [this](const QString& color) { set(QStringLiteral("pdfEdgeTrimColor"), color); });
        addSwitch(trim, QStringLiteral("pdfEdgeTrimAggressive"), t.edgeTrimAggressive(), s.edgeTrimAggressive,
                  [this](bool on) { set(QStringLiteral("pdfEdgeTrimAggressive"), flag(on)); });
    }
    addGroup(column, t.edgeTrim(), trim);
    // Takes up the spare height, so a short list of groups stays at the top instead of being
    // spread over the tab.
    column->addStretch(1);
    return content;
}

// Creates the effects tab under the same precondition as buildBasic: the controller must exist.
QWidget* EditPdfStylePage::buildEffects()
{
    const S& t = S::texts();
    const PdfReaderSettings& s = controller_->settings();
    PdfReadPageController* controller = controller_;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(0);

    QList<QWidget*> quality;
    // The counterpart of the smooth filter switch on the basic tab: turning enhancement on first
    // requests the filter off. Turning it off leaves the filter as it is.
    addSwitch(quality, QStringLiteral("pdfWaifu2xEnhance"), t.waifu2xEnhance(), s.enhancementEnabled, [this](bool on) {
        if (on) {
            set(QStringLiteral("pdfSmoothFilter"), flag(false));
        }
        set(QStringLiteral("pdfWaifu2xEnhance"), flag(on));
    });
    addChoice(quality, QStringLiteral("pdfImageEnhancementMethod"), t.imageEnhancementMethod(),
              PdfReaderSettings::enhancementMethodName(s.enhancementMethod),
              {{QStringLiteral("sharpen"), t.imageEnhancementSharpen()},
               {QStringLiteral("waifu2x"), t.imageEnhancementWaifu2x()},
               {QStringLiteral("acnet"), t.imageEnhancementAcnet()}},
              [this, controller](const QString& method) {
                  // Parsing the choice and naming it again gives the same spelling the comparison
                  // uses. Choosing "acnet" while it is already in force therefore stores nothing.
                  const QString name = PdfReaderSettings::enhancementMethodName(PdfReaderSettings::parseEnhancementMethod(method));
                  if (controller && PdfReaderSettings::enhancementMethodName(controller->settings().enhancementMethod) != name) {
                      set(QStringLiteral("pdfImageEnhancementMethod"), name);
                  }
              });
    addGroup(column, t.imageQuality(), quality);

    QList<QWidget*> bubbles;
    addSwitch(bubbles, QStringLiteral("pdfBubbleZoomEnabled"), t.bubbleZoomOnTap(), s.bubbleZoomEnabled,
              [this](bool on) { set(QStringLiteral("pdfBubbleZoomEnabled"), flag(on)); });
    // The row stays visible but disabled, with a tooltip giving the reason. back() is the switch
    // appended just above, so no other row may be added in between.
    if (BubbleModelFile::missingAsset()) {
        // As in the comic sheet: without the bubble model the switch can do nothing.
        bubbles.back()->setEnabled(false);
        bubbles.back()->setToolTip(t.bubbleModelMissing());
    }
    addGroup(column, t.dialogueBubbles(), bubbles);

    // This section edits a whole set of effects and reports it in one piece. Its persist flag is
    // passed on unchanged, leaving the controller to tell a change to be stored from one that is
    // not.
    auto* effects = new ReaderImageEffectsSettings(
        s.imageEffects,
        [controller](const ReaderImageEffects& changed, bool persist) {
            if (controller) {
                launchDetached(controller->setImageEffects(changed, persist), QStringLiteral("PDF image effects"));
            }
        },
        nullptr);
    column->addWidget(effects);
    column->addStretch(1);
    return content;
}
