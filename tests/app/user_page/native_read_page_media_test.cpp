/*
 * Drives a real text reading page over books copied into a fresh library row and checks what taps,
 * links, drags and keys do to it. The fixture's helpers open a book, jump to a chapter and scan
 * the shown page for a hit, so that the tests can tap a note or picture without fixed coordinates.
 * Book opening, layout and picture decoding finish through the event loop, so the tests wait on a
 * condition before they look. Pager and preview-strip timing runs on the hand-driven `clock_`,
 * which has to be advanced before such motion can end. A gallery drag also has its own event
 * times, and these decide whether its release counts as a fling.
 */
#include "app/user_page/native_read_page.h"

#include "app/page_controller/read_page_controller.h"
#include "app/page_controller/book_open_service.h"
#include "app/service/reader_desktop_fullscreen_service.h"
#include "app/service/desktop_window_manager.h"
#include "app/service/reader_book_route.h"
#include "app/user_widget/fullscreen_image_previewer.h"
#include "app/user_widget/read_widget/native_reader_toc.h"
#include "app/user_widget/read_widget/native_reader_view.h"
#include "app/user_widget/read_widget/reader_mark_list.h"
#include "app/user_widget/read_widget/reader_progress_preview_controller.h"
#include "app/user_widget/read_widget/reader_progress_preview_overlay.h"
#include "app/user_widget/read_widget/reader_progress_slider.h"
#include "app/user_widget/read_widget/text_toc_tree.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include <QTabWidget>
#include "app/user_widget/read_widget/novel_image_gallery.h"
#include "app/user_widget/read_widget/novel_image_viewer.h"
#include "app/user_widget/read_widget/novel_picture_view.h"
#include "app/user_widget/read_widget/pager_view.h"
#include "app/model/reader_scroll_position.h"
#include "app/user_widget/zoom_transformation.h"
#include "app/user_widget/zoomable_page.h"
#include "app/user_widget/read_widget/reader_footnote_bubble.h"
#include "platform/animation_clock.h"
#include "platform/page_navigator.h"
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/layout/page_layout/reader_hit.h"
#include "reader_core/src/layout/page_layout/reader_layout.h"
#include "reader_core/src/layout/reader_assets/reader_svg_picture.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"
#include "reader_core/src/publication/reader_publication.h"
#include "tests/app/user_page/native_read_page_test_support.h"
#include "tests/support/text_literal.h"

#include <QApplication>
#include <QDesktopServices>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTest>
#include <QToolButton>

namespace {

} // namespace

// Footnotes, links and pictures of the text reading page, over real books in a real
// library: the pandoc book of tests/fixtures/reader_media (a note, two pictures and an
// SVG drawing) and the calibre MOBI of tests/fixtures/mobi.
class NativeReadPageMediaTest : public NativeReadPageFixture {
protected:
    // Stores the fixture as book of `type` and opens it as the library does.
    NativeReadPage& openBook(const char* fixture, const char* type)
    {
        auto db = runTask(DatabaseController::instance().database());
        // The row goes in before the file is copied, because the stored file is named after the
        // row's id: for id 7 and media.epub the copy is /book/7.epub.
        const qint64 id = runTask(db->insert(lit("Books"), {{lit("name"), lit("Pictures and Notes")},
                                                           {lit("author"), lit("Ada Writer")},
                                                           {lit("joinTime"), lit("2024-1-1")},
                                                           {lit("type"), lit(type)},
                                                           {lit("themeColor"), lit("0xFF888888")},
                                                           {lit("readStatus"), lit("unread")}}));
        const QString suffix = QFileInfo(lit(fixture)).suffix();
        // The suffix comes from the fixture and not from `type`, so a caller has to pass a type
        // that matches the file.
        EXPECT_TRUE(QFile::copy(fixturePath(lit(fixture)), documents() + lit("/book/%1.%2").arg(id).arg(suffix)));
        QWidget context;
        runTask(BookOpenService::openBook(&context, documents(), reload(id)));
        // The opened page is taken from the top of the navigator. The cast gives null when
        // something other than a text reading page is there.
        auto* page = qobject_cast<NativeReadPage*>(navigator_->currentWidget());
        if (!page) {
            // Throwing is the way out here because the function returns a reference, and a fatal
            // googletest assertion can only be used in a function that returns void. The exception
            // still fails the running test.
            throw std::runtime_error("no reading page");
        }
        // An error also ends the wait, so a book that fails to open is reported with its own text
        // below and does not run into the timeout.
        EXPECT_TRUE(processEventsUntil([page] { return page->isReading() || page->controller().error(); }));
        if (page->controller().error()) {
            throw std::runtime_error(errorText(page->controller().error()).toStdString());
        }
        drainEvents();
        return *page;
    }

    static void goTo(NativeReadPage& page, const char* location)
    {
        // The events are drained after the jump so that callers scan the new chapter's page and
        // not the one shown before.
        runAwait(page.controller().goTo(lit(location)));
        drainEvents();
    }

