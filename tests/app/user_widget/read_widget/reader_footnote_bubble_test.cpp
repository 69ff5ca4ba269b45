/*
 * Tests the footnote card shown over a reader page: what dismisses it, how its size and place
 * follow the note and the anchor, and how it paints above a page with a highlight and a selection.
 * The first two tests use BubbleFixture, which lays out a short note, opens the bubble on a shown
 * page and counts dismissals. The last one builds a whole reader view on a fake session and
 * samples a picture of it.
 */
#include "app/user_widget/read_widget/reader_footnote_bubble.h"

#include "app/user_widget/read_widget/native_reader_view.h"
#include "app/user_widget/read_widget/reader_selection_bubble.h"
#include "tests/app/user_widget/read_widget/fake_view_session_test_support.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using read_widget_test::FakeViewSession;
using read_widget_test::LaidOutSection;
using read_widget_test::noteSettings;
using read_widget_test::viewSize;

struct BubbleFixture {
    QWidget page;
    LaidOutSection note{QStringLiteral("<p>1. A short note about the fox.</p>"), noteSettings(300)};
    int dismissed = 0;
    // Declared last so that it is destroyed first: its parent page, the note it shows and the
    // counter its callback changes are all still there.
    std::unique_ptr<ReaderFootnoteBubble> bubble;

    BubbleFixture()
    {
        page.resize(viewSize);
        page.show();
        // The callback captures this, so the fixture must stay where it was built.
        bubble = std::make_unique<ReaderFootnoteBubble>(
            ReaderFootnoteBubble::Params{note.page, QPointF(120, 60), {}, QStringLiteral("Close"), [this] { ++dismissed; }},
            &page);
        // EXPECT and not ASSERT, because a gtest ASSERT returns from the function, which does not
        // compile in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&page));
    }
};

TEST(ReaderFootnoteBubbleTest, DismissesOnEscapeOutsideTapsAndClose)
{
    struct Case {
        const char* name;
        std::function<void(BubbleFixture&)> act;
        int dismissed;
    };
    const std::vector<Case> cases = {
        {"escape", [](BubbleFixture& f) { QTest::keyClick(f.bubble.get(), Qt::Key_Escape); }, 1},
        {"another key passes on", [](BubbleFixture& f) { QTest::keyClick(f.bubble.get(), Qt::Key_Space); }, 0},
        {"a click outside the card", [](BubbleFixture& f) { QTest::mouseClick(f.bubble.get(), Qt::LeftButton, {}, {5, 230}); },
         1},
        {"a click on the card keeps it",
         [](BubbleFixture& f) {
             const QPoint at = f.bubble->placement().card.center().toPoint();
             // QTest sends a click straight to the widget it is given, without looking for a child
             // under the point. The child has to be found here for the click to land as a real one
             // would.
             QWidget* under = f.bubble->childAt(at);
             // ASSERT only leaves the lambda; the loop still goes on to compare the count.
             ASSERT_TRUE(under);
             QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(f.bubble.get(), at));
         },
         0},
        {"the close button", [](BubbleFixture& f) { f.bubble->closeButton()->click(); }, 1},
    };
    for (const Case& c : cases) {
        // A new fixture for each case, so the count starts at 0.
        BubbleFixture fixture;
        c.act(fixture);
        EXPECT_EQ(fixture.dismissed, c.dismissed) << c.name;
    }
}

TEST(ReaderFootnoteBubbleTest, CardFollowsTheNoteTextAndTheAnchor)
{
    BubbleFixture fixture;
    const ReaderFootnoteBubbleLayout& placed = fixture.bubble->placement();
    const QRectF text = ReaderFootnoteBubbleLayout::contentBounds(fixture.note.page->fragments);
    // Glyph boxes, not the full line width of the laid-out page.
    EXPECT_LT(text.width(), 300);
    EXPECT_GT(text.width(), 100);
    // The card is the text width plus 32, capped at 24 less than the view width, so a long note
    // cannot outgrow the view.
    EXPECT_DOUBLE_EQ(placed.card.width(), std::min(text.width() + 32, viewSize.width() - 24.0));
    EXPECT_TRUE(placed.below);
    // The anchor is at y = 60, so the card starts 10 below it.
    EXPECT_DOUBLE_EQ(placed.card.top(), 70);
    EXPECT_EQ(fixture.bubble->closeButton()->toolTip(), "Close");
    // Without fragments the bounds are a plain zero rectangle, not the leftover start values of a
    // minimum and maximum search.
    EXPECT_EQ(ReaderFootnoteBubbleLayout::contentBounds({}), QRectF(0, 0, 0, 0));
}

// Renders the view with a highlight, a selection with its card and a footnote card; with
// TARVO_SCREENSHOT_DIR set the picture is kept there to be looked at.
TEST(ReaderFootnoteBubbleTest, ComposesOverTheReaderView)
{
    auto session = std::make_shared<FakeViewSession>();
    NativeReaderView::Params params;
    params.session = session;
    params.highlights = std::make_shared<const std::vector<ReaderHighlight>>(
        std::vector{ReaderHighlight(session->range(1, 9, 17), QColor(0x80FFC107), false, true)});
    QLabel menu(QStringLiteral("  Highlight   Underline   Copy   Note  "));
    params.annotationMenu = &menu;
    params.texture = ReaderPageTexture::paper;
    NativeReaderView view(params);
    view.resize(viewSize);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The selection is made after the view is shown, so the view has to react to the session's
    // change to bring up its card.
    session->select(session->range(0, 4, 15));
    LaidOutSection note(QStringLiteral("<p>1. The note says the fox was not lazy at all.</p>"), noteSettings(280));
    const QPoint link = session->centreOf(session->range(2, 1, 3, 1));
    // Created after the view, its parent, and so destroyed before it.
    ReaderFootnoteBubble bubble({note.page, QPointF(link), {}, QStringLiteral("Close"), {}}, &view);
    const QImage shot = view.grab().toImage();
    // The picture is written before the checks below, so a run that fails there still leaves it
    // behind.
    if (const QByteArray dir = qgetenv("TARVO_SCREENSHOT_DIR"); !dir.isEmpty()) {
        shot.save(QString::fromLocal8Bit(dir) + QStringLiteral("/reader_view.png"));
    }
    const auto card = view.selectionBubble()->card();
    ASSERT_TRUE(card);
    // The selection card must not cover the text it belongs to.
    EXPECT_FALSE(card->intersects(session->rectOf(session->range(0, 4, 15))));
    // The sampled point must be bare card, since a glyph there would give the text colour. Setting
    // full alpha on both sides leaves only red, green and blue to compare.
    EXPECT_EQ(shot.pixelColor(bubble.placement().card.center().toPoint() + QPoint(0, 10)).rgb() | 0xFF000000,
              QColor::fromRgba(ReaderFootnoteBubble::fillColor).rgb() | 0xFF000000);
}

} // namespace
