/*
 * Shows the reader's options as titled groups of rows and passes each change on to the settings
 * controller. rebuild() empties the upper column and fills it again from the controller's present
 * values, so a row keeps no setting of its own. A row's callback starts a setter as a detached
 * task, and the new value comes on screen when the controller notifies and rebuild() runs again.
 * The tap-zone group sits in the same body but outside the column that is emptied. Without a
 * settings controller the page has its frame and no rows.
 */
#include "app/user_page/setting_pages/read_settings.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/model/stream_preload_config.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/image_enhancement/waifu2x_preload_config.h"
#include "app/ui/reader_menu_icons.h"
#include "app/ui/settings_icons.h"
#include "app/user_page/setting_pages/settings_page_parts.h"
#include "app/user_page/setting_pages/tap_zone_settings_group.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"

#include <QVBoxLayout>

namespace {

using Texts = QString (S::*)() const;

// Pairs the value a setting stores with the S member function that gives its label. The label
// stays a pointer until a menu is built, so its text comes from the S::current() of that moment.
struct ReadChoice {
    const char* value;
    Texts label;
};

// Keeps the order of `choices` as the order of the menu. For example {"fast",
// &S::pageTurnAnimationSpeedFast} becomes an item whose value is "fast" and whose title is what
// that function returns on S::current().
QList<SelectMenuItem<QString>> readChoices(std::initializer_list<ReadChoice> choices)
{
    QList<SelectMenuItem<QString>> items;
    for (const ReadChoice& choice : choices) {
        SelectMenuItem<QString> item;
        // The inner parentheses are needed: a call binds tighter than `.*`, so the member has to
        // be picked before it is called.
        item.title = (S::current().*choice.label)();
        item.value = QLatin1String(choice.value);
        items.append(item);
    }
    return items;
}

// The eight actions of the swipes and the hot corners, with their icons.
QList<SelectMenuItem<QString>> gestureActionItems()
{
    // The values are what the swipe and corner setters receive. The corner rows take their current
    // value from readerSwipeActionNames, so the spelling here has to agree with that table for the
    // current action to be found in the menu.
    const struct {
        const char* value;
        Texts label;
        ReaderMenuIcon icon;
    } actions[] = {
        {"none", &S::tapZoneNone, ReaderMenuIcon::close},
        {"bookmark", &S::bookmark, ReaderMenuIcon::bookmark},
        {"firstPageSolo", &S::firstPageSolo, ReaderMenuIcon::splice},
        {"leave", &S::leave, ReaderMenuIcon::leave},
        {"menu", &S::tapZoneMenu, ReaderMenuIcon::menu},
        {"toc", &S::toc, ReaderMenuIcon::contents},
        {"previous", &S::tapZonePreviousPage, ReaderMenuIcon::previous},
        {"next", &S::tapZoneNextPage, ReaderMenuIcon::next},
    };
    QList<SelectMenuItem<QString>> items;
    for (const auto& action : actions) {
        SelectMenuItem<QString> item;
        item.title = (S::current().*action.label)();
        item.value = QLatin1String(action.value);
        item.icon = readerMenuIcon(action.icon, 24);
        items.append(item);
    }
    return items;
}

// One list serves all six slots of the two information bars. The values are handed to
// setReaderInfoBarItem() unchanged, and "empty" is an ordinary choice like the others, not a
// missing value.
QList<SelectMenuItem<QString>> infoBarComponentItems()
{
    return readChoices({
        {"empty", &S::infoBarEmpty},
        {"bookTitle", &S::infoBarBookTitle},
        {"chapterTitle", &S::infoBarChapterTitle},
        {"chapterProgress", &S::infoBarChapterProgress},
        {"bookProgress", &S::infoBarBookProgress},
        {"bookProgressRemaining", &S::infoBarBookProgressRemaining},
        {"bookPercentage", &S::infoBarBookPercentage},
        {"bookRemainingPages", &S::infoBarBookRemainingPages},
        {"chapterRemainingPages", &S::infoBarChapterRemainingPages},
        {"bookPages", &S::infoBarBookPages},
        {"chapterPages", &S::infoBarChapterPages},
        {"battery", &S::infoBarBattery},
        {"time", &S::infoBarTime},
    });
}

// Lets a click handler return at once while the setter goes on by itself. The task is taken by
// value and moved on because a QCoro task cannot be copied.
void runReadSetting(QCoro::Task<> task)
{
    launchDetached(std::move(task), QStringLiteral("reading setting"));
}

// Returns the row it was given, so that a row can be created, named and put into a group's list
// within a single expression.
QWidget* readNamed(QWidget* row, const QString& name)
{
    row->setObjectName(name);
    return row;
}

} // namespace

