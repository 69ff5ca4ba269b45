#include "reader_core/src/layout/page_layout/native_page_layout.h"

#include "reader_core/src/epub/epub_publication.h"
#include "reader_core/src/layout/paragraph/inline_span.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/layout/reader_font_fallback/reader_book_fonts.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_painter.h"
#include "reader_core/src/txt/txt_publication.h"
#include "tests/reader_core/src/layout/page_layout/content_box_settings.h"
#include "tests/reader_core/src/layout/page_layout/memory_book.h"
#include "tests/reader_core/src/layout/page_layout/page_reference.h"
#include "tests/reader_core/src/layout/page_layout/placed_fragments.h"
#include "tests/reader_core/src/layout/paragraph/paragraph_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/child_test_environment.h"
#include "tests/support/layout_dump.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <functional>

namespace {

ReaderLayoutSettings renderingSettings()
{
    ReaderLayoutSettings settings;
    settings.viewport = QSizeF(360, 520);
    settings.padding = QMarginsF(24, 24, 24, 24);
    settings.fontSize = 17;
    settings.lineHeight = 1.5;
    settings.textColor = QColor(Qt::black);
    settings.backgroundColor = QColor(Qt::white);
    return settings;
}

std::vector<TxtRecognitionRule> chapterRules()
{
    return {TxtRecognitionRule::fromMap({{"rule_id", "chapter"}, {"target", "chapter"}, {"source", "content"},
                                         {"pattern", "^\\s*(第.+章.*)$"}, {"groupIndex", 1}})};
}

// The reference books' first pages, each given to `look` with its reference picture's name.
void layOutTheReferenceBooks(const std::function<void(const ReaderLayoutPage&, const QString&)>& look)
{
    {
        auto book = runTask(EpubPublication::open(fixturePath(QStringLiteral("epub/inline-text.epub"))));
        auto assets = std::make_shared<ReaderAssets>(book);
        NativePageLayout engine(book, assets);
        const ReaderDocumentPtr latin = runTask(book->loadSection(1));
        const auto layout = runTask(engine.layout(latin, renderingSettings()));
        ASSERT_FALSE(layout->pages().empty());
        look(layout->pages().front(), QStringLiteral("epub_latin_page.png"));
        layout->dispose();
        const ReaderDocumentPtr chinese = runTask(book->loadSection(2));
        const auto cjk = runTask(engine.layout(chinese, renderingSettings()));
        look(cjk->pages().front(), QStringLiteral("epub_cjk_page.png"));
        cjk->dispose();
        runTask(book->close());
    }
    {
        auto book = runTask(TxtPublication::open(fixturePath(QStringLiteral("txt/cjk-story.utf8.txt")), chapterRules()));
        runTask(book->waitForIndex());
        auto assets = std::make_shared<ReaderAssets>(book);
        NativePageLayout engine(book, assets);
        const ReaderDocumentPtr section = runTask(book->loadSection(0));
        const auto layout = runTask(engine.layout(section, renderingSettings()));
        look(layout->pages().front(), QStringLiteral("txt_cjk_page.png"));
        layout->dispose();
        runTask(book->close());
    }
}

// Latin cells and a paragraph in the faces the machine gives (no family named), every page
// dumped: the cells' text wraps by the width of its face.
QString latinCellsDump()
{
    QString rows;
    for (int r = 0; r < 4; ++r) {
        rows += QStringLiteral("<tr><td>row %1</td><td>words that wrap over several lines in a narrow cell</td>"
                               "<td><b>%2</b></td></tr>")
                    .arg(r)
                    .arg(r * 7919);
    }
    MemoryBook book;
    const auto layout = book.layout(QStringLiteral("<table>%1</table><p>After the table, a paragraph of plain Latin "
                                                   "text that runs over a few lines.</p>")
                                        .arg(rows),
                                    contentBoxSettings(240, 400),
                                    QStringLiteral("<style>td { border: 1px solid black; padding: 2px }</style>"));
    QString dump;
    for (const ReaderLayoutPage& page : layout->pages()) {
        dump += dumpLayoutPage(page);
    }
    layout->dispose();
    return dump;
}

} // namespace

TEST(PageRendering, AnEpubAndAChineseTextLookAsTheirReferences)
{
    paragraph_test::pinFonts();
    layOutTheReferenceBooks(
        [](const ReaderLayoutPage& page, const QString& reference) { expectLooksLike(renderPage(page), reference); });
}

