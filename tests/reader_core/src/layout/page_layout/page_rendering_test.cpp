#include "reader_core/src/layout/page_layout/native_page_layout.h"

#include "reader_core/src/epub/epub_publication.h"
#include "reader_core/src/layout/paragraph/inline_span.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_painter.h"
#include "reader_core/src/txt/txt_publication.h"
#include "tests/reader_core/src/layout/page_layout/content_box_settings.h"
#include "tests/reader_core/src/layout/page_layout/memory_book.h"
#include "tests/reader_core/src/layout/page_layout/page_reference.h"
#include "tests/reader_core/src/layout/page_layout/placed_fragments.h"
#include "tests/reader_core/src/layout/paragraph/paragraph_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>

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

} // namespace

TEST(PageRendering, AnEpubAndAChineseTextLookAsTheirReferences)
{
    paragraph_test::pinFonts();
    {
        auto book = runTask(EpubPublication::open(fixturePath(QStringLiteral("epub/inline-text.epub"))));
        auto assets = std::make_shared<ReaderAssets>(book);
        NativePageLayout engine(book, assets);
        const ReaderDocumentPtr latin = runTask(book->loadSection(1));
        const auto layout = runTask(engine.layout(latin, renderingSettings()));
        ASSERT_FALSE(layout->pages().empty());
        expectLooksLike(renderPage(layout->pages().front()), QStringLiteral("epub_latin_page.png"));
        layout->dispose();
        const ReaderDocumentPtr chinese = runTask(book->loadSection(2));
        const auto cjk = runTask(engine.layout(chinese, renderingSettings()));
        expectLooksLike(renderPage(cjk->pages().front()), QStringLiteral("epub_cjk_page.png"));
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
        expectLooksLike(renderPage(layout->pages().front()), QStringLiteral("txt_cjk_page.png"));
        layout->dispose();
        runTask(book->close());
    }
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
            // Layers (shadows, underlines) and justified lines keep painters of their own.
            if (style.contains(u"shadow") || style.contains(u"underline") || style.contains(u"justify")) {
                EXPECT_LT(fragment->line().passLine, 0) << fragment->displayedText().toStdString();
                continue;
            }
            if (fragment->line().passLine < 0) {
                continue;
            }
            // The line as it was painted before: a painter of its own, placed on the line.
            ReaderTextFragment::Line line = fragment->line();
            const LineMetrics metric = line.painter->computeLineMetrics()[size_t(line.passLine)];
            const int end = line.end > line.start && text.value()[line.end - 1] == u'\n' ? line.end - 1 : line.end;
            std::vector<std::shared_ptr<const InlineSpan>> children{text.span(line.start, end)};
            std::vector<PlaceholderDimensions> dimensions = text.dimensions(line.start, end);
            ReaderTextPainterOptions options;
            options.underlineOffset = settings.underlinePaintOffset();
            options.textAlign = TextAlign::left;
            line.linePainter = std::make_shared<ReaderTextPainter>(
                std::make_shared<TextSpan>(QString(), std::nullopt, std::move(children)), TextDirection::ltr, options);
            line.linePainter->setPlaceholderDimensions(std::move(dimensions));
            line.linePainter->layout();
            const LineMetrics own = line.linePainter->computeLineMetrics().front();
            line.lineOffset = line.offset + QPointF(metric.left - own.left, metric.baseline - own.baseline);
            line.passLine = -1;
            const QImage expected = paintAlone(ReaderTextFragment(line));
            const QImage found = paintAlone(*fragment);
            line.linePainter->dispose();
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
