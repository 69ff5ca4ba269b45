/*
 * Feeds small Markdown texts to the builder and checks the EPUB it returns as a map from file name
 * to bytes. Most of the tests go through the helpers, which cut a chapter body, the contents list
 * or the package file out of that map, so expectations name only the markup that matters. Chapters
 * are numbered from 0 in document order, and links and contents entries must use the same numbers
 * and heading ids. The renderer is also called directly, for single pieces of markup.
 */
#include "reader_core/src/markdown/markdown_book_builder.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/markdown/markdown_html_renderer.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

QMap<QString, QByteArray> build(const char* markdown, const QString& name = QStringLiteral("README.md"))
{
    return MarkdownBookBuilder::build(QByteArray(markdown), name);
}

QString file(const QMap<QString, QByteArray>& files, const QString& name)
{
    return QString::fromUtf8(files.value(name));
}

// The body of a chapter, without the fixed head.
QString body(const QMap<QString, QByteArray>& files, int chapter)
{
    // The 6 is the length of "<body>". The last "</body>" ends the cut, and trimming removes the
    // newline the renderer leaves after a block, so expectations can be written without it.
    const QString text = file(files, QStringLiteral("chapter-%1.xhtml").arg(chapter));
    const qsizetype start = text.indexOf(QLatin1String("<body>"));
    return text.mid(start + 6, text.lastIndexOf(QLatin1String("</body>")) - start - 6).trimmed();
}

QString contents(const QMap<QString, QByteArray>& files)
{
    const QString nav = file(files, QStringLiteral("nav.xhtml"));
    // Runs from the first "<ol>" to the last "</nav>", so nested lists stay whole and anything
    // stray after the outer list would show up in a comparison.
    const qsizetype start = nav.indexOf(QLatin1String("<ol>"));
    return nav.mid(start, nav.lastIndexOf(QLatin1String("</nav>")) - start);
}

int chapterCount(const QMap<QString, QByteArray>& files)
{
    int count = 0;
    // Counts up to the first missing number, so a gap in the numbering would show as too few
    // chapters.
    while (files.contains(QStringLiteral("chapter-%1.xhtml").arg(count))) {
        ++count;
    }
    return count;
}

} // namespace

TEST(MarkdownBookBuilder, SplitsChaptersAtHeadingsAndNestsTheContents)
{
    // Empty input still gives one chapter, since a book needs something to show. With no heading
    // to name it, the title is the file name without its ending.
    const auto empty = build("", QStringLiteral("notes.markdown"));
    EXPECT_EQ(chapterCount(empty), 1);
    EXPECT_EQ(body(empty, 0), QString());
    EXPECT_EQ(contents(empty), QStringLiteral("<ol></ol>"));
    EXPECT_TRUE(file(empty, "book.opf").contains(QLatin1String("<dc:title>notes</dc:title>")));

    const auto plain = build("Just *text*.\n");
    EXPECT_EQ(chapterCount(plain), 1);
    EXPECT_EQ(body(plain, 0), QStringLiteral("<p>Just <em>text</em>.</p>"));

    // Text ahead of the first heading takes chapter 0 and pushes "Intro" to chapter 1. The next
    // input starts with a heading, so its four headings give exactly four chapters.
    const auto intro = build("Before.\n\n# Intro\n\nText.\n");
    EXPECT_EQ(chapterCount(intro), 2);
    EXPECT_EQ(body(intro, 0), QStringLiteral("<p>Before.</p>"));
    EXPECT_TRUE(body(intro, 1).startsWith(QLatin1String("<h1 id=\"intro\">Intro</h1>")));

    // The slug comes from the decoded text "One & Only": the "&" goes and the space on each side
    // becomes its own hyphen, giving "one--only". Both second-level headings nest under the first,
    // and "Four" closes that inner list.
    const auto nested = build("# One &amp; *Only*\n\nA.\n\n## Two\n\n## Three\n\n# Four\n");
    EXPECT_EQ(chapterCount(nested), 4);
    EXPECT_EQ(contents(nested),
              QStringLiteral("<ol><li><a href=\"chapter-0.xhtml#one--only\">One &amp; Only</a>"
                             "<ol><li><a href=\"chapter-1.xhtml#two\">Two</a></li>"
                             "<li><a href=\"chapter-2.xhtml#three\">Three</a></li></ol></li>"
                             "<li><a href=\"chapter-3.xhtml#four\">Four</a></li></ol>"));
    // The title is plain text escaped once more: the emphasis is gone, and "&amp;" is not doubled.
    EXPECT_TRUE(file(nested, "book.opf").contains(QLatin1String("<dc:title>One &amp; Only</dc:title>")));

    // A heading of raw HTML without an id gets one by its place among the headings.
    const auto raw = build("# A\n\n<h2>Raw</h2>\n\n<h3 id=\"heading-2\">Taken</h3>\n\n<h4>Last</h4>\n");
    // Places count from 0 and include headings that bring their own id: A is 0, Raw 1, Taken 2 and
    // Last 3. Last therefore gets "heading-3" and does not clash with the "heading-2" already
    // written in the text.
    EXPECT_TRUE(body(raw, 1).contains(QLatin1String("<h2 id=\"heading-1\">Raw</h2>")));
    EXPECT_TRUE(body(raw, 3).contains(QLatin1String("<h4 id=\"heading-3\">Last</h4>")));
}

