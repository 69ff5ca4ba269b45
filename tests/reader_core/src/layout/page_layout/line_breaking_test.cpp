/*
 * Checks how the page layout engine turns HTML into lines: which characters and inline objects a
 * line holds, where it may break, and how wide and where it ends up. BreakBook lays a body out
 * inside a small XHTML page and keeps the layout alive, textLines collects the line fragments, and
 * described prints a line as a plain string for comparison. The raw pointers these helpers hand
 * out point into a layout, so they hold only as long as the BreakBook does. One test goes without
 * BreakBook and runs the engine on fixture books.
 */
#include "reader_core/src/layout/page_layout/native_page_layout.h"

#include "reader_core/src/epub/epub_publication.h"
#include "reader_core/src/layout/page_layout/reader_group_fragment.h"
#include "reader_core/src/layout/page_layout/reader_image_fragment.h"
#include "reader_core/src/layout/page_layout/reader_text_fragment.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_painter.h"
#include "reader_core/src/txt/txt_publication.h"
#include "tests/reader_core/src/layout/paragraph/paragraph_test_support.h"
#include "tests/reader_core/src/layout/reader_assets/fake_publication.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

using detail::InlineObject;

namespace {

// Padding of 20 on each side leaves a column 40 narrower than the page: 360 at the default 400,
// 210 on a page 250 wide. The positions expected further down are sums of these numbers and the
// font size of 16, so a change here has to be carried into them.
ReaderLayoutSettings pageSettings(double width = 400, double height = 600)
{
    ReaderLayoutSettings settings;
    settings.viewport = QSizeF(width, height);
    settings.padding = QMarginsF(20, 20, 20, 20);
    settings.fontSize = 16;
    settings.lineHeight = 1.5;
    settings.textIndent = 0;
    settings.textColor = QColor(Qt::black);
    settings.backgroundColor = QColor(Qt::white);
    settings.singleImagePages = false;  // images stay where the flow puts them
    return settings;
}

QByteArray breakPngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    // The buffer writes straight into bytes, so once save has run the array holds the encoded PNG.
    // It has to be open for writing first.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Members are built in the order they are declared. The assets need the publication and the engine
// needs both, so the order must stay as it is.
struct BreakBook {
    std::shared_ptr<assets_test::FakePublication> publication = std::make_shared<assets_test::FakePublication>();
    std::shared_ptr<ReaderAssets> assets = std::make_shared<ReaderAssets>(publication);
    NativePageLayout engine{publication, assets};
    std::vector<std::shared_ptr<ReaderLayout>> layouts;

    BreakBook()
    {
        paragraph_test::pinFonts();
        // The documents are parsed under the path OEBPS/c.xhtml, so a src of wide.png resolves to
        // this entry beside them. Its size of 40 by 20 comes back in the expected image boxes.
        publication->resources.insert(QStringLiteral("OEBPS/wide.png"), breakPngBytes(40, 20));
    }
    ~BreakBook()
    {
        // This body runs before the members are destroyed, so the engine and the assets still
        // exist while the layouts are disposed.
        for (const auto& layout : layouts) {
            layout->dispose();
        }
    }

    // The css argument lands after the font rule in the same style element, and the body is
    // inserted as raw markup, so both must be well formed.
    std::shared_ptr<ReaderLayout> lay(const QString& body, ReaderLayoutSettings settings = pageSettings(),
                                      const QString& css = {})
    {
        const auto document = ReaderDocument::parse(
            QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">"
                           "<head><style>body { font-family: 'Test Sans'; } ")
                + css + QStringLiteral("</style></head><body>") + body + QStringLiteral("</body></html>"),
            QStringLiteral("OEBPS/c.xhtml"));
        auto layout = runTask(engine.layout(document, settings));
        // Holding the layout here lets a test pass *book.lay(...) straight to a helper and go on
        // using the returned pointer after the temporary shared pointer is gone.
        layouts.push_back(layout);
        return layout;
    }
};

