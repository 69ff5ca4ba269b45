/*
 * Lays out display: flex containers and checks where a red child of 100 × 50 px lands on the page.
 * A child that is alone in its container is placed by the container's alignment, direction and the
 * child's auto margins, while a second child or loose text turns the container into a plain block.
 * Each case is put together from style strings, laid out in a 400 × 400 content box at (10, 20),
 * and the child is found again by its colour.
 */
#include "reader_core/src/layout/page_layout/flex_layout.h"

#include "tests/reader_core/src/layout/page_layout/content_box_settings.h"
#include "tests/reader_core/src/layout/page_layout/memory_book.h"
#include "tests/reader_core/src/layout/page_layout/placed_fragments.h"
#include "tests/support/layout_dump.h"

#include <gtest/gtest.h>

namespace {

// The placeholder sits inside the style attribute right after the height, so an added style has to
// begin with a semicolon. Nothing else in a case may be red.
const QString kChild = QStringLiteral("<div style='background-color: red; width: 100px; height: 50px%1'>x</div>");

} // namespace

TEST(FlexLayout, ASingleChildIsAlignedInsideItsContainer)
{
    struct Case {
        const char* name;
        QString container;  // style of the container
        QString childStyle;
        QString extra;      // more content of the container
        bool paginated;
        QPointF child;      // page-space top left of the red child
    };
    // The free space is 400 - 100 = 300 across and 400 - 50 = 350 down, so centring adds 150 and
    // 175. When scrolled, 100vh is the whole viewport height of 440, which gives 195 down. Two
    // auto margins share the 300 px, a single one takes it all.
    const std::vector<Case> cases{
        {"centred both ways in a page-high container", QStringLiteral("justify-content: center; align-items: center; min-height: 100vh"),
         {}, {}, true, {10 + 150, 20 + 175}},
        {"the viewport height when scrolled", QStringLiteral("justify-content: center; align-items: center; min-height: 100vh"),
         {}, {}, false, {10 + 150, 20 + (440 - 50) / 2}},  // the continuous page keeps the padding
        {"end of the main axis", QStringLiteral("justify-content: flex-end"), {}, {}, true, {10 + 300, 20}},
        {"a column turns the axes", QStringLiteral("flex-direction: column; justify-content: flex-end; align-items: center; height: 200px"),
         {}, {}, true, {10 + 150, 20 + 150}},
        {"auto margins win over the alignment", QStringLiteral("justify-content: flex-end"),
         QStringLiteral("; margin-left: auto; margin-right: auto"), {}, true, {10 + 150, 20}},
        {"a left auto margin pushes right", {}, QStringLiteral("; margin-left: auto"), {}, true, {10 + 300, 20}},
        {"hidden siblings do not count", QStringLiteral("justify-content: center"), {},
         QStringLiteral("<div style='display: none'>no</div>"), true, {10 + 150, 20}},
        {"two children lay out as a block", QStringLiteral("justify-content: center"), {},
         QStringLiteral("<div>second</div>"), true, {10, 20}},
        {"loose text lays out as a block", QStringLiteral("justify-content: center"), {}, QStringLiteral("loose"), true, {10, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryBook book;
        const ReaderLayoutSettings s = contentBoxSettings(400, 400, c.paginated);
        // Each arg() fills its own string before they are joined, so the two placeholders cannot
        // be mixed up.
        const auto layout = book.layout(QStringLiteral("<div style='display: flex; %1'>").arg(c.container) + kChild.arg(c.childStyle)
                                            + c.extra + QStringLiteral("</div><p>after</p>"),
                                        s);
        const ReaderLayoutPage& page = layout->pages()[0];
        const auto red = boxesOf(page, QColor(Qt::red));
        // Has to stop the test on failure, because the box is indexed next; the dump shows what
        // was laid out instead.
        ASSERT_EQ(red.size(), 1u) << dumpLayoutPage(page).toStdString();
        EXPECT_EQ(red[0].topLeft(), c.child) << dumpLayoutPage(page).toStdString();
        // Alignment may move the child but not stretch or shrink it.
        EXPECT_EQ(red[0].size(), QSizeF(100, 50));
        layout->dispose();
    }
}
