/*
 * Turns taps, keys, wheel steps and mouse swipes on the open comic into page turns, and adapts the
 * page view when the zoom changes. Sided input passes through turnPageFromSide, which mirrors it
 * for right-to-left books, while the wheel and the strip keys already mean forward or back. These
 * routes meet in animatedTurn, which picks the kind of turn from the current view; the swipe of
 * the plain view goes straight to comicNextPage. The state they share is controller_->lastRead for
 * the position, isZoomed_, which blocks side and wheel turns, and zoomLevel_, which triggers a
 * rebuild when it changes.
 */
#include "app/user_page/comic_read_page.h"

#include "app/ui/reader_menu_icons.h"
#include "app/database_controller/database_controller_reading_log_operations.h"
#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/model/book_style_map.h"
#include "app/page_controller/auto_page_turn_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/reader_book_cover_service.h"
#include "app/page_controller/comic_reader/comic_page_precache.h"
#include "app/page_controller/comic_reader/comic_read_page_controller.h"
#include "app/page_controller/continuous_reading_service.h"
#include "app/service/decoded_image_cache.h"
#include "app/service/image_resample_service.h"
#include "app/service/smart_background_color_service.h"
#include "app/service/page_turn_sound_service.h"
#include "app/service/volume_key_service.h"
#include "app/user_page/comic_navigation_panel.h"
#include "app/user_page/comic_progress_preview.h"
#include "app/user_page/read_pages/edit_comic_style_page.h"
#include "app/service/image_enhancement/waifu2x_preload_config.h"
#include "app/service/image_enhancement/waifu2x_service.h"
#include "app/user_widget/waifu2x_image.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/read_widget/reader_page_number_badge.h"
#include "app/user_widget/read_widget/reader_progress_slider.h"
#include "app/user_widget/reader_page_jump_button.h"
#include "app/model/reader_chapter_pages.h"
#include "app/user_widget/read_widget/comic_page_combiner.h"
#include "app/user_widget/read_widget/comic_scroll_view.h"
#include "app/service/reader_book_route.h"
#include "app/service/save_image.h"
#include "app/service/reader_pages.h"
#include "app/page_controller/smooth_page_turn_controller.h"
#include "app/user_page/reader_hot_corners.h"
#include "app/user_page/reader_swipe_gesture.h"
#include "app/model/reader_tap_zone_config.h"
#include "app/user_widget/auto_page_turn_menu.h"
#include "app/user_widget/pc_reader_corner_menu_trigger.h"
#include "app/user_widget/read_widget/comic_page_image.h"
#include "app/user_widget/read_widget/continuous_reading_button.h"
#include "app/user_widget/read_widget/continuous_reading_turn.h"
#include "app/model/pager_controller.h"
#include "app/user_widget/read_widget/reader_page_menu.h"
#include "app/user_widget/read_widget/pager_view.h"
#include "app/user_widget/read_widget/physical_pixel_spinner.h"
#include "app/user_widget/read_widget/physical_pixel_two_up_layout.h"
#include "app/model/reader_scroll_position.h"
#include "app/user_widget/read_widget/simulation/simulated_page_view.h"
#include "app/user_widget/pointer_event_once.h"
#include "app/user_widget/fullscreen_image_previewer.h"
#include "app/user_widget/zoomable_page.h"
#include "app/service/shown_task.h"
#include "platform/background_task.h"
#include "platform/tarvo_error.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QWheelEvent>

// Turning and zooming the comic page: taps, keys, the wheel and the pointer.

// ---- turns ------------------------------------------------------------------------------

void ComicReadPage::turnPageFromSide(bool rightSide)
{
    // While zoomed, loading or without pages, the request is dropped rather than queued.
    if (isZoomed_ || controller_->isLoading || controller_->imagePaths.isEmpty()) {
        return;
    }
    bool forward = rightSide;
    // In a paged right-to-left book the right side means back: rightSide true gives forward false.
    // The vertical strip has no sides to mirror, so there the right side goes forward in either
    // reading direction.
    if (controller_->readMode != ReadMode::verticalScroll && controller_->isRightToLeft) {
        forward = !rightSide;
    }
    forward ? animatedNextPage() : animatedPrevPage();
}

