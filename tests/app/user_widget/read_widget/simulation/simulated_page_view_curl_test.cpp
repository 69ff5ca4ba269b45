/*
 * Renders real curl frames and compares them with colours worked out from the fold line alone. The
 * pages are flat colours with a dark stripe, so a sample tells which page it shows and roughly
 * where on it. Fixture brings a turn to a chosen point, by mouse or by animation, on a clock moved
 * by hand; the test then takes the fold from the view's state and checkCurl compares a grid of
 * samples with an Expected description. Further tests cover a stored reference image and the
 * length of a turn.
 */
#include "app/user_widget/read_widget/simulation/simulated_page_turn_state.h"
#include "app/user_widget/read_widget/simulation/simulated_page_view.h"
#include "app/user_widget/zoomable_page.h"
#include "platform/animation_clock.h"
#include "tests/support/image_match.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <cmath>

// The curl view with its own curl maths and painter, as the readers get it.
namespace {

constexpr int kWidth = 300;
constexpr int kHeight = 400;
constexpr int kStripe = 30; // a dark band along each page's right edge shows where it lies

// Four colours for at most four pages, so no two pages of a test look alike.
const QColor kPapers[] = {QColor(200, 40, 40), QColor(40, 160, 40), QColor(40, 40, 200), QColor(200, 200, 40)};
const QColor kInks[] = {QColor(60, 0, 0), QColor(0, 60, 0), QColor(0, 0, 60), QColor(60, 60, 0)};

QColor paperOf(int page) { return kPapers[page % 4]; }
QColor inkOf(int page) { return kInks[page % 4]; }

class StripedPage : public QWidget {
public:
    explicit StripedPage(int page) : page_(page) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), paperOf(page_));
        painter.fillRect(QRect(width() - kStripe, 0, kStripe, height()), inkOf(page_));
    }

private:
    int page_;
};

// Takes a point in a page whose right edge is at kWidth: x from 270 up is stripe, anything less is
// paper.
QColor contentAt(int page, QPointF p) { return p.x() >= kWidth - kStripe ? inkOf(page) : paperOf(page); }

QColor veiled(QColor c)
{
    // Mixes in a quarter of white: 200 becomes 150 + 63.75, rounded to 214, and 40 becomes 94.
    const auto mix = [](int v) { return int(std::lround(v * 0.75 + 255 * 0.25)); };
    return QColor(mix(c.red()), mix(c.green()), mix(c.blue()));
}

bool near(QColor a, QColor b)
{
    // Allows 10 per channel for blending and rounding, far less than the gap between any two
    // papers.
    return std::abs(a.red() - b.red()) <= 10 && std::abs(a.green() - b.green()) <= 10 &&
           std::abs(a.blue() - b.blue()) <= 10;
}

struct Fixture {
    // Declared before the view, which is given its address, so it outlives the view.
    ManualAnimationClock clock;
    SimulatedPageView view;
    explicit Fixture(std::function<PageTurnAnimationSpeed()> speed = {}, bool doublePage = false)
        : view({.pageCount = doublePage ? 4 : 2,
                .doublePage = doublePage,
                .pageBuilder = [](int page) -> QWidget* { return new StripedPage(page); },
                .animationSpeed = std::move(speed),
                .clock = &clock})
    {
        view.resize(kWidth, kHeight);
        view.show();
    }

