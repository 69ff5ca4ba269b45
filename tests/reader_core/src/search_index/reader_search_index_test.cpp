#include "reader_core/src/epub/epub_publication.h"
#include "reader_core/src/search_index/reader_search_index.h"
#include "reader_core/src/search_index/reader_search_match.h"
#include "reader_core/src/search_index/reader_search_pattern.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

QCoro::Task<bool> keepGoing()
{
    co_return true;
}

std::vector<ReaderSearchSegment> indexOf(const ReaderDocumentPtr& document, ReaderSearchIndex::HiddenTest hidden = {})
{
    return runTask(ReaderSearchIndex::build(document, keepGoing, std::move(hidden)));
}

ReaderDocumentPtr page(const QString& body)
{
    return ReaderDocument::parse(QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title>"
                                                "<style>p{}</style></head><body>%1</body></html>")
                                     .arg(body),
                                 QStringLiteral("c.xhtml"));
}

QString joined(const std::vector<ReaderSearchSegment>& segments)
{
    QStringList texts;
    for (const ReaderSearchSegment& segment : segments) {
        texts << segment.text;
    }
    return texts.join(u'|');
}

TEST(ReaderSearchIndex, SegmentsBlocksCollapsesWhitespaceAndSkipsHiddenContent)
{
    struct Case {
        const char* body;
        const char* expected;
    };
    const Case cases[] = {
        {"<p>  one <b>two</b>\n     three  </p><p>four</p>", "one two three|four"},
        {"<p>one</p>loose <i>text</i><div>in <span>div</span><p>nested</p>after</div>", "one|loose text|in div|nested|after"},
        {"<p>line<br/>break<br/><br/>x</p>", "line\nbreak\nx"},
        {"<pre>a  b\n  c\n</pre>", "a  b\n  c"},
        {"<p>base<ruby>漢<rt>kan</rt><rp>(</rp></ruby><script>x</script><style>y</style></p>", "base漢"},
        {"<nav><p>toc</p></nav><p hidden=\"\">h</p><noscript>n</noscript><p>seen</p>", "seen"},
        {"<p class=\"gone\">by style</p><p>kept <span class=\"gone\">not</span>here</p>", "kept here"},
        {"<ul><li>a</li><li>b</li></ul><table><tr><td>c</td><th>d</th></tr></table>", "a|b|c|d"},
        {"", ""},
    };
    const auto hidden = [](const ReaderNode& node) { return node.attribute(u"class") == QStringLiteral("gone"); };
    for (const Case& c : cases) {
        EXPECT_EQ(joined(indexOf(page(QString::fromUtf8(c.body)), hidden)), QString::fromUtf8(c.expected)) << c.body;
    }
}

TEST(ReaderSearchIndex, RunsCoverTheTextAndPointBackIntoTheDocument)
{
    const ReaderDocumentPtr document = page(QStringLiteral("<p>alpha\n   <i>beta</i>gamma<br/>delta</p>"));
    const auto segments = indexOf(document);
    ASSERT_EQ(segments.size(), 1u);
    const ReaderSearchSegment& segment = segments.front();
    ASSERT_EQ(segment.text, QStringLiteral("alpha betagamma\ndelta"));
    int covered = 0;
    for (const ReaderSearchRun& run : segment.runs) {
        EXPECT_EQ(run.start, covered);
        covered = run.end;
    }
    EXPECT_EQ(covered, segment.text.size());
    for (int offset = 0; offset < segment.text.size(); ++offset) {
        const ReaderSearchRun& run = segment.runAt(offset);
        const SourcePoint point = run.point(*document, offset);
        if (run.atomic) {
            EXPECT_EQ(point.node()->localName(), u"br");
        } else if (segment.text.at(offset) != u' ') {
            EXPECT_EQ(point.node()->text().at(point.offset()), segment.text.at(offset)) << offset;
        } else {
            EXPECT_TRUE(point.node()->text().at(point.offset()).isSpace()) << offset;
        }
    }
    // The collapsed space stands for the whitespace's start.
    const SourcePoint space = segment.runAt(5).point(*document, 5);
    EXPECT_EQ(space.offset(), 5);
}

