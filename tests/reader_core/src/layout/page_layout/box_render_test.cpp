/*
 * Lays out small XHTML pages with NativePageLayout, paints the first page into a QImage and judges
 * the pixels. One test compares whole pictures: render() takes fixture bytes through parsing,
 * layout and painting, and mismatch() compares the result with a stored picture using the averages
 * from smoothed(). The other probes single pixels for exact colours. In both paths the layout is
 * disposed before the assets it was built with.
 */
#include "reader_core/src/layout/page_layout/native_page_layout.h"

#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "tests/reader_core/src/layout/reader_assets/fake_publication.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <algorithm>

namespace {

// Uses EXPECT because an ASSERT cannot return from a function with a value. A file that fails to
// open is recorded as a failure and the test goes on with an empty array.
QByteArray fixture(const QString& name)
{
    QFile file(fixturePath(QStringLiteral("box_render/") + name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

// Lays a fixture page out at its own page size and paints it on white.
QImage render(const QString& name, QSize size = QSize(240, 200))
{
    auto publication = std::make_shared<assets_test::FakePublication>();
    for (const char* image : {"nine.png", "check.png"}) {
        // The images go into the same folder as the page path given to the parser below, so a
        // relative url(nine.png) in a fixture resolves to them.
        publication->resources.insert(QStringLiteral("OEBPS/") + QLatin1String(image), fixture(QLatin1String(image)));
    }
    auto assets = std::make_shared<ReaderAssets>(publication);
    NativePageLayout engine(publication, assets);
    const auto document = ReaderDocument::parse(QString::fromUtf8(fixture(name)), QStringLiteral("OEBPS/page.xhtml"));
    ReaderLayoutSettings settings;
    settings.viewport = QSizeF(size);
    settings.padding = QMarginsF();
    settings.fontSize = 16;
    settings.textColor = QColor(Qt::black);
    settings.backgroundColor = QColor(Qt::white);
    const auto layout = runTask(engine.layout(document, settings));
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        // The scope ends the painter before the image is saved or returned.
        QPainter painter(&image);
        // Only the first page is painted, so a fixture has to fit on one page of the given size.
        layout->pages().front().paint(painter);
    }
    layout->dispose();
    assets->dispose();
    // With the variable set, the picture for borders.html is kept in that folder as
    // ours-borders.png; unset or empty, nothing is written.
    if (const QString out = qEnvironmentVariable("TARVO_RENDER_DIR"); !out.isEmpty()) {
        image.save(QDir(out).filePath(QStringLiteral("ours-") + QString(name).replace(QStringLiteral(".html"), QStringLiteral(".png"))));
    }
    return image;
}

// The colour of a pixel averaged with its eight neighbours: antialiasing and image
// smoothing differ between renderers at every edge, the shapes must not.
QColor smoothed(const QImage& image, int x, int y)
{
    int r = 0, g = 0, b = 0, n = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            // Clamping repeats edge pixels, so n is 9 everywhere. At (0, 0) the corner pixel
            // counts four times, its two direct neighbours twice each and the diagonal one once.
            const int px = std::clamp(x + dx, 0, image.width() - 1);
            const int py = std::clamp(y + dy, 0, image.height() - 1);
            const QColor c = image.pixelColor(px, py);
            r += c.red();
            g += c.green();
            b += c.blue();
            ++n;
        }
    }
    return QColor(r / n, g / n, b / n);
}

// The share of pixels whose smoothed colour is off by more than `tolerance` in some channel.
double mismatch(const QImage& ours, const QImage& reference, int tolerance)
{
    // Pixels of pictures with different sizes have no counterpart, so this counts as a complete
    // mismatch and exceeds the limit the test sets.
    if (ours.size() != reference.size()) {
        return 1;
    }
    int off = 0;
    for (int y = 0; y < ours.height(); ++y) {
        for (int x = 0; x < ours.width(); ++x) {
            const QColor a = smoothed(ours, x, y);
            const QColor b = smoothed(reference, x, y);
            if (std::abs(a.red() - b.red()) > tolerance || std::abs(a.green() - b.green()) > tolerance
                || std::abs(a.blue() - b.blue()) > tolerance) {
                ++off;
            }
        }
    }
    return double(off) / (ours.width() * ours.height());
}

} // namespace

TEST(BoxRender, DecorationsMatchTheReferencePictures)
{
    for (const char* name : {"borders", "backgrounds"}) {
        SCOPED_TRACE(name);
        const QImage reference(fixturePath(QStringLiteral("box_render/%1.png").arg(QLatin1String(name))));
        // The reference decides the viewport below, so the test cannot go on without it.
        ASSERT_FALSE(reference.isNull());
        const QImage ours = render(QLatin1String(name) + QStringLiteral(".html"), reference.size());
        // In a 240 × 200 picture 480 pixels are exactly 0.01, so at most 479 may be off. A channel
        // difference of exactly 48 still counts as equal.
        EXPECT_LT(mismatch(ours, reference.convertToFormat(QImage::Format_ARGB32), 48), 0.01);
    }
}

TEST(BoxRender, ABorderImagePaintsItsNineSlicesAroundTheBox)
{
    // The box is 30 px of content plus two 10 px borders, 50 high, and 120 less two 10 px margins,
    // 100 wide. The fill keyword keeps the middle slice, without which the centre would not be
    // yellow.
    const QByteArray page = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><style>"
                            "div { height: 30px; margin: 10px; border: 10px solid black; border-image: url(nine.png) 10 fill }"
                            "</style></head><body><div></div></body></html>";
    auto publication = std::make_shared<assets_test::FakePublication>();
    publication->resources.insert(QStringLiteral("OEBPS/nine.png"), fixture(QStringLiteral("nine.png")));
    auto assets = std::make_shared<ReaderAssets>(publication);
    NativePageLayout engine(publication, assets);
    const auto document = ReaderDocument::parse(QString::fromUtf8(page), QStringLiteral("OEBPS/page.xhtml"));
    ReaderLayoutSettings settings;
    settings.viewport = QSizeF(120, 80);
    settings.padding = QMarginsF();
    settings.textColor = QColor(Qt::black);
    const auto layout = runTask(engine.layout(document, settings));
    QImage image(120, 80, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        layout->pages().front().paint(painter);
    }
    // Box from (10, 10) to (110, 60): red corners, blue edges, yellow middle, no black.
    EXPECT_EQ(image.pixelColor(15, 15), QColor(Qt::red));
    // The right border covers x 100 to 110 and the bottom one y 50 to 60, so this is the corner
    // opposite the first probe. The probes stay some pixels away from the slice borders, which
    // allows exact colours here.
    EXPECT_EQ(image.pixelColor(104, 54), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(60, 15), QColor(Qt::blue));
    EXPECT_EQ(image.pixelColor(15, 35), QColor(Qt::blue));
    EXPECT_EQ(image.pixelColor(60, 35), QColor(Qt::yellow));
    EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::white));
    layout->dispose();
    assets->dispose();
}
