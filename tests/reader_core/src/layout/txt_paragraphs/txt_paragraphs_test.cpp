/*
 * Checks how hard-wrapped lines of a TXT section are joined back into paragraphs. Each test builds
 * a small document with one element per line, runs the analysis on it and looks at two results
 * that must agree: a map from a paragraph's first line to its lines, and the set of lines that
 * continue an earlier one. Lines join either because the line before has the typical wrapped
 * width, or, where no such width exists, because an indented paragraph has not finished its
 * sentence. The last test runs the same analysis in small steps and expects the same answer.
 */
#include "reader_core/src/layout/txt_paragraphs/txt_paragraphs.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/document/reader_document.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A section as the TXT reader makes it: one `p` per line, `h2` for a chapter title
// (written here as a line starting with "#").
std::unique_ptr<ReaderDocument> txtSection(const QStringList& lines, const QString& path = QStringLiteral("txt/0"))
{
    // The tree is built from the inside out, since each element takes over its children by move.
    // The order of the lines becomes their index under the body, which is what the tests check
    // against. An empty line still gets an element, so it keeps its index.
    ReaderNode::Children children;
    for (const QString& line : lines) {
        ReaderNode::Children text;
        const bool title = line.startsWith(u'#');
        text.push_back(ReaderNode::text(title ? line.mid(1) : line));
        children.push_back(ReaderNode::element(title ? QStringLiteral("h2") : QStringLiteral("p"), std::move(text)));
    }
    ReaderNode::Children html;
    html.push_back(ReaderNode::element(QStringLiteral("body"), std::move(children)));
    return std::make_unique<ReaderDocument>(path, ReaderNode::element(QStringLiteral("html"), std::move(html)));
}

// Joined paragraphs as line-number lists, in order of their heads.
std::vector<std::vector<int>> groups(const ReaderDocument& document)
{
    const TxtParagraphs paragraphs(document);
    const auto& lines = document.body()->children();
    std::vector<std::vector<int>> out;
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto it = paragraphs.paragraphs().constFind(lines[i]);
        if (it == paragraphs.paragraphs().constEnd()) {
            continue;
        }
        std::vector<int> group;
        for (const ReaderNode* line : *it) {
            group.push_back(line->indexInParent());
            // In a joined paragraph the head is the one line that must not be in the continuation
            // set.
            EXPECT_EQ(paragraphs.continuations().contains(line), line != lines[i]);
        }
        out.push_back(group);
    }
    return out;
}

// Both ends are included, so range(0, 40) has 41 entries.
std::vector<int> range(int from, int to)
{
    std::vector<int> out;
    for (int i = from; i <= to; ++i) {
        out.push_back(i);
    }
    return out;
}

QString cols(int n, QChar fill = u'a') { return QString(n, fill); }

} // namespace

TEST(TxtParagraphs, JoinsLinesOfTheTypicalWidthUpToTheShortLastLine)
{
    QStringList lines;
    for (int i = 0; i < 40; ++i) {
        lines << cols(60);
    }
    lines << cols(31) << cols(60) << cols(60);
    const auto document = txtSection(lines);
    EXPECT_EQ(groups(*document), (std::vector<std::vector<int>>{range(0, 40), range(41, 42)}));
}

TEST(TxtParagraphs, JoinsOnlyWithinTwoColumnsOfTheTypicalWidth)
{
    struct Case {
        int previous;
        bool joins;
    };
    // The five lines of 70 set the typical width. The sixth is the one measured: from 68 to 72 it
    // counts as full and the line after it joins, while 67 and 73 are just outside.
    for (const Case c : {Case{68, true}, Case{72, true}, Case{67, false}, Case{73, false}}) {
        QStringList lines;
        for (int i = 0; i < 5; ++i) {
            lines << cols(70);
        }
        lines << cols(c.previous, u'b') << QStringLiteral("next");
        const auto document = txtSection(lines);
        const TxtParagraphs paragraphs(*document);
        // Child 6 is the word "next", right after the line under test.
        EXPECT_EQ(paragraphs.continuations().contains(document->body()->child(6)), c.joins) << c.previous;
    }
}

TEST(TxtParagraphs, WithoutTypicalWidthIndentedParagraphsJoinUntilASentenceEnds)
{
    const QString indent = QStringLiteral("\u3000\u3000");
    const auto indented = txtSection({indent + QStringLiteral("他走进了房间，"), QStringLiteral("看见桌上有一封信。"),
                                      QStringLiteral("信是昨天寄来的"), indent + QStringLiteral("第二段开始"),
                                      QStringLiteral("接着写")});
    EXPECT_EQ(groups(*indented), (std::vector<std::vector<int>>{{0, 1}, {3, 4}}));

    // The same opening text without an indent: with no typical width either, there is no evidence
    // to join on.
    const auto flush = txtSection({QStringLiteral("他走进了房间，"), QStringLiteral("看见桌上有一封信")});
    EXPECT_TRUE(groups(*flush).empty());
}

TEST(TxtParagraphs, SeparatorsTitlesHeadingsAndEmptyLinesBreakTheChain)
{
    const QString indent = QStringLiteral("\u3000\u3000");
    // The empty QString stands for a blank line, and "#Title" becomes an h2 element in txtSection.
    for (const QString& breaker : {QStringLiteral("*****"), QStringLiteral("第三章 归来"), QStringLiteral("Chapter 3"),
                                   QStringLiteral("#Title"), QString(), QStringLiteral("     five spaces")}) {
        const auto document
            = txtSection({indent + QStringLiteral("一段文字"), breaker, QStringLiteral("继续的文字"), QStringLiteral("更多")});
        const TxtParagraphs paragraphs(*document);
        EXPECT_FALSE(paragraphs.continuations().contains(document->body()->child(2))) << breaker.toStdString();
        // The line after next stays apart as well: once the chain is broken, it takes a new
        // indented line to start another.
        EXPECT_FALSE(paragraphs.continuations().contains(document->body()->child(3))) << breaker.toStdString();
    }
}

