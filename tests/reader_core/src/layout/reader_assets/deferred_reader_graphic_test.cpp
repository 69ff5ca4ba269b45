/*
 * Exercises inline images whose pixels are decoded on demand and dropped again under a budget. A
 * paint requests the decode, the event loop has to run for it to finish, and a later paint draws
 * the result, so the tests alternate between painting and settling. ReaderPaintPass::begin
 * separates one pass from the next, and what was painted in recent passes decides which images may
 * be let go. The last test follows the same path through a laid out book.
 */
#include "reader_core/src/layout/reader_assets/deferred_reader_graphic.h"

#include "reader_core/src/layout/page_layout/native_page_layout.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/layout/reader_assets/reader_inline_images.h"
#include "reader_core/src/layout/reader_assets/reader_paint_pass.h"
#include "tests/reader_core/src/layout/reader_assets/fake_publication.h"
#include "tests/support/async_test.h"

#include "tests/support/image_bytes.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>

namespace {

struct Store {
    // Must stay declared before assets, whose initialiser uses it; members are initialised in
    // declaration order.
    std::shared_ptr<assets_test::FakePublication> publication = std::make_shared<assets_test::FakePublication>();
    std::shared_ptr<ReaderAssets> assets = std::make_shared<ReaderAssets>(publication);
    int decodes = 0;

    // The callback captures this, so a Store has to stay at the address where it was built and
    // must not be copied.
    Store() { assets->inlineImages().onImageDecoded = [this] { ++decodes; }; }
    ~Store() { assets->dispose(); }

    // Registers the bytes and marks the path as inline before asking for the graphic, because the
    // request reads both. If the result is of another type, the test records a failure and gets
    // null.
    std::shared_ptr<DeferredReaderGraphic> add(const QString& path, const QByteArray& bytes)
    {
        publication->resources.insert(path, bytes);
        publication->inlineImages.insert(path);
        auto graphic = std::dynamic_pointer_cast<DeferredReaderGraphic>(runTask(assets->graphic(path)));
        EXPECT_TRUE(graphic) << path.toStdString();
        if (graphic) {
            assets->retain({graphic});
        }
        return graphic;
    }
    // One paint pass over the graphics, each in a 10 × 10 canvas.
    void paint(const std::vector<std::shared_ptr<DeferredReaderGraphic>>& graphics)
    {
        ReaderPaintPass::begin();
        QImage canvas(10, 10, QImage::Format_ARGB32);
        QPainter painter(&canvas);
        for (const auto& graphic : graphics) {
            graphic->paint(painter, QRectF(0, 0, 10, 10));
        }
    }
    // The count runs from the Store's construction, so callers pass a running total, not the
    // number of new decodes.
    bool settle(int expected) { return processEventsUntil([&] { return decodes >= expected; }); }
    std::vector<const DeferredReaderGraphic*> decoded() const { return assets->inlineImages().decoded(); }
};

} // namespace

