/*
 * Drives a shown NativeReaderView with synthetic mouse, touch and key events and checks what it
 * reports back. ViewFixture points the view's callbacks at one string log, so a test can compare
 * both the calls and their order with a single expected string. Text, selection and page geometry
 * come from a FakeViewSession that the view and the test share, and most points to press are
 * worked out from it. Gesture time is a counter in the fixture that moves only when a test
 * advances it. The drawing tests read pixels from a painted scene or from a grab of the widget.
 */
#include "app/user_widget/read_widget/native_reader_view.h"

#include "app/user_widget/read_widget/reader_selection_bubble.h"
#include "reader_core/src/layout/reader_view/reader_page_painter.h"
#include "tests/app/user_widget/read_widget/fake_view_session_test_support.h"
#include "tests/support/async_test.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

// Failures show the texts themselves.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

using read_widget_test::FakeViewSession;
using read_widget_test::viewSize;

// One device for the whole run: the toolkit keeps every registered device.
QPointingDevice* touchScreen()
{
    // Created on first use rather than at load time, then shared by the fixtures that follow.
    static QPointingDevice* device = QTest::createTouchDevice();
    return device;
}

// The view over a fake session, every callback written to one log.
struct ViewFixture {
    // Declared before view, because params() hands it over while view is being initialised.
    std::shared_ptr<FakeViewSession> session = std::make_shared<FakeViewSession>();
    // Fake time in milliseconds, read by the view through Params::clock. It stands still unless a
    // test adds to it, so speeds and long presses don't depend on how fast the machine runs.
    qint64 now = 1000;
    QStringList log;
    std::unique_ptr<NativeReaderView> view;
    QPointingDevice* touch = touchScreen();

    // The window is shown in the body, once the members are initialised, since showing it already
    // runs view code that may use the callbacks.
    ViewFixture() : view(std::make_unique<NativeReaderView>(params())) { show(); }
    // The view goes first, while the log, clock and session that its callbacks reach through this
    // are still alive.
    ~ViewFixture() { view.reset(); }