// Takes a reading direction, not a side, so nothing is mirrored for right to left.
void ComicReadPage::turnPageFromWheel(bool forward)
{
    if (isZoomed_ || controller_->isLoading || controller_->imagePaths.isEmpty()) {
        return;
    }
    forward ? animatedNextPage() : animatedPrevPage();
}

void ComicReadPage::animatedNextPage()
{
    animatedTurn(true);
}

void ComicReadPage::animatedPrevPage()
{
    animatedTurn(false);
}

// The order of the checks decides the turn. A strip scrolls by a screen and returns, so
// continuousTurn_ is asked only for paged views, and before any page moves. View 1 prepares its
// slide and then falls through to comicNextPage, view 2 curls and returns, and other views go to
// comicNextPage directly.
void ComicReadPage::animatedTurn(bool forward)
{
    if (!configuration_) {
        return;
    }
    if (scrollView()) {
        controller_->scrollVerticalByScreen(forward);
        return;
    }
    if (continuousTurn_->turn(forward)) {
        return; // past an end: the neighbour book opens instead
    }
    if (PagerController* pager = controller_->pageController(); pager && configuration_->view == 1) {
        // The target decodes while the slide runs.
        launchDetached(precache_->precacheSmoothTurnTarget(forward), QStringLiteral("comic precache"));
        // A slide still running completes at once; a drag under way keeps the page.
        smoothTurns_->finish(pager, false);
        // Still scrolling after finish means the reader holds the page, so the turn is given up
        // instead of pulling it away.
        if (pager->singlePosition() && pager->singlePosition()->isScrolling()) {
            return;
        }
    }
    if (configuration_->view == 2) {
        // A second curl asked for while one starts is dropped.
        if (curlTurnInFlight_ || !curlView()) {
            return;
        }
        // The flag is up only while the animate call itself runs, so it stops a request raised
        // from inside that call, not one made later during the curl.
        curlTurnInFlight_ = true;
        forward ? curlView()->animateToNextPage() : curlView()->animateToPrevPage();
        curlTurnInFlight_ = false;
        return;
    }
    comicNextPage(forward ? 1 : -1);
}

// Moves by step display positions: single pages in portrait, two-page spreads in landscape. The
// menu closes even when the target turns out to be the current position.
void ComicReadPage::comicNextPage(int step)
{
    autoCloseReadMenuForPageTurn();
    const int total = controller_->totalPages();
    int target = 0;
    if (controller_->isLandscape()) {
        // Works in spread numbers. With 7 pages the last spread is (7 + 1) / 2 - 1 = 3, so from
        // lastRead 3, which is spread 1, a step of 1 gives 2, and from page 6 it stays at 3. The
        // inner max keeps the upper bound at 0 for an empty book, since std::clamp needs low <=
        // high.
        target = std::clamp(controller_->lastRead / 2 + step, 0, std::max(0, (total + 1) / 2 - 1));
    } else {
        target = std::clamp(controller_->lastRead + step, 0, std::max(0, total - 1));
    }
    // Must use the same unit as target, otherwise the comparison below would mix pages with
    // spreads.
    const int current = controller_->isLandscape() ? controller_->lastRead / 2 : controller_->lastRead;
    // The sound belongs to the unanimated view and stays silent at either end of the book, where
    // clamping leaves target equal to current.
    if (configuration_ && configuration_->view == 0 && target != current) {
        PageTurnSoundService::play();
    }
    controller_->jumpToPage(target);
}

void ComicReadPage::autoCloseReadMenuForPageTurn()
{
    // Closing is the default: only the exact text "false" keeps the menu open.
    if (MainController::cachedPreference(QStringLiteral("autoCloseReadMenu"), QStringLiteral("true")) == QLatin1String("false")) {
        return;
    }
    if (controller_->menuVisible) {
        controller_->menuVisible = false;
        emit controller_->changed();
    }
}