TEST(ReaderSearchIndex, AbandonedBuildGivesNothingAndDeepTreesNeedNoRecursion)
{
    QString deep;
    for (int i = 0; i < 20000; ++i) {
        deep += QStringLiteral("<span>");
    }
    deep += QStringLiteral("bottom");
    const ReaderDocumentPtr document = page(deep);
    EXPECT_EQ(joined(indexOf(document)), QStringLiteral("bottom"));

    int checks = 0;
    auto stopAtSecond = [&checks]() -> QCoro::Task<bool> { co_return ++checks < 2; };
    EXPECT_TRUE(runTask(ReaderSearchIndex::build(document, stopAtSecond, {})).empty());
    EXPECT_EQ(checks, 2);
}

TEST(ReaderSearchPattern, FindsLiteralTextIgnoringCase)
{
    struct Case {
        const char* query;
        const char* text;
        std::vector<std::pair<int, int>> hits;
    };
    const std::vector<Case> cases = {
        {"a.b", "axb a.b", {{4, 3}}},
        {"ABC", "abc xAbC", {{0, 3}, {5, 3}}},
        {"(x]*", "((x]*", {{1, 4}}},
        {"straße", "STRASSE Straße", {{8, 6}}},
        {"ΣΟΦΊΑ", "σοφία", {{0, 5}}},
        {"aa", "aaaa", {{0, 2}, {2, 2}}},
        {"", "anything", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReaderSearchPattern(QString::fromUtf8(c.query)).find(QString::fromUtf8(c.text)), c.hits) << c.query;
    }
}

TEST(ReaderSearchMatch, ExcerptKeepsThirtySixUnitsAroundTheHit)
{
    const QString longText = QString(100, u'x') + QStringLiteral("hit") + QString(100, u'y');
    const ReaderSearchMatch middle = ReaderSearchMatch::around(longText, 100, 3, QStringLiteral("loc"));
    EXPECT_EQ(middle.excerpt, QString(36, u'x') + QStringLiteral("hit") + QString(36, u'y'));
    EXPECT_EQ(middle.matchOffset, 36);
    EXPECT_EQ(middle.matchLength, 3);
    EXPECT_EQ(middle.location, QStringLiteral("loc"));

    const ReaderSearchMatch start = ReaderSearchMatch::around(QStringLiteral("hit and more"), 0, 3, {});
    EXPECT_EQ(start.excerpt, QStringLiteral("hit and more"));
    EXPECT_EQ(start.matchOffset, 0);

    // Cuts that would split an emoji move inwards instead.
    const QString emoji = QStringLiteral("😀");
    const QString around = emoji + QString(35, u'a') + QStringLiteral("hit") + QString(35, u'b') + emoji;
    const ReaderSearchMatch snapped = ReaderSearchMatch::around(around, 37, 3, {});
    EXPECT_EQ(snapped.excerpt, QString(35, u'a') + QStringLiteral("hit") + QString(35, u'b'));
    EXPECT_EQ(snapped.matchOffset, 35);
}

// The licence text made into an EPUB by pandoc: every query finds as many hits as a grep of
// the same text with its whitespace collapsed (counts in tests/fixtures/search/README.md).
TEST(ReaderSearchIndex, HitsOfARealBookMatchAGrepOfItsText)
{
    auto book = runTask(EpubPublication::open(fixturePath(QStringLiteral("search/gpl-3.epub"))));
    std::vector<std::pair<ReaderDocumentPtr, std::vector<ReaderSearchSegment>>> sections;
    for (int i = 0; i < book->sections().size(); ++i) {
        const ReaderDocumentPtr document = runTask(book->loadSection(i));
        sections.emplace_back(document, indexOf(document));
    }
    const std::pair<const char*, int> expected[] = {
        {"program", 62}, {"the program", 34}, {"source code", 12}, {"covered work", 39}, {"licensor", 4}};
    for (const auto& [query, count] : expected) {
        const ReaderSearchPattern pattern(QString::fromLatin1(query));
        int hits = 0;
        for (const auto& [document, segments] : sections) {
            for (const ReaderSearchSegment& segment : segments) {
                for (const auto& [start, length] : pattern.find(segment.text)) {
                    ++hits;
                    const ReaderSearchMatch match = ReaderSearchMatch::around(segment.text, start, length, {});
                    EXPECT_EQ(match.excerpt.mid(match.matchOffset, length).compare(QLatin1String(query), Qt::CaseInsensitive), 0);
                    const SourcePoint point = segment.runAt(start).point(*document, start);
                    EXPECT_EQ(point.node()->text().at(point.offset()).toLower(), QChar::fromLatin1(query[0]));
                }
            }
        }
        EXPECT_EQ(hits, count) << query;
    }
    runTask(book->close());
}

} // namespace