// The controller is looked up with tryFind, so it may be null; the frame is still built then, and
// rebuild() leaves the groups empty. groups_ is set before the rebuild callback is handed to the
// frame, so rebuild() has its column however early it is called.
ReadSettings::ReadSettings(QWidget* parent)
    : QWidget(parent), settings_(ControllerRegistry::instance().tryFind<SettingsPageController>())
{
    auto* body = new QWidget;
    QVBoxLayout* column = settingsRowsColumn(body);
    // The rebuilt groups get a box of their own. Clearing groups_ therefore removes only what
    // rebuild() added and never reaches the tap-zone widget, which is added to the outer column
    // below it.
    auto* groupsBox = new QWidget;
    groups_ = settingsRowsColumn(groupsBox);
    column->addWidget(groupsBox);
    // Without a controller tapZones_ stays null, and so does the result of tapZoneGroup(); callers
    // have to check it.
    if (settings_) {
        tapZones_ = new detail::TapZoneSettingsGroup(settings_);
        column->addWidget(tapZones_);
    }
    frameSettingsPage(this, QStringLiteral("ReadSettings"), settings_, S::current().readSettings(), body, [this] { rebuild(); });
}

// With the title "Pages" and the bounds 1 and 10 the toast reads "Pages: 1~10".
void ReadSettings::showRangeLimitToast(const QString& title, int minimum, int maximum)
{
    showDefaultToast(QStringLiteral("%1: %2~%3").arg(title).arg(minimum).arg(maximum));
}

