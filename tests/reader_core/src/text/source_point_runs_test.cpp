/*
 * Checks that points folded into runs come back unchanged. Each case plays the same appends and
 * removals on a SourcePointRuns and on a plain list, which serves as the reference, and then
 * compares them index by index. The list also goes through a ReaderTextSegment, whose starts()
 * must return it as it was.
 */
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/text/reader_text_segment.h"
#include "reader_core/src/text/source_point_runs.h"

#include "platform/tarvo_error.h"

#include <gtest/gtest.h>

namespace {

struct Step {
    int node; // index into the nodes below
    int offset;
    // When set, node and offset are not used.
    bool remove = false; // drop the last point instead
};

} // namespace

TEST(SourcePointRuns, gives_back_every_point_whatever_runs_it_was_folded_into)
{
    ReaderNode::Children children;
    children.push_back(ReaderNode::text(QStringLiteral("abcdefghij")));
    children.push_back(ReaderNode::element(QStringLiteral("br"), {}));
    children.push_back(ReaderNode::text(QStringLiteral("klmnop")));
    ReaderDocument document(QString(), ReaderNode::element(QStringLiteral("p"), std::move(children)));
    // Taken from the document after it has received the children, as it now owns them. Index 1 is
    // the br element.
    const ReaderNode* nodes[] = {document.root().child(0), document.root().child(1), document.root().child(2)};

    const struct {
        const char* name;
        // The steps aim at the edges between runs. With offsets 2, 2, 4, the last is just where a
        // run of single steps from 2 would be at index 2; taking it into such a run would give
        // back 3 for the second point. Equal offsets in another node must not continue a run
        // either.
        std::vector<Step> steps;
    } cases[] = {
        {"one text in order", {{0, 0}, {0, 1}, {0, 2}, {0, 3}}},
        {"collapsed space jumps ahead", {{0, 0}, {0, 1}, {0, 4}, {0, 5}, {0, 9}}},
        {"repeats then steps", {{1, 0}, {1, 0}, {1, 0}, {0, 3}, {0, 4}}},
        {"a step after a repeat starts a run", {{0, 2}, {0, 2}, {0, 3}, {0, 4}}},
        {"a repeat then where two steps would lead", {{0, 2}, {0, 2}, {0, 4}}},
        {"back to an earlier offset", {{0, 5}, {0, 6}, {0, 2}, {0, 3}}},
        {"next node at the offset that would continue", {{0, 0}, {0, 1}, {2, 2}, {2, 3}}},
        {"removed tail then another node", {{0, 0}, {0, 1}, {0, 2}, {0, 0, true}, {0, 0, true}, {2, 4}, {2, 5}}},
        {"removed single run then a repeat", {{0, 0}, {2, 1}, {0, 0, true}, {0, 1}, {0, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SourcePointRuns runs;
        QList<SourcePoint> expected;
        for (const Step& step : c.steps) {
            if (step.remove) {
                runs.removeLast();
                expected.removeLast();
            } else {
                const SourcePoint point(nodes[step.node], step.offset);
                runs.append(point);
                expected.append(point);
            }
        }
        ASSERT_EQ(runs.size(), expected.size());
        for (int unit = 0; unit < runs.size(); ++unit) {
            EXPECT_EQ(runs.at(unit), expected[unit]) << unit;
        }
        // The size itself is already out of range; the last valid index is one less.
        EXPECT_THROW(runs.at(runs.size()), RangeError);
        EXPECT_THROW(runs.at(-1), RangeError);
        // The text gets one "x" per point, because a segment refuses lists that do not match its
        // length.
        const ReaderTextSegment segment(QString(expected.size(), QLatin1Char('x')), expected, expected);
        EXPECT_EQ(segment.starts(), expected);
    }
}