// Lines come out in page order, then fragment order. Text inside a group is found one level down,
// which covers lines that were scaled to fit; a group within a group is not opened.
std::vector<const ReaderTextFragment*> textLines(const ReaderLayout& layout)
{
    std::vector<const ReaderTextFragment*> out;
    // A scrolled layout's lines are those of its continuous page, not of its windows.
    const std::vector<ReaderLayoutPage> continuous{layout.continuousPage().value_or(ReaderLayoutPage(QSizeF()))};
    for (const ReaderLayoutPage& page : layout.continuousPage() ? continuous : layout.pages()) {
        for (const auto& fragment : page.fragments) {
            if (const auto* line = dynamic_cast<const ReaderTextFragment*>(fragment.get())) {
                out.push_back(line);
            } else if (const auto* group = dynamic_cast<const ReaderGroupFragment*>(fragment.get())) {
                for (const auto& child : group->children()) {
                    if (const auto* inner = dynamic_cast<const ReaderTextFragment*>(child.get())) {
                        out.push_back(inner);
                    }
                }
            }
        }
    }
    return out;
}

// A line's text with its objects named: [^] a note mark, [sup] and [sub] scripts, [ruby],
// [img], < and > box edges, [　] an ideographic space.
QString described(const ReaderTextFragment& line)
{
    QString out;
    const detail::InlineText& text = line.text();
    // start and end are offsets into the paragraph's shared text, with end excluded. An inline
    // object takes up one position there, so it is met at its index and printed by name in place
    // of a character.
    for (int i = line.start(); i < line.end(); ++i) {
        // The order of the tests below matters: an ideographic space has a painter as well as its
        // spaceGlyph flag, so the general painter branch has to come last or the space would print
        // as a script.
        const InlineObject* object = text.objectAt(i);
        if (!object) {
            out += text.value()[i];
        } else if (object->edgeBox) {
            out += object->startEdge ? u'<' : u'>';
        } else if (object->spaceGlyph) {
            out += QStringLiteral("[\u3000]");
        } else if (object->rubyText) {
            out += QStringLiteral("[ruby]");
        } else if (object->graphic) {
            out += QStringLiteral("[img]");
        } else if (object->painter) {
            // attachesBefore separates a note mark, which must stay with the text before it, from
            // other scripts. A sup and a sub print alike.
            out += object->attachesBefore ? QStringLiteral("[^]") : QStringLiteral("[script]");
        }
    }
    return out;
}

QStringList describedLines(const ReaderLayout& layout)
{
    QStringList out;
    for (const ReaderTextFragment* line : textLines(layout)) {
        out.append(described(*line));
    }
    return out;
}

// Gives null when no line holds an object. The search follows line order, so a test body needs the
// object under test to come before any other.
const InlineObject* firstObject(const ReaderLayout& layout)
{
    for (const ReaderTextFragment* line : textLines(layout)) {
        for (int i = line->start(); i < line->end(); ++i) {
            if (const InlineObject* object = line->text().objectAt(i)) {
                return object;
            }
        }
    }
    return nullptr;
}

} // namespace