    // A left-button event on the progress track at a local value 0..1 of its width.
    static void sendToTrack(ReaderProgressSlider* slider, QEvent::Type type, double local)
    {
        QWidget* track = slider->track();
        // The usable track excludes the inset at both ends, so local 0 falls on x = inset, 0.5 on
        // the middle and 1 on width minus inset.
        const double w = track->width() - 2 * ReaderProgressSlider::inset;
        const QPointF at(ReaderProgressSlider::inset + w * local, 29);
        // Qt tells the button that caused an event from the buttons held during it. A move has no
        // causing button but holds the left one, and a release is caused by the left one with
        // nothing held any more. A move without the held button would be a plain hover and not a
        // drag.
        QMouseEvent event(type, at, track->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(track, &event);
    }

    // The first point of the shown page, on a 4-pixel grid, whose hit passes `wanted`.
    static std::optional<QPoint> find(NativeReadPage& page, const std::function<bool(const ReaderHit&)>& wanted)
    {
        // The page is null until something has been laid out and shown. The caller then gets the
        // same empty result as for a target that is not on this page.
        const auto shown = page.readerView()->displayPage();
        if (!shown) {
            return std::nullopt;
        }
        // Rows are scanned from the top and each row from the left, so the result is the topmost
        // match, then the leftmost. A target thinner than 4 pixels can fall between the grid
        // points. The point is in the view's own coordinates and can be clicked on the view as it
        // is.
        for (int y = 0; y < page.readerView()->height(); y += 4) {
            for (int x = 0; x < page.readerView()->width(); x += 4) {
                const std::optional<ReaderHit> hit = shown->hit(QPointF(x, y));
                if (hit && wanted(*hit)) {
                    return QPoint(x, y);
                }
            }
        }
        return std::nullopt;
    }

    // The gallery of the chapter's first picture (of three), once its pager shows it over
    // the whole window.
    NovelImageGallery* openGallery()
    {
        NativeReadPage& page = openBook("reader_media/media.epub", "epub");
        goTo(page, "EPUB/text/ch001.xhtml");
        // A graphic that carries a link is left out, so the hit is a plain picture.
        const std::optional<QPoint> picture = find(page, [](const ReaderHit& hit) { return hit.graphic() && !hit.href(); });
        if (!picture) {
            // Failure is reported as null because a fatal assertion cannot be used in a function
            // with a return value. The callers assert on the result before they use it.
            return nullptr;
        }
        runTask(page.openImage(*page.readerView()->displayPage()->hit(*picture)));
        auto* preview = page.window()->findChild<FullscreenImagePreviewer*>();
        NovelImageGallery* gallery = preview ? preview->gallery() : nullptr;
        // Callers measure pixels and drag right after this, so everything has to be in place: the
        // picture's index and the full list of three, the preview at the window's origin, and a
        // pager whose picture is decoded. Starting earlier would mix the preview's own movement
        // into the measured positions.
        const bool ready = gallery && processEventsUntil([&] {
            return gallery->currentIndex() == 0 && gallery->images().size() == 3 && preview->pos() == QPoint(0, 0)
                   && gallery->pager() && gallery->picture() && !gallery->picture()->image().isNull();
        });
        return ready ? gallery : nullptr;
    }

    // A pointer held down on the widget under the middle of the gallery, which gets all its
    // events as the pressed widget does, wherever that widget moves meanwhile.
    struct Pointer {
        QWidget* target;
        QPoint global;
        // The local point is worked out anew for each event because the target moves with the
        // pager. If the pointer and the target have both gone 50 pixels left, the local point is
        // unchanged while the global one has moved.
        QPoint at() const { return target->mapFromGlobal(global); }
        void release(int delayMs) const { QTest::mouseRelease(target, Qt::LeftButton, {}, at(), delayMs); }
    };

    // Presses there and moves sideways by `travel` in four moves `delayMs` apart on the
    // test's event clock.
    static Pointer dragBy(NovelImageGallery* gallery, int travel, int delayMs)
    {
        const QPoint middle = gallery->viewer()->rect().center();
        QWidget* target = gallery->viewer()->childAt(middle);
        // childAt gives null where no child lies under the point, and then the viewer itself takes
        // the events.
        Pointer pointer{target ? target : gallery->viewer(), gallery->viewer()->mapToGlobal(middle)};
        QTest::mousePress(pointer.target, Qt::LeftButton, {}, pointer.at());
        for (int i = 0; i < 4; ++i) {
            // This is an integer division, so `travel` should be a multiple of 4: -200 gives four
            // moves of -50, while 102 would travel only 100. The exact pager positions checked
            // later depend on that.
            pointer.global.rx() += travel / 4;
            QTest::mouseMove(pointer.target, pointer.at(), delayMs);
        }
        // The button is still down here. The caller can look at the pager in the middle of the
        // drag and then has to call release().
        return pointer;
    }

    // Runs a started page animation to its end without real time passing. Four steps of a third
    // make 4/3 of the settling time, so the clock goes past the end and does not merely touch it.
    // The drain afterwards delivers the work queued by the new page.
    void settle()
    {
        for (int i = 0; i < 4; ++i) {
            clock_.advance(PagerView::kSettleMs / 3.0);
        }
        drainEvents();
    }

    // Walks the whole tree and returns the first element with this id, or null if there is none.
    // The result points into the document, so the document has to be kept as long as the node is
    // used.
    static const ReaderNode* elementById(const ReaderDocument& document, const QString& id)
    {
        for (const ReaderNode* node : document.root().descendants()) {
            if (node->isElement() && node->attribute(u"id") == id) {
                return node;
            }
        }
        return nullptr;
    }
};

// Clicks the reference found on the page, inspects the layout made for the note, then closes the
// bubble with a tap outside its card. The location string taken at the start is compared after
// both steps, since neither may move the reader.
TEST_F(NativeReadPageMediaTest, TappingANoteReferenceShowsItsNoteInABubbleThatBlocksTheViewUntilClosed)
{
    NativeReadPage& page = openBook("reader_media/media.epub", "epub");
    goTo(page, "EPUB/text/ch001.xhtml");
    const std::optional<QPoint> mark = find(page, [](const ReaderHit& hit) { return hit.href() == lit("#fn1"); });
    ASSERT_TRUE(mark) << "the note reference is on the chapter's first page";
    const QString before = page.controller().session()->location()->location;

    QTest::mouseClick(page.readerView(), Qt::LeftButton, {}, *mark);
    // An error ends the wait too; the assertion on the bubble then fails at once instead of after
    // the timeout.
    ASSERT_TRUE(processEventsUntil([&] { return page.footnoteBubble() != nullptr || page.controller().error(); }));
    ReaderFootnoteBubble* bubble = page.footnoteBubble();
    ASSERT_TRUE(bubble);
    // Holding the shared pointer keeps the layout object alive after the bubble has gone, so that
    // disposed() can still be asked at the end.
    const std::shared_ptr<ReaderLayout> layout = page.footnoteLayout();
    ASSERT_TRUE(layout && layout->continuousPage());
    EXPECT_EQ(page.controller().session()->location()->location, before) << "a note does not jump";
    EXPECT_EQ(layout->settings().flowMode, lit("scrolled"));
    EXPECT_EQ(layout->settings().viewport, QSizeF(576, 400));
    EXPECT_EQ(layout->settings().lineHeight, 1.6);
    EXPECT_EQ(layout->settings().padding, QMarginsF(16, 16, 16, 16));
    EXPECT_EQ(layout->settings().backgroundColor, QColor::fromRgba(0xFFFAFAFA));
    // The text is collected from the fragments that were really laid out. An exact match therefore
    // shows that nothing before or after the note came along; the arrow at the end belongs to the
    // note.
    const std::optional<SourceRange> laid = fragmentRange(layout->continuousPage()->fragments);
    ASSERT_TRUE(laid);
    EXPECT_EQ(laid->text().trimmed(), lit("The keeper wrote the names in a small green book.↩︎")) << "the note alone";
    EXPECT_EQ(bubble->closeButton()->toolTip(), lit("Close"));
    EXPECT_FALSE(page.readerView()->params().interactive) << "the view takes no input under the bubble";

    // A tap beside the card lands on the bubble's layer, not on the view, and closes it.
    const QRectF card = bubble->placement().card;
    // Picks a height that the card does not cover. With the card's top at 250 the tap goes to y =
    // 20 above it; with the top at 40 in a page 800 high it goes to y = 780, near the bottom edge.
    const QPoint outside(card.center().x(), card.top() > 100 ? 20 : page.height() - 20);
    QTest::mouseClick(bubble, Qt::LeftButton, {}, outside);
    ASSERT_TRUE(processEventsUntil([&] { return page.footnoteBubble() == nullptr; }));
    EXPECT_TRUE(layout->disposed()) << "the note's layout goes with the bubble";
    EXPECT_TRUE(page.readerView()->params().interactive);
    EXPECT_EQ(page.controller().session()->location()->location, before) << "the closing tap turned no page";
}

// Opens the same note at three window widths and closes it in turn by Escape, button and Escape,
// all while the service believes the window is in full screen. A last Escape on the bare view then
// has to reach the full-screen handling.
TEST_F(NativeReadPageMediaTest, TheBubbleWidthFollowsTheWindowWithinItsLimitsAndClosesByButtonOrEscape)
{
    // In full screen Escape closes the bubble first; the next one leaves full screen.
    ReaderDesktopFullscreenService fullscreen;
    std::vector<bool> applied;
    // The setter only records what it is asked to do, so the real window never changes state.
    fullscreen.setFullScreenSetter([&](bool on) { applied.push_back(on); });
    fullscreen.initialize(DesktopWindowManager::of(navigator_.get()));
    // Reports full screen as the window system would, without going through the setter. That is
    // why `applied` is still empty when the loop starts.
    fullscreen.onWindowEnterFullScreen();
    NativeReadPage& page = openBook("reader_media/media.epub", "epub");
    const std::shared_ptr<ReaderPublication> publication = page.controller().session()->publication();
    // Section 1 holds the note reference. The document is loaded here just to get a source node
    // for the hit, so the test need not find the mark on screen at each width.
    const ReaderDocumentPtr chapter = runTask(publication->loadSection(1));
    const ReaderNode* reference = elementById(*chapter, lit("fnref1"));
    ASSERT_TRUE(reference);
    struct Case {
        int windowWidth;
        double bubbleWidth;
        bool byEscape;
    };
    // 600 gives 576, which lies between the limits. 100 is raised to the lower limit of 120, and
    // 1400 is held at the upper limit of 640.
    for (const Case& c : {Case{100, 120, true}, Case{600, 576, false}, Case{1400, 640, true}}) {
        SCOPED_TRACE(c.windowWidth);
        navigator_->resize(c.windowWidth, 800);
        drainEvents();
        // The hit is built by hand: the reference node as its source, the note's link and a tap
        // offset, since no real tap has taken place.
        runTask(page.followLink(ReaderHit(SourcePoint(reference), lit("#fn1")).withTapOffset(QPointF(40, 200))));
        ASSERT_TRUE(page.footnoteBubble());
        const std::shared_ptr<ReaderLayout> layout = page.footnoteLayout();
        EXPECT_EQ(layout->settings().viewport.width(), c.bubbleWidth);
        EXPECT_LE(page.footnoteBubble()->placement().card.right(), page.width());
        if (c.byEscape) {
            QTest::keyClick(page.footnoteBubble(), Qt::Key_Escape);
        } else {
            page.footnoteBubble()->closeButton()->click();
        }
        ASSERT_TRUE(processEventsUntil([&] { return page.footnoteBubble() == nullptr; }));
        EXPECT_TRUE(layout->disposed());
        EXPECT_FALSE(page.footnoteLayout());
        // Still in full screen after each round, so the Escape that closed the bubble was used up
        // there and did not go on to the window.
        EXPECT_TRUE(fullscreen.isFullscreen());
    }
    QTest::keyClick(page.readerView(), Qt::Key_Escape);
    EXPECT_FALSE(fullscreen.isFullscreen());
    // Exactly one call, with false, comes from the last Escape. A second entry would mean that
    // closing a bubble had touched full screen as well.
    EXPECT_EQ(applied, std::vector<bool>{false});
}

// Catches the URL schemes a link could leave the book by, then follows a position link and expects
// the reader to move while the catcher stays empty.
TEST_F(NativeReadPageMediaTest, OrdinaryLinksJumpInsideTheBookAndAMobiPositionLinkNeverReachesTheUrlOpener)
{
    UrlOpener opener;
    for (const char* scheme : {"filepos", "kindle", "http", "https"}) {
        // From here on QDesktopServices::openUrl calls the opener's "open" slot for these schemes,
        // so a link that escapes is recorded and starts no other program.
        QDesktopServices::setUrlHandler(lit(scheme), &opener, "open");
    }
    NativeReadPage& page = openBook("mobi/sample.mobi", "mobi");
    // Any question about leaving the book is answered with yes. Otherwise a refused confirmation
    // could keep the opener empty and hide a link that was treated as external.
    page.confirmLink = [](const QString&) { return true; };
    const NativeReaderSession* session = page.controller().session();
    // The link needs some node of the book as its source, and the body of the first visible
    // document serves for that.
    const ReaderNode* tapped = session->visibleDocuments().begin()->second->body();
    const QString start = session->location()->location;
    runTask(page.followLink(ReaderHit(SourcePoint(tapped), lit("filepos:0000000482"))));
    drainEvents();
    EXPECT_TRUE(opener.opened.isEmpty());
    EXPECT_FALSE(page.footnoteBubble());
    EXPECT_FALSE(page.controller().error());
    EXPECT_NE(page.controller().session()->location()->location, start) << "the position link jumped in the book";
    for (const char* scheme : {"filepos", "kindle", "http", "https"}) {
        // URL handlers are global to the process while the opener is local to this test, so they
        // are removed before it goes out of scope.
        QDesktopServices::unsetUrlHandler(lit(scheme));
    }
}

// Goes from the tap through all three pictures, by step() and by the arrow key, and ends with the
// locate button, which closes the gallery and moves the reader to the chapter of the picture last
// shown.
TEST_F(NativeReadPageMediaTest, TappingAPictureOpensTheGalleryThatStepsThroughTheBookAndLocatesThePicture)
{
    NativeReadPage& page = openBook("reader_media/media.epub", "epub");
    goTo(page, "EPUB/text/ch001.xhtml");
    const std::optional<QPoint> picture = find(page, [](const ReaderHit& hit) { return hit.graphic() && !hit.href(); });
    ASSERT_TRUE(picture) << "the red picture is on the chapter's first page";

    QTest::mouseClick(page.readerView(), Qt::LeftButton, {}, *picture);
    FullscreenImagePreviewer* preview = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        // The previewer appears only after the click has been processed, so it is searched for
        // again on each turn of the wait.
        preview = page.window()->findChild<FullscreenImagePreviewer*>();
        return preview != nullptr;
    }));
    NovelImageGallery* gallery = preview->gallery();
    ASSERT_TRUE(gallery) << "with a session the picture opens in the book's gallery";
    EXPECT_FALSE(preview->zoomablePage());
    // Checked before the list of pictures is waited for: the tapped picture must not depend on the
    // scan of the book.
    EXPECT_EQ(gallery->picture()->image().size(), QSize(60, 40)) << "the tapped picture shows at once";
    EXPECT_EQ(gallery->picture()->image().pixelColor(5, 5), QColor(220, 30, 30));

    // The index and the list come later than the first picture, and stepping makes sense only once
    // both are known.
    ASSERT_TRUE(processEventsUntil([&] { return gallery->currentIndex() == 0 && gallery->images().size() == 3; }));
    EXPECT_FALSE(gallery->step(-1)) << "nothing before the first picture";
    ASSERT_TRUE(gallery->step(1));
    ASSERT_TRUE(processEventsUntil([&] { return !gallery->picture()->image().isNull(); }));
    EXPECT_EQ(gallery->picture()->image().size(), QSize(40, 60));
    EXPECT_EQ(gallery->picture()->image().pixelColor(5, 5), QColor(30, 30, 220));
    // The shown page is held together with its direct neighbours: 0, 1 and 2 around page 1, but
    // just 1 and 2 at the last page.
    EXPECT_EQ(gallery->heldPages(), (std::vector<int>{0, 1, 2}));

    // The drawing is shown as a vector picture, and only its neighbour stays held.
    QTest::keyClick(gallery, Qt::Key_Right);
    ASSERT_EQ(gallery->currentIndex(), 2);
    ASSERT_TRUE(processEventsUntil([&] { return gallery->picture()->svg() != nullptr; }));
    EXPECT_EQ(gallery->picture()->svg()->size(), QSizeF(80, 50));
    EXPECT_EQ(gallery->heldPages(), (std::vector<int>{1, 2}));

    // A QPointer turns null when its object is destroyed, so the wait below proves that the
    // previewer is deleted and not merely hidden.
    QPointer<FullscreenImagePreviewer> watched(preview);
    gallery->locateButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return !watched; }));
    ASSERT_TRUE(processEventsUntil([&] {
        const auto& location = page.controller().session()->location();
        // The location is tested first because it can be empty while the jump is under way.
        return location && page.controller().session()->sectionIndex() == 2;
    })) << "the reader stands at the drawing's chapter";
}