TEST(DeferredReaderGraphic, DecodesOnFirstPaintAndPaintsOnTheNext)
{
    Store store;
    const auto graphic = store.add(QStringLiteral("inline/a.png"), pngBytes(40, 20, Qt::red));
    ASSERT_TRUE(graphic);
    // The size is known after a single read, before there is an image, so layout doesn't have to
    // wait for a decode.
    EXPECT_EQ(graphic->size(), QSizeF(40, 20));
    EXPECT_FALSE(graphic->image());
    EXPECT_EQ(store.publication->reads.value(QStringLiteral("inline/a.png")), 1);

    QImage canvas(40, 20, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    {
        // The inner scope ends the painter before the canvas pixels are read.
        ReaderPaintPass::begin();
        QPainter painter(&canvas);
        graphic->paint(painter, QRectF(0, 0, 40, 20));
    }
    // Still white: the first paint only requested the decode.
    EXPECT_EQ(canvas.pixelColor(20, 10), QColor(Qt::white));
    ASSERT_TRUE(store.settle(1));
    EXPECT_TRUE(graphic->decodedNow());
    {
        ReaderPaintPass::begin();
        QPainter painter(&canvas);
        graphic->paint(painter, QRectF(0, 0, 40, 20));
        // Off screen: not painted, not marked visible.
        graphic->paint(painter, QRectF(100, 100, 40, 20));
    }
    EXPECT_EQ(canvas.pixelColor(20, 10), QColor(Qt::red));
    EXPECT_EQ(store.decodes, 1);
}

TEST(DeferredReaderGraphic, TheBudgetKeepsTheMostRecentlyPaintedButNeverTheVisible)
{
    Store store;
    std::vector<std::shared_ptr<DeferredReaderGraphic>> graphics;
    for (int i = 0; i < 10; ++i) {
        graphics.push_back(store.add(QStringLiteral("inline/%1.png").arg(i), pngBytes(1000, 1000, Qt::red)));
        // The first paint requests the image, and the second, after the decode, makes it the most
        // recently painted one.
        store.paint({graphics.back()});
        ASSERT_TRUE(store.settle(i + 1));
        store.paint({graphics.back()});
    }
    const auto decoded = store.decoded();
    ASSERT_EQ(decoded.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        // The list runs from least to most recently painted. Images 0 and 1 have gone, so position
        // 0 holds image 2 and position 7 holds image 9.
        EXPECT_EQ(decoded[size_t(i)], graphics[size_t(i + 2)].get());
    }
    EXPECT_FALSE(graphics[0]->decodedNow());
    // Each image takes 1000 × 1000 pixels at 4 bytes, so eight come to 32,000,000 bytes.
    EXPECT_EQ(store.assets->inlineImages().decodedBytes(), 8 * 4000000LL);

    // Three images over the byte budget, all on screen together, all stay; once a pass
    // has shown only the third, the next lets the other two go.
    Store big;
    std::vector<std::shared_ptr<DeferredReaderGraphic>> large;
    for (int i = 0; i < 3; ++i) {
        // Each takes 3000 × 3000 × 4 = 36,000,000 bytes, 108,000,000 for the three.
        large.push_back(big.add(QStringLiteral("inline/big%1.png").arg(i), pngBytes(3000, 3000, Qt::red)));
    }
    big.paint(large);
    ASSERT_TRUE(big.settle(3));
    EXPECT_EQ(big.decoded().size(), 3u);
    big.paint({large[2]});
    // The first two outlast the first pass that leaves them out, since they were on screen in the
    // pass before.
    EXPECT_EQ(big.decoded().size(), 3u);
    big.paint({large[2]});
    EXPECT_EQ(big.decoded(), (std::vector<const DeferredReaderGraphic*>{large[2].get()}));
    EXPECT_FALSE(large[0]->decodedNow());
}

TEST(DeferredReaderGraphic, APageOfMoreImagesThanTheBudgetKeepsThemAllAcrossRepaints)
{
    Store store;
    std::vector<std::shared_ptr<DeferredReaderGraphic>> graphics;
    // Twenty exceeds the eight images kept above, yet at 1,600 bytes each they hardly touch the
    // byte limit, so this is about the count.
    for (int i = 0; i < 20; ++i) {
        graphics.push_back(store.add(QStringLiteral("inline/p%1.png").arg(i), pngBytes(20, 20, Qt::red)));
    }
    store.paint(graphics);
    ASSERT_TRUE(store.settle(20));
    // Painting the first of them in a new pass must not evict the rest before they paint.
    for (int pass = 0; pass < 3; ++pass) {
        store.paint(graphics);
        EXPECT_EQ(store.decoded().size(), 20u);
    }
    // An image evicted and decoded again would push the count past 20.
    EXPECT_EQ(store.decodes, 20);
}

TEST(DeferredReaderGraphic, ABrokenImageFailsOnceAndAClosedStoreDecodesNothing)
{
    Store store;
    // A sound header over pixel data that does not decode.
    QByteArray broken = pngBytes(30, 30, Qt::red);
    // The offset skips the four letters of the chunk type and the two byte zlib header. The last
    // 16 bytes are the chunk's checksum and the 12 byte IEND chunk, so the file keeps its
    // structure and its size can still be read.
    for (qsizetype i = broken.indexOf("IDAT") + 6; i < broken.size() - 16; ++i) {
        broken[i] = char(0x55);
    }
    const auto graphic = store.add(QStringLiteral("inline/broken.png"), broken);
    const auto good = store.add(QStringLiteral("inline/good.png"), pngBytes(30, 30, Qt::red));
    ASSERT_TRUE(graphic && good);
    store.paint({graphic, good});
    // The failure does not hold up the decode queued after it.
    ASSERT_TRUE(store.settle(1));
    EXPECT_TRUE(graphic->failed());
    EXPECT_TRUE(good->decodedNow());
    // Taken after the failure: neither another paint nor prepare may read the file again, and
    // prepare returns a future that is already done.
    const int reads = store.publication->reads.value(QStringLiteral("inline/broken.png"));
    store.paint({graphic});
    EXPECT_TRUE(graphic->prepare().isDone());
    EXPECT_EQ(store.publication->reads.value(QStringLiteral("inline/broken.png")), reads);

    Store closing;
    const auto queued = closing.add(QStringLiteral("inline/q.png"), pngBytes(30, 30, Qt::red));
    // Set after add, whose task has to run to its end, and before the paint, so that the decode is
    // still waiting when the store closes.
    closing.publication->gate.emplace();
    closing.paint({queued});
    const SharedFuture<void> pending = queued->prepare();
    // The Store destructor calls dispose again, so a second call must do no harm. The pending
    // future still has to complete, or its waiters would hang.
    closing.assets->dispose();
    closing.publication->gate->complete();
    ASSERT_TRUE(processEventsUntil([&] { return pending.isDone(); }));
    EXPECT_FALSE(queued->decodedNow());
    EXPECT_EQ(closing.decodes, 0);
}

TEST(DeferredReaderGraphic, ABookOfThreeHundredInlineImagesStaysWithinTheBudget)
{
    Store store;
    QString body;
    for (int i = 0; i < 300; ++i) {
        // The stored path includes OEBPS, but src omits it, as it resolves against the chapter at
        // OEBPS/c.xhtml.
        const QString path = QStringLiteral("OEBPS/inline/%1.png").arg(i);
        store.publication->resources.insert(path, pngBytes(400, 300, QColor::fromHsv(i, 200, 200)));
        store.publication->inlineImages.insert(path);
        body += QStringLiteral("<img style='display: block' src='inline/%1.png'/>").arg(i);
    }
    const auto document = ReaderDocument::parse(
        QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><head></head><body>") + body + QStringLiteral("</body></html>"),
        QStringLiteral("OEBPS/c.xhtml"));
    ReaderLayoutSettings settings;
    settings.viewport = QSizeF(440, 700);
    settings.padding = QMarginsF(20, 20, 20, 20);
    NativePageLayout engine(store.publication, store.assets);
    const auto layout = runTask(engine.layout(document, settings));
    // Padding leaves 400 × 660 per page. Two images of height 300 fit and a third would need 900,
    // so 300 images fill 150 pages.
    ASSERT_EQ(layout->pages().size(), 150u);
    int decodes = 0;
    for (const ReaderLayoutPage& page : layout->pages()) {
        // Two passes, because images of the previous page survive the first pass that no longer
        // shows them.
        for (int pass = 0; pass < 2; ++pass) {
            ReaderPaintPass::begin();
            QImage canvas(440, 700, QImage::Format_ARGB32);
            QPainter painter(&canvas);
            page.paint(painter);
        }
        decodes += 2;
        ASSERT_TRUE(store.settle(decodes));
        EXPECT_LE(store.decoded().size(), size_t(ReaderInlineImages::kMaxDecoded));
        EXPECT_LE(store.assets->inlineImages().decodedBytes(), ReaderInlineImages::kMaxBytes);
    }
    // Two images on each of 150 pages, each decoded exactly once.
    EXPECT_EQ(store.decodes, 300);
    layout->dispose();
}