TEST(MarkdownBookBuilder, GivesHeadingsUniqueSlugIds)
{
    // A repeated slug gets "-1". Accented letters are kept in lower case, and a heading with only
    // punctuation falls back to "heading", which is then numbered like any repeat. Markup and "<"
    // vanish while the underscore stays. The emoji is dropped but the space after it is not, hence
    // "-party".
    const auto files = build("# Intro\n\n# Intro\n\n# Résumé Été\n\n# !!!\n\n# ???\n\n"
                             "## Hello <em>World</em> &lt;3 `code_x`\n\n# :tada: Party\n\n# Red `#FF0000`\n");
    QStringList ids;
    static const QRegularExpression kId(QStringLiteral("<h\\d id=\"([^\"]*)\""));
    for (int k = 0; k < chapterCount(files); ++k) {
        const auto match = kId.match(body(files, k));
        // A chapter without a heading id adds an empty string, so the list stays in step with the
        // chapter numbers.
        ids << (match.hasMatch() ? match.captured(1) : QString());
    }
    EXPECT_EQ(ids, (QStringList{"intro", "intro-1", QString::fromUtf8("résumé-été"), "heading", "heading-1",
                                "hello-world-3-code_x", "-party", "red-ff0000"}));
    // A run of spaces or tabs counts as one here, unlike the two spaces left around a dropped
    // character in "one--only" above.
    EXPECT_EQ(MarkdownHtmlRenderer::slug(QStringLiteral("  Two   words\there ")), QStringLiteral("two-words-here"));
}

TEST(MarkdownBookBuilder, PointsLinksIntoThisFileAtTheirChapters)
{
    // Links change only if they lead into this file: a bare fragment, or the file's own name with
    // or without "./". Without a fragment they go to chapter 0. Other files, web addresses,
    // unknown fragments and a link with a query stay as written. For [g] the fragment is decoded
    // to find the id "résumé", which sits on a plain anchor in chapter 2, yet the link keeps its
    // encoded form.
    const auto files = build("# Intro\n\n# Second\n\n# Third\n\n"
                             "[a](#intro) [b](README.md#second) [c](./README.md) [d](other.md#intro) "
                             "[e](https://example.com/#intro) [f](#missing) [g](#r%C3%A9sum%C3%A9) [h](?q#intro)\n\n"
                             "<a id=\"résumé\"></a>\n");
    const QString third = body(files, 2);
    for (const char* expected : {"<a href=\"chapter-0.xhtml#intro\">a</a>", "<a href=\"chapter-1.xhtml#second\">b</a>",
                                 "<a href=\"chapter-0.xhtml\">c</a>", "<a href=\"other.md#intro\">d</a>",
                                 "<a href=\"https://example.com/#intro\">e</a>", "<a href=\"#missing\">f</a>",
                                 "<a href=\"chapter-2.xhtml#r%C3%A9sum%C3%A9\">g</a>", "<a href=\"?q#intro\">h</a>"}) {
        EXPECT_TRUE(third.contains(QString::fromUtf8(expected))) << expected << "\n" << third.toStdString();
    }
    // "%zz" is not a hex pair, so the build throws instead of leaving a dead link. Without
    // ADD_FAILURE the test would pass when nothing is thrown.
    try {
        build("[bad](#%zz)\n");
        ADD_FAILURE() << "no error";
    } catch (const FormatError& error) {
        EXPECT_TRUE(error.message().startsWith(QLatin1String("Invalid percent encoding in link"))) << error.message().toStdString();
    }
}

