/*
 * Tests how a book's own CSS and the reader's settings are merged into the style of each element.
 * A test builds a Section, which parses a small XHTML body, loads its style sheet and runs prepare
 * to the end; the queries compute, isBodyParagraph, isExempt and owner are then checked against
 * numbers worked out from the settings. The first tests cover sizes, paragraph detection,
 * exemptions, reflow, vertical margins and colours. The later ones cover identity and sharing:
 * memoised styles, nodes of another document, cancelled or stepwise preparation, and styles that
 * must not depend on the order of asking.
 */
#include "reader_core/src/layout/reader_typography/reader_typography.h"

#include "reader_core/src/css/css_length.h"
#include "reader_core/src/layout/page_layout/grow_in_steps.h"
#include "reader_core/src/layout/reader/reader_color.h"
#include "tests/reader_core/src/css/css_test_support.h"
#include "tests/support/allocation_count.h"
#include "tests/support/async_test.h"
#include "platform/async_timers.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The expected numbers in the tests come from these values: a paragraph's bottom margin of 9 is
// half of 18, its indent of 36 is twice 18, and its line height is the 1.5. Changing a value here
// means reworking those expectations.
ReaderLayoutSettings baseSettings()
{
    ReaderLayoutSettings settings;
    settings.viewport = QSizeF(600, 800);
    settings.fontSize = 18;
    settings.lineHeight = 1.5;
    settings.textColor = QColor(230, 230, 230);
    settings.backgroundColor = QColor(255, 255, 255);
    return settings;
}

// Owns a document together with the typography prepared for it. The references that node() hands
// out point into that document, so they must not outlive the Section.
struct Section {
    ReaderDocumentPtr document;
    std::unique_ptr<ReaderTypography> typography;

    Section(const QString& body, const QString& css, ReaderLayoutSettings settings = baseSettings(),
            ReaderLayoutCheckpoint checkpoint = {})
    {
        // The CSS travels inside the document as a style element, so it reaches the typography by
        // way of ReaderStyleSheet::load. That element also counts among the document's elements,
        // which matters where calls per element are counted.
        document = xhtml(body, QStringLiteral("<style>") + css + QStringLiteral("</style>"));
        auto sheet = runTask(ReaderStyleSheet::load(std::make_shared<MemoryCssSource>(), *document));
        typography = std::make_unique<ReaderTypography>(document, sheet, std::move(settings));
        // prepare is a coroutine and has to finish before the first query, because compute throws
        // on a typography that was not prepared. An exception from the checkpoint would come out
        // of this constructor.
        runTask(typography->prepare(std::move(checkpoint)));
    }

    const ReaderNode& node(const char* id) const { return byId(*document, QString::fromLatin1(id)); }
    QString value(const char* id, const char* property) const
    {
        // A property the style does not hold becomes "(none)", so a failed comparison shows that
        // it is absent rather than empty.
        return (*typography->compute(node(id)))[QString::fromLatin1(property)].value_or(QStringLiteral("(none)"));
    }
    double px(const char* id, const char* property) const
    {
        // Text that is no length gives -1, which matches none of the sizes expected here, so a
        // missing property fails the test instead of passing as 0.
        return CssLength::resolve(QStringView(value(id, property)), CssEnvironment{}, 16, 0).value_or(-1);
    }
    bool paragraph(const char* id) const { return typography->isBodyParagraph(node(id)); }
};

} // namespace