    // The callbacks capture this, so the fixture has to stay at one address. The unique_ptr member
    // and the declared destructor already rule out copying and moving it.
    NativeReaderView::Params params()
    {
        NativeReaderView::Params p;
        p.session = session;
        p.clock = [this] { return now; };
        p.onTap = [this](QPointF) { log << "tap"; };
        p.onLinkTap = [this](const ReaderHit& hit) { log << "link " + hit.href().value_or(QString()); };
        p.onImage = [this](const ReaderHit&) { log << "image"; };
        p.onSelection = [this](const ReaderSelection& s) { log << "selection " + s.text; };
        p.onSelectionReset = [this] { log << "reset"; };
        p.onSecondaryTap = [this](QPointF) { log << "secondary"; };
        p.onTurn = [this](bool forward) { log << (forward ? "turn forward" : "turn back"); };
        p.onPageDragStart = [this](QPointF down) {
            log << QStringLiteral("dragStart %1,%2").arg(down.x()).arg(down.y());
        };
        p.onPageDrag = [this](QPointF offset) { log << QStringLiteral("drag %1,%2").arg(offset.x()).arg(offset.y()); };
        // The velocity is rounded to a whole number so that it can be compared as text.
        p.onPageDragEnd = [this](double velocity, bool cancelled) {
            log << QStringLiteral("dragEnd %1 %2").arg(qRound(velocity)).arg(cancelled ? "cancelled" : "done");
        };
        return p;
    }
    // Starts again from fresh params(), so an edit made by an earlier rebuild is dropped unless it
    // is repeated. The session, clock and log stay the same.
    void rebuild(const std::function<void(NativeReaderView::Params&)>& edit)
    {
        NativeReaderView::Params p = params();
        edit(p);
        view->setParams(std::move(p));
    }
    // A separate void method because ASSERT_TRUE returns from the function it stands in, which a
    // constructor doesn't allow.
    void show()
    {
        view->resize(viewSize);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    void click(QPoint at, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mousePress(view.get(), button, {}, at);
        QTest::mouseRelease(view.get(), button, {}, at);
    }
    // The temporary touch sequence sends its event when it is destroyed at the end of the
    // statement, so one call delivers one event. Point id 0 ties press, move and release together
    // as the same finger.
    void press(QPoint at) { QTest::touchEvent(view.get(), touch).press(0, at); }
    // The clock is advanced before the event is sent, so the view sees this move at the later
    // time.
    void move(QPoint at, qint64 later = 0)
    {
        now += later;
        QTest::touchEvent(view.get(), touch).move(0, at);
    }
    void release(QPoint at) { QTest::touchEvent(view.get(), touch).release(0, at); }
    // No real waiting: the clock jumps to the long-press limit and tickGestures() lets the view
    // notice it. The finger is still down afterwards, so the caller can go on with move() or must
    // release().
    void longPress(QPoint at)
    {
        press(at);
        now += ReaderGestureArena::longPressMs;
        view->tickGestures();
    }
    // Empties the log as well, so the next check sees only what happened after this one. An empty
    // result means that no callback ran.
    QString takeLog()
    {
        const QString joined = log.join(QStringLiteral(" | "));
        log.clear();
        return joined;
    }
};

TEST(NativeReaderViewTest, TapsGoToTheFirstThatApplies)
{
    // The rows set a precedence: an existing selection is cleared before links or highlights
    // count, and a highlight beats the plain page tap.
    struct Case {
        const char* name;
        bool selected;
        int highlight;  // 0 none, 1 one over "quick", 2 two overlapping marks
        const char* target;  // "quick", "note", "margin"
        QString expected;
    };
    const std::vector<Case> cases = {
        {"a tap on plain text goes to the page", false, 0, "quick", "tap"},
        {"a tap in the margin goes to the page", false, 0, "margin", "tap"},
        {"a tap on a link follows it", false, 0, "note", "link #n1"},
        {"a tap while selecting only clears the selection", true, 1, "note", "reset"},
        {"a tap on a highlight selects its range", false, 1, "quick", "selection quick"},
        {"the later of two overlapping highlights wins", false, 2, "quick", "selection The quick"},
    };
    for (const Case& c : cases) {
        ViewFixture fixture;
        auto& session = *fixture.session;
        std::vector<ReaderHighlight> marks;
        if (c.highlight >= 1) {
            marks.emplace_back(session.range(0, 4, 9), QColor(0x80FFEB3B));
        }
        // Added second, so it is the later mark. The tap lands at offset 5, the "u" of "quick",
        // which both 4..9 and 0..9 cover, and the expected "The quick" shows that the last one in
        // the list is taken.
        if (c.highlight == 2) {
            marks.emplace_back(session.range(0, 0, 9), QColor(0x8080CBC4));
        }
        fixture.rebuild([&](NativeReaderView::Params& p) {
            p.highlights = std::make_shared<const std::vector<ReaderHighlight>>(marks);
        });
        // Selecting through the session writes nothing to the log, so the "reset" expected later
        // comes from the tap alone.
        if (c.selected) {
            session.select(session.range(1, 0, 4));
        }
        const QString target = c.target;
        const QPoint at = target == "quick"  ? session.centreOf(session.range(0, 5, 6))
                          : target == "note" ? session.centreOf(session.range(2, 1, 3, 1))
                                             : QPoint(5, viewSize.height() - 5);
        fixture.click(at);
        EXPECT_EQ(fixture.takeLog(), c.expected) << c.name;
        // Only a tap on a highlight leaves a selection behind. The row that starts with one has a
        // highlight too, but ends without a selection because the tap merely clears it.
        EXPECT_EQ(session.selection().has_value(), c.highlight >= 1 && !c.selected) << c.name;
    }
}

TEST(NativeReaderViewTest, TapOnANoteBadgeSelectsTheNotedRange)
{
    ViewFixture fixture;
    auto& session = *fixture.session;
    const ReaderHighlight noted(session.range(1, 0, 4), QColor(0x80FFEB3B), false, true);
    fixture.rebuild([&](NativeReaderView::Params& p) {
        p.highlights = std::make_shared<const std::vector<ReaderHighlight>>(std::vector{noted});
    });
    const auto badge = noted.noteBadgeBounds(*session.page(), session.settings().viewport);
    ASSERT_TRUE(badge);
    // Makes sure the badge lies clear of the noted text, so the selection can only come from the
    // badge itself. Shrinking it by 1 px lets the two share an edge.
    ASSERT_FALSE(session.rectOf(noted.range).intersects(badge->adjusted(1, 1, -1, -1)));
    fixture.click(badge->center().toPoint());
    EXPECT_EQ(fixture.takeLog(), "selection over");
    // A right click is the secondary tap and changes nothing.
    session.clearSelection();
    fixture.click(badge->center().toPoint(), Qt::RightButton);
    EXPECT_EQ(fixture.takeLog(), "secondary");
}

TEST(NativeReaderViewTest, KeysTurnByDirectionAndHandleTheSelection)
{
    // The direction found in the book counts only with "auto". The "ltr" row sets foundRightToLeft
    // to true on purpose and still expects Left to turn back. Page Up, Page Down and Space ignore
    // the direction altogether.
    struct Case {
        const char* name;
        QString readDirection;
        bool foundRightToLeft;
        bool selected;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"left in a left-to-right book", "ltr", true, false, Qt::Key_Left, {}, "turn back"},
        {"left in a right-to-left book", "rtl", false, false, Qt::Key_Left, {}, "turn forward"},
        {"right with auto follows the found direction", "auto", true, false, Qt::Key_Right, {}, "turn back"},
        {"left with auto in a left-to-right book", "auto", false, false, Qt::Key_Left, {}, "turn back"},
        {"page up", "rtl", false, false, Qt::Key_PageUp, {}, "turn back"},
        {"page down", "rtl", false, false, Qt::Key_PageDown, {}, "turn forward"},
        {"space", "ltr", false, false, Qt::Key_Space, {}, "turn forward"},
        {"escape clears a selection", "ltr", false, true, Qt::Key_Escape, {}, "reset"},
        {"escape without one does nothing", "ltr", false, false, Qt::Key_Escape, {}, ""},
        {"control C without a selection does nothing", "ltr", false, false, Qt::Key_C, Qt::ControlModifier, ""},
        {"another key does nothing", "ltr", false, false, Qt::Key_A, {}, ""},
    };
    for (const Case& c : cases) {
        ViewFixture fixture;
        // Changed after the view was built and without a rebuild, so the view has to work with the
        // session's present values.
        fixture.session->layoutSettings.readDirection = c.readDirection;
        fixture.session->foundRightToLeft = c.foundRightToLeft;
        if (c.selected) {
            fixture.session->select(fixture.session->range(0, 0, 3));
        }
        QTest::keyClick(fixture.view.get(), c.key, c.modifiers);
        EXPECT_EQ(fixture.takeLog(), c.expected) << c.name;
        // Holds for the whole table: the one row that starts with a selection is the Escape row,
        // which clears it.
        EXPECT_EQ(fixture.session->selection().has_value(), false) << c.name;
    }
}