TEST(InlineContent, ElementsBecomeTextObjectsAndBoxes)
{
    BreakBook book;
    struct Case {
        const char* name;
        QString body;
        QString css;
        QStringList expected;
    };
    // In the "alt text" row the picture is not among the resources: the first image shows its alt
    // text, the second has none and vanishes, so a, pic, b and c join to "apicbc". In "scripts" an
    // empty sup leaves nothing, and a sup with a line break in it falls back to ordinary text. In
    // "boxes" padding and border yield edge objects while a bare margin yields none. In
    // "generated" the CSS escape \A is a line feed, which ends the line after the A.
    const Case cases[] = {
        {"line break", QStringLiteral("<p>one <br/> two</p>"), {}, {QStringLiteral("one \n"), QStringLiteral("two")}},
        {"alt text", QStringLiteral("<p>a<img src='missing.png' alt='pic'/>b<img src='missing.png'/>c</p>"), {},
         {QStringLiteral("apicbc")}},
        {"footnote reference", QStringLiteral("<p>word<a class='footnote' href='#n1'>1</a> on</p>"), {},
         {QStringLiteral("word[^] on")}},
        {"footnote among classes", QStringLiteral("<p>word<a class=' note\tfootnote  x' href='#n1'>1</a> on</p>"), {},
         {QStringLiteral("word[^] on")}},
        {"a class that only starts so", QStringLiteral("<p>word<a class='footnotes' href='#n1'>1</a> on</p>"), {},
         {QStringLiteral("word1 on")}},
        {"backlink", QStringLiteral("<p>word<a class='footnote' role='doc-backlink' href='#n1'>1</a></p>"), {},
         {QStringLiteral("word1")}},
        {"scripts", QStringLiteral("<p>H<sub>2</sub>O m<sup>3</sup><sup></sup> <sup>a<br/>b</sup></p>"), {},
         {QStringLiteral("H[script]O m[script] a\n"), QStringLiteral("b")}},
        {"ruby", QStringLiteral("<p>x<ruby>漢<rp>(</rp><rt>kan</rt><rp>)</rp></ruby>y</p>"), {}, {QStringLiteral("x[ruby]y")}},
        {"boxes", QStringLiteral("<p>a <span class='b'>boxed</span> <span class='m'>plain</span></p>"),
         QStringLiteral(".b { padding-left: 4px; border-right: 2px solid red } .m { margin: 0 9px }"),
         {QStringLiteral("a <boxed> plain")}},
        {"generated", QStringLiteral("<p class='g'>text</p>"),
         QStringLiteral(".g::before { content: 'A\\A' } .g::after { content: none }"), {QStringLiteral("A\n"), QStringLiteral("text")}},
        {"block inside a span", QStringLiteral("<p><span>one<div>two</div></span></p>"), {},
         {QStringLiteral("one"), QStringLiteral("two")}},
        {"br inside a span", QStringLiteral("<p><span>one<br/><span>two</span></span></p>"), {},
         {QStringLiteral("one\n"), QStringLiteral("two")}},
        {"image", QStringLiteral("<p>see <img src='wide.png'/> here</p>"), {}, {QStringLiteral("see [img] here")}},
    };
    for (const Case& c : cases) {
        const auto layout = book.lay(c.body, pageSettings(), c.css);
        EXPECT_EQ(describedLines(*layout), c.expected) << c.name;
    }

    // The line feed of a "br" maps to the element; the box edges are 4 and 2 wide.
    const auto br = book.lay(QStringLiteral("<p>one<br/>two</p>"));
    const ReaderTextFragment* first = textLines(*br).front();
    // "one" fills offsets 0 to 2, so offset 3 is the line feed itself.
    EXPECT_EQ(first->text().starts(3).node()->localName(), u"br");
    const auto boxed = book.lay(QStringLiteral("<p>a <span class='b'>boxed</span></p>"), pageSettings(),
                                QStringLiteral(".b { padding-left: 4px; border-right: 2px solid red }"));
    std::vector<double> edges;
    // objects() lists the objects of the whole paragraph text in order, so the opening edge comes
    // first with its padding of 4 and the closing edge second with its border of 2.
    for (const InlineObject& object : textLines(*boxed).front()->text().objects()) {
        edges.push_back(object.size.width());
    }
    EXPECT_EQ(edges, (std::vector<double>{4, 2}));
}