// Creates every group anew in the order shown. The helper lambdas at the top build the rows; they
// borrow local variables by reference, which is fine as long as they run only inside this call.
// The callbacks they give to the rows live longer and therefore capture copies.
void ReadSettings::rebuild()
{
    // The old rows go before the check below, so a page that has lost one of its controllers ends
    // up empty instead of showing stale rows.
    clearSettingsRows(groups_);
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    if (!settings_ || !main) {
        return;
    }
    const S& s = S::current();
    // The plain pointer is for reading values during this call only. The callbacks use the
    // QPointer copy below, since a row can be tapped after the controller has gone.
    SettingsPageController* c = settings_;
    QPointer<SettingsPageController> settings = settings_;
    const QIcon book = settingsIcon(SettingsIcon::book);
    // `set` is a std::function, so a row can pass either a member function of the controller or a
    // lambda. `name` becomes the row's object name and plays no part in storing the value.
    const auto toggle = [&](const QString& name, const QIcon& icon, const QString& title, bool value,
                            std::function<QCoro::Task<>(SettingsPageController&, bool)> set) {
        return readNamed(new SwitchSettingsItem(icon, title, value,
                                                [settings, set](bool on) {
                                                    if (settings) {
                                                        runReadSetting(set(*settings, on));
                                                    }
                                                }),
                         name);
    };
    // Works as `toggle` does, but the callback receives the `value` of the chosen menu item, not
    // its title. The setters thus see the same string whatever the language.
    const auto select = [&](const QString& name, const QIcon& icon, const QString& title, const QString& value,
                            const QList<SelectMenuItem<QString>>& items,
                            std::function<QCoro::Task<>(SettingsPageController&, QString)> set) {
        return readNamed(new SelectionSettingsItem(icon, title, value, items,
                                                   [settings, set](const QString& chosen) {
                                                       if (settings) {
                                                           runReadSetting(set(*settings, chosen));
                                                       }
                                                   }),
                         name);
    };
    // Steps a bounded number from the value its own parser reads; at a bound only the toast.
    const auto number = [&](const QString& name, const QString& title, const QString& text,
                            std::function<int(const QString&)> parse, int minimum, int maximum,
                            std::function<QCoro::Task<>(SettingsPageController&, int)> set) {
        // Holds copies of all it needs, because both buttons call it long after rebuild() has
        // returned.
        const auto step = [settings, name, title, parse, minimum, maximum, set](int delta) {
            if (!settings) {
                return;
            }
            // The value is read again on each tap instead of being captured, so a step starts from
            // what the controller holds now. This is why `name` matters here: it is the object
            // name and also the key given to text().
            const int current = parse(settings->text(name));
            // Only the direction that would leave the range is refused. With the bounds 1 and 10,
            // a value of 1 refuses minus and accepts plus, while 10 does the reverse. The setter
            // is not called on a refusal.
            if ((delta < 0 && current <= minimum) || (delta > 0 && current >= maximum)) {
                showRangeLimitToast(title, minimum, maximum);
                return;
            }
            runReadSetting(set(*settings, current + delta));
        };
        // The first callback raises the number by one and the second lowers it; swapping them
        // would reverse the buttons.
        return readNamed(new NumberSettingsItem(book, title, text, [step]() { step(1); }, [step]() { step(-1); }), name);
    };
    // Adds a finished group below those already there, so the order of these calls is the order on
    // the page. The footer is optional and empty by default.
    const auto group = [&](const QString& title, const QList<QWidget*>& rows, const QString& footer = {}) {
        GroupSettings::Options options;
        options.title = title;
        options.footer = footer;
        options.rows = rows;
        groups_->addWidget(new GroupSettings(options));
    };

    // 1. Reading and startup
    group(s.readGeneralGroup(),
          {select("bookEntryPosition", book, s.bookEntryPosition(), c->bookEntryPosition(),
                  readChoices({{"lastRead", &S::bookEntryPositionLastRead}, {"bookStart", &S::bookEntryPositionBookStart}}),
                  &SettingsPageController::setBookEntryPosition),
           select("pageTurnAnimationSpeed", readerMenuIcon(ReaderMenuIcon::speed, 24), s.pageTurnAnimationSpeed(),
                  c->pageTurnAnimationSpeed(),
                  readChoices({{"fast", &S::pageTurnAnimationSpeedFast},
                               {"medium", &S::pageTurnAnimationSpeedMedium},
                               {"slow", &S::pageTurnAnimationSpeedSlow}}),
                  &SettingsPageController::setPageTurnAnimationSpeed),
           toggle("autoOpenLastReadOnLaunch", book, s.autoOpenLastReadOnLaunch(), c->autoOpenLastReadOnLaunch(),
                  &SettingsPageController::setAutoOpenLastReadOnLaunch),
           toggle("singleClickDirectRead", book, s.singleClickDirectRead(), c->singleClickDirectRead(),
                  &SettingsPageController::setSingleClickDirectRead),
           toggle("keepScreenOn", book, s.keepScreenOn(), c->keepScreenOn(), &SettingsPageController::setKeepScreenOn),
           toggle("showScrollModeScrollbar", book, s.showScrollModeScrollbar(), c->showScrollModeScrollbar(),
                  &SettingsPageController::setShowScrollModeScrollbar)});

    // 2. Swipe gestures
    const QList<SelectMenuItem<QString>> gestures = gestureActionItems();
    // Both swipes share one setter whose first argument selects the direction: true for up, false
    // for down. The small lambdas bind that argument, which a plain member pointer could not do.
    group(s.readerSwipeGestures(),
          {select("readerSwipeUpAction", book, s.readerSwipeUp(), c->readerSwipeUpAction(), gestures,
                  [](SettingsPageController& x, QString a) { return x.setReaderSwipeAction(true, a); }),
           select("readerSwipeDownAction", book, s.readerSwipeDown(), c->readerSwipeDownAction(), gestures,
                  [](SettingsPageController& x, QString a) { return x.setReaderSwipeAction(false, a); })});

    // 3. Hot corners: the corners show whether or not the switch is on.
    QList<QWidget*> corners{toggle("readerHotCornersEnabled", book, s.enableReaderHotCorners(),
                                   c->readerHotCornersEnabled(), &SettingsPageController::setReaderHotCornersEnabled)};
    // Ties each corner to its label and to the object name of its row. The setter is told the
    // corner by its enum value; the key only names the row.
    const struct {
        ReaderHotCorner corner;
        Texts label;
        const char* key;
    } cornerTable[] = {
        {ReaderHotCorner::topLeft, &S::readerHotCornerTopLeft, "readerHotCornerTopLeftAction"},
        {ReaderHotCorner::topRight, &S::readerHotCornerTopRight, "readerHotCornerTopRightAction"},
        {ReaderHotCorner::bottomLeft, &S::readerHotCornerBottomLeft, "readerHotCornerBottomLeftAction"},
        {ReaderHotCorner::bottomRight, &S::readerHotCornerBottomRight, "readerHotCornerBottomRightAction"},
    };
    for (const auto& entry : cornerTable) {
        // Copied out of the table because the row's callback keeps it after the loop and the table
        // are gone.
        const ReaderHotCorner corner = entry.corner;
        // The corner's action is read from the main controller, although changes go through the
        // settings controller. The action's enum value is the index into readerSwipeActionNames,
        // so the names have to stay in the order of the enum.
        const QString shown = QLatin1String(readerSwipeActionNames[size_t(main->readerHotCornerAction(corner))]);
        corners.append(select(QLatin1String(entry.key), book, (s.*entry.label)(), shown, gestures,
                              [corner](SettingsPageController& x, QString a) { return x.setReaderHotCornerAction(corner, a); }));
    }
    // The list starts with the switch and goes on with the four corners in table order.
    group(s.readerHotCorners(), corners);

    // 4. Reading menu and progress
    group(s.readMenuGroup(),
          {select("readerProgressBarType", book, s.readerProgressBarType(), c->readerProgressBarType(),
                  readChoices({{"book", &S::readerProgressBarBook}, {"chapter", &S::readerProgressBarChapter}}),
                  &SettingsPageController::setReaderProgressBarType),
           toggle("autoCloseReadMenu", book, s.autoCloseReadMenu(), c->autoCloseReadMenu(),
                  &SettingsPageController::setAutoCloseReadMenu),
           select("systemStatusBarMode", book, s.systemStatusBar(), c->systemStatusBarMode(),
                  readChoices({{"followMenu", &S::systemStatusBarFollowMenu},
                               {"always", &S::systemStatusBarAlways},
                               {"hidden", &S::systemStatusBarHidden}}),
                  &SettingsPageController::setSystemStatusBarMode)});

    // 5. Novel reading
    group(s.readNovelGroup(),
          {toggle("continueReadingAfterExit", readerMenuIcon(ReaderMenuIcon::speech, 24), s.ttsContinueAfterExit(),
                  c->continueReadingAfterExit(), &SettingsPageController::setContinueReadingAfterExit),
           toggle("showNovelTocProgress", readerMenuIcon(ReaderMenuIcon::contents, 24), s.showNovelTocProgress(),
                  c->showNovelTocProgress(), &SettingsPageController::setShowNovelTocProgress),
           select("novelImageViewerTrigger", readerMenuIcon(ReaderMenuIcon::image, 24), s.novelImageViewerTrigger(),
                  c->novelImageViewerTrigger(),
                  readChoices({{"tap", &S::novelImageViewerTriggerTap},
                               {"longPress", &S::novelImageViewerTriggerLongPress},
                               {"disabled", &S::novelImageViewerTriggerDisabled}}),
                  &SettingsPageController::setNovelImageViewerTrigger),
           toggle("novelSeamlessChapterSwitching", book, s.novelSeamlessChapterSwitching(),
                  c->novelSeamlessChapterSwitching(), &SettingsPageController::setNovelSeamlessChapterSwitching)});

    // 6, 7. The two information bars
    const QList<SelectMenuItem<QString>> components = infoBarComponentItems();
    // Builds the three rows of one bar from its slot keys. Each key does three jobs: it names the
    // row, looks up the current item in novelInfoBar() and tells the setter which slot to change.
    // A wrong key would therefore show and change a different slot.
    const auto infoBarPositionItems = [&](const char* left, const char* center, const char* right) {
        QList<QWidget*> rows;
        const std::pair<const char*, Texts> slotTable[] = {
            {left, &S::infoBarLeftPosition}, {center, &S::infoBarCenterPosition}, {right, &S::infoBarRightPosition}};
        for (const auto& [key, label] : slotTable) {
            // The callback captures this string, not the loop's own variables, which end with the
            // loop.
            const QString slot = QLatin1String(key);
            rows.append(select(slot, book, (s.*label)(), c->novelInfoBar().value(slot), components,
                               [slot](SettingsPageController& x, QString item) { return x.setReaderInfoBarItem(slot, item); }));
        }
        return rows;
    };
    group(s.novelTopInfoBar(), infoBarPositionItems("novelInfoBarTopLeft", "novelInfoBarTopCenter", "novelInfoBarTopRight"));
    group(s.novelBottomInfoBar(),
          infoBarPositionItems("novelInfoBarBottomLeft", "novelInfoBarBottomCenter", "novelInfoBarBottomRight"));

    // 8. Comics and PDF
    const QIcon image = readerMenuIcon(ReaderMenuIcon::image, 24);
    // The footer text explains the first switch of the group, the one for original images.
    group(s.readComicPdfGroup(),
          {toggle("pdfComicOriginalImage", image, s.originalImageDisplay(), c->pdfComicOriginalImage(),
                  &SettingsPageController::setPdfComicOriginalImage),
           toggle("pdfComicLongPressMenu", image, s.pdfComicLongPressMenu(), c->pdfComicLongPressMenu(),
                  &SettingsPageController::setPdfComicLongPressMenu),
           toggle("pdfComicDoubleTapZoom", image, s.pdfComicDoubleTapZoom(), c->pdfComicDoubleTapZoom(),
                  &SettingsPageController::setPdfComicDoubleTapZoom),
           toggle("comicImageInfoOverlay", image, s.comicImageInfoOverlay(), c->comicImageInfoOverlay(),
                  &SettingsPageController::setComicImageInfoOverlay)},
          s.originalImageDisplayHint());

    // 9. Streaming reading: the threshold only while image-folder comics are on.
    const QIcon cloud = settingsIcon(SettingsIcon::cloudDown);
    // The count's bounds and its parser come from the same config type, so the limits of the
    // buttons and the reading of the stored text are kept in one place.
    QList<QWidget*> stream{
        number("streamPreloadCount", s.streamPreloadCount(), c->streamPreloadCount(), &StreamPreloadConfig::parse,
               StreamPreloadConfig::minCount, StreamPreloadConfig::maxCount, &SettingsPageController::setStreamPreloadCount),
        toggle("streamImageFolderComicEnabled", cloud, s.streamImageFolderComicEnabled(),
               c->streamImageFolderComicEnabled(), &SettingsPageController::setStreamImageFolderComicEnabled)};
    // Turning the switch makes the controller notify, and the rebuild that follows adds or drops
    // this row. Dropping it leaves the stored threshold alone, so it is shown again when the
    // switch comes back on.
    if (c->streamImageFolderComicEnabled()) {
        stream.append(number("streamImageFolderComicThreshold", s.streamImageFolderComicThreshold(),
                             c->streamImageFolderComicThreshold(), &StreamImageFolderComicConfig::parseThreshold,
                             StreamImageFolderComicConfig::minThreshold, StreamImageFolderComicConfig::maxThreshold,
                             &SettingsPageController::setStreamImageFolderComicThreshold));
    }
    group(s.readStreamGroup(), stream);

    // 10. Image enhancement: the count only while preloading is on.
    QList<QWidget*> enhancement{toggle("waifu2xPreloadEnabled", image, s.waifu2xPreloadEnabled(),
                                       c->waifu2xPreloadEnabled(), &SettingsPageController::setWaifu2xPreloadEnabled)};
    // Checked on every rebuild in the same way as the streaming threshold; the stored count is not
    // touched while its row is absent.
    if (c->waifu2xPreloadEnabled()) {
        enhancement.append(number("waifu2xPreloadCount", s.waifu2xPreloadCount(), c->waifu2xPreloadCount(),
                                  &Waifu2xPreloadConfig::parseCount, Waifu2xPreloadConfig::minCount,
                                  Waifu2xPreloadConfig::maxCount, &SettingsPageController::setWaifu2xPreloadCount));
    }
    group(s.readImageEnhancementGroup(), enhancement);

    // 11. Continuous reading
    group(s.continuousReading(),
          {select("continuousReadingMode", book, s.continuousReadingMode(),
                  c->continuousReadingMode() == QLatin1String("button") ? QStringLiteral("button") : QStringLiteral("pageTurn"),
                  readChoices({{"pageTurn", &S::continuousReadingPageTurn}, {"button", &S::continuousReadingButton}}),
                  &SettingsPageController::setContinuousReadingMode),
           toggle("showReturnReadingButton", book, s.showReturnReadingButton(), c->showReturnReadingButton(),
                  &SettingsPageController::setShowReturnReadingButton),
           toggle("showContinueReadingButton", book, s.showContinueReadingButton(), c->showContinueReadingButton(),
                  &SettingsPageController::setShowContinueReadingButton)});

    // 12. Page-turn sound: the switch waits for a file that is there, yet explains on a tap.
    const bool hasSound = c->hasPageTurnSoundFile();
    const QIcon speaker = settingsIcon(SettingsIcon::speaker);
    // Built by hand because `toggle` has no place for the last two arguments: whether the switch
    // can be used and what a tap does when it cannot. The shown state also needs the file, so a
    // stored "on" without a file appears as off.
    auto* soundSwitch = new SwitchSettingsItem(
        speaker, s.enablePageTurnSound(), hasSound && c->pageTurnSoundEnabled(),
        [settings](bool on) {
            if (settings) {
                runReadSetting(settings->setPageTurnSoundEnabled(on));
            }
        },
        hasSound,
        [settings]() {
            // This tap sends the same request as switching on would, and leaves the answer to the
            // controller. No state is changed here in the page.
            if (settings) {
                runReadSetting(settings->setPageTurnSoundEnabled(true));
            }
        });
    DefaultSettingsItem::Options file;
    file.icon = speaker;
    file.title = s.pageTurnSound();
    // The file's name is shown only if there is a file and its name is not empty. A file with an
    // empty name gets the "click to set" text, just as having no file does.
    file.subtitle = hasSound && !c->pageTurnSoundFileName().isEmpty() ? c->pageTurnSoundFileName() : s.clickToSet();
    file.onTap = [settings]() {
        if (settings) {
            // Choosing the file is left to the controller. The row is not updated here; the next
            // rebuild reads hasPageTurnSoundFile() and the name again.
            runReadSetting(settings->selectPageTurnSound());
        }
    };
    // The switch and the file row are built before this call because each needs more options than
    // the helpers offer; here they only get their names and their order.
    group(s.pageTurnSound(),
          {readNamed(soundSwitch, QStringLiteral("pageTurnSoundEnabled")),
           readNamed(new DefaultSettingsItem(file), QStringLiteral("pageTurnSoundFile"))});
}