TEST(NativeReaderViewTest, CopiesExactlyTheSelectionAndIgnoresRepeats)
{
    ViewFixture fixture;
    fixture.session->select(fixture.session->range(0, 4, 15));
    // A known text in the clipboard makes a copy that never happened show up as "before".
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClick(fixture.view.get(), Qt::Key_C, Qt::MetaModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "quick brown");
    // The last argument marks the event as an auto-repeat. The same key turns forward when pressed
    // once, so a held key must not race through pages. The empty log also shows that copying calls
    // no callback.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(fixture.view.get(), &repeat);
    EXPECT_EQ(fixture.takeLog(), "");
}

TEST(NativeReaderViewTest, PageDragsFollowTheTouchFromItsDownPosition)
{
    struct Move {
        QPoint to;
        qint64 later;
    };
    struct Case {
        const char* name;
        std::vector<Move> moves;
        bool cancel;
        QString expected;
    };
    // Offsets are measured from the press at 100,100, so the first report is already 8,0 and not
    // 0,0. In the vertical row the move of 2 across and 30 down settles the axis, and the 98 px
    // sideways that follow no longer count. In the cancelled row x runs 0, 10, 30, 50 at 0, 10,
    // 20, 30 ms; a straight line fitted through these rises 1.7 px per ms, hence 1700.
    const std::vector<Case> cases = {
        {"8 px sideways starts at the down position with the full offset",
         {{{108, 100}, 10}, {{140, 104}, 10}},
         false,
         "dragStart 100,100 | drag 8,0 | drag 40,4 | dragEnd 0 done"},
        {"a mostly vertical move locks the axis for the whole drag",
         {{{102, 130}, 10}, {{200, 130}, 10}},
         false,
         ""},
        {"a cancel reports cancelled with its velocity",
         {{{110, 100}, 10}, {{130, 100}, 10}, {{150, 100}, 10}},
         true,
         "dragStart 100,100 | drag 10,0 | drag 30,0 | drag 50,0 | dragEnd 1700 cancelled"},
    };
    for (const Case& c : cases) {
        ViewFixture fixture;
        fixture.press({100, 100});
        for (const Move& m : c.moves) {
            fixture.move(m.to, m.later);
        }
        if (c.cancel) {
            QTouchEvent cancel(QEvent::TouchCancel, fixture.touch);
            QCoreApplication::sendEvent(fixture.view.get(), &cancel);
        } else {
            // The finger rests for 100 ms before it lifts, which is why the finished drag ends
            // with velocity 0. The cancelled one gets no such pause and keeps its speed.
            fixture.now += 100;
            fixture.release(c.moves.back().to);
        }
        EXPECT_EQ(fixture.takeLog(), c.expected) << c.name;
    }
}