TEST(InlineContent, ScriptsImagesAndRubySitWhereTheirAlignmentSays)
{
    BreakBook book;
    // A note mark is at most three quarters of the text's size and may not begin a line.
    const auto note = book.lay(QStringLiteral("<p>word<a class='footnote' href='#n1'>12</a></p>"));
    const InlineObject* mark = firstObject(*note);
    ASSERT_TRUE(mark && mark->painter && mark->scriptText);
    EXPECT_TRUE(mark->attachesBefore);
    // The limit is 0.75 * 16 = 12. The fallback of 99 makes the check fail when the run carries no
    // font size at all.
    EXPECT_LE(mark->scriptText->runs().front().style().fontSize.value_or(99), 0.75 * 16 + 1e-9);
    EXPECT_EQ(mark->alignment, PlaceholderAlignment::baseline);
    // The mark is raised by 0.35 of the surrounding text's size, 0.35 * 16 = 5.6, on top of its
    // own baseline.
    EXPECT_NEAR(*mark->baselineOffset, mark->painter->alphabeticBaseline() + 0.35 * 16, 1e-6);

    struct ImageCase {
        QString body;
        PlaceholderAlignment alignment;
        double baselineOffset;  // height 20 + shift
    };
    // The image in a note reference is lifted like a note mark, giving 20 + 5.6 = 25.6. The middle
    // and bottom images keep their plain height of 20 as the offset.
    const ImageCase images[] = {
        {QStringLiteral("<p>a <a epub:type='noteref' href='#n'><img src='wide.png'/></a></p>"), PlaceholderAlignment::baseline,
         20 + 0.35 * 16},
        {QStringLiteral("<p>a <img style='vertical-align: middle' src='wide.png'/></p>"), PlaceholderAlignment::middle, 20},
        {QStringLiteral("<p>a <img src='wide.png'/></p>"), PlaceholderAlignment::bottom, 20},
        {QStringLiteral("<p>a <sub><img src='wide.png'/></sub></p>"), PlaceholderAlignment::baseline, 0},
    };
    for (const ImageCase& c : images) {
        const InlineObject* object = firstObject(*book.lay(c.body));
        ASSERT_TRUE(object) << c.body.toStdString();
        // An object with a script text wraps the image, so the image is looked up one level down.
        // The values in the row are not compared in that case.
        if (object->scriptText) {
            // Inside a script the image belongs to the script's own text.
            object = &object->scriptText->objects().front();
            EXPECT_EQ(object->alignment, PlaceholderAlignment::bottom);
            continue;
        }
        EXPECT_EQ(object->alignment, c.alignment) << c.body.toStdString();
        EXPECT_NEAR(object->baselineOffset.value_or(-1), c.baselineOffset, 1e-6) << c.body.toStdString();
        EXPECT_EQ(object->size, QSizeF(40, 20));
    }

    // A two-letter annotation spreads over a wider base; the object is as wide as the
    // wider of the two before spreading.
    const InlineObject* ruby = firstObject(*book.lay(QStringLiteral("<p>x<ruby>漢字漢字<rt>ab</rt></ruby></p>")));
    ASSERT_TRUE(ruby && ruby->rubyBase && ruby->rubyText);
    // Spreading puts space between letters, so two letters can reach the width of the
    // four-character base. A single letter has no gap to widen and keeps its natural width, under
    // half the base.
    EXPECT_GE(ruby->rubyText->width(), ruby->rubyBase->width() - 0.5);
    const InlineObject* single = firstObject(*book.lay(QStringLiteral("<p>x<ruby>漢字漢字<rt>a</rt></ruby></p>")));
    EXPECT_LT(single->rubyText->width(), single->rubyBase->width() / 2) << "one letter is not spread";
    EXPECT_EQ(ruby->size.width(), ruby->rubyBase->width());
    EXPECT_NEAR(ruby->size.height(), ruby->rubyBase->height() + ruby->rubyText->height(), 1e-6);
}