// A section's pages never depend on what the process laid out before it: Latin cells dump
// alike laid out first, in a process of its own right after the reference books' test
// (its fonts pinned for it alone), and here after a book whose own font bears a system
// family's name and after Japanese text down the page.
TEST(PageRendering, ASectionLaysOutAlikeWhateverTheProcessLaidOutBefore)
{
    const QString dumpTo = qEnvironmentVariable("TARVO_SECTION_DUMP");
    if (!dumpTo.isEmpty()) {
        QFile out(dumpTo);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(latinCellsDump().toUtf8());
        return;
    }
    const QString first = latinCellsDump();
    {
        QTemporaryDir dir;
        QProcess child;
        QProcessEnvironment environment = childTestEnvironment();
        environment.insert(QStringLiteral("TARVO_SECTION_DUMP"), dir.filePath(QStringLiteral("dump")));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=PageRendering.AnEpubAndAChineseTextLookAsTheirReferences:"
                                    "PageRendering.ASectionLaysOutAlikeWhateverTheProcessLaidOutBefore")});
        ASSERT_TRUE(child.waitForFinished(300000)); // only a hang: under load the child is slow
        EXPECT_EQ(child.exitCode(), 0);
        EXPECT_EQ(QString::fromUtf8(paragraph_test::readFile(dir.filePath(QStringLiteral("dump")))).toStdString(),
                  first.toStdString())
            << "after the reference books";
    }
    {
        const QByteArray own = paragraph_test::readFile(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf"));
        MemoryBook book;
        book.publication->resources.insert(QStringLiteral("OEBPS/own.ttf"), own);
        book.layout(QStringLiteral("<p>A book that names its own font after a system family.</p>"), contentBoxSettings(240, 400),
                    QStringLiteral("<style>@font-face { font-family: 'Noto Sans'; src: url(own.ttf) }"
                                   "body { font-family: 'Noto Sans' }</style>"))
            ->dispose();
        ASSERT_TRUE(FontRegistry::instance().hasFamily(ReaderBookFonts::registeredFamily({own})));
    }
    EXPECT_EQ(latinCellsDump().toStdString(), first.toStdString()) << "after a book with a font of its own";
    {
        ReaderLayoutSettings settings = contentBoxSettings(240, 400);
        settings.writingMode = QStringLiteral("vertical");
        MemoryBook book;
        book.layout(QStringLiteral("<p>吾輩は猫である。<b>名前はまだ無い。</b>「どこで生れたか」ＡＢＣ Latin</p>"), settings)->dispose();
    }
    EXPECT_EQ(latinCellsDump().toStdString(), first.toStdString()) << "after Japanese text down the page";
}

// Lines whose glyphs reach past their box (a line height below the font's ascent, tall
// glyphs) paint alone from the paragraph's painter, unclipped: each must look as it did
// painted from a painter of its own, laid out with the line's text alone.
TEST(PageRendering, LinesReachingPastTheirBoxPaintAsFromAPainterOfTheirOwn)
{
    QString cells = QStringLiteral("<table style='border-collapse: collapse'><tr>");
    for (int c = 0; c < 12; ++c) {
        cells += QStringLiteral("<td style='border: 1px solid black'>%1</td>").arg(10000 + c * 7919);
    }
    cells += QStringLiteral("</tr></table>");
    const QString words = QStringLiteral("Quietly the fjord's high gables hold every jagged glyph, ÅÉÎ and yq, over lines.");
    const QString body = cells
        + QStringLiteral("<p style='line-height: 0.8; font-size: 22px'>%1</p>"
                         "<p style='line-height: 0.9; text-align: center'>%1</p>"
                         "<p style='line-height: 0.9; text-align: justify'>%1 %1</p>"
                         "<p style='line-height: 0.9; text-decoration: underline'>%1</p>"
                         "<p style='text-shadow: 2px 3px 2px red'>%1</p>")
              .arg(words);
    MemoryBook book;
    const ReaderLayoutSettings settings = contentBoxSettings(300, 560);
    const auto layout = book.layout(body, settings);
    const auto paintAlone = [](const ReaderTextFragment& fragment) {
        const QRectF area = fragment.bounds().adjusted(-24, -24, 24, 24);
        QImage image(area.size().toSize(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter canvas(&image);
        canvas.translate(-area.topLeft());
        fragment.paint(canvas);
        canvas.end();
        return image;
    };
    int compared = 0;
    for (const ReaderLayoutPage& page : layout->pages()) {
        for (const PlacedFragment& placed : placedFragments(page)) {
            const ReaderTextFragment* fragment = placed.text();
            if (!fragment) {
                continue;
            }
            const detail::InlineText& text = fragment->text();
            const QString style = text.starts(fragment->start()).node()->parent()->attribute(u"style").value_or(QString());
            // Layers (shadows, underlines) keep painters of their own; justified lines paint
            // from the paragraph's painter, which stretched them; the last line of a justified
            // paragraph is set flush left, as any other.
            const bool lastLine = fragment->line().end >= text.value().size();
            const bool justified = style.contains(u"justify") && !lastLine;
            if (style.contains(u"shadow") || style.contains(u"underline")) {
                EXPECT_LT(fragment->line().passLine, 0) << fragment->displayedText().toStdString();
                continue;
            }
            if (justified) {
                EXPECT_GE(fragment->line().passLine, 0) << fragment->displayedText().toStdString();
            }
            if (fragment->line().passLine < 0) {
                continue;
            }
            // The line as it was painted before: a painter of its own, placed on the line
            // (stretched to the width of the pass that placed it when justified).
            ReaderTextFragment::Line line = fragment->line();
            const LineMetrics metric = line.painter->computeLineMetrics()[size_t(line.passLine)];
            line.linePainters = std::make_shared<const OwnLinePainters>(OwnLinePainters::Source{
                {}, justified ? line.painter->width() : 0, TextDirection::ltr, settings.underlinePaintOffset(), nullptr});
            line.ownLine.justified = justified;
            line.ownLine.passOrigin = QPointF(metric.left, metric.baseline);
            line.ownLine.end = line.end > line.start && text.value()[line.end - 1] == u'\n' ? line.end - 1 : line.end;
            line.passLine = -1;
            const QImage expected = paintAlone(ReaderTextFragment(line));
            const QImage found = paintAlone(*fragment);
            int worst = 0;
            for (int y = 0; y < found.height(); ++y) {
                for (int x = 0; x < found.width(); ++x) {
                    worst = std::max(worst, std::abs(qGray(found.pixel(x, y)) - qGray(expected.pixel(x, y))));
                }
            }
            EXPECT_LE(worst, 8) << fragment->displayedText().toStdString() << " in " << style.toStdString();
            ++compared;
        }
    }
    EXPECT_GE(compared, 6);
    layout->dispose();
}