TEST(NativeReaderViewTest, MouseDragsSelectTextAndNeverTurn)
{
    ViewFixture fixture;
    auto& session = *fixture.session;
    // Two pixels left of the middle of "q" falls to the caret before it, and three pixels right of
    // the middle of "n" to the caret after it. That gives 4..15, "quick brown".
    const QPoint from = session.rectOf(session.range(0, 4, 5)).center().toPoint() - QPoint(2, 0);
    const QPoint to = session.rectOf(session.range(0, 14, 15)).center().toPoint() + QPoint(3, 0);
    QTest::mousePress(fixture.view.get(), Qt::LeftButton, {}, from);
    QTest::mouseMove(fixture.view.get(), from + QPoint(4, 0));
    EXPECT_FALSE(session.selection()) << "4 px is not yet a drag";
    QTest::mouseMove(fixture.view.get(), to);
    QTest::mouseRelease(fixture.view.get(), Qt::LeftButton, {}, to);
    // One reset and one selection for the whole drag, with no page drag in between. Unlike a long
    // press, a mouse selection shows no handles.
    EXPECT_EQ(fixture.takeLog(), "reset | selection quick brown");
    EXPECT_FALSE(fixture.view->handlesVisible());
}

TEST(NativeReaderViewTest, LongPressSelectsOneCharacterAndExtends)
{
    struct Case {
        const char* name;
        int paragraph;
        int offset;
        QString selected;
    };
    const std::vector<Case> cases = {
        {"a plain letter", 0, 4, "q"},
        {"a letter with a combining mark", 3, 3, "e\u0301"},
        {"a surrogate pair", 3, 6, "\U0001F600"},
    };
    for (const Case& c : cases) {
        ViewFixture fixture;
        auto& session = *fixture.session;
        // The range names just one UTF-16 unit, while the last two rows hold characters made of
        // two. The selection must widen to the whole character, or it would split an accent from
        // its letter or cut a surrogate pair in half.
        const QPoint at = session.leftOf(session.range(c.paragraph, c.offset, c.offset + 1));
        fixture.longPress(at);
        fixture.release(at);
        EXPECT_EQ(fixture.takeLog(), "reset | selection " + c.selected) << c.name;
        EXPECT_TRUE(fixture.view->handlesVisible()) << c.name;
    }

    ViewFixture fixture;
    auto& session = *fixture.session;
    fixture.longPress(session.leftOf(session.range(0, 4, 5)));
    // The finger is still down from the long press, so this extends the selection rather than
    // dragging the page. It stops at the left of offset 11, which gives 4..11, "quick b".
    fixture.move(session.leftOf(session.range(0, 11, 12)), 30);
    fixture.release(session.leftOf(session.range(0, 11, 12)));
    EXPECT_EQ(fixture.takeLog(), "reset | selection quick b");
    // The tap after a selection clears it, and the handles go with it.
    fixture.click(QPoint(5, 5));
    EXPECT_EQ(fixture.takeLog(), "reset");
    EXPECT_FALSE(fixture.view->handlesVisible());
}