TEST(ReaderTypography, ScalesEveryFontSizeSoTheBodyTextHasTheReadersSize)
{
    const Section section(QStringLiteral("<h1 id='h'>Title</h1><p id='p1'>Body text one.</p><p id='p2'>Body text two.</p>"
                                         "<h2 id='keep'>Kept <span id='in'>inside</span></h2>"),
                          QStringLiteral("p { font-size: 12px } h1 { font-size: 24px } "
                                         "h2 { font-size: 20px !important }"));
    // The body size comes from the two paragraphs at 12px, not from the larger heading. The scale
    // is therefore 18 / 12 = 1.5, which takes the h1 from 24 to 36.
    EXPECT_DOUBLE_EQ(section.typography->bodyFontSize(), 12);
    EXPECT_DOUBLE_EQ(section.px("p1", "font-size"), 18);
    EXPECT_DOUBLE_EQ(section.px("h", "font-size"), 36);
    // An !important size is left out of the scaling. The span inside inherits the finished 20 and
    // must not be scaled again to 30.
    EXPECT_DOUBLE_EQ(section.px("keep", "font-size"), 20);
    EXPECT_DOUBLE_EQ(section.px("in", "font-size"), 20);

    ReaderLayoutSettings cover = baseSettings();
    // Cover style scales !important sizes too: 20 * 1.5 = 30.
    cover.coverStyle = true;
    const Section covered(QStringLiteral("<p id='p'>Body text.</p><h2 id='keep'>Kept</h2>"),
                          QStringLiteral("p { font-size: 12px } h2 { font-size: 20px !important }"), cover);
    EXPECT_DOUBLE_EQ(covered.px("keep", "font-size"), 30);
}

TEST(ReaderTypography, BodySizeFallsBackToTheBodyAndTiesGoToTheFirstSize)
{
    // A heading is no candidate for the body size, so with nothing else to measure the size of the
    // body element, 14, is taken.
    const Section noCandidates(QStringLiteral("<h1 id='h'>Only a heading</h1>"), QStringLiteral("body { font-size: 14px }"));
    EXPECT_DOUBLE_EQ(noCandidates.typography->bodyFontSize(), 14);

    // Both paragraphs hold five characters, so neither size has more text behind it and the first
    // in the document wins. The result, 15, is then the measure for isBodyParagraph: 10 lies a
    // third below it.
    const Section tie(QStringLiteral("<p id='a'>abcde</p><p id='b'>fghij</p>"),
                      QStringLiteral("#a { font-size: 15px } #b { font-size: 10px }"));
    EXPECT_DOUBLE_EQ(tie.typography->bodyFontSize(), 15);
    EXPECT_TRUE(tie.paragraph("a"));
    EXPECT_FALSE(tie.paragraph("b"));  // more than 20 % off the body size
}

TEST(ReaderTypography, LinkHeavyBlocksAreNoParagraphs)
{
    // 17 of 20 characters are link text (85 %), then 15 of 20 (75 %).
    const Section section(QStringLiteral("<div id='toc'><a href='#x'>aaaaaaaaaaaaaaaaa</a>bbb</div>"
                                         "<div id='text'><a href='#x'>aaaaaaaaaaaaaaa</a>bbbbb</div>"),
                          QString());
    // The two shares put the limit somewhere between 75 % and 85 % of link text; the test does not
    // fix the exact value.
    EXPECT_FALSE(section.paragraph("toc"));
    EXPECT_TRUE(section.paragraph("text"));
}