TEST(TxtParagraphs, TwoLongLinesGiveNoTypicalWidth)
{
    const auto document = txtSection({cols(50), cols(50), QStringLiteral("tail")});
    // Five equal lines are enough to set a width in the test above, but two are too few, even
    // though both are equally long.
    EXPECT_TRUE(groups(*document).empty());
}

TEST(TxtParagraphs, OnlyTxtSectionsAreAnalysed)
{
    QStringList lines;
    for (int i = 0; i < 10; ++i) {
        lines << cols(60);
    }
    // The same ten lines are used with both paths, so the path alone decides whether they are
    // analysed.
    EXPECT_TRUE(groups(*txtSection(lines, QStringLiteral("OEBPS/text.xhtml"))).empty());
    EXPECT_FALSE(groups(*txtSection(lines)).empty());

    ReaderNode::Children none;
    const ReaderDocument bodiless(QStringLiteral("txt/0"), ReaderNode::element(QStringLiteral("html"), std::move(none)));
    // Braces are needed: with parentheses the statement would declare a variable named bodiless
    // and call no constructor with the document. A TXT section without a body is an error, not an
    // empty result.
    EXPECT_THROW(TxtParagraphs{bodiless}, StateError);
}

TEST(TxtParagraphs, JoinedTextGetsASpaceOnlyAtLatinSeams)
{
    // Spaces at the outer ends and around the seam are dropped first, then one space is put
    // between two Latin words.
    EXPECT_EQ(TxtParagraphs::joinLines({QStringLiteral("  the end of a word,  "), QStringLiteral(" and more")}),
              QStringLiteral("the end of a word, and more"));
    EXPECT_EQ(TxtParagraphs::joinLines({QStringLiteral("\u3000\u3000他说"), QStringLiteral("好的")}),
              QStringLiteral("他说好的"));
    // A hyphen at the seam keeps the halves together without a space, and the hyphen itself stays.
    EXPECT_EQ(TxtParagraphs::joinLines({QStringLiteral("well-"), QStringLiteral("known")}), QStringLiteral("well-known"));
    // The two Chinese characters count two columns each. The emoji takes two UTF-16 units in a
    // QString and counts 2 in total, not 4.
    EXPECT_EQ(TxtParagraphs::width(QStringLiteral("ab中文\U0001F600")), 2 + 4 + 2);
}

// Which lines may join others, read whole and a unit at a time (as a long line is read
// between checkpoints): separators, headings, blank and deeply indented lines may not.
// Each case goes between an indented unfinished line and one more: that last one joins
// exactly when the case is prose.
TEST(TxtParagraphs, TellsProseLinesAlikeReadWholeOrAUnitAtATime)
{
    // Near misses stand beside the real ones: two stars against three, a chapter sign without a
    // number or with a gap, an ideographic space after "Chapter", a number written as a word. Four
    // columns of indent are still prose, while three ideographic spaces make six and are not.
    const struct {
        QString line;
        bool prose;
    } cases[] = {
        {QStringLiteral("plain words"), true},
        {QStringLiteral("***"), false},
        {QStringLiteral("**"), true},
        {QStringLiteral(" \u3000——— \t"), false},
        {QStringLiteral("--- x"), true},
        {QStringLiteral("-- --"), true},
        {QStringLiteral("第十二章 归来"), false},
        {QStringLiteral("\u3000第3卷"), false},
        {QStringLiteral("第章"), true},
        {QStringLiteral("第十二 章"), true},
        {QStringLiteral("CHAPTER  12"), false},
        {QStringLiteral("Chapter\u30001"), true},
        {QStringLiteral("chapter one"), true},
        {QStringLiteral("chapte 1"), true},
        {QStringLiteral("    four spaces"), true},
        {QStringLiteral("\u3000\u3000\u3000wide"), false},
        {QStringLiteral(" \t\f "), false},
        {QStringLiteral("\U0001F600 trailing  "), true},
    };
    QStringList lines;
    for (const auto& c : cases) {
        // Each case takes three lines, so the line to check for case i is child 3 * i + 2. Its
        // leading indented line starts a fresh chain and shields it from the case before.
        lines << QStringLiteral("\u3000\u3000开头的文字") << c.line << QStringLiteral("继续");
    }
    const auto document = txtSection(lines);
    const auto check = [&](const TxtParagraphs& paragraphs) {
        for (size_t i = 0; i < std::size(cases); ++i) {
            EXPECT_EQ(paragraphs.continuations().contains(document->body()->child(qsizetype(3 * i + 2))), cases[i].prose)
                << cases[i].line.toStdString();
        }
    };
    check(TxtParagraphs(*document));
    TxtParagraphs stepped(*document, TxtParagraphs::Deferred{});
    while (!stepped.done()) {
        // The length is read before any step, because completing a line moves the analysis on to
        // the next.
        const int length = int(stepped.nextLineText().size());
        // Each call names a later end within the same line. Stepping by one unit also stops in the
        // middle of the emoji's surrogate pair, which must not change the verdict.
        for (int to = 1; to < length; ++to) {
            stepped.analyseLine(to);
        }
        stepped.analyseLine(length);
    }
    check(stepped);
}