TEST(MarkdownBookBuilder, WritesTheFixedPackageFiles)
{
    const auto files = build("# Only\n");
    // QMap returns its keys sorted, and capitals sort before small letters, so "META-INF" comes
    // first.
    EXPECT_EQ(files.keys(), (QStringList{"META-INF/container.xml", "book.opf", "chapter-0.xhtml", "nav.xhtml"}));
    EXPECT_EQ(file(files, "chapter-0.xhtml"),
              QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><style>") + MarkdownBookBuilder::kStyleSheet
                  + QStringLiteral("</style></head><body><h1 id=\"only\">Only</h1>\n</body></html>"));
    const QString opf = file(files, "book.opf");
    // The contents page is listed in the manifest, but the spine below holds only the chapter, so
    // it is not part of the reading order.
    EXPECT_TRUE(opf.contains(QLatin1String("<item id=\"chapter-0\" href=\"chapter-0.xhtml\" media-type=\"application/xhtml+xml\"/>"
                                           "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>")));
    EXPECT_TRUE(opf.contains(QLatin1String("<spine><itemref idref=\"chapter-0\"/></spine>")));
    // SHA-256 of "# Only\n".
    EXPECT_TRUE(opf.contains(QLatin1String("urn:sha256:")));
    // The same text must give the same package file byte for byte, so nothing in it may depend on
    // time or chance.
    const auto twin = build("# Only\n");
    const auto changed = build("# Only!\n");
    EXPECT_EQ(twin.value("book.opf"), files.value("book.opf"));
    // 75 is the 11 characters of "urn:sha256:" plus the 64 hex digits of the hash, so only the
    // identifier is compared and not the title, which differs as well.
    EXPECT_NE(changed.value("book.opf").mid(changed.value("book.opf").indexOf("urn:sha256:"), 75),
              files.value("book.opf").mid(files.value("book.opf").indexOf("urn:sha256:"), 75));
}

TEST(MarkdownHtmlRenderer, RendersTheGitHubExtensions)
{
    // Each expected text is a fragment searched for in the output. Several cases show what must
    // stay untouched: an unknown alert remains a quote, an unknown emoji name or one inside code
    // stays as typed, and "#12" gets no colour swatch.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"| a | b |\n|---|---|\n| 1 | 2 |\n", "<td>1</td>"},
        {"~~gone~~", "<del>gone</del>"},
        {"see www.example.com and me@example.com", "<a href=\"mailto:me@example.com\">me@example.com</a>"},
        {"see https://example.com/x", "<a href=\"https://example.com/x\">https://example.com/x</a>"},
        {"- [x] done\n- [ ] open\n", "<input type=\"checkbox\" checked=\"\" disabled=\"\" /> done"},
        {"Note[^1].\n\n[^1]: The note.\n", "class=\"footnotes\""},
        {"> [!WARNING]\n> Hot.\n", "<div class=\"markdown-alert markdown-alert-warning\">\n"
                                  "<p class=\"markdown-alert-title\">Warning</p>\n<p>Hot.</p>\n</div>"},
        {"> [!UNKNOWN]\n> Plain.\n", "<blockquote>\n<p>[!UNKNOWN]"},
        {"> [!NOTE]\n> > [!TIP]\n> > inner\n", "<p class=\"markdown-alert-title\">Note</p>\n"
                                               "<div class=\"markdown-alert markdown-alert-tip\">"},
        {"> [!CAUTION]\n", "<div class=\"markdown-alert markdown-alert-caution\">"},
        {"I :heart: it :+1: :not_an_emoji: `:smile:`", "I \xe2\x9d\xa4\xef\xb8\x8f it \xf0\x9f\x91\x8d :not_an_emoji: <code>:smile:</code>"},
        {"`#0969DA` `rgb(9, 105, 218)` `#12`", "<code>#0969DA<span class=\"color-swatch\" style=\"background-color: #0969DA;\"></span></code>"},
        {"`#12`", "<code>#12</code>"},
        {"```cpp\nint x;\n```\n", "<pre lang=\"cpp\"><code>int x;\n</code></pre>"},
        {"Setext\n======\n", "<h1 id=\"setext\">Setext</h1>"},
        {"<span class=\"raw\">inline</span> html", "<span class=\"raw\">inline</span>"},
    };
    for (const auto& [markdown, expected] : cases) {
        const QByteArray html = MarkdownHtmlRenderer::render(QString::fromUtf8(markdown));
        EXPECT_TRUE(html.contains(expected)) << markdown << "\n" << html.toStdString();
    }
}

TEST(MarkdownBookBuilder, BuildsDeeplyNestedMarkupWithoutRunningOutOfStack)
{
    QByteArray quotes;
    QByteArray lists;
    QByteArray html;
    for (int i = 0; i < 5000; ++i) {
        quotes += "> ";
        // The indent grows by two spaces per item up to 62 and returns to 0 at every 32nd item, so
        // lists nest deeply again and again.
        lists += QByteArray(qsizetype(2) * i % 64, ' ') + "- a\n";
    }
    // The HTML parser's scope checks make deep raw HTML quadratic: a smaller depth shows the point.
    for (int i = 0; i < 1500; ++i) {
        html += "<div>";
    }
    for (const QByteArray& markdown : {quotes + "deep\n", lists, html + "x\n", QByteArray(100000, '[')}) {
        const auto files = MarkdownBookBuilder::build(markdown, QStringLiteral("deep.md"));
        // None of these inputs has a heading, so the result is one chapter plus the three fixed
        // files.
        EXPECT_EQ(files.size(), 4);
    }
}