TEST(LineBreaking, EmptyParagraphsIndentsAndSingleImages)
{
    BreakBook book;
    // Paragraphs of collapsible white space produce no line at all, whereas a lone br does produce
    // one, holding just its line feed.
    EXPECT_TRUE(describedLines(*book.lay(QStringLiteral("<p>   </p><p>\n</p>"))).isEmpty());
    EXPECT_EQ(describedLines(*book.lay(QStringLiteral("<p><br/></p>"))), QStringList{QStringLiteral("\n")});

    // Written ideographic spaces turn into a measured indent when the book sets its own
    // text-indent; otherwise the reader's indent replaces them.
    ReaderLayoutSettings indented = pageSettings();
    indented.textIndent = 3;
    // The placeholder sits inside the opening p tag, so the same text can be laid out with and
    // without a text-indent of the book's own.
    const QString chinese = QStringLiteral("<p%1>\u3000\u3000渡船在黎明前一个小时离开了港口。码头上的灯还亮着，海鸥还没有开始争吵。</p>");
    const auto measured = book.lay(chinese.arg(QStringLiteral(" style='text-indent: 0'")), indented);
    const auto configured = book.lay(chinese.arg(QString()), indented);
    for (const auto& layout : {measured, configured}) {
        const auto lines = textLines(*layout);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_FALSE(described(*lines.front()).contains(u'\u3000'));
        EXPECT_NEAR(lines[1]->line().offset.x(), 20, 0.5) << "later lines start at the column's edge";
    }
    // Two written spaces at font size 16 give an indent of about 32, so the line starts near 52.
    // The tolerance is wider here because the indent is measured from the glyphs, not computed.
    EXPECT_NEAR(textLines(*measured).front()->line().offset.x(), 20 + 2 * 16, 1.5);
    // The reader's indent of 3 characters gives 20 + 48 = 68, and the two written spaces add
    // nothing to it.
    EXPECT_NEAR(textLines(*configured).front()->line().offset.x(), 20 + 3 * 16, 0.5);

    // A paragraph that is one image is placed as the image, centred with centred text.
    const auto image = book.lay(QStringLiteral("<p style='text-align: center'> <img src='wide.png'/> </p>"));
    const auto* fragment = dynamic_cast<const ReaderImageFragment*>(image->pages().front().fragments.front().get());
    ASSERT_TRUE(fragment);
    // Centring leaves (360 - 40) / 2 = 160 on the left, so x is 180. The top is the padding of 20
    // plus a paragraph margin of one font size, 36 in all. The spaces around the image in the
    // markup take no room.
    EXPECT_EQ(fragment->bounds(), QRectF(20 + (360 - 40) / 2.0, 20 + 16, 40, 20)) << "below the margin of the p";
}

TEST(LineBreaking, LinesFillTheColumnAndShrinkRatherThanOverflow)
{
    BreakBook book;
    const QString words = QStringLiteral("The ferry left the harbour an hour before dawn, while the lamps along the quay were "
                                         "still lit and the gulls had not yet begun their quarrelling again.");
    // The paragraph has to wrap to at least three lines, so that there are full lines to measure
    // besides the last one, which is not stretched.
    const auto justified = book.lay(QStringLiteral("<p style='text-align: justify'>") + words + QStringLiteral("</p>"));
    const auto lines = textLines(*justified);
    ASSERT_GE(lines.size(), 3u);
    QString joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        joined += lines[i]->displayedText();
        // One pass lays the whole paragraph out: its line i is the fragment's.
        const auto metrics = lines[i]->line().painter->computeLineMetrics();
        ASSERT_EQ(metrics.size(), lines.size());
        const double width = metrics[i].width;
        if (i + 1 < lines.size()) {
            EXPECT_NEAR(width, 360, 1.0) << "line " << i << " is justified to the column";
            EXPECT_TRUE(lines[i]->displayedText().endsWith(u' ')) << "lines break between words";
        } else {
            EXPECT_LT(width, 359) << "the last line keeps its natural width";
        }
    }
    // Joining the lines must give back the exact text, which shows that the space at a break stays
    // with the earlier line and that nothing is dropped or doubled.
    EXPECT_EQ(joined, words);

    // A line that may not wrap is drawn smaller to fit the band.
    const auto nowrap = book.lay(QStringLiteral("<p style='white-space: nowrap'>") + words + QStringLiteral("</p>"));
    // The shrunken line arrives wrapped in a group whose scale does the fitting, so a scale below
    // 1 and a width of the full column belong together.
    const auto* group = dynamic_cast<const ReaderGroupFragment*>(nowrap->pages().front().fragments.front().get());
    ASSERT_TRUE(group);
    EXPECT_LT(group->scale(), 1);
    EXPECT_NEAR(group->bounds().width(), 360, 1.0);
}

