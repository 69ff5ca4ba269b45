/*
 * Loads SVG pictures through ReaderAssets, from resources of a fake book and from markup inside a
 * chapter, then checks the finished markup, the painted pixels, the cache or the error text. Each
 * test fills the publication of a fresh SvgStore first, runs the load to its end with runTask or
 * failureOf, and paints the result on a white canvas where colour matters. Referenced images have
 * to end up inside the SVG as data URLs, so a reference that is cyclic or lies outside the book
 * ends the load with an error. The last test closes the assets while a read is held back.
 */
#include "tests/reader_core/src/layout/reader_assets/fake_publication.h"
#include "tests/support/image_bytes.h"
#include "tests/support/async_test.h"

#include "reader_core/src/layout/reader_assets/reader_assets.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>

using assets_test::FakePublication;

namespace {

QByteArray svgPng(int width, int height, QColor color)
{
    return pngBytes(width, height, color);
}

// The canvas has `size * scale` pixels while the graphic is still asked for `size` logical units,
// as on a high-density screen. A point (5, 5) of the picture is therefore found at pixel (10, 10)
// when the scale is 2. The white ground makes whatever the graphic leaves undrawn show up as
// white.
QImage paintedSvg(const ReaderGraphicPtr& graphic, QSize size, double scale = 1)
{
    QImage canvas(size * scale, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.scale(scale, scale);
    graphic->paint(painter, QRectF(QPointF(), QSizeF(size)));
    return canvas;
}

// The publication has to stay declared before the assets: members are initialised in this order,
// and `assets` is built from the pointer. Tests keep using the same pointer to add resources after
// the assets exist.
struct SvgStore {
    std::shared_ptr<FakePublication> publication = std::make_shared<FakePublication>();
    ReaderAssets assets{publication};
};

const char* kSvgHead = R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )";

} // namespace

