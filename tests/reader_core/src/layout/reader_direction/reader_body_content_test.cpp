/*
 * Measures how much readable text a chapter body holds, and whether that is enough to count as
 * body text. A Section wraps the body markup in a full document, loads its style sheet and runs
 * the inspection, so that hiding by CSS works as it does in a book. The inspection awaits a
 * checkpoint at each node, which lets the tests count its steps and stop it with an exception. The
 * last test needs no document and feeds ready-made counts to `isBodyText`.
 */
#include "reader_core/src/layout/reader_direction/reader_body_content.h"

#include "reader_core/src/css/reader_style_sheet.h"
#include "tests/reader_core/src/layout/reader_assets/fake_publication.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

namespace {

// `visits` adds up over all `inspect` calls of one Section, so a test that reads it or needs a
// clean start takes a new one.
struct Section {
    std::shared_ptr<assets_test::FakePublication> publication = std::make_shared<assets_test::FakePublication>();
    ReaderDocumentPtr document;
    int visits = 0;

    // Parses the document first, because the style sheet is loaded from what the document names. A
    // checkpoint passed in replaces the counting one, and `visits` then stays at 0.
    ReaderBodyContent inspect(const QString& body, const QString& head = {},
                              ReaderBodyContent::Checkpoint checkpoint = nullptr)
    {
        document = ReaderDocument::parse(
            QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\"><head>")
                + head + QStringLiteral("</head><body>") + body + QStringLiteral("</body></html>"),
            QStringLiteral("OEBPS/c.xhtml"));
        auto sheet = runTask(ReaderStyleSheet::load(publication, *document));
        CssEnvironment environment;
        environment.width = 600;
        environment.height = 800;
        environment.fontSize = 16;
        if (!checkpoint) {
            // The coroutine reads `this` through the lambda object, so that object must outlive
            // the walk. Held in `checkpoint`, it lives until `runTask` has returned.
            checkpoint = [this]() -> QCoro::Task<> {
                ++visits;
                co_return;
            };
        }
        return runTask(ReaderBodyContent::inspect(document, sheet, environment, checkpoint));
    }
};

QString letters(int count) { return QString(count, u'x'); }

} // namespace

TEST(ReaderBodyContent, CountsVisibleBodyTextByParagraph)
{
    struct Case {
        const char* name;
        QString body;
        QString head;
        ReaderBodyContent expected;
    };
    const QString p50 = QStringLiteral("<p>") + letters(50) + QStringLiteral("</p>");
    // Spaces are not counted: `ab c` and `de` give 5. The third number counts the longer
    // paragraphs: those of 50 and 45 letters are in, the one of 10 is not. Link text needs an
    // `href`, so the links row has 60 + 2 + 5 = 67 characters but only 60 in links. In the long
    // row of hidden, heading and note markup just `ok` remains, without its `rt`. The last row
    // shows that the writing mode is reported even for an empty body.
    const Case cases[] = {
        {"three paragraphs", p50 + QStringLiteral("<p>") + letters(45) + QStringLiteral("</p><p>") + letters(10) + QStringLiteral("</p>"),
         {}, {105, 3, 2, 0, false, false}},
        {"spans in one paragraph", QStringLiteral("<p><span>ab c</span> <em>de</em></p>"), {}, {5, 1, 0, 0, false, false}},
        {"a break splits it", QStringLiteral("<p>abc<br/>de</p>"), {}, {5, 2, 0, 0, false, false}},
        {"what is not body text counts nothing",
         QStringLiteral("<nav epub:type='toc'><p>Contents</p></nav><div epub:type='toc'>toc</div><p hidden=''>hidden</p>"
                        "<p style='display: none'>none</p><p style='opacity: 0'>clear</p><p style='font-size: 0'>tiny</p>"
                        "<p style='visibility: hidden'>unseen</p><h1>Title</h1><p role='doc-toc'>list</p>"
                        "<aside epub:type='footnote'>note</aside><p>ok<rt>r</rt></p>"),
         {}, {2, 1, 0, 0, false, false}},
        {"links", QStringLiteral("<p><a href='#a'>") + letters(60) + QStringLiteral("</a> ab</p><p><a>plain</a></p>"), {},
         {67, 2, 1, 60, false, false}},
        {"body matter", QStringLiteral("<section epub:type='bodymatter chapter'><p>") + letters(300) + QStringLiteral("</p></section>"),
         {}, {300, 1, 1, 0, false, true}},
        {"vertical without text", {}, QStringLiteral("<style>body { writing-mode: vertical-rl }</style>"),
         {0, 0, 0, 0, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Section section;
        EXPECT_EQ(section.inspect(c.body, c.head), c.expected);
    }
}

TEST(ReaderBodyContent, StopsSoonAfterEnoughTextAndYieldsAtEveryNode)
{
    Section section;
    QString body;
    for (int i = 0; i < 40; ++i) {
        body += QStringLiteral("<p>") + letters(500) + QStringLiteral("</p>");
    }
    const ReaderBodyContent long_ = section.inspect(body);
    // The text node that crosses 8192 is the last one counted.
    EXPECT_EQ(long_.characters, 8500);
    EXPECT_EQ(long_.paragraphs, 17);
    // html, head, body, then 17 paragraphs with their text nodes.
    EXPECT_EQ(section.visits, 3 + 17 * 2);

    // A checkpoint that throws ends the walk with its error.
    Section canceled;
    EXPECT_THROW(canceled.inspect(body, {}, []() -> QCoro::Task<> {
        throw StateError(QStringLiteral("closing"));
        // Not reached, but it makes the lambda a coroutine, so the exception travels through the
        // awaited task instead of leaving the call directly.
        co_return;
    }), StateError);

    // Deep nesting is walked without the call stack.
    QString deep = QString(QStringLiteral("<div>")).repeated(20000) + letters(10) + QString(QStringLiteral("</div>")).repeated(20000);
    Section nested;
    // The letters sit at the innermost level, so the count shows that the walk got to the bottom.
    EXPECT_EQ(nested.inspect(deep).characters, 10);
}

TEST(ReaderBodyContent, TellsBodyTextFromTheRest)
{
    struct Case {
        ReaderBodyContent content;
        bool body;
    };
    // The rows come in pairs around the limits. With 300 characters, 3 paragraphs pass and 2 do
    // not, and 299 characters fail. At 1200 characters one paragraph is enough, unless link text
    // reaches 300; 299 still passes.
    const Case cases[] = {
        {{300, 3, 2, 0, false, false}, true},   {{299, 3, 2, 0, false, false}, false},
        {{300, 2, 2, 0, false, false}, false},  {{1200, 1, 1, 0, false, false}, true},
        {{1200, 1, 1, 300, false, false}, false}, {{1200, 1, 1, 299, false, false}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.content.isBodyText(), c.body) << c.content.characters << " " << c.content.linkCharacters;
    }
}
