// Painting a page of boxes and images at device-pixel ratio 2. BM_PaintImagePage: one
// 440 x 700 page whose body has a tiled 8 x 8 background and 50 inline images (stored in
// the book as inline images, so deferred) in bordered, rounded boxes, painted again and
// again once every image is decoded (pages/s; a page view repaints at this rate).
// BM_PaintTiledBackground: the page background alone, the tiling's share of the cost.
// In the sanitized debug build: about 60 ms a page (the 50 dotted rounded borders take
// most of it; solid ones cost half) and 2 ms for the tiled background, which is one
// texture fill however small the tile. TARVO_RENDER_DIR set writes the page as a PNG.
#include "reader_core/src/layout/page_layout/native_page_layout.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/layout/reader_assets/reader_inline_images.h"
#include "reader_core/src/layout/reader_assets/reader_paint_pass.h"
#include "tests/reader_core/src/layout/reader_assets/fake_publication.h"
#include "tests/support/async_test.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>

namespace {

QByteArray png(int width, int height, QColor color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    for (int x = 0; x < width; x += 2) {
        image.setPixelColor(x, x % height, Qt::white);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

struct Page {
    std::shared_ptr<assets_test::FakePublication> publication = std::make_shared<assets_test::FakePublication>();
    std::shared_ptr<ReaderAssets> assets = std::make_shared<ReaderAssets>(publication);
    ReaderDocumentPtr document;
    std::shared_ptr<ReaderLayout> layout;

    Page()
    {
        publication->resources.insert(QStringLiteral("OEBPS/tile.png"), png(8, 8, QColor(230, 225, 210)));
        QString body;
        for (int i = 0; i < 50; ++i) {
            const QString path = QStringLiteral("OEBPS/inline/%1.png").arg(i);
            publication->resources.insert(path, png(200, 6, QColor::fromHsv(i * 7, 180, 200)));
            publication->inlineImages.insert(path);
            body += QStringLiteral("<div class='b'><img src='inline/%1.png'/></div>").arg(i);
        }
        document = ReaderDocument::parse(
            QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><style>"
                           "body { background: url(tile.png) repeat }"
                           "div.b { border: 1px dotted #804020; border-radius: 3px; background-color: rgba(255,255,255,0.4) }"
                           "img { display: block; width: 380px; height: 9px }"
                           "</style></head><body>")
                + body + QStringLiteral("</body></html>"),
            QStringLiteral("OEBPS/c.xhtml"));
        ReaderLayoutSettings settings;
        settings.viewport = QSizeF(440, 700);
        settings.padding = QMarginsF(20, 20, 20, 20);
        NativePageLayout engine(publication, assets);
        layout = runTask(engine.layout(document, settings));
        // First paints start the decodes; all 50 are on screen, so all stay decoded.
        QElapsedTimer guard;
        guard.start();
        while (assets->inlineImages().decoded().size() < 50 && guard.elapsed() < 60000) {
            QImage scratch = canvas();
            paint(scratch);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        if (const QString out = qEnvironmentVariable("TARVO_RENDER_DIR"); !out.isEmpty()) {
            QImage image = canvas();
            paint(image);
            image.save(out + QStringLiteral("/page-box-paint.png"));
        }
    }
    ~Page()
    {
        layout->dispose();
        assets->dispose();
    }
    static QImage canvas()
    {
        QImage image(880, 1400, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        return image;
    }
    void paint(QImage& image) const
    {
        ReaderPaintPass::begin();
        QPainter painter(&image);
        layout->pages().front().paint(painter);
    }
};

void BM_PaintImagePage(benchmark::State& state)
{
    Page page;
    if (page.assets->inlineImages().decoded().size() < 50) {
        state.SkipWithError("inline images did not decode");
        return;
    }
    QImage image = Page::canvas();
    for (auto _ : state) {
        page.paint(image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PaintImagePage)->Unit(benchmark::kMillisecond);

void BM_PaintTiledBackground(benchmark::State& state)
{
    Page page;
    QImage image = Page::canvas();
    for (auto _ : state) {
        QPainter painter(&image);
        page.layout->pages().front().paintBackground(painter, QRectF(0, 0, 440, 700));
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PaintTiledBackground)->Unit(benchmark::kMillisecond);

} // namespace