// An AVIF picture, which the toolkit cannot decode: the gallery waits with its progress mark
// while the picture is converted, then shows it.
TEST_F(NativeReadPageMediaTest, AnAvifPictureShowsInTheGalleryOnceConverted)
{
    // The tap is replaced by a direct openImage call with the hit, so the waiting mark can be
    // checked as soon as that task is done.
    NativeReadPage& page = openBook("reader_media/media-avif.epub", "epub");
    goTo(page, "EPUB/text/ch001.xhtml");
    const std::optional<QPoint> picture = find(page, [](const ReaderHit& hit) { return hit.graphic() && !hit.href(); });
    ASSERT_TRUE(picture) << "the reader lays the AVIF picture out";
    runTask(page.openImage(*page.readerView()->displayPage()->hit(*picture)));
    auto* preview = page.window()->findChild<FullscreenImagePreviewer*>();
    ASSERT_TRUE(preview && preview->gallery());
    NovelImageGallery* gallery = preview->gallery();
    EXPECT_EQ(gallery->picture()->message(), lit("\u2026")) << "converting";
    ASSERT_TRUE(processEventsUntil([&] { return !gallery->picture()->image().isNull(); }));
    EXPECT_EQ(gallery->picture()->image().size(), QSize(64, 48));
    EXPECT_EQ(gallery->picture()->message(), QString());
    // The picture is waited for twice. Once the index is known the pager takes over, and picture()
    // may then be another widget that has to receive its image first.
    ASSERT_TRUE(processEventsUntil([&] { return gallery->currentIndex() == 0 && gallery->pager(); }));
    ASSERT_TRUE(processEventsUntil([&] { return gallery->picture() && !gallery->picture()->image().isNull(); }))
        << "its page in the pager shows it too";
}