TEST(NativeReaderViewTest, DraggingTheStartHandlePastTheEndTurnsTheRange)
{
    ViewFixture fixture;
    auto& session = *fixture.session;
    fixture.longPress(session.leftOf(session.range(0, 4, 5)));
    fixture.move(session.leftOf(session.range(0, 9, 10)), 30);
    fixture.release(session.leftOf(session.range(0, 9, 10)));
    ASSERT_EQ(session.selection()->text, "quick");
    const auto start = fixture.view->handleTarget(true);
    ASSERT_TRUE(start);
    EXPECT_GE(start->width(), NativeReaderView::handleTargetSize);
    // Drops the entries from making the first selection, so that only the handle drag is compared.
    fixture.takeLog();
    const QPoint grip = start->center().toPoint();
    // From the start caret (before "q") to just inside "w": past the end after "quick".
    const QRectF startCaret = session.rectOf(session.range(0, 4, 5));
    // The finger holds the middle of the handle, not the caret itself. Moving it by the distance
    // between the two carets keeps that gap and brings the caret to offset 13.
    const QPoint shift =
        session.leftOf(session.range(0, 13, 14)) - QPointF(startCaret.left(), startCaret.center().y()).toPoint();
    fixture.press(grip);
    fixture.move(grip + shift, 10);
    fixture.release(grip + shift);
    // The old end at 9 stays fixed and becomes the start, so the range is 9..13. It begins with
    // the space after "quick", hence the two spaces here.
    EXPECT_EQ(fixture.takeLog(), "reset | selection  bro");
}

TEST(NativeReaderViewTest, IgnoresInputWhileNotInteractive)
{
    ViewFixture fixture;
    fixture.rebuild([](NativeReaderView::Params& p) { p.interactive = false; });
    // A tap, a page key and a 60 px sideways drag would each be logged by an interactive view.
    fixture.click({100, 100});
    QTest::keyClick(fixture.view.get(), Qt::Key_Space);
    fixture.press({100, 100});
    fixture.move({160, 100}, 10);
    fixture.release({160, 100});
    EXPECT_EQ(fixture.takeLog(), "");
}

TEST(NativeReaderViewTest, ShowsTheBubbleBesideTheSelectionWhileAMenuIsGiven)
{
    ViewFixture fixture;
    auto& session = *fixture.session;
    QLabel menu(QStringLiteral("Highlight  Copy  Note"));
    session.select(session.range(1, 0, 8));
    // A selection alone is not enough for a card; it appears once the menu is given and goes again
    // with the selection.
    EXPECT_FALSE(fixture.view->selectionBubble()->card());
    fixture.rebuild([&](NativeReaderView::Params& p) { p.annotationMenu = &menu; });
    const auto card = fixture.view->selectionBubble()->card();
    ASSERT_TRUE(card);
    EXPECT_FALSE(card->intersects(session.rectOf(session.range(1, 0, 8))));
    EXPECT_TRUE(QRectF(fixture.view->rect()).contains(*card));
    session.clearSelection();
    EXPECT_FALSE(fixture.view->selectionBubble()->card());
}