TEST(ReaderTypography, ExemptBlocksKeepTheBooksTypography)
{
    // Each block differs from the plain one in a single trait or two, so a wrong answer points at
    // its cause. Right alignment exempts a left-to-right block, but in the rtl block the right is
    // the side where lines start, so that one stays a paragraph. The id calibre_toc_3 alone does
    // not exempt its block.
    const Section section(
        QStringLiteral("<p id='plain'>plain text</p><p id='center' style='text-align:center'>centred <b id='b'>x</b></p>"
                       "<p id='right' style='text-align:right'>right</p>"
                       "<p id='rtl' style='text-align:right;direction:rtl'>rtl</p>"
                       "<div id='float' style='float:left'>floated</div><div id='abs' style='position:absolute'>abs</div>"
                       "<p id='calibre_toc_3'>id only</p><p id='calibre_toc_4' class='toc-entry'>toc</p>"
                       "<p id='poem' class='verse'>verse</p><div id='role' role='doc-toc'>contents list</div>"),
        QString());
    struct Case {
        const char* id;
        bool paragraph;
    };
    // The b element has no alignment of its own; it is exempt because it lies in the centred
    // block.
    for (const Case c : {Case{"plain", true}, Case{"center", false}, Case{"b", false}, Case{"right", false},
                         Case{"rtl", true}, Case{"float", false}, Case{"abs", false}, Case{"calibre_toc_3", true},
                         Case{"calibre_toc_4", false}, Case{"poem", false}, Case{"role", false}}) {
        EXPECT_EQ(section.paragraph(c.id), c.paragraph) << c.id;
        // For these elements the two queries must be exact opposites. The element's id is printed
        // with a failure, since the loop hides which case was running.
        EXPECT_EQ(section.typography->isExempt(section.node(c.id)), !c.paragraph) << c.id;
    }
    // A body paragraph gets the reader's typography: justified, no top margin, a bottom margin of
    // 18 / 2 = 9, an indent of 2 * 18 = 36 and the line height from the settings as a plain
    // number.
    EXPECT_EQ(section.value("plain", "text-align"), QStringLiteral("justify"));
    EXPECT_EQ(section.value("plain", "margin-top"), QStringLiteral("0"));
    EXPECT_DOUBLE_EQ(section.px("plain", "margin-bottom"), 9);
    EXPECT_DOUBLE_EQ(section.px("plain", "text-indent"), 36);
    EXPECT_EQ(section.value("plain", "line-height"), QStringLiteral("1.5"));
    EXPECT_EQ(section.value("center", "text-align"), QStringLiteral("center"));
    // Only the reader's indent is ruled out here; what indent the exempt block ends up with is
    // left open.
    EXPECT_NE(section.value("center", "text-indent"), QStringLiteral("36px"));
}

TEST(ReaderTypography, ShortDisplayLinesAreDecorative)
{
    // 20 characters at 1.5 times the parent's size.
    const QString line = QStringLiteral("abcdefghijklmnopqrst");
    // With no indent, the line at 24px against its parent's 16px counts as decorative, while its
    // sibling at the parent's size does not.
    const Section tight(QStringLiteral("<div><p id='d'>") + line + QStringLiteral("</p><p id='n'>normal text here</p></div>"),
                        QStringLiteral("div { font-size: 16px } #d { font-size: 24px; text-indent: 0; line-height: 1 }"));
    EXPECT_TRUE(tight.typography->isExempt(tight.node("d")));
    EXPECT_FALSE(tight.typography->isExempt(tight.node("n")));

    const QString css = QStringLiteral("div { font-size: 16px } #d { font-size: 24px; text-indent: 2em; line-height: 1 }");
    // The same line with an indent of 2em reads as text and is not exempt, even at 1.5 times the
    // size.
    const Section indented(QStringLiteral("<div><p id='d'>") + line + QStringLiteral("</p><p>more text</p></div>"), css);
    EXPECT_FALSE(indented.typography->isExempt(indented.node("d")));
    const Section afterImage(
        QStringLiteral("<div><p><img src='a.png'/></p><p id='d'>") + line + QStringLiteral("</p></div>"), css);
    // Directly after a paragraph that holds just an image, the same line with the same 2em indent
    // is exempt after all. The CSS is shared with the case before, so the image is what decides.
    EXPECT_TRUE(afterImage.typography->isExempt(afterImage.node("d")));
}

TEST(ReaderTypography, WrappedPreformattedProseIsReflowedOnlyUnderCoverStyle)
{
    // The two sentences are parted by a blank line, which makes the block look like prose in
    // paragraphs although it is preformatted.
    const QString prose = QStringLiteral("<pre id='pre' style='white-space:pre-wrap'>It was a dark night.\n\n"
                                         "The rain fell.</pre><p>body text</p>");
    ReaderLayoutSettings cover = baseSettings();
    cover.coverStyle = true;
    const Section covered(prose, QString(), cover);
    EXPECT_TRUE(covered.typography->reflowsPreformatted(covered.node("pre")));
    // pre-line collapses runs of spaces but still honours the line breaks, so text can flow again
    // without losing the breaks between its paragraphs.
    EXPECT_EQ(covered.value("pre", "white-space"), QStringLiteral("pre-line"));

    const Section plain(prose, QString());
    EXPECT_FALSE(plain.typography->reflowsPreformatted(plain.node("pre")));

    // The text has the same shape, with full stops and a blank line, and cover style is on, yet a
    // language- class marks it as code, whose spacing must survive.
    const Section code(QStringLiteral("<pre id='pre' class='language-c' style='white-space:pre-wrap'>int a.\n\nb.</pre>"),
                       QString(), cover);
    EXPECT_FALSE(code.typography->reflowsPreformatted(code.node("pre")));
}