// The second of the three pictures cannot be read. The gallery still lists it, shows the failure
// on its page and offers a retry; the step to the third has to clear that state again.
TEST_F(NativeReadPageMediaTest, APictureThatCannotBeReadShowsItsFailureWhileTheOthersStillShow)
{
    NativeReadPage& page = openBook("reader_media/media-missing.epub", "epub");
    goTo(page, "EPUB/text/ch001.xhtml");
    const std::optional<QPoint> picture = find(page, [](const ReaderHit& hit) { return hit.graphic() && !hit.href(); });
    ASSERT_TRUE(picture);
    runTask(page.openImage(*page.readerView()->displayPage()->hit(*picture)));
    auto* preview = page.window()->findChild<FullscreenImagePreviewer*>();
    ASSERT_TRUE(preview && preview->gallery());
    NovelImageGallery* gallery = preview->gallery();
    ASSERT_TRUE(processEventsUntil([&] { return gallery->currentIndex() == 0 && gallery->images().size() == 3; }));

    ASSERT_TRUE(gallery->step(1));
    ASSERT_TRUE(processEventsUntil([&] { return gallery->picture()->message().startsWith(lit("Load Failed: ")); }));
    // isHidden looks at the button's own flag, so the check does not depend on whether its parents
    // are on screen.
    EXPECT_FALSE(gallery->pageRetryButton()->isHidden());
    EXPECT_FALSE(gallery->saveButton()->isEnabled());
    // There are no bytes to write for a failed picture, which goes with the disabled save button
    // above.
    EXPECT_TRUE(gallery->currentBytes().isEmpty());

    ASSERT_TRUE(gallery->step(1));
    ASSERT_TRUE(processEventsUntil([&] { return gallery->picture()->svg() != nullptr; }));
    EXPECT_TRUE(gallery->pageRetryButton()->isHidden());
    EXPECT_TRUE(gallery->saveButton()->isEnabled());
}