void ComicReadPage::handleTapZone(QPoint globalPosition)
{
    syncBubbleView();
    // A tap on a speech bubble enlarges it instead of turning the page.
    if (tryBubbleZoom(globalPosition)) {
        return;
    }
    // Checked after the bubble, so a tap can still reach a speech bubble on a zoomed page, but
    // turns no page and opens no menu there.
    if (isZoomed_) {
        return;
    }
    const QPointF point = mapFromGlobal(globalPosition);
    if (MainController::cachedPreference(QStringLiteral("readerTapZoneMode"), QStringLiteral("default")) == QLatin1String("custom")) {
        // Without a registered MainController the zones fall back to the default weights.
        auto* main = ControllerRegistry::instance().tryFind<MainController>();
        const QStringList actions = ReaderTapZoneConfig::decodeActions(MainController::cachedPreference(QStringLiteral("readerTapZoneActions"), QString()));
        const QString action = ReaderTapZoneConfig::actionAt(
            point, QSizeF(size()), actions,
            main ? main->readerTapZoneColumnWeights() : ReaderTapZoneConfig::defaultWeights,
            main ? main->readerTapZoneRowWeights() : ReaderTapZoneConfig::defaultWeights);
        // Custom zones name the direction itself: no mirroring for right to left.
        if (action == QLatin1String("previous")) {
            animatedPrevPage();
        } else if (action == QLatin1String("next")) {
            animatedNextPage();
        } else if (action == QLatin1String("menu")) {
            controller_->showMenu();
        } else if (action != QLatin1String("none")) {
            // "none" is a valid action that does nothing; any other unknown name throws instead of
            // being swallowed.
            throw ArgumentError(QStringLiteral("Unsupported reader tap action: ") + action);
        }
        return;
    }
    // Reached only in the default mode, because custom zones have returned by now. With turning by
    // tap switched off, the whole page opens the menu.
    if (!controller_->tapToTurnPage) {
        controller_->showMenu();
        return;
    }
    const double w = width();
    // Splits the width into thirds: at 900 pixels, x below 300 is the left side, above 600 the
    // right side, and 300 to 600 inclusive opens the menu.
    if (point.x() < w / 3.0) {
        turnPageFromSide(false);
    } else if (point.x() > 2.0 * w / 3.0) {
        turnPageFromSide(true);
    } else {
        controller_->showMenu();
    }
}

void ComicReadPage::handleScaleChanged(double scale)
{
    // Rounds the scale up to a whole level from 1 to 5: 1.05 stays 1, 1.06 gives 2, 2.3 gives 3
    // and 7 is capped at 5. The small tolerance keeps a barely scaled page at level 1.
    const int level = scale <= 1.05 ? 1 : std::clamp(static_cast<int>(std::ceil(scale)), 2, 5);
    // A pinch reports many scales, but the view is rebuilt only when the level changes: going from
    // 2.1 to 2.9 stays at 3.
    if (level != zoomLevel_) {
        zoomLevel_ = level;
        updatePageViewInPlace();
    }
}

void ComicReadPage::handleZoomChanged(bool zoomed)
{
    if (zoomed && controller_->menuVisible) {
        controller_->menuVisible = false;
        emit controller_->changed();
    }
    // The second test catches a page already marked as unzoomed whose level is still above 1, so
    // the level is reset in that case too.
    if (zoomed != isZoomed_ || (!zoomed && zoomLevel_ != 1)) {
        isZoomed_ = zoomed;
        // Resets the level to 1 and remembers whether it was higher. While zooming in, the short
        // circuit skips the exchange, so the level set by handleScaleChanged survives.
        const bool levelDropped = !zoomed && std::exchange(zoomLevel_, 1) != 1;
        if (PagerView* view = pager()) {
            view->setDragEnabled(!zoomed);
        }
        if (ComicScrollView* strip = scrollView()) {
            // Panning takes over while zoomed; the wheel no longer scrolls the strip itself.
            strip->setDragEnabled(!zoomed);
        }
        if (levelDropped) {
            updatePageViewInPlace();
        }
    }
}

// ---- input ------------------------------------------------------------------------------