TEST(ReaderTypography, VerticalMarginsAreTurnedIntoTheHorizontalFrame)
{
    // In vertical-rl, lines run downwards and follow each other from right to left. Laid out
    // horizontally, the line start moves from top to left (7px), the first side of the block from
    // right to top (3px) and its last side from left to bottom (2px).
    const Section section(QStringLiteral("<h3 id='v'>heading</h3>"),
                          QStringLiteral("#v { writing-mode: vertical-rl; margin-top: 7px; margin-right: 3px; margin-left: 2px }"));
    EXPECT_TRUE(section.typography->isVerticalSource(section.node("v")));
    EXPECT_EQ(section.value("v", "margin-left"), QStringLiteral("7px"));
    EXPECT_EQ(section.value("v", "margin-top"), QStringLiteral("3px"));
    EXPECT_EQ(section.value("v", "margin-bottom"), QStringLiteral("2px"));
}

TEST(ReaderTypography, RecoloursOnlyUnreadableNeutralText)
{
    ReaderLayoutSettings dark = baseSettings();
    dark.isDark = true;
    dark.backgroundColor = QColor(20, 20, 20);
    // Against the background of 20, the grey of 51 is too close to read and becomes the reader's
    // 230. The grey of 204 stands out well enough and the red is not neutral, so both keep the
    // book's colour.
    const Section section(QStringLiteral("<p id='grey' style='color:#333333'>dark grey</p>"
                                         "<p id='light' style='color:#cccccc'>light grey</p>"
                                         "<p id='red' style='color:#cc0000'>red</p>"),
                          QString(), dark);
    // A replaced colour is parsed before comparing, so its spelling does not matter. The kept
    // colours are compared as text, which also shows that they were not rewritten.
    EXPECT_EQ(parseReaderColor(QStringView(section.value("grey", "color")), std::nullopt), QColor(230, 230, 230));
    EXPECT_EQ(section.value("light", "color"), QStringLiteral("#cccccc"));
    EXPECT_EQ(section.value("red", "color"), QStringLiteral("#cc0000"));

    ReaderLayoutSettings custom = dark;
    custom.customTextColor = true;
    // With a custom text colour even the readable grey of 204 gives way to the reader's 230. Text
    // in a box with a background of its own keeps the book's colour, since 230 would vanish on the
    // pale #ffffee.
    const Section themed(QStringLiteral("<p id='light' style='color:#cccccc'>light</p>"
                                        "<div style='background-color:#ffffee'><p id='boxed' style='color:#333'>x</p></div>"),
                         QString(), custom);
    EXPECT_EQ(parseReaderColor(QStringView(themed.value("light", "color")), std::nullopt), QColor(230, 230, 230));
    EXPECT_EQ(themed.value("boxed", "color"), QStringLiteral("#333"));
}