    void mouse(QEvent::Type type, QPointF at)
    {
        QWidget* target = view.zoomablePage();
        // A move names no button of its own but has the left one held; a release names the left
        // one and has none held.
        QMouseEvent event(type, at, target->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }

    // Lifts the lower right corner and pulls it up and across, `share` of the way to where a
    // completed turn leaves it (1.2 widths beyond the left edge); the curl is given time to
    // catch up with the pointer.
    void dragCorner(double share)
    {
        const QPointF down(kWidth - 10, kHeight - 10);
        // For a share of 0.5 the pointer goes from (290, 390) to (-35, 315): 325 px across, which
        // is half of 290 + 360, and 75 px up. The button stays down, so the turn is still under
        // the pointer when the frame is taken.
        const QPointF to(down.x() - share * (down.x() + 1.2 * kWidth), down.y() - 150 * share);
        mouse(QEvent::MouseButtonPress, down);
        for (int step = 1; step <= 10; ++step) {
            mouse(QEvent::MouseMove, down + (to - down) * (step / 10.0));
        }
        clock.advance(250);
        QCoreApplication::processEvents();
    }

    void animateNext(double share)
    {
        // ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(view.animateToNextPage());
        QCoreApplication::processEvents(); // the settle starts one frame later
        clock.advance(SimulatedPageTurnState::kSettleMs * share);
        QCoreApplication::processEvents();
    }

    QImage frame()
    {
        QImage image(kWidth, kHeight, QImage::Format_ARGB32);
        // The image has a pixel ratio of 1, so a view position is also the pixel to read in
        // checkCurl.
        view.render(&image);
        return image;
    }
};

struct Areas {
    // The counts show that each part was really sampled; without them a frame in which nothing was
    // compared would pass as well.
    int revealed = 0;
    int back = 0;
    int flat = 0;
    std::vector<QString> wrong;
};

// What a turn should show away from the fold's shadow: the lifted side of the turning area
// shows the next page, its mirror across the fold the leaf's back, the rest the current page.
struct Expected {
    QRectF turning;
    std::function<QColor(QPointF)> revealed;
    // Gets the point mirrored across the fold, which is where that spot of the leaf lay before it
    // was lifted.
    std::function<QColor(QPointF mirror)> back;
    std::function<QColor(QPointF)> flat;
    // Columns where colours change (page edges, stripes, the spine's shade) and how far off
    // a sample must stay.
    std::vector<std::pair<double, double>> edges;
};

Expected singlePageTurn()
{
    // The whole view turns, and the leaf's back is the current page itself seen through the veil,
    // so its stripe appears mirrored.
    return {QRectF(0, 0, kWidth, kHeight),
            [](QPointF p) { return contentAt(1, p); },
            [](QPointF m) { return veiled(contentAt(0, m)); }, // the page's own back, veiled
            [](QPointF p) { return contentAt(0, p); },
            {{0, 3}, {kWidth - kStripe, 3}, {kWidth, 3}}};
}

Areas checkCurl(const QImage& frame, const StraightLine& fold, const Expected& expected)
{
    Areas areas;
    const auto nearEdge = [&](QPointF p) {
        if (std::abs(p.y()) < 3 || std::abs(p.y() - kHeight) < 3) {
            return true;
        }
        return std::any_of(expected.edges.begin(), expected.edges.end(),
                           [&](const auto& edge) { return std::abs(p.x() - edge.first) < edge.second; });
    };
    // Samples every seventh pixel each way, 43 columns by 57 rows, before any are skipped.
    for (int y = 5; y < kHeight; y += 7) {
        for (int x = 5; x < kWidth; x += 7) {
            const QPointF p(x, y);
            const double side = fold.signedDistance(p);
            const QPointF mirror = fold.flip(p);
            // The mirror is tested too, because a spot on the leaf's back takes its colour from
            // there and may lie near an edge while the spot itself does not.
            if (std::abs(side) < 30 || nearEdge(p) || nearEdge(mirror)) {
                continue;
            }
            QColor want;
            // With an upright fold at x = 200 in a single page, x = 250 shows the next page. x =
            // 150 mirrors to 250, still on the page, so it shows the back. x = 80 mirrors to 320,
            // beyond the page, so nothing covers it and it stays flat.
            if (side > 0 && expected.turning.contains(p)) {
                want = expected.revealed(p);
                ++areas.revealed;
            } else if (side < 0 && expected.turning.contains(mirror)) {
                want = expected.back(mirror);
                ++areas.back;
            } else {
                want = expected.flat(p);
                ++areas.flat;
            }
            if (const QColor got = frame.pixelColor(x, y); !near(got, want)) {
                areas.wrong.push_back(QStringLiteral("(%1,%2) %3 not %4").arg(x).arg(y).arg(got.name(), want.name()));
            }
        }
    }
    return areas;
}

} // namespace

TEST(SimulatedPageViewCurlTest, TurnsShowTheFoldTheBackAndTheNextPage)
{
    for (bool dragged : {true, false}) {
        for (double share : {0.25, 0.5, 0.75}) {
            SCOPED_TRACE(QStringLiteral("%1 at %2").arg(dragged ? "drag" : "animation").arg(share).toStdString());
            Fixture f;
            if (dragged) {
                f.dragCorner(share);
            } else {
                f.animateNext(share);
            }
            const auto split = f.view.state().split();
            // The fold is dereferenced below, so a missing split or line has to end the test here.
            ASSERT_TRUE(split && split->line);
            EXPECT_EQ(split->direction, PageTurningDirection::next);
            const StraightLine& fold = *split->line;
            if (dragged) {
                // A corner lifted up and across folds along a slant, not an upright edge.
                EXPECT_GT(std::abs(fold.direction.x()), 0.1 * std::abs(fold.direction.y()));
            }
            const Areas areas = checkCurl(f.frame(), fold, singlePageTurn());
            // The message is built only on failure, so front() is not called on an empty list.
            EXPECT_TRUE(areas.wrong.empty()) << areas.wrong.size() << " wrong, first "
                                             << areas.wrong.front().toStdString();
            EXPECT_GT(areas.revealed, 20);
            // At 0.75 too few samples may land on the back to ask for 20; those that do are still
            // compared.
            if (share < 0.7) {
                EXPECT_GT(areas.back, 20);
            }
        }
    }
}

