/*
 * Builds the comic reader's style panel: two scrolling tabs of setting rows, one for layout and
 * reading options and one for picture effects. The builders register rows holding a lookup text, a
 * control, an optional visibility test and an optional refresh callback. A user's change goes from
 * the control to the reader controller, and either the controller's own setter handles it or the
 * row's callback sets a field, signals the change and stores the key. The controller's changed
 * signal leads back to refresh, which reads the values into the controls again, so changes made
 * elsewhere appear here too. Some options exclude each other, and their callbacks switch the other
 * one off first.
 */
#include "app/user_page/read_pages/edit_comic_style_page.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/model/book_style_map.h"
#include "app/page_controller/comic_reader/comic_read_page_controller.h"
#include "app/service/image_enhancement/bubble_detection_engine.h"
#include "app/service/image_resample_service.h"
#include "app/service/decoded_image_cache.h"
#include "app/service/shown_task.h"
#include "app/user_page/comic_read_page.h"
#include "app/user_widget/style_preset_sheet.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_page/read_pages/reader_background_theme_settings.h"
#include "app/user_widget/read_widget/reader_image_effects_settings.h"
#include "app/user_widget/settings/settings_items.h"
#include "platform/controller_registry.h"

#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// May return null. The callers cope with that: store writes nothing, the independent style switch
// reads as off, and setIndependentStyle ends at once.
MainController* mainController()
{
    return ControllerRegistry::instance().tryFind<MainController>();
}

// Switch values are stored as the words true and false, because store takes text only.
QString onOff(bool on)
{
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

// Stores one key through the main controller; the failure shows in the error dialog.
void store(const QString& key, const QString& value)
{
    if (MainController* main = mainController()) {
        launchShown(main->putData(key, value), QStringLiteral("comic style"));
    }
}

} // namespace