// Follows the image tab from not being built, through its scan and the loading of its tiles, to a
// tile tap that closes the panel. The grid pointer is kept across a tab change to show that it is
// the same object.
TEST_F(NativeReadPageMediaTest, TheContentsPanelBuildsItsImagesOnTheFirstVisitAndATileMovesTheReader)
{
    NativeReadPage& page = openBook("reader_media/media-missing.epub", "epub");
    page.window()->resize(1000, 800); // the three tiles share one row
    drainEvents();
    runTask(page.swipeAction(ReaderSwipeAction::toc));
    NativeReaderToc* toc = nullptr;
    ASSERT_TRUE(processEventsUntil([&] { return (toc = page.window()->findChild<NativeReaderToc*>()) != nullptr; }));
    EXPECT_EQ(toc->tabs()->currentIndex(), 0);
    EXPECT_EQ(toc->tabs()->count(), 4);
    EXPECT_EQ(toc->imageGrid(), nullptr) << "nothing is scanned before the tab is shown";
    auto* bookmarks = toc->findChild<ReaderMarkList*>(lit("reader-mark-list-bookmarks"));
    ASSERT_NE(bookmarks, nullptr);
    EXPECT_TRUE(bookmarks->showsEmptyState());

    toc->tabs()->setCurrentIndex(1);
    NativeImageTocGrid* grid = toc->imageGrid();
    ASSERT_NE(grid, nullptr);
    // This waits for the scan alone. The tiles load their pictures afterwards, each with its own
    // result, and are waited for separately below.
    ASSERT_TRUE(processEventsUntil([&] { return !grid->loading() && grid->shownCount() == 3; }));
    EXPECT_FALSE(grid->error());
    EXPECT_EQ(grid->labelAt(0), lit("A red window"));
    // The missing picture fails in its own tile; the raster and the drawing still come.
    ASSERT_TRUE(processEventsUntil([&] { return grid->graphicAt(0) && grid->tileErrorAt(1) && grid->graphicAt(2); }));
    EXPECT_TRUE(grid->graphicAt(2)->svg().has_value());
    // A count of 1 means that the grid holds a single reference to the graphic; more would keep it
    // alive after the grid let go of it.
    EXPECT_EQ(grid->assets()->referenceCount(grid->graphicAt(0)), 1);

    // Away and back: the same grid with its pictures.
    toc->tabs()->setCurrentIndex(0);
    toc->tabs()->setCurrentIndex(1);
    EXPECT_EQ(toc->imageGrid(), grid);
    // Checked without waiting, so the picture was kept while the tab was away and not loaded
    // again.
    EXPECT_TRUE(grid->graphicAt(0));

    grid->tap(2);
    grid->tap(0); // a second tap during the move does nothing
    EXPECT_TRUE(grid->navigating());
    // The sheet closes once the move is done. Section 2 then belongs to the first tap; had the
    // second one counted, the reader would be at the first picture's chapter.
    ASSERT_TRUE(processEventsUntil([&] { return DefaultModalBottomSheet::openOver(&page) == nullptr; }));
    EXPECT_EQ(page.controller().session()->sectionIndex(), 2) << "the reader stands at the drawing's chapter";
}