TEST(ReaderAssetsSvg, PicturesWithEmbeddedImagesRender)
{
    SvgStore store;
    store.publication->resources.insert(QStringLiteral("img/red.png"), svgPng(8, 8, Qt::red));
    store.publication->resources.insert(QStringLiteral("img/blue.svg"),
                                        QByteArray(kSvgHead) + R"(width="10" height="10"><rect width="10" height="10" fill="#0000ff"/></svg>)");
    // One PNG twice, and an SVG image that is itself a picture.
    store.publication->resources.insert(
        QStringLiteral("text/pic.svg"),
        QByteArray(kSvgHead) + R"(width="30" height="10">)"
                                R"(<image xlink:href="../img/red.png" x="0" y="0" width="10" height="10"/>)"
                                R"(<image href="../img/red.png" x="10" y="0" width="10" height="10"/>)"
                                R"(<image xlink:href="../img/blue.svg" x="20" y="0" width="10" height="10"/></svg>)");
    // The references are relative to the folder of the SVG itself, so `../img/red.png` in
    // `text/pic.svg` has to find `img/red.png`. Both the `xlink:href` and the plain `href`
    // spelling are resolved.
    const auto graphic = runTask(store.assets.graphic(QStringLiteral("text/pic.svg")));
    ASSERT_TRUE(graphic->picture());
    EXPECT_EQ(graphic->size(), QSizeF(30, 10));
    EXPECT_FALSE(graphic->intrinsicSize().has_value());
    // The red PNG is written out once for each element that uses it, hence two PNG URLs for one
    // resource. The blue SVG becomes a data URL of its own type.
    EXPECT_EQ(graphic->svg()->count(QStringLiteral("data:image/png;base64,")), 2);
    EXPECT_EQ(graphic->svg()->count(QStringLiteral("data:image/svg+xml;base64,")), 1);
    // The three images are 10 units wide each, so x = 5, 15 and 25 hit the middle of the first,
    // second and third.
    for (double scale : {1.0, 2.0}) {
        const QImage image = paintedSvg(graphic, {30, 10}, scale);
        EXPECT_EQ(image.pixelColor(QPoint(5, 5) * scale), QColor(Qt::red)) << scale;
        EXPECT_EQ(image.pixelColor(QPoint(15, 5) * scale), QColor(Qt::red)) << scale;
        EXPECT_EQ(image.pixelColor(QPoint(25, 5) * scale), QColor(Qt::blue)) << scale;
    }
    // Moved and partly clipped: only the visible part is drawn, in the right place.
    QImage canvas(60, 10, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    // The clip spans x = 30 to 45 and the picture x = 30 to 60. Pixel 35 lies in the first red
    // image and 42 in the visible half of the second. Pixel 55 would be blue if the clip were
    // ignored, and pixel 5 lies left of the picture, where something would show if the target
    // offset were lost.
    painter.setClipRect(QRectF(30, 0, 15, 10));
    for (double x : {30.0, 30.0}) {
        graphic->paint(painter, QRectF(x, 0, 30, 10));
    }
    painter.end();
    EXPECT_EQ(canvas.pixelColor(35, 5), QColor(Qt::red));
    EXPECT_EQ(canvas.pixelColor(42, 5), QColor(Qt::red));
    EXPECT_EQ(canvas.pixelColor(55, 5), QColor(Qt::white));
    EXPECT_EQ(canvas.pixelColor(5, 5), QColor(Qt::white));

    // Inline markup is keyed by its document and digest and comes from the cache again.
    const QString inlineMarkup = QString::fromUtf8(kSvgHead) + R"(viewBox="0 0 4 2"><image href="../img/red.png" width="4" height="2"/></svg>)";
    const auto inlined = runTask(store.assets.inlineSvg(inlineMarkup, QStringLiteral("text/ch1.xhtml")));
    // The markup has no width or height, so the size comes from the last two numbers of the
    // viewBox.
    EXPECT_EQ(inlined->size(), QSizeF(4, 2));
    EXPECT_EQ(paintedSvg(inlined, {40, 20}).pixelColor(20, 10), QColor(Qt::red));
    // Compares the graphics themselves: a second request with equal markup and document must hand
    // back the same object instead of building a new one.
    EXPECT_EQ(runTask(store.assets.inlineSvg(inlineMarkup, QStringLiteral("text/ch1.xhtml"))), inlined);
    EXPECT_TRUE(store.assets.cachedKeys().contains(ReaderAssets::inlineSvgKey(inlineMarkup, QStringLiteral("text/ch1.xhtml"))));
    // The digest part is 64 lower-case hex digits, and the document path stands in front of it, so
    // equal markup in two documents gets two keys.
    EXPECT_TRUE(ReaderAssets::inlineSvgKey(inlineMarkup, QStringLiteral("a")).contains(QRegularExpression(QStringLiteral("^inline:a:[0-9a-f]{64}$"))));
}

TEST(ReaderAssetsSvg, CyclesFailAndViewboxIsMended)
{
    SvgStore store;
    // One resource refers to itself, and `a.svg` and `b.svg` refer to each other. The chain a, b,
    // a comes back to a picture that is still being built, so without the check the load would
    // have no end.
    store.publication->resources.insert(QStringLiteral("self.svg"), QByteArray(kSvgHead) + R"(><image href="self.svg"/></svg>)");
    store.publication->resources.insert(QStringLiteral("a.svg"), QByteArray(kSvgHead) + R"(><image href="b.svg"/></svg>)");
    store.publication->resources.insert(QStringLiteral("b.svg"), QByteArray(kSvgHead) + R"(><image href="a.svg"/></svg>)");
    // XML names are case-sensitive, so `viewbox` means nothing to an SVG reader until it is
    // rewritten as `viewBox`. With no width or height given, the size of 10 x 20 depends on that
    // rewrite.
    store.publication->resources.insert(QStringLiteral("box.svg"), QByteArray(kSvgHead) + R"(viewbox="0 0 10 20"><rect width="10" height="20"/></svg>)");
    store.publication->resources.insert(QStringLiteral("broken.svg"), QByteArray(kSvgHead) + R"(><rect></svg>)");
    EXPECT_TRUE(failureOf(store.assets.graphic(QStringLiteral("self.svg"))).startsWith(QStringLiteral("FormatException: Cyclic SVG image reference")));
    EXPECT_TRUE(failureOf(store.assets.graphic(QStringLiteral("a.svg"))).startsWith(QStringLiteral("FormatException: Cyclic SVG image reference")));
    // The `rect` is left open, which makes the XML malformed. Only the kind of error is compared
    // here, not the rest of the message.
    EXPECT_TRUE(failureOf(store.assets.graphic(QStringLiteral("broken.svg"))).startsWith(QStringLiteral("FormatException: ")));
    const auto box = runTask(store.assets.graphic(QStringLiteral("box.svg")));
    EXPECT_EQ(box->size(), QSizeF(10, 20));
    EXPECT_TRUE(box->svg()->contains(QStringLiteral("viewBox=\"0 0 10 20\"")));
}

TEST(ReaderAssetsSvg, NothingButDataUrlsIsLoaded)
{
    // A red picture on disk that the book's markup points at directly.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("red.svg")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(kSvgHead) + R"(width="10" height="10"><rect id="r" width="10" height="10" fill="#ff0000"/></svg>)");
    // Closing flushes the bytes, so the picture really is on disk when the markup is loaded.
    // Otherwise a white result could just mean an empty file.
    file.close();
    const QString url = QStringLiteral("file://") + file.fileName();
    SvgStore store;
    // Two ways to pull in the file: a `use` that names the element `r`, and a stylesheet import.
    // The single `arg` call fills both `%1` places.
    const QString markup = QString::fromUtf8(kSvgHead) + QStringLiteral(R"(width="10" height="10"><use xlink:href="%1#r"/>)"
                                                                       R"(<style>@import url("%1");</style></svg>)")
                                                              .arg(url);
    const auto graphic = runTask(store.assets.inlineSvg(markup, QStringLiteral("ch.xhtml")));
    const QImage image = paintedSvg(graphic, {10, 10});
    // Such references do not fail the load, they just draw nothing. The rectangle on disk is red
    // and covers the full 10 x 10, so it would have coloured this pixel.
    EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::white));
    // An image reference outside the book is a missing resource, never a file read.
    EXPECT_TRUE(failureOf(store.assets.inlineSvg(QString::fromUtf8(kSvgHead) + QStringLiteral(R"(><image href="%1"/></svg>)").arg(url),
                                                 QStringLiteral("ch.xhtml")))
                    .contains(QStringLiteral("Missing EPUB resource")));
}

TEST(ReaderAssetsSvg, ClosingDuringALoadReleasesThePicture)
{
    SvgStore store;
    store.publication->resources.insert(QStringLiteral("red.png"), svgPng(2, 2, Qt::red));
    // The order matters: the gate is set before the load begins, and it opens only after
    // `dispose`, so the image arrives when the assets are already closed. Opening it earlier would
    // let the load finish normally.
    store.publication->gate.emplace();
    auto pending = store.assets.inlineSvg(QString::fromUtf8(kSvgHead) + R"(><image href="red.png"/></svg>)", QStringLiteral("ch.xhtml"));
    store.assets.dispose();
    store.publication->gate->complete();
    EXPECT_EQ(failureOf(std::move(pending)), QStringLiteral("Bad state: Reader assets closed during SVG decode"));
    // The late result must not be put into the cache after `dispose` has run.
    EXPECT_TRUE(store.assets.cachedKeys().isEmpty());
}