TEST(SimulatedPageViewCurlTest, HalfDraggedCornerMatchesItsReference)
{
    Fixture f;
    f.dragCorner(0.5);
    const QImage frame = f.frame();
    const QString reference = QStringLiteral(TARVO_TEST_FIXTURES "/page_curl/view_corner_half.png");
    // Any non-empty value saves the current frame as the new reference, and the comparison below
    // then reads that same file back.
    if (!qgetenv("TARVO_WRITE_CURL_REFERENCE").isEmpty()) {
        ASSERT_TRUE(frame.save(reference));
    }
    const QImage expected(reference);
    ASSERT_FALSE(expected.isNull()) << reference.toStdString();
    EXPECT_GE(matchingShare(frame, expected, 8), 0.995);
}

TEST(SimulatedPageViewCurlTest, TheTurnLastsAsLongAsItsSpeedSays)
{
    const struct {
        PageTurnAnimationSpeed speed;
        // The turn is checked 20 ms before and 20 ms after this time; fast, at about 267 ms, is
        // still running at 247 and done by 287.
        double ms;
    } cases[] = {{PageTurnAnimationSpeed::fast, 400 * 2.0 / 3.0},
                 {PageTurnAnimationSpeed::medium, 400},
                 {PageTurnAnimationSpeed::slow, 600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(pageTurnAnimationSpeedText(c.speed).toStdString());
        Fixture f([&] { return c.speed; });
        std::vector<int> changes;
        f.view.onPageChanged = [&](int page) { changes.push_back(page); };
        ASSERT_TRUE(f.view.animateToNextPage());
        // Lets the turn start before the clock moves, or the advance would not count towards it.
        QCoreApplication::processEvents();
        f.clock.advance(c.ms - 20);
        QCoreApplication::processEvents();
        EXPECT_TRUE(changes.empty());
        f.clock.advance(40);
        QCoreApplication::processEvents();
        EXPECT_EQ(changes, std::vector<int>{1});
    }
}

TEST(SimulatedPageViewCurlTest, ASpreadTurnsItsHalfOverTheSpine)
{
    Fixture f({}, true);
    constexpr int half = kWidth / 2;
    // Spreads [0, 1] and [2, 3]; each page fills its half, stripe on its right.
    const auto spreadAt = [](int left, QPointF p) {
        // Moves the left half into contentAt's range: x = 130 becomes 280, which is stripe, as the
        // left page's stripe starts at 120.
        return p.x() < half ? contentAt(left, QPointF(p.x() + half, p.y())) : contentAt(left + 1, p);
    };
    const QImage still = f.frame();
    // Both samples lie on page 1's paper, 1 and 20 px from the spine, so only the shade can set
    // them apart.
    EXPECT_LT(still.pixelColor(half + 1, 200).green(), still.pixelColor(half + 20, 200).green() - 10)
        << "the spine is shaded over a still spread";

    f.dragCorner(0.3);
    const auto split = f.view.state().split();
    ASSERT_TRUE(split && split->line);
    // Only the right half turns, so the left page counts as flat until the leaf covers it. The
    // spine gets a margin of 10 px instead of 3 because its shade spreads sideways.
    const Expected expected{QRectF(half, 0, half, kHeight),
                            [&](QPointF p) { return spreadAt(2, p); },
                            // The leaf's back is the next spread's left page, unveiled.
                            [&](QPointF m) { return spreadAt(2, QPointF(kWidth - m.x(), m.y())); },
                            [&](QPointF p) { return spreadAt(0, p); },
                            {{0, 3}, {half - kStripe, 3}, {half, 10}, {kWidth - kStripe, 3}, {kWidth, 3}}};
    const Areas areas = checkCurl(f.frame(), *split->line, expected);
    EXPECT_TRUE(areas.wrong.empty()) << areas.wrong.size() << " wrong, first " << areas.wrong.front().toStdString();
    EXPECT_GT(areas.revealed, 20);
    EXPECT_GT(areas.back, 20);
    EXPECT_GT(areas.flat, 20);
}