TEST(ReaderTypography, ComputeIsMemoisedPerPseudoElementAndRefusesForeignNodes)
{
    const Section section(QStringLiteral("<p id='p'>text</p>"), QStringLiteral("p::before { content: 'x' }"));
    const ReaderNode& p = section.node("p");
    // The comparisons below are between the returned pointers, not the contents: a second call
    // must hand back the same style object, and the ::before style must be kept apart from that of
    // the element itself.
    const auto plain = section.typography->compute(p);
    const auto before = section.typography->compute(p, QStringLiteral("before"));
    EXPECT_EQ(plain, section.typography->compute(p));
    EXPECT_EQ(before, section.typography->compute(p, QStringLiteral("before")));
    EXPECT_NE(plain, before);

    // A node at the same place of a document of the same shape is no node of this one.
    const auto other = xhtml(QStringLiteral("<p id='p'>x</p>"), QStringLiteral("<style>p::before { content: 'x' }</style>"));
    const ReaderNode& foreign = byId(*other, QStringLiteral("p"));
    // The checks that follow mean something only if both nodes have the same index. A lookup by
    // index alone would then find an entry for the foreign node and answer for the wrong element.
    ASSERT_EQ(foreign.documentIndex(), p.documentIndex());
    EXPECT_THROW(section.typography->compute(foreign), ArgumentError);
    // The queries treat a foreign node differently: compute throws, while isBodyParagraph answers
    // false and owner gives null.
    EXPECT_TRUE(section.paragraph("p"));
    EXPECT_EQ(section.typography->owner(p), &p);
    EXPECT_FALSE(section.typography->isBodyParagraph(foreign));
    EXPECT_EQ(section.typography->owner(foreign), nullptr);
    // A text node belongs to the document but is no element, so it has no computed style of its
    // own.
    EXPECT_THROW(section.typography->compute(*p.children()[0]), ArgumentError);  // its text
    // Nodes of the right document are refused as well as long as prepare has not run.
    ReaderTypography unprepared(section.document, std::make_shared<ReaderStyleSheet>(), baseSettings());
    EXPECT_THROW(unprepared.compute(p), ArgumentError);
}

TEST(ReaderTypography, PrepareAsksTheCheckpointPerElementAndStopsWhenItThrows)
{
    int calls = 0;
    // Returning nullopt tells prepare to carry on at once; returning a task makes it wait for that
    // task. The lambda holds calls by reference, so copies passed to several Sections add to the
    // same counter.
    ReaderLayoutCheckpoint counting = [&]() -> std::optional<QCoro::Task<>> {
        ++calls;
        return std::nullopt;
    };
    const Section section(QStringLiteral("<p>a</p><p>b</p>"), QString(), baseSettings(), counting);
    EXPECT_EQ(calls, 4 * 6);  // html, head, style, body and two p, in each of four passes

    // A long section: the walks that are not per element (gathering the elements, the
    // paragraph candidates) ask it too, every few hundred steps, or a section of tens of
    // thousands of nodes holds the thread in one step.
    QString many;
    for (int i = 0; i < 3000; ++i) {
        many += QStringLiteral("<p>line</p>");
    }
    // The counter still holds the 24 calls of the short section and has to start afresh.
    calls = 0;
    const Section longSection(many, QString(), baseSettings(), counting);
    const auto& nodes = longSection.document->nodes();
    const qint64 elements = std::count_if(nodes.begin(), nodes.end(), [](const ReaderNode* node) { return node->isElement(); });
    // With 3000 paragraphs beside html, head, style and body there are 3004 elements, so the four
    // passes make 12016 calls. On top come one call for every 256 nodes while gathering and 3000 /
    // 256 = 11 for the candidates. This is a lower bound, so asking more often is allowed.
    EXPECT_GE(calls, 4 * elements + qint64(nodes.size()) / 256 + 3000 / 256);

    auto document = xhtml(QStringLiteral("<p id='p'>a</p>"));
    ReaderTypography typography(document, std::make_shared<ReaderStyleSheet>(), baseSettings());
    int left = 3;
    ReaderLayoutCheckpoint canceling = [&]() -> std::optional<QCoro::Task<>> {
        // The first two asks pass and the third throws, which stops prepare partway.
        if (--left == 0) {
            throw detail::LayoutCanceled();
        }
        return std::nullopt;
    };
    EXPECT_THROW(runTask(typography.prepare(canceling)), detail::LayoutCanceled);
    // A cancelled preparation leaves the typography as unprepared as before, so half-filled tables
    // are never read.
    EXPECT_THROW(typography.compute(byId(*document, QStringLiteral("p"))), ArgumentError);
}