TEST(NativeReaderViewTest, RecordsTheShownPageAsAScene)
{
    ViewFixture fixture;
    auto& session = *fixture.session;
    session.select(session.range(0, 4, 9));
    const ReaderPageScenePtr scene = fixture.view->recordScene({}, nullptr, nullptr);
    EXPECT_EQ(scene->size(), QSizeF(viewSize));
    QImage image(viewSize, QImage::Format_ARGB32_Premultiplied);
    // Starts out transparent, so the paper colour found below must have been painted by the scene.
    image.fill(Qt::transparent);
    QPainter canvas(&image);
    scene->paint(canvas);
    canvas.end();
    EXPECT_EQ(image.pixelColor(2, 2), session.settings().backgroundColor);
    const QPoint selected = session.rectOf(session.range(0, 4, 9)).topLeft().toPoint() + QPoint(1, 1);
    EXPECT_NE(image.pixelColor(selected), session.settings().backgroundColor);
}

TEST(NativeReaderViewTest, DrawsTheBackgroundPictureLiveAndInScenesAndSkipsABrokenFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = dir.filePath(QStringLiteral("paper.png"));
    QImage blue(40, 30, QImage::Format_RGB32);
    blue.fill(QColor(0, 0, 255));
    ASSERT_TRUE(blue.save(picture));
    const QString broken = dir.filePath(QStringLiteral("broken.png"));
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Opens with a valid PNG signature, so the file looks like a picture and fails only when
        // it is decoded.
        file.write("\x89PNG\r\n\x1a\nnot really");
    }

    // One view serves all four cases, so their order matters: each one starts with the picture the
    // case before it left.
    ViewFixture fixture;
    const QColor paper = fixture.session->settings().backgroundColor;
    const auto sceneColour = [&](QPoint at) {
        const ReaderPageScenePtr scene = fixture.view->recordScene({}, nullptr, nullptr);
        QImage image(viewSize, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter canvas(&image);
        scene->paint(canvas);
        canvas.end();
        return image.pixelColor(at);
    };
    struct Case {
        const char* name;
        QString file;
        double opacity;
        bool blueShows;
    };
    QString shown;
    for (const Case& c : {Case{"full", picture, 1.0, true}, Case{"half", picture, 0.5, true},
                          Case{"broken", broken, 1.0, false}, Case{"none", QString(), 1.0, false}}) {
        SCOPED_TRACE(c.name);
        fixture.rebuild([&](NativeReaderView::Params& p) {
            p.backgroundImage = c.file;
            p.backgroundFit = BoxFit::cover;
            p.backgroundOpacity = c.opacity;
        });
        // Until the new file is decoded the picture drawn before stays; clearing is at once.
        if (c.file.isEmpty()) {
            EXPECT_FALSE(fixture.view->backgroundPending());
        } else if (c.file != shown) {
            EXPECT_TRUE(fixture.view->backgroundPending());
            // The old picture stays until the new file is decoded. For "full" nothing was shown
            // before, so it is null; for "broken" the blue picture is still there. "half" reuses
            // the same file and skips this check.
            EXPECT_EQ(fixture.view->backgroundPicture().isNull(), shown.isEmpty() || shown == broken);
        }
        ASSERT_TRUE(processEventsUntil([&] { return !fixture.view->backgroundPending(); }));
        shown = c.file;
        const QImage live = fixture.view->grab().toImage();
        // A corner the text never reaches: the picture covers the whole view.
        for (const QColor colour : {live.pixelColor(2, 2), sceneColour(QPoint(2, 2))}) {
            if (!c.blueShows) {
                EXPECT_EQ(colour, paper);
            } else if (c.opacity == 1.0) {
                EXPECT_EQ(colour, QColor(0, 0, 255));
            } else {
                EXPECT_GT(colour.blue(), colour.red());
                // At half opacity the paper must still show through: pure blue would have no red
                // at all.
                EXPECT_GT(colour.red(), 50);
            }
        }
    }
    EXPECT_TRUE(fixture.view->backgroundPicture().isNull());
}

TEST(NativeReaderViewTest, GivesScreenReadersTheTextOfThePage)
{
    ViewFixture fixture;
    const QString text = fixture.view->accessibleDescription();
    EXPECT_TRUE(text.contains(QStringLiteral("The quick brown fox jumps"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("over the lazy dog")));
}

} // namespace