// Starts from a chapter three levels deep, so the tree must have opened its ancestors while the
// other parts stay closed. The image tab then has to cope with raster files, drawings and a
// picture absent from the book in one scan.
TEST_F(NativeReadPageMediaTest, TheContentsPanelOpensAtANestedChapterAndListsEveryKindOfPicture)
{
    NativeReadPage& page = openBook("reader_contents/contents.epub", "epub");
    page.window()->resize(1000, 800); // every tile on one screen
    goTo(page, "OEBPS/s111.xhtml");
    runTask(page.swipeAction(ReaderSwipeAction::toc));
    NativeReaderToc* toc = nullptr;
    ASSERT_TRUE(processEventsUntil([&] { return (toc = page.window()->findChild<NativeReaderToc*>()) != nullptr; }));
    auto* tree = toc->findChild<TextTocTree*>();
    ASSERT_NE(tree, nullptr);
    QStringList rows;
    for (int row = 0; row < tree->rowCount(); ++row) {
        // Two blanks per level make the depth visible in one string: depth 2 puts four blanks
        // before "Section 1.1.1". One comparison covers the order, the labels and the nesting.
        rows << QString(2 * tree->depthAt(row), QLatin1Char(' ')) + tree->labelAt(row);
    }
    EXPECT_EQ(rows, QStringList({lit("Part One"), lit("  Chapter 1.1"), lit("    Section 1.1.1"), lit("Part Two"),
                                 lit("Part Three")}))
        << "the path to the third-level chapter being read is open";
    // Row 2, counted from 0, is "Section 1.1.1", the chapter that goTo went to.
    EXPECT_EQ(tree->currentIndex(), 2);

    toc->tabs()->setCurrentIndex(1);
    NativeImageTocGrid* grid = toc->imageGrid();
    ASSERT_NE(grid, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return !grid->loading(); }));
    EXPECT_FALSE(grid->error()) << "a picture the book does not hold fails in its tile, not the scan";
    ASSERT_EQ(grid->shownCount(), 5);
    EXPECT_EQ(grid->labelAt(0), lit("A red window"));
    EXPECT_EQ(grid->labelAt(1), lit("A blue door"));
    EXPECT_EQ(grid->labelAt(4), lit("A lost picture"));
    // The first four tiles have to end with a graphic and the fifth with an error, so the wait
    // covers both outcomes.
    ASSERT_TRUE(processEventsUntil([&] {
        return grid->graphicAt(0) && grid->graphicAt(1) && grid->graphicAt(2) && grid->graphicAt(3) && grid->tileErrorAt(4);
    }));
    // PNG, JPEG, a drawing in the page, and an <svg> that only frames a picture (its raster).
    const bool drawn[] = {false, false, true, false};
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(grid->graphicAt(row)->svg().has_value(), drawn[row]) << row;
    }

    grid->tap(2);
    ASSERT_TRUE(processEventsUntil([&] { return DefaultModalBottomSheet::openOver(&page) == nullptr; }));
    EXPECT_EQ(page.controller().session()->sectionIndex(), 3) << "the reader stands at the drawing's part";
}

// Presses near the start of the track, drags to the end, back and to the end again, then lets go.
// The jump follows the place of the release, so the final move decides the chapter.
TEST_F(NativeReadPageMediaTest, DraggingTheProgressSliderShowsThePreviewStripAndJumpsOnRelease)
{
    NativeReadPage& page = openBook("reader_media/media.epub", "epub");
    goTo(page, "EPUB/text/ch001.xhtml");
    page.controls().showMenu();
    drainEvents();
    ReaderProgressSlider* slider = page.progressSlider();
    ASSERT_NE(slider, nullptr);
    // The slider can be there before it has been laid out. Without a real width the local values
    // would not map to distinct points.
    ASSERT_TRUE(processEventsUntil([&] { return slider->isVisible() && slider->track()->width() > 100; }));
    const auto send = [slider](QEvent::Type type, double local) { sendToTrack(slider, type, local); };
    send(QEvent::MouseButtonPress, 0.1);
    send(QEvent::MouseMove, 0.95);
    ReaderProgressPreviewOverlay* strip = page.progressPreview();
    ASSERT_NE(strip, nullptr);
    EXPECT_TRUE(strip->isVisible());
    EXPECT_FALSE(strip->backdrop().isNull()) << "the page behind is taken once for the drag";
    const std::optional<int> centre = ReaderProgressPreviewOverlay::anchorOf(strip->pages());
    // The strip needs an anchor page, the one the drag points at; an empty result would mean it
    // had no pages to show.
    ASSERT_TRUE(centre);
    // Back at the start: the page on show is the one tile the reader has a picture of.
    const auto pictured = [&] {
        QList<int> pages;
        for (const ReaderProgressPreviewPage& tile : strip->pages()) {
            if (!tile.image.isNull()) {
                pages.append(tile.page);
            }
        }
        return pages;
    };
    send(QEvent::MouseMove, 0.0);
    ASSERT_TRUE(processEventsUntil([&] { return !pictured().isEmpty(); }));
    EXPECT_EQ(pictured(), QList<int>{0});
    send(QEvent::MouseMove, 0.95);
    send(QEvent::MouseButtonRelease, 0.95);
    EXPECT_TRUE(processEventsUntil([&] { return !strip->isVisible(); })) << "hidden with the end of the drag";
    EXPECT_TRUE(processEventsUntil([&] { return page.controller().session()->sectionIndex() == 2; }))
        << "the end of the book lies in the last chapter";
}