// A section long enough that its per-node tables are filled over several steps, prepared
// by a pass that gives way at every ask, gets the typography of one prepared at once.
TEST(ReaderTypography, ALongSectionPreparedGivingWayAtEveryAskIsPreparedAlike)
{
    QString body;
    // The conditions are tested in order: 350 is divisible by 50 and by 7 and becomes a heading,
    // 77 is divisible by 7 and 11 and becomes a quotation. The mix gives the passes headings,
    // links, nested paragraphs and a differing size to classify.
    for (int i = 0; i < 4000; ++i) {
        body += i % 50 == 0 ? QStringLiteral("<h2 id='e%1'>Part</h2>").arg(i)
            : i % 7 == 0    ? QStringLiteral("<blockquote id='e%1'><p>quoted <a href='#x'>link</a> words</p></blockquote>").arg(i)
            : i % 11 == 0   ? QStringLiteral("<p id='e%1' class='small'>a <em>small</em> aside</p>").arg(i)
                            : QStringLiteral("<p id='e%1'>Body text with <em>some</em> words.</p>").arg(i);
    }
    const QString css = QStringLiteral(".small { font-size: 10px } blockquote { margin: 2em }");
    const Section once(body, css);
    // Each ask returns a task that resumes in a later turn of the event loop, so prepare is
    // suspended at every point where it may be.
    const ReaderLayoutCheckpoint givingWay = []() -> std::optional<QCoro::Task<>> { return nextEventLoopTurn(); };
    const Section stepped(body, css, baseSettings(), givingWay);
    // Its facts are at least 48 bytes a node: several steps.
    ASSERT_GT(stepped.document->nodes().size(), 3 * detail::growStepBytes / 48);
    EXPECT_EQ(stepped.typography->bodyFontSize(), once.typography->bodyFontSize());
    const auto& a = once.document->nodes();
    const auto& b = stepped.document->nodes();
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        if (!a[i]->isElement()) {
            continue;
        }
        SCOPED_TRACE(i);
        ASSERT_EQ(stepped.typography->isBodyParagraph(*b[i]), once.typography->isBodyParagraph(*a[i]));
        ASSERT_EQ(stepped.typography->isExempt(*b[i]), once.typography->isExempt(*a[i]));
        const ReaderNode* ownerA = once.typography->owner(*a[i]);
        const ReaderNode* ownerB = stepped.typography->owner(*b[i]);
        // The Sections parsed separate documents, so their node pointers can never be equal.
        // Owners are compared by index, with -1 for an element that has none.
        ASSERT_EQ(ownerB ? ownerB->documentIndex() : -1, ownerA ? ownerA->documentIndex() : -1);
        const CssComputedStylePtr styleA = once.typography->compute(*a[i]);
        const CssComputedStylePtr styleB = stepped.typography->compute(*b[i]);
        for (const QStringView property : {u"font-size", u"line-height", u"text-indent", u"margin-top", u"color"}) {
            ASSERT_EQ((*styleB)[property], (*styleA)[property]) << property.toString().toStdString();
        }
    }
}

namespace {

// Writes a style as text such as "color:#333;", with "!" after an important value, so that two
// styles from different typographies can be compared whole, importance included.
QString styleText(const CssComputedStyle& style)
{
    QString out;
    style.values().forEach([&](const QString& name, const CssValuePtr& value) {
        out += name + u':' + value->text() + (value->important() ? QStringLiteral("!") : QString()) + u';';
    });
    return out;
}

// Paragraphs alike but for their ids, apart from each other, beside centred blocks that
// are headings by name or role and some that are not.
QString alikeApartBody(int paragraphs)
{
    QString body;
    for (int i = 0; i < paragraphs; ++i) {
        body += QStringLiteral("<p id='p%1'>Body text of paragraph %1.</p>").arg(i);
        // True for 3, 10, 17 and so on, which is why the ids r10, c10, h10 and q10 exist beside
        // p10. arg replaces each %1 in the string with the same number.
        if (i % 7 == 3) {
            body += QStringLiteral("<div class='c' role='heading' id='r%1'>Centred heading</div>"
                                   "<div class='c' id='c%1'>Centred text that is no heading at all</div>"
                                   "<h3 class='c' id='h%1'>Named</h3><blockquote><p id='q%1'>Quoted.</p></blockquote>")
                        .arg(i);
        }
    }
    return body;
}

// The body's indent is inherited by the blocks, and the quotation's colour by the paragraph in it.
// A quoted paragraph therefore differs from a plain one only through its ancestors, which sharing
// has to notice.
const QString kAlikeCss = QStringLiteral(".c { text-align: center } body { text-indent: 1em } blockquote { color: #333 }");

} // namespace