void ComicReadPage::keyPressEvent(QKeyEvent* event)
{
    // Escape closes an open menu; the page itself is left through the menu's Leave.
    if (event->key() == Qt::Key_Escape && (controller()->menuVisible || controller()->autoPageTurnMenuVisible)) {
        // The keyboard comes back to the page before the menu hides, not to the next
        // widget in the window's tab order.
        setFocus(Qt::OtherFocusReason);
        controller()->showMenu();
        return;
    }
    // Down, Page Down and Space act only on a strip; in paged views they fall through to the base
    // class.
    if (scrollView() && (event->key() == Qt::Key_Down || event->key() == Qt::Key_PageDown || event->key() == Qt::Key_Space)) {
        animatedNextPage();
    } else if (scrollView() && (event->key() == Qt::Key_Up || event->key() == Qt::Key_PageUp)) {
        animatedPrevPage();
    } else if (event->key() == Qt::Key_Left) {
        // Left and Right name sides, so they are mirrored for right to left and do nothing while
        // zoomed.
        turnPageFromSide(false);
    } else if (event->key() == Qt::Key_Right) {
        turnPageFromSide(true);
    } else {
        // The base class ignores keys it does not use, which lets the parent widget have them.
        QWidget::keyPressEvent(event);
    }
}

// The arrows turn pages as soon as the book shows, without a click first.
void ComicReadPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A child that already holds the focus keeps it; otherwise the page takes it, also when no
    // widget has the focus.
    if (!isAncestorOf(QApplication::focusWidget())) {
        setFocus(Qt::OtherFocusReason);
    }
}

void ComicReadPage::wheelEvent(QWheelEvent* event)
{
    if ((event->modifiers() & Qt::ControlModifier) || scrollView()) {
        event->ignore(); // zooming, or a strip that scrolls itself
        return;
    }
    // Horizontal movement counts only when there is no vertical part, as with a sideways wheel.
    const int delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
    if (delta != 0) {
        // The size of the delta does not matter: each event asks for one turn, -120 for the next
        // page and 120 for the previous one.
        turnPageFromWheel(delta < 0);
    }
    // Accepted even when no page turned, so the event does not travel on to the parent.
    event->accept();
}

bool ComicReadPage::eventFilter(QObject* watched, QEvent* event)
{
    // Events can arrive before the book is configured or its view built; they pass through
    // untouched.
    if (!configuration_ || !pageView_) {
        return false;
    }
    const QEvent::Type type = event->type();
    if (type != QEvent::Wheel && type != QEvent::MouseButtonPress && type != QEvent::MouseMove
        && type != QEvent::MouseButtonRelease) {
        return false;
    }
    if (!PointerEventOnce::isWithin(pageView_, watched)) {
        return false;
    }
    return pointerOnce_.filter(event, [this](QEvent* e) { return handlePagePointer(e); });
}

// Returns true only for a wheel event it has used up. Mouse events are merely watched and return
// false, so the widgets inside still receive them.
bool ComicReadPage::handlePagePointer(QEvent* event)
{
    const QEvent::Type type = event->type();
    // The strips scroll by the wheel themselves.
    if (scrollView()) {
        return false;
    }
    // The wheel turns pages before any view inside can take it; Ctrl+wheel zooms.
    if (type == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            return false;
        }
        wheelEvent(wheel);
        return true;
    }
    // The swipe of the unanimated style.
    if (configuration_->view != 0) {
        return false;
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    // Qt reports no button for a move, so moves are exempt here and the held button is checked
    // through buttons() below.
    if (mouse->button() != Qt::LeftButton && type != QEvent::MouseMove) {
        return false;
    }
    const QPointF point = mouse->globalPosition();
    if (type == QEvent::MouseButtonPress) {
        swipe_.pointerDown(0);
        lastSwipePoint_ = point;
    } else if (type == QEvent::MouseMove && (mouse->buttons() & Qt::LeftButton)) {
        // The detector is fed the movement since the last event, so lastSwipePoint_ must advance
        // each time: from x 500 to 470 it gets -30. Global positions keep the difference right
        // whichever child widget reports it.
        swipe_.pointerMove(0, point - lastSwipePoint_);
        lastSwipePoint_ = point;
    } else if (type == QEvent::MouseButtonRelease) {
        // Reading direction and zoom go into the detector, so its answer is already next or
        // previous and must not be mirrored again.
        const NoAnimationSwipeDetector::Turn turn = swipe_.pointerUp(0, width(), controller_->isRightToLeft, isZoomed_);
        if (turn == NoAnimationSwipeDetector::Turn::next) {
            comicNextPage(1);
        } else if (turn == NoAnimationSwipeDetector::Turn::previous) {
            comicNextPage(-1);
        }
    }
    return false;
}