// The same paragraph is laid out at 41 page widths from 120 to 320, so that breaks fall at many
// different places around the two note marks and the boxed span. A rule about what may start or
// end a line is tested only when a break comes close to it.
TEST(LineBreaking, NoteMarksAndClosingEdgesNeverBeginALine)
{
    BreakBook book;
    const QString body = QStringLiteral(
        "<p>渡船在黎明前一个小时离开了港口<a class='footnote' href='#n1'>1</a>码头上的灯还亮着，海鸥还没有开始争吵。"
        "玛拉竖起衣领<span class='b'>站在栏杆边</span>看着小城一条街一条街地隐入黑暗<a class='footnote' href='#n2'>2</a>"
        "直到只剩下灯塔。</p>");
    const QString css = QStringLiteral(".b { padding: 0 3px; border: 1px solid blue }");
    int narrowed = 0;
    for (double width = 120; width <= 320; width += 5) {
        ReaderLayoutSettings settings = pageSettings(width, 900);
        const auto layout = book.lay(body, settings, css);
        const auto lines = textLines(*layout);
        QString joined;
        for (size_t i = 0; i < lines.size(); ++i) {
            const QString line = described(*lines[i]);
            joined += line;
            if (i > 0) {
                EXPECT_FALSE(line.startsWith(QStringLiteral("[^]")) || line.startsWith(u'>')) << width << ": " << line.toStdString();
            }
            // An opening edge at the end of a line would be cut off from the text it encloses, so
            // it has to move down with that text.
            EXPECT_FALSE(line.endsWith(u'<')) << width << ": " << line.toStdString() << " " << i << " of " << lines.size()
                                              << " own " << bool(lines[i]->line().linePainters);
            // Counts lines after the first that have painters of their own instead of using the
            // paragraph's shared one.
            narrowed += lines[i]->line().linePainters && i > 0 ? 1 : 0;
        }
        // The full text must come back at each width, with both marks and both edges in place, so
        // a break that was moved has neither lost nor repeated a character.
        EXPECT_EQ(joined, QStringLiteral("渡船在黎明前一个小时离开了港口[^]码头上的灯还亮着，海鸥还没有开始争吵。"
                                         "玛拉竖起衣领<站在栏杆边>看着小城一条街一条街地隐入黑暗[^]直到只剩下灯塔。"))
            << width;
    }
    // Guards the sweep itself: with no such line at any width, the checks above would pass without
    // having reached that way of painting.
    EXPECT_GT(narrowed, 0);
}

TEST(LineBreaking, JustifiedChineseKeepsIdeographicSpacesAndPunctuationRules)
{
    BreakBook book;
    const auto layout = book.lay(QStringLiteral("<p style='text-align: justify; text-indent: 0'>码头上的灯还亮着，海鸥\u3000还没有开始争吵。"
                                                "玛拉竖起衣领，站在栏杆边，看着小城一条街一条街地隐入黑暗，直到只剩下灯塔。"
                                                "她答应过自己，不再回头。</p>"),
                                 pageSettings(250, 600));
    const auto lines = textLines(*layout);
    ASSERT_GE(lines.size(), 3u);
    const detail::InlineText& text = lines.front()->text();
    const InlineObject* space = nullptr;
    for (const InlineObject& object : text.objects()) {
        // Keeps the last match. The paragraph has a single ideographic space, and text() covers
        // the whole paragraph, so it is found whichever line it falls on.
        space = object.spaceGlyph ? &object : space;
    }
    ASSERT_TRUE(space && space->painter);
    // The ideographic space stands as an object of its natural width, also in a justified line.
    EXPECT_NEAR(space->size.width(), 16, 0.5);
    const auto boxes = lines.front()->line().painter->inlinePlaceholderBoxes();
    ASSERT_FALSE(boxes.empty());
    // If justification stretched the space, its placeholder box would be wider than the object's
    // own size.
    EXPECT_NEAR(boxes.front().rect.width(), space->size.width(), 0.01);
    const auto metrics = lines.front()->line().painter->computeLineMetrics();
    // The last line is left out because it is not justified. Writing i + 1 < size also keeps the
    // unsigned arithmetic from wrapping when the list is empty. The column is 250 - 40 = 210.
    for (size_t i = 0; i + 1 < metrics.size(); ++i) {
        EXPECT_NEAR(metrics[i].width, 210, 1.0) << "justified line " << i;
    }
    for (const ReaderTextFragment* line : lines) {
        // Closing punctuation may not begin a line; the break has to take the character before it
        // along.
        EXPECT_FALSE(QStringLiteral("，。、：；！？”）").contains(line->displayedText().front())) << line->displayedText().toStdString();
    }

    // Text with a Latin word keeps its spaces ordinary when nothing squeezes them.
    const auto mixed = book.lay(QStringLiteral("<p style='text-align: justify'>码头 上的灯 Mara 还亮着，海鸥还没有开始争吵。玛拉竖起衣领，站在栏杆边。</p>"),
                                pageSettings(200, 600));
    for (const ReaderTextFragment* line : textLines(*mixed)) {
        // A no-break space in the shown text would mean that an ordinary space had been swapped
        // for one.
        EXPECT_FALSE(line->displayedText().contains(u'\u00a0'));
    }
}