// Builds both tabs in full before the first refresh. The builders give the controls their starting
// values but leave the visibility tests to refresh, so without that call rows such as the
// smoothing algorithm would show even while the filter is off.
EditComicStylePage::EditComicStylePage(ComicReadPageController* controller, const void* styleOwner, QWidget* parent)
    : QWidget(parent), controller_(controller), styleOwner_(styleOwner)
{
    setObjectName(QStringLiteral("editComicStylePage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    tabs_ = new QTabWidget(this);
    column->addWidget(tabs_);
    const S& texts = S::texts();
    for (int tab = 0; tab < 2; ++tab) {
        auto* scroll = new QScrollArea(tabs_);
        scroll->setWidgetResizable(true);
        auto* content = new QWidget(scroll);
        scroll->setObjectName(tab == 0 ? QStringLiteral("comicStyle_basic") : QStringLiteral("comicStyle_effects"));
        scroll->setFrameShape(QFrame::NoFrame);
        auto* rows = new QVBoxLayout(content);
        rows->setContentsMargins(10, 10, 10, 10);
        rows->setSpacing(0);
        if (tab == 0) {
            buildBasic(rows);
        } else {
            buildEffects(rows);
        }
        // The stretch takes up the spare height, so a short tab keeps its groups at the top
        // instead of spreading them out.
        rows->addStretch(1);
        // The content already has its layout and rows at this point. QScrollArea needs the layout
        // set before setWidget; a layout added later would leave the content invisible.
        scroll->setWidget(content);
        tabs_->addTab(scroll, tab == 0 ? texts.imageStyleBasic() : texts.imageStyleEffects());
    }
    refresh();
    if (controller_) {
        // From here on, a changed signal from any source updates the rows, including the signals
        // that the rows' own callbacks emit.
        connect(controller_, &ComicReadPageController::changed, this, &EditComicStylePage::refresh);
    }
}

// Looks a row up by the text it was registered with, mostly the translated label, so the caller
// has to use the same language. The first match wins, and an unknown text gives null.
QWidget* EditComicStylePage::control(const QString& text) const
{
    for (const Row& row : rows_) {
        if (row.text == text) {
            return row.control;
        }
    }
    return nullptr;
}

// Asks isHidden rather than isVisible, so the answer reflects the row's own visibility test even
// when its tab is in the background or the page is not on screen. An unknown text counts as not
// shown.
bool EditComicStylePage::isShown(const QString& text) const
{
    for (const Row& row : rows_) {
        if (row.text == text) {
            return !row.control->isHidden();
        }
    }
    return false;
}

// Runs each row's visibility test, then its refresh callback. Many of these callbacks use the
// controller pointer captured when the row was built, so the check for a live controller has to
// come before the loop. A row without a test is shown.
void EditComicStylePage::refresh()
{
    if (!controller_) {
        return;
    }
    for (const Row& row : rows_) {
        const bool shown = !row.shown || row.shown();
        // Its group takes the row's place and line away with it.
        row.control->setVisible(shown);
        if (row.refresh) {
            row.refresh();
        }
    }
}

// Adds a switch to the current group and registers its row. The value function is read once for
// the starting state and again at each refresh; apply runs only when the user toggles the switch
// and the controller still exists.
void EditComicStylePage::addSwitch(QList<QWidget*>& group, const QString& text, std::function<bool()> value,
                                   std::function<void(bool)> apply, std::function<bool()> shown)
{
    auto* item = new SwitchSettingsItem(QIcon(), text, value(), [this, apply](bool on) {
        if (controller_) {
            apply(on);
        }
    });
    group.append(item);
    rows_.append({text, item, std::move(shown), [item, value] {
                      // Without the blocker, setChecked could emit the toggle's signal, which
                      // would run apply as if the user had tapped: it would store the value again
                      // and signal another change from inside the refresh.
                      const QSignalBlocker quiet(item->toggle());
                      item->toggle()->setChecked(value());
                      item->toggle()->update();
                  }});
}

// The menu counterpart of addSwitch. Each entry pairs the shown text with the stored value, and
// only the stored value reaches apply, so a translated label never ends up in the settings.
void EditComicStylePage::addChoice(QList<QWidget*>& group, const QString& text, const QList<std::pair<QString, QString>>& entries,
                                   std::function<QString()> value, std::function<void(QString)> apply,
                                   std::function<bool()> shown)
{
    QList<SelectMenuItem<QString>> items;
    for (const auto& [shownText, stored] : entries) {
        SelectMenuItem<QString> choice;
        choice.title = shownText;
        choice.value = stored;
        items.append(choice);
    }
    auto* item = new SelectionSettingsItem(QIcon(), text, value(), items, [this, apply](const QString& chosen) {
        if (controller_) {
            apply(chosen);
        }
    });
    group.append(item);
    rows_.append({text, item, std::move(shown), [item, value] {
                      // Silences the menu for the same reason as the switch: showing the current
                      // value must not count as a choice.
                      const QSignalBlocker quiet(item->menu());
                      item->menu()->setSelectedValue(value());
                  }});
}

void EditComicStylePage::addWidth(QList<QWidget*>& group, const QString& text)
{
    // Asks the controller for its present width plus or minus 50, for example 1200 to 1250. The
    // label is not touched here; it follows when the row is refreshed.
    const auto step = [this](int delta) {
        if (controller_) {
            launchShown(controller_->setScrollOptimizationWidth(controller_->scrollOptimizationWidth + delta),
                        QStringLiteral("comic style"));
        }
    };
    auto* item = new NumberSettingsItem(QIcon(), text, QString(), [step] { step(50); }, [step] { step(-50); });
    item->decreaseButton()->setObjectName(QStringLiteral("minus"));
    item->increaseButton()->setObjectName(QStringLiteral("plus"));
    group.append(item);
    const QPointer<ComicReadPageController> c = controller_;
    rows_.append({text, item, {}, [c, item] {
                      if (!c) {
                          return;
                      }
                      item->valueLabel()->setText(QString::number(c->scrollOptimizationWidth));
                      // Each button is disabled at its own end of the range: at 320 only the plus
                      // works, at 3840 only the minus.
                      item->decreaseButton()->setEnabled(c->scrollOptimizationWidth > 320);
                      item->increaseButton()->setEnabled(c->scrollOptimizationWidth < 3840);
                  }});
}

void EditComicStylePage::addGroup(QVBoxLayout* column, const QString& title, const QList<QWidget*>& rows)
{
    GroupSettings::Options options;
    options.title = title;
    options.rows = rows;
    column->addWidget(new GroupSettings(std::move(options)));
}

ReaderBackgroundThemeSettings::Keys EditComicStylePage::themeKeys()
{
    return {QStringLiteral("comicReadTheme"), QStringLiteral("comicReadThemeAutoSwitch"), QStringLiteral("comicReadThemeDay"),
            QStringLiteral("comicReadThemeNight")};
}

void EditComicStylePage::addPresetsEntry(QList<QWidget*>& group)
{
    const QString text = S::texts().stylePresets();
    DefaultSettingsItem::Options options;
    options.title = text;
    options.onTap = [this] { showPresets(); };
    auto* entry = new DefaultSettingsItem(std::move(options));
    entry->setObjectName(QStringLiteral("comicStylePresets"));
    group.append(entry);
    // Registered without a visibility test or refresh callback: the entry stays visible and has no
    // value to update, but control can still find it.
    rows_.append({text, entry, {}, {}});
}

void EditComicStylePage::showPresets()
{
    DefaultModalBottomSheet::Options options;
    options.context = this;
    options.title = S::texts().stylePresets();
    options.heightFactor = 0.6;
    // The sheet's callback holds the page weakly, because the page may be gone by the time a
    // preset is applied. The onPresetApplied handler is looked up at that moment, so one set after
    // the sheet opened still runs.
    const QPointer<EditComicStylePage> self(this);
    options.builder = [self]() -> QWidget* {
        return new StylePresetSheet(StylePresetReaderType::comic, [self] {
            if (self && self->onPresetApplied) {
                self->onPresetApplied();
            }
        });
    };
    launchShown(DefaultModalBottomSheet::show(std::move(options)), QStringLiteral("style presets"));
}

void EditComicStylePage::buildBasic(QVBoxLayout* column)
{
    const S& texts = S::texts();
    QList<QWidget*> form;
    // Rows gather in form until flush wraps them in a titled group and empties the list, so a row
    // belongs to the next flush after it. Forgetting to clear the list would put the same widgets
    // into two groups.
    const auto flush = [&](const QString& title) {
        addGroup(column, title, form);
        form.clear();
    };
    ComicReadPageController* c = controller_;
    const QPointer<ComicReadPageController> guarded(c);
    const void* owner = styleOwner_;
    // This value comes from the main controller, not from the comic controller: the switch is on
    // exactly when a book style is active. Its callback is guarded by a weak pointer, as the work
    // continues after the tap has returned.
    addSwitch(
        form, texts.independentStyle(),
        [] {
            MainController* main = mainController();
            return main && main->activeBookStyle() != nullptr;
        },
        [guarded, owner](bool on) { launchShown(setIndependentStyle(guarded, owner, on), QStringLiteral("comic style")); });
    flush(QString());
    addPresetsEntry(form);
    flush(QString());
    // The cast gives null when the controller's parent is not a widget. The brightness is then
    // taken from this panel, and the theme settings get no page view.
    const auto* page = qobject_cast<const QWidget*>(c->parent());
    theme_ = new ReaderBackgroundThemeSettings(
        themeKeys(), DesktopTheme::of(page ? page : this).brightness(),
        [guarded](const QString& id, const QString& value) {
            if (guarded) {
                guarded->applyBackgroundTheme(id, value);
            }
        });
    if (page) {
        const auto* reader = qobject_cast<const ComicReadPage*>(page);
        // Prefers the reader's inner page view and falls back to the whole page if the parent is
        // another kind of widget or has no view yet.
        theme_->setPageView(reader && reader->pageView() ? reader->pageView() : const_cast<QWidget*>(page));
    }
    // The theme settings go straight into the column and are not registered in rows_, so refresh
    // leaves them alone and control cannot find them.
    column->addWidget(theme_);

    // Rows that set a field directly share one order: assign the field, signal the change, store
    // the key. Listeners therefore see the new value at once, without waiting for the write. Rows
    // that launch a controller setter leave this work to the controller.
    const auto notify = [c] { emit c->changed(); };
    addChoice(
        form, texts.flowMode(),
        {{texts.auto_(), "auto"}, {texts.singlePage(), "singlePage"}, {texts.doublePage(), "doublePage"},
         {texts.verticalScroll(), "verticalScroll"}, {texts.horizontalScroll(), "horizontalScroll"}},
        [c] { return enumName(readModeNames, c->readMode); },
        [c, notify](QString value) {
            // A name that is not in the table falls back to the automatic mode. The height cache
            // is cleared before the signal, so listeners that lay the pages out again do not meet
            // heights cached under the previous mode.
            c->readMode = tryEnumByName<ReadMode>(readModeNames, value).value_or(ReadMode::autoMode);
            c->clearHeightCache();
            notify();
            store(QStringLiteral("readPageMode"), value);
        });
    addChoice(
        form, texts.readDirection(), {{texts.leftToRight(), "ltr"}, {texts.rightToLeft(), "rtl"}},
        [c] { return c->isRightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr"); },
        [c, notify](QString value) {
            // Anything other than rtl counts as left to right.
            c->isRightToLeft = value == QLatin1String("rtl");
            notify();
            store(QStringLiteral("readDirection"), value);
        });
    addChoice(
        form, texts.pageAnimation(),
        {{texts.pageTurnNone(), "none"}, {texts.smoothPage(), "smooth"}, {texts.simulatedPage(), "simulated"}},
        [c] { return enumName(pageTurnStyleNames, c->pageTurnStyle); },
        [c, notify](QString value) {
            c->pageTurnStyle = tryEnumByName<PageTurnStyle>(pageTurnStyleNames, value).value_or(PageTurnStyle::smooth);
            notify();
            store(QStringLiteral("pageTurnStyle"), value);
        });
    // Makes a switch for a plain boolean field from a member pointer and its storage key. The
    // inner callbacks outlive this method, so they copy what they need; the key is kept as a bare
    // pointer and must therefore be a string literal.
    const auto plainSwitch = [&](const QString& text, const char* key, bool ComicReadPageController::*field,
                                 std::function<bool()> shown = {}) {
        addSwitch(
            form, text, [c, field] { return c->*field; },
            [c, notify, key, field](bool on) {
                c->*field = on;
                notify();
                store(QLatin1String(key), onOff(on));
            },
            std::move(shown));
    };
    plainSwitch(texts.tapToTurnPage(), "tapToTurnPage", &ComicReadPageController::tapToTurnPage);
    addSwitch(
        form, texts.firstPageSolo(), [c] { return c->firstPageSolo; },
        [c](bool on) { launchShown(c->setFirstPageSolo(on), QStringLiteral("comic style")); });
    flush(texts.turnPage());
    // Segments and split pages exclude each other; a change while cutting is ignored.
    addSwitch(
        form, texts.longImageSegment(), [c] { return c->longImageSegment; },
        [c](bool on) {
            if (c->isSegmenting) {
                return;
            }
            if (!on) {
                c->disableLongImageSegment();
                return;
            }
            // The coroutine takes the controller as a parameter, not as a capture: parameters are
            // copied into the coroutine's frame, while captures would vanish with this local
            // lambda. The pointer is tested again after the wait because the controller may be
            // deleted meanwhile. Split pages are fully off before cutting begins.
            const auto enable = [](QPointer<ComicReadPageController> c) -> QCoro::Task<> {
                if (c && c->splitPage) {
                    co_await c->setSplitPage(false);
                }
                if (c) {
                    co_await c->enableLongImageSegment();
                }
            };
            launchShown(enable(c), QStringLiteral("comic style"));
        });
    addSwitch(
        form, texts.splitPage(), [c] { return c->splitPage; },
        [c](bool on) {
            if (on && c->longImageSegment) {
                c->disableLongImageSegment();
            }
            launchShown(c->setSplitPage(on), QStringLiteral("comic style"));
        });
    addSwitch(
        form, texts.smartSplit(), [c] { return c->smartSplit; },
        [c](bool on) {
            // The assignment is handed over as a callback, so the controller carries it out as
            // part of its page map update instead of finding the field already changed.
            c->updatePageMapSetting([c, on] { c->smartSplit = on; });
            c->clearHeightCache();
            store(QStringLiteral("smartSplit"), onOff(on));
        },
        [c] { return c->effectiveSplitPage(); });
    plainSwitch(texts.showPageNumber(), "showPageNumber", &ComicReadPageController::showPageNumber);
    plainSwitch(texts.smartBackgroundColor(), "smartBackgroundColor", &ComicReadPageController::smartBackgroundColor);
    flush(texts.page());
    addSwitch(
        form, texts.largeScreenScrollOptimization(), [c] { return c->largeScreenScrollOptimization; },
        [c](bool on) { launchShown(c->setLargeScreenScrollOptimization(on), QStringLiteral("comic style")); });
    addWidth(form, texts.scrollOptimizationWidth());
    flush(texts.largeScreenScrollOptimization());
    plainSwitch(texts.fillEntirePage(), "fillEntirePage", &ComicReadPageController::fillEntirePage);
    addChoice(
        form, texts.pageFillMode(), {{texts.pageFillStretch(), "stretch"}, {texts.pageFillCrop(), "crop"}},
        [c] { return c->pageFillMode; },
        [c, notify](QString value) {
            c->pageFillMode = value;
            notify();
            store(QStringLiteral("pageFillMode"), value);
        });
    flush(texts.pageFill());
    addSwitch(
        form, texts.smoothFilter(), [c] { return c->smoothFilter; },
        [c, notify](bool on) {
            // The smooth filter and the enhancement exclude each other.
            c->smoothFilter = on;
            // Both fields are settled before the single notify, so no listener sees the two
            // options on together. With enhancement on, turning the filter on stores
            // waifu2xEnhance as false and then smoothFilter as true. The enhancement switch on the
            // other tab does the reverse.
            if (on && c->waifu2xEnhanceEnabled) {
                c->waifu2xEnhanceEnabled = false;
                store(QStringLiteral("waifu2xEnhance"), onOff(false));
            }
            notify();
            store(QStringLiteral("smoothFilter"), onOff(on));
        });
    // Used as the visibility test of the algorithm, gamma and cache size rows, which appear only
    // while the filter is on.
    const auto smoothing = [c] { return c->smoothFilter; };
    addChoice(
        form, texts.smoothFilterAlgorithm(),
        {{QStringLiteral("Bilinear"), "bilinear"}, {QStringLiteral("Bicubic (Mitchell)"), "bicubic"}, {QStringLiteral("Lanczos-3"), "lanczos"}},
        [c] { return resampleAlgorithmName(c->smoothFilterAlgorithm); },
        [c, notify](QString value) {
            c->smoothFilterAlgorithm = parseResampleAlgorithm(value);
            // Results of the old filter are not wanted any more.
            ImageResampleService::clearCache();
            notify();
            store(QStringLiteral("smoothFilterAlgorithm"), value);
        },
        smoothing);
    addSwitch(
        form, texts.imageEffectGamma(), [c] { return c->smoothFilterGamma; },
        [c, notify](bool on) {
            c->smoothFilterGamma = on;
            notify();
            store(QStringLiteral("smoothFilterGamma"), onOff(on));
        },
        smoothing);
    addChoice(
        form, texts.resampleCacheSize(), {{"64 MB", "64"}, {"128 MB", "128"}, {"256 MB", "256"}, {"512 MB", "512"}},
        [] { return QString::number(ImageResampleService::maxCacheSizeMB()); },
        [c, notify](QString value) {
            bool ok = false;
            const int mib = value.toInt(&ok);
            // One choice sets two caches, in different units. For 256 the decoded image cache gets
            // 256 * 1024 * 1024 = 268435456 bytes and the resample service gets 256 megabytes.
            // Text that is not a number gives 128 for both.
            DecodedImageCache::shared().setBudget(static_cast<qsizetype>(ok ? mib : 128) * 1024 * 1024);
            ImageResampleService::setMaxCacheSize(ok ? mib : 128);
            notify();
            store(QStringLiteral("resampleCacheSize"), value);
        },
        smoothing);
    flush(texts.smoothFilter());
    plainSwitch(texts.edgeTrim(), "edgeTrim", &ComicReadPageController::edgeTrim);
    const auto trimming = [c] { return c->edgeTrim; };
    addChoice(
        form, texts.edgeTrimColor(), {{texts.edgeTrimWhite(), "white"}, {texts.edgeTrimBlack(), "black"}},
        [c] { return c->edgeTrimBlack ? QStringLiteral("black") : QStringLiteral("white"); },
        [c, notify](QString value) {
            c->edgeTrimBlack = value == QLatin1String("black");
            notify();
            store(QStringLiteral("edgeTrimColor"), value);
        },
        trimming);
    plainSwitch(texts.edgeTrimAggressive(), "edgeTrimAggressive", &ComicReadPageController::edgeTrimAggressive, trimming);
    flush(texts.edgeTrim());
}

void EditComicStylePage::buildEffects(QVBoxLayout* column)
{
    const S& texts = S::texts();
    QList<QWidget*> form;
    const auto flush = [&](const QString& title) {
        addGroup(column, title, form);
        form.clear();
    };
    ComicReadPageController* c = controller_;
    const auto notify = [c] { emit c->changed(); };
    addSwitch(
        form, texts.waifu2xEnhance(), [c] { return c->waifu2xEnhanceEnabled; },
        [c, notify](bool on) {
            c->waifu2xEnhanceEnabled = on;
            if (on && c->smoothFilter) {
                c->smoothFilter = false;
                store(QStringLiteral("smoothFilter"), onOff(false));
            }
            // Invalidated before the signal, so that listeners which redraw the pages do not pick
            // up enhancement results from before the switch.
            c->invalidateEnhancement();
            notify();
            store(QStringLiteral("waifu2xEnhance"), onOff(on));
        });
    addChoice(
        form, texts.imageEnhancementMethod(),
        {{texts.imageEnhancementSharpen(), "sharpen"}, {texts.imageEnhancementWaifu2x(), "waifu2x"}, {texts.imageEnhancementAcnet(), "acnet"}},
        [c] { return c->imageEnhancementMethod; },
        [c](QString value) { c->setEnhancementMethod(value); });
    flush(texts.imageQuality());
    addSwitch(
        form, texts.bubbleZoomOnTap(), [c] { return c->bubbleZoomEnabled; },
        [c](bool on) { launchShown(c->setBubbleZoomEnabled(on), QStringLiteral("comic style")); });
    // The last row is the bubble switch added just above; a row inserted between the two would be
    // disabled in its place. The check is made once, while the tab is built.
    if (BubbleModelFile::missingAsset()) {
        // No bubble model is installed: the switch stays off and says so.
        QWidget* box = rows_.last().control;
        box->setEnabled(false);
        box->setToolTip(S::texts().bubbleModelMissing());
    }
    flush(texts.dialogueBubbles());
    const QPointer<ComicReadPageController> guarded(c);
    // The editor shows what it sent once the control that sent it has returned (a rebuild
    // would delete it), and not before a slider's drag ends.
    auto sent = std::make_shared<std::optional<ReaderImageEffects>>();
    // The edit callback and the refresh callback share the last sent effects through a shared
    // pointer. During a drag the editor may lag behind the controller, but the controller's value
    // equals the sent one, so refresh leaves the editor alone.
    effects_ = new ReaderImageEffectsSettings(
        c->imageEffects,
        [this, guarded, sent](const ReaderImageEffects& changed, bool persist) {
            if (!guarded) {
                return;
            }
            *sent = changed;
            launchShown(guarded->setImageEffects(changed, persist), QStringLiteral("comic image effects"));
            if (persist) {
                // The zero timer delays the update until control is back in the event loop. With
                // the editor as its context object, the call is dropped if the editor is deleted
                // first.
                QTimer::singleShot(0, effects_, [editor = effects_, changed] { editor->setEffects(changed); });
            }
        },
        nullptr);
    column->addWidget(effects_);
    // The text here is a fixed lookup key, not a label. Before the first edit the sent value is
    // empty and so differs from any effects; then only the comparison with the editor decides
    // whether it is rebuilt.
    rows_.append({QStringLiteral("comicImageEffects"), effects_, {}, [this, guarded, sent] {
                      // A change made elsewhere (a preset, say) is shown at once.
                      if (guarded && !(effects_->effects() == guarded->imageEffects) && *sent != guarded->imageEffects) {
                          effects_->setEffects(guarded->imageEffects);
                      }
                  }});
}

// Turns the book's own style on or off. The controller is passed as a weak pointer by value and
// tested again after the waits, since the reader may close in between. The owner is only handed
// on, never dereferenced here.
QCoro::Task<> EditComicStylePage::setIndependentStyle(QPointer<ComicReadPageController> controller, const void* owner, bool on)
{
    MainController* main = mainController();
    if (!main || !controller) {
        co_return;
    }
    // Read before the first wait, so the later steps concern this book even if the controller goes
    // away meanwhile.
    const qint64 bookId = controller->book.bookId;
    if (on) {
        // The book's style starts as a copy of the styles in force, so switching it on changes
        // nothing visible. The snapshot has to come before activation, and saving after it,
        // because the save writes the active style.
        BookStyleMap snapshot = co_await main->snapshotCurrentStyles();
        main->activateBookStyle(bookId, false, std::make_shared<BookStyleMap>(std::move(snapshot)), owner);
        co_await main->saveActiveBookStyle();
    } else {
        co_await main->clearBookStyle(bookId, false);
        if (!controller) {
            co_return;
        }
        // The controller's fields still hold the book's values after the style is cleared, so it
        // initialises its settings again before the change is signalled.
        co_await controller->initSettings();
    }
    if (controller) {
        emit controller->changed();
    }
}