// Elements apart share what compute made for an earlier one only where nothing compute
// reads tells them apart: every element's style is the same computed in document order,
// backwards, or alone in a typography of its own.
TEST(ReaderTypography, ComputedStylesDoNotDependOnTheOrderElementsAreAskedIn)
{
    const QString body = alikeApartBody(40);
    const Section forwards(body, kAlikeCss);
    const Section backwards(body, kAlikeCss);
    const auto& a = forwards.document->nodes();
    const auto& b = backwards.document->nodes();
    ASSERT_EQ(a.size(), b.size());
    std::vector<QString> backwardTexts(b.size());
    // The index is unsigned, so it is tested before it is lowered; a test for i >= 0 would never
    // end. Texts are stored under the node's index to line up with the forward walk.
    for (size_t i = b.size(); i-- > 0;) {
        if (b[i]->isElement()) {
            backwardTexts[i] = styleText(*backwards.typography->compute(*b[i]));
        }
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (!a[i]->isElement()) {
            continue;
        }
        SCOPED_TRACE(i);
        EXPECT_EQ(styleText(*forwards.typography->compute(*a[i])), backwardTexts[i]);
    }
    for (const char* id : {"p10", "r10", "c10", "h10", "q10"}) {
        SCOPED_TRACE(id);
        // A new Section for each id makes the element the first one asked for, with no style left
        // from an earlier question.
        const Section alone(body, kAlikeCss);
        EXPECT_EQ(styleText(*alone.typography->compute(alone.node(id))),
                  styleText(*forwards.typography->compute(forwards.node(id))));
    }
    // The centred heading loses the inherited indent; the centred text that is none keeps it.
    EXPECT_EQ(forwards.value("r10", "text-indent"), QStringLiteral("0"));
    EXPECT_EQ(forwards.value("h10", "text-indent"), QStringLiteral("0"));
    EXPECT_NE(forwards.value("c10", "text-indent"), QStringLiteral("0"));
    // Paragraph 3 is followed by a group of centred blocks and paragraph 30 is not (30 % 7 is 2);
    // their neighbours must not change the size.
    EXPECT_EQ(forwards.value("p3", "font-size"), forwards.value("p30", "font-size"));
}

// A section's paragraphs alike but for their ids take the style made for the first: far
// fewer allocations than paragraphs.
TEST(ReaderTypography, ParagraphsAlikeApartAreComputedInFewerAllocationsThanParagraphs)
{
    if (!test_allocations::allocationCounting()) {
        GTEST_SKIP() << "needs the address sanitizer's malloc hook";
    }
    constexpr int kParagraphs = 400;
    const Section section(alikeApartBody(kParagraphs), kAlikeCss);
    // The nodes are looked up before the measurement, because building the ids allocates strings
    // that would be counted as well.
    std::vector<const ReaderNode*> paragraphs;
    for (int i = 0; i < kParagraphs; ++i) {
        paragraphs.push_back(&section.node(QStringLiteral("p%1").arg(i).toLatin1().constData()));
    }
    // The first style is made outside the measurement, so what is counted is the cost of reusing
    // it.
    section.typography->compute(*paragraphs.front());
    const long long made = test_allocations::allocationsOf([&] {
        for (const ReaderNode* paragraph : paragraphs) {
            section.typography->compute(*paragraph);
        }
    });
    // Fewer than 100 allocations for 400 paragraphs: even one allocation per paragraph would fail.
    EXPECT_LT(made, kParagraphs / 4);
}