// Uses a chapter of exactly three pages and chapter-wide progress, so that the strip's tiles cover
// the whole chapter. It compares the pictures during the drag with those after the strip has
// rested.
TEST_F(NativeReadPageMediaTest, TheStripPaintsTheLaidOutPagesOfTheChapterOnceItRests)
{
    // The setting is stored before the book is opened, so the page has it from the start.
    setting(lit("readerProgressBarType"), lit("chapter"));
    NativeReadPage& page = openBook("reader_session/pandoc-book.epub", "epub");
    goTo(page, "EPUB/text/ch002.xhtml");
    const NativeReaderSession* session = page.controller().session();
    // While a layout is partial its page count can still grow, so the count of 3 is checked only
    // when the layout is complete.
    ASSERT_TRUE(processEventsUntil([&] { return !session->layout()->partial(); }));
    ASSERT_EQ(session->location()->pageCount, 3) << "as many pages as the strip has tiles";
    page.controls().showMenu();
    drainEvents();
    ReaderProgressSlider* slider = page.progressSlider();
    ASSERT_TRUE(processEventsUntil([&] { return slider->isVisible() && slider->track()->width() > 100; }));
    const auto send = [slider](QEvent::Type type, double local) { sendToTrack(slider, type, local); };
    // The strip is fetched after the drag has begun. The lambda below captures the variable by
    // reference and may be called only once it has been set.
    ReaderProgressPreviewOverlay* strip = nullptr;
    const auto pictures = [&] {
        // A QMap keeps its keys sorted, so keys() can be compared with a plain list of pages
        // whatever the order of the tiles.
        QMap<int, QImage> shown;
        for (const ReaderProgressPreviewPage& tile : strip->pages()) {
            if (!tile.isPlaceholder && !tile.image.isNull()) {
                shown.insert(tile.page, tile.image);
            }
        }
        return shown;
    };
    send(QEvent::MouseButtonPress, 0.0);
    send(QEvent::MouseMove, 0.5);
    strip = page.progressPreview();
    ASSERT_TRUE(strip && strip->isVisible());
    // Half way through pages 0, 1 and 2 the strip is centred on page 1.
    ASSERT_EQ(ReaderProgressPreviewOverlay::anchorOf(strip->pages()), 1);
    EXPECT_EQ(pictures().keys(), QList<int>{0}) << "a moving strip paints no page: only the one on screen shows";

    // One millisecond beyond the settling time, counted from the last move, lets the strip start
    // painting. Real time plays no part, so a slow machine cannot set it off early.
    clock_.advance(ReaderProgressPreviewController::settleMs + 1);
    drainEvents();
    const QMap<int, QImage> rested = pictures();
    ASSERT_EQ(rested.size(), strip->pages().size()) << "each tile in the middle of the chapter shows its page";
    // Page 1 is not the one on screen, so its picture must have been painted for the strip.
    const QImage first = rested.value(1);
    EXPECT_NE(first, rested.value(2)) << "each tile its own page";
    bool inked = false;
    for (int y = 0; y < first.height() && !inked; y += 2) {
        for (int x = 0; x < first.width() && !inked; x += 2) {
            // The corner pixel stands for the background. One sampled pixel that differs from it
            // is enough to show that the page is not blank.
            inked = first.pixel(x, y) != first.pixel(0, 0);
        }
    }
    EXPECT_TRUE(inked) << "the page's text is drawn";

    send(QEvent::MouseButtonRelease, 0.5);
    EXPECT_TRUE(processEventsUntil([&] { return !strip->isVisible(); }));
}

// The same tap opens the gallery in the tests above; here the setting is the difference. The
// events are drained before the check, so a previewer opened by the click would be found.
TEST_F(NativeReadPageMediaTest, WithTheLongPressTriggerATapOnAPictureOpensNothing)
{
    setting(lit("novelImageViewerTrigger"), lit("longPress"));
    NativeReadPage& page = openBook("reader_media/media.epub", "epub");
    goTo(page, "EPUB/text/ch001.xhtml");
    const std::optional<QPoint> picture = find(page, [](const ReaderHit& hit) { return hit.graphic() && !hit.href(); });
    ASSERT_TRUE(picture);
    QTest::mouseClick(page.readerView(), Qt::LeftButton, {}, *picture);
    drainEvents();
    EXPECT_FALSE(page.window()->findChild<FullscreenImagePreviewer*>());
}