TEST(LineBreaking, PagesShowTheChosenChineseScriptOverTheBooksOwnText)
{
    BreakBook book;
    const QString body = QStringLiteral("<p>头发后来 <ruby>面<rt>后</rt></ruby></p>");
    // The book's text is already simplified, so "original" and "simplified" expect the same string
    // and only "traditional" changes it.
    const struct {
        QString mode;
        QString shown;
    } cases[] = {
        {QStringLiteral("original"), QStringLiteral("头发后来 [ruby]")},
        {QStringLiteral("traditional"), QStringLiteral("頭發後來 [ruby]")},
        {QStringLiteral("simplified"), QStringLiteral("头发后来 [ruby]")},
    };
    for (const auto& [mode, shown] : cases) {
        ReaderLayoutSettings settings = pageSettings();
        settings.chineseConversion = mode;
        const auto layout = book.lay(body, settings);
        ASSERT_EQ(describedLines(*layout), QStringList{shown}) << mode.toStdString();
        const ReaderTextFragment& line = *textLines(*layout).front();
        // The converted text still maps to the book's own nodes and offsets.
        const SourcePoint second = line.text().starts(1);
        // Offset 1 is the second character, shown as 發 in traditional mode while its node still
        // reads 发. Anything that refers back to the book by source point therefore works the same
        // in all three modes.
        EXPECT_EQ(second.node()->text(), QStringLiteral("头发后来 ")) << mode.toStdString();
        EXPECT_EQ(second.offset(), 1);
        const InlineObject* ruby = firstObject(*layout);
        ASSERT_TRUE(ruby && ruby->rubyText);
        // The annotation is laid out as a text of its own, apart from the line, so its conversion
        // needs a separate check.
        EXPECT_EQ(ruby->rubyText->plainText(), mode == u"traditional" ? QStringLiteral("後") : QStringLiteral("后"));
    }
}

TEST(LineBreaking, RightToLeftLinesStartAtTheRight)
{
    BreakBook book;
    const auto layout = book.lay(QStringLiteral("<p dir='rtl' style='direction: rtl; font-family: \"Test Hebrew\", \"Test Sans\"'>"
                                                "המעבורת יצאה מהנמל שעה לפני עלות השחר, ו-Mara עמדה ליד המעקה 2024 והביטה בעיר"
                                                " עד שנעלמה.</p>"),
                                 pageSettings(260, 600));
    const auto lines = textLines(*layout);
    ASSERT_GE(lines.size(), 2u);
    QString joined;
    for (const ReaderTextFragment* line : lines) {
        // displayedText follows reading order and not the order on screen, so the joined text can
        // be searched and compared with the source.
        joined += line->displayedText();
    }
    EXPECT_TRUE(joined.contains(QStringLiteral("Mara")));
    EXPECT_TRUE(joined.endsWith(QStringLiteral("עד שנעלמה.")));
    // The short last line hugs the right edge of the column.
    const ReaderTextFragment& last = *lines.back();
    const auto metrics = last.line().painter->computeLineMetrics();
    const LineMetrics& metric = metrics.back();
    // The right edge of the column is 20 + (260 - 40) = 240. The painter's left is relative to the
    // line's offset, so both are added to the width to reach the line's end.
    EXPECT_NEAR(last.line().offset.x() + metric.left + metric.width, 20 + 220, 1.0);
    EXPECT_GT(metric.left, 20);
}

