#include "reader_core/src/layout/page_layout/native_page_layout.h"

#include "reader_core/src/epub/epub_publication.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/txt/txt_publication.h"
#include "tests/reader_core/src/layout/page_layout/page_reference.h"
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