// A sideways drag on the fitted picture moves the pager with the pointer, the shown picture
// and its neighbour alike; the release settles on the nearer page unless a fling says
// otherwise, and the new page is shown, located and has its neighbours loaded.
TEST_F(NativeReadPageMediaTest, TheGalleryPicturesFollowASidewaysDragAndSettleAsASwipe)
{
    NovelImageGallery* gallery = openGallery();
    ASSERT_TRUE(gallery);
    PagerView* pager = gallery->pager();
    const int w = pager->width();
    // The distances below are fractions of this width: at 600 they come to 200, 400, 100 and 300
    // pixels, all multiples of 4 as dragBy needs.
    ASSERT_EQ(w, 600);
    // Reads the colour from what the viewer really paints, so it shows which picture covers that x
    // and not just what the pager reports.
    const auto colourAt = [&](int x) { return gallery->viewer()->grab().toImage().pixelColor(x, 400); };
    const QColor red(220, 30, 30);
    const QColor blue(30, 30, 220);
    EXPECT_EQ(colourAt(500), red);

    struct Case {
        const char* name;
        int travel;
        int moveDelayMs;
        int releaseDelayMs;  // after 40 ms at rest the pointer has no speed left
        int page;
        std::vector<int> held;
    };
    // The cases build on one another, each starting on the page where the one before ended: 0, 0,
    // 1, 2, 2, 1 and back to 0. Changing the order or leaving one out changes the expected pages.
    // A flung sixth is only 100 of 600 pixels but still turns the page, because 25 pixels in 10 ms
    // is fast.
    const Case cases[] = {
        {"a third to the left, at rest", -w / 3, 100, 100, 0, {0, 1}},
        {"two thirds to the left, at rest", -2 * w / 3, 100, 100, 1, {0, 1, 2}},
        {"a sixth to the left, flung", -w / 6, 10, 1, 2, {1, 2}},
        {"past the last picture, flung", -w / 2, 10, 1, 2, {1, 2}},
        {"two thirds to the right, at rest", 2 * w / 3, 100, 100, 1, {0, 1, 2}},
        {"a sixth to the right, flung", w / 6, 10, 1, 0, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Read before the drag, because the current index already changes when the drag passes
        // half a page.
        const int from = *gallery->currentIndex();
        const Pointer pointer = dragBy(gallery, c.travel, c.moveDelayMs);
        const bool moves = !(from == 2 && c.travel < 0);
        // A drag to the left raises the offset: from page 1 with travel -100 it is 600 + 100 =
        // 700. On the last page a drag to the left has nowhere to go and the offset stays at 1200.
        EXPECT_EQ(pager->position()->pixels(), moves ? from * w - c.travel : from * w) << "the pager follows the pointer";
        if (moves) {
            ASSERT_TRUE(pager->itemAt(from) && pager->itemAt(from + (c.travel < 0 ? 1 : -1)));
            EXPECT_EQ(pager->itemAt(from)->x(), c.travel);
            // The neighbour is one page width away on the side that comes into view. With travel
            // -400 the shown page is at x = -400 and the next at x = 200.
            EXPECT_EQ(pager->itemAt(from + (c.travel < 0 ? 1 : -1))->x(), c.travel + (c.travel < 0 ? w : -w));
        }
        if (from == 0 && c.travel == -w / 3) {
            // At travel -200 the first page covers x from -200 to 400 and the second begins at
            // 400, so the samples at 100 and 500 fall on different pictures.
            EXPECT_EQ(colourAt(100), red) << "the tapped picture has moved left";
            // The neighbour is decoded once it comes into view, off the UI thread.
            EXPECT_TRUE(processEventsUntil([&] { return colourAt(500) == blue; })) << "its neighbour comes in from the right";
        }
        pointer.release(c.releaseDelayMs);
        // The clock has not been advanced since the release, so the settling has started but
        // cannot have finished.
        EXPECT_TRUE(pager->position()->isScrolling()) << "it settles on the animation clock";
        settle();
        EXPECT_FALSE(pager->position()->isScrolling());
        EXPECT_EQ(pager->position()->pixels(), c.page * w);
        EXPECT_EQ(gallery->currentIndex(), c.page);
        EXPECT_EQ(gallery->location(), gallery->images()[size_t(c.page)].location);
        EXPECT_EQ(gallery->heldPages(), c.held);
    }
    // Page 0 was not among the held pages while page 2 was shown, so its picture may have to be
    // loaded again before it can be checked.
    ASSERT_TRUE(processEventsUntil([&] { return gallery->picture() && !gallery->picture()->image().isNull(); }));
    EXPECT_EQ(gallery->picture()->image().pixelColor(5, 5), red);
}

// A pinch that begins during the drag cancels it: the pager settles back on its page. A
// zoomed picture pans under a drag and never pages.
TEST_F(NativeReadPageMediaTest, ACancelledGalleryDragSettlesBackAndAZoomedDragPans)
{
    NovelImageGallery* gallery = openGallery();
    ASSERT_TRUE(gallery);
    PagerView* pager = gallery->pager();
    const int w = pager->width();

    // 400 of 600 pixels is past the middle, so without the cancel a release at rest would settle
    // on page 1.
    Pointer pointer = dragBy(gallery, -2 * w / 3, 100);
    ASSERT_EQ(gallery->currentIndex(), 1) << "past half the next picture is the shown one already";
    QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2,
                              QPointF(pointer.at()), QPointF(pointer.at()), QPointF(pointer.global), 0.1, QPointF());
    // The pinch goes to the pressed widget while the button is still down, and so arrives in the
    // middle of the drag.
    QApplication::sendEvent(pointer.target, &pinch);
    settle();
    // The pager is back on its first page although the button has not been released yet.
    EXPECT_EQ(pager->position()->pixels(), 0);
    EXPECT_EQ(gallery->currentIndex(), 0);
    EXPECT_EQ(gallery->location(), gallery->images()[0].location);
    pointer.release(100);
    settle();
    EXPECT_EQ(pager->position()->pixels(), 0) << "the release of a cancelled drag moves nothing";

    ZoomTransformation* zoom = gallery->viewer()->zoomablePage()->transformation();
    // Scale 2 with this translation enlarges around the point (300, 400), since 2 * 300 - 300 =
    // 300. A picture 600 wide then has 300 pixels hidden on either side, which leaves room for the
    // pan of 100 to the left.
    zoom->setValue(ZoomMatrix{2.0, {-300, -400}});
    dragBy(gallery, -100, 100).release(100);
    settle();
    EXPECT_EQ(pager->position()->pixels(), 0);
    EXPECT_EQ(gallery->currentIndex(), 0);
    EXPECT_EQ(zoom->value().scale, 2.0);
    // Only the direction is checked, not the exact distance. Together with the unchanged offset,
    // index and scale it shows that the drag went into the pan.
    EXPECT_LT(zoom->value().translation.x(), -300) << "the picture panned left";
}