TEST(LineBreaking, LongScrolledParagraphsPaintLineByLine)
{
    BreakBook book;
    ReaderLayoutSettings scrolled = pageSettings();
    // In scrolled flow textLines reads the continuous page, so each line of the paragraph is
    // counted once.
    scrolled.flowMode = QStringLiteral("scrolled");
    // Lays out count lines ending in a br plus a final "end", which makes count + 1 lines, and
    // returns how many of them have painters of their own.
    const auto own = [&](int count) {
        QString body = QStringLiteral("<p>");
        for (int i = 0; i < count; ++i) {
            body += QStringLiteral("line<br/>");
        }
        body += QStringLiteral("end</p>");
        int painted = 0;
        for (const ReaderTextFragment* line : textLines(*book.lay(body, scrolled))) {
            painted += line->line().linePainters ? 1 : 0;
        }
        return painted;
    };
    EXPECT_EQ(own(63), 0);
    // Pins the switch from both sides: 64 lines still share the paragraph's painter, and with 65
    // lines all of them get their own, not just those past the limit.
    EXPECT_EQ(own(64), 65);
}

TEST(LineBreaking, CountingBreaksPagesLikeFullLayoutOnRealBooks)
{
    // No BreakBook is created in this test, so the fonts have to be pinned here before anything is
    // measured.
    paragraph_test::pinFonts();
    const auto check = [](const std::shared_ptr<ReaderPublication>& book) {
        auto assets = std::make_shared<ReaderAssets>(book);
        NativePageLayout engine(book, assets);
        for (int index = 0; index < int(book->sections().size()); ++index) {
            const ReaderDocumentPtr document = runTask(book->loadSection(index));
            // The second page leaves a column of 180 by 220, which forces many more breaks than
            // the default 360 by 560.
            for (const ReaderLayoutSettings& settings : {pageSettings(), pageSettings(220, 260)}) {
                const auto full = runTask(engine.layout(document, settings));
                // Both calls get the same document and settings, so a difference can come only
                // from counting and laying out in different ways.
                EXPECT_EQ(full->pageSpans(), runTask(engine.countPages(document, settings))) << index;
                full->dispose();
            }
        }
        runTask(book->close());
    };
    check(runTask(EpubPublication::open(fixturePath(QStringLiteral("epub/inline-text.epub")))));
    const auto txt = runTask(TxtPublication::open(fixturePath(QStringLiteral("txt/cjk-story.utf8.txt")), {}));
    // The sections of a text book are read only after its index is complete, since check walks
    // through all of them.
    runTask(txt->waitForIndex());
    check(txt);
}

TEST(LineBreaking, VerticalPunctuationIsAdaptedOnlyInVerticalProse)
{
    BreakBook book;
    ReaderLayoutSettings horizontal = pageSettings();
    horizontal.writingMode = QStringLiteral("horizontal-tb");
    const auto layout = book.lay(QStringLiteral("<p class='v'>他叫约翰．史密斯。</p><p class='v'>他叫<a href='#x'>约翰．史密斯</a>。</p>"
                                                "<p>他叫约翰．史密斯。</p>"),
                                 horizontal, QStringLiteral(".v { writing-mode: vertical-rl }"));
    // The reader's setting keeps the page horizontal, yet the first paragraph still gets ・ for
    // ．because its style asks for vertical writing. The name inside a link keeps its ．, and so
    // does the paragraph without that style.
    EXPECT_EQ(describedLines(*layout), (QStringList{QStringLiteral("他叫约翰・史密斯。"), QStringLiteral("他叫约翰．史密斯。"),
                                                    QStringLiteral("他叫约翰．史密斯。")}));
}

TEST(LineBreaking, BlankLinesOfInvisibleIdeographicSpacesAreRemoved)
{
    BreakBook book;
    ReaderLayoutSettings settings = pageSettings();
    const QString body = QStringLiteral("<p style='white-space: pre-wrap; font-family: \"Test CJK\"'>一\n\n\u3000\u3000\n二\n \n</p>");
    settings.removeBlankLines = true;
    // The empty line and the line of two ideographic spaces both go. So does the blank one at the
    // end, together with the line feed after 二.
    EXPECT_EQ(describedLines(*book.lay(body, settings)), (QStringList{QStringLiteral("一\n"), QStringLiteral("二")}));
    settings.removeBlankLines = false;
    // The five line feeds end five lines: 一, an empty one, the ideographic spaces, 二 and a single
    // space. The last feed opens no sixth line.
    EXPECT_EQ(describedLines(*book.lay(body, settings)).size(), 5);
}
