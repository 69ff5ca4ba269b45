// Pages that are one JPEG picture, drawn from the picture at the size shown, against the
// engine's own drawing of the same pages (tests/fixtures/pdf_scan/README.md).
#include "app/service/pdf/pdf_blocking_reader.h"
#include "app/service/pdf/pdf_scan_page.h"
#include "app/service/pdf/pdf_scan_page_drawer.h"
#include "app/service/pdf/pdf_render_trace.h"
#include "app/service/pdf/pdf_xref_reader.h"
#include "app/service/pdf/qt_pdf_engine.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <QFile>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

namespace {

QByteArray scanBytes(const QString& name)
{
    QFile file(fixturePath(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

PdfEngineSource scanFile(const QString& name)
{
    PdfEngineSource source;
    source.path = fixturePath(name);
    return source;
}

// The page as Qt PDF draws it in this process, laid on white: what the engine process
// gives, whose clip is widened a pixel each way (Qt leaves the clip's last column and row
// transparent). `asAsked`: with the clip as it is, the page at the size asked; Qt's blank
// last column and row are cut off.
QImage engineDrawing(const QString& name, int page, QSize scaledSize, QRect clip, bool asAsked = false)
{
    QPdfDocument document;
    document.load(fixturePath(name));
    QPdfDocumentRenderOptions options;
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    options.setScaledSize(scaledSize);
    options.setScaledClipRect(asAsked ? clip : clip.adjusted(-1, -1, 1, 1));
    const QImage drawn = document.render(page, clip.size(), options);
    if (drawn.isNull()) {
        return {};
    }
    QImage onWhite(drawn.size(), QImage::Format_RGB32);
    onWhite.fill(Qt::white);
    QPainter painter(&onWhite);
    painter.drawImage(0, 0, drawn);
    painter.end();
    return asAsked ? onWhite.copy(0, 0, onWhite.width() - 1, onWhite.height() - 1) : onWhite;
}

// Each pixel the mean of its 3 x 3 neighbourhood, as RGB levels.
std::vector<std::array<int, 3>> smoothed(const QImage& image)
{
    const int w = image.width();
    const int h = image.height();
    std::vector<std::array<int, 3>> out(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::array<int, 3> sum{};
            int count = 0;
            for (int v = std::max(0, y - 1); v <= std::min(h - 1, y + 1); ++v) {
                for (int u = std::max(0, x - 1); u <= std::min(w - 1, x + 1); ++u) {
                    const QRgb pixel = image.pixel(u, v);
                    sum[0] += qRed(pixel);
                    sum[1] += qGreen(pixel);
                    sum[2] += qBlue(pixel);
                    ++count;
                }
            }
            out[size_t(y) * size_t(w) + size_t(x)] = {sum[0] / count, sum[1] / count, sum[2] / count};
        }
    }
    return out;
}

struct Difference {
    double mean = 0;     // per channel, in levels
    double farShare = 0; // pixels with a channel more than 32 levels off
};

// How far our page is from the engine's, as the eye sees it: over 3 x 3 neighbourhoods (a
// scan's grain resampled by two filters differs pixel by pixel), and at the best of the
// shifts of a pixel each way (two scalers place pixel centres their own ways). A picture
// out of place by more, turned, stretched, in other colours or another page's is far off.
Difference differenceOf(const QImage& ours, const QImage& theirs)
{
    const int w = ours.width();
    const int h = ours.height();
    const std::vector<std::array<int, 3>> a = smoothed(ours);
    const std::vector<std::array<int, 3>> b = smoothed(theirs);
    Difference best{1e9, 1};
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            qint64 sum = 0;
            qint64 far = 0;
            qint64 pixels = 0;
            for (int y = std::max(0, -dy); y < std::min(h, h - dy); ++y) {
                for (int x = std::max(0, -dx); x < std::min(w, w - dx); ++x) {
                    const std::array<int, 3>& p = a[size_t(y) * size_t(w) + size_t(x)];
                    const std::array<int, 3>& q = b[size_t(y + dy) * size_t(w) + size_t(x + dx)];
                    int most = 0;
                    for (int c = 0; c < 3; ++c) {
                        sum += std::abs(p[size_t(c)] - q[size_t(c)]);
                        most = std::max(most, std::abs(p[size_t(c)] - q[size_t(c)]));
                    }
                    far += most > 32 ? 1 : 0;
                    ++pixels;
                }
            }
            const double mean = double(sum) / (3.0 * double(std::max<qint64>(1, pixels)));
            if (mean < best.mean) {
                best = {mean, double(far) / double(std::max<qint64>(1, pixels))};
            }
        }
    }
    return best;
}

// The largest channel difference of two images of one size, pixel for pixel.
int worstOf(const QImage& ours, const QImage& theirs)
{
    int worst = 0;
    for (int y = 0; y < ours.height(); ++y) {
        for (int x = 0; x < ours.width(); ++x) {
            const QRgb a = ours.pixel(x, y);
            const QRgb b = theirs.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        }
    }
    return worst;
}

struct Render {
    const char* file;
    int page;
    QSize scaledSize;
    QRect clip; // the whole page when empty
};

std::optional<QImage> renderThrough(QtPdfEngine& engine, quint64 document, const Render& render)
{
    const QRect clip = render.clip.isEmpty() ? QRect(QPoint(0, 0), render.scaledSize) : render.clip;
    return runAwait(engine.render(document, render.page, render.scaledSize, clip, PdfJobPriority::visiblePage).image);
}

// Serves a file's bytes from the test's event loop, counting the reads and their bytes.
struct CountedBytes {
    QByteArray bytes;
    int reads = 0;
    qint64 served = 0;
    std::vector<PdfByteSpan> asked;
};

QCoro::Task<QByteArray> serveCounted(std::shared_ptr<CountedBytes> counted, qint64 position, qint64 length)
{
    ++counted->reads;
    counted->served += length;
    counted->asked.push_back({position, length});
    QByteArray part = counted->bytes.mid(position, length);
    co_return part;
}

// A read handed over in pieces of `pieceBytes` as a remote read's blocks come in, the
// test's event loop turning between them. With `hold`, the second half waits for it.
QCoro::Task<bool> serveInPieces(std::shared_ptr<CountedBytes> counted, qint64 position, qint64 length,
                                std::function<bool(const QByteArray&)> onPiece, qint64 pieceBytes,
                                std::optional<SharedFuture<void>> hold, std::shared_ptr<int> refused)
{
    ++counted->reads;
    counted->served += length;
    counted->asked.push_back({position, length});
    for (qint64 at = 0, turn = 0; at < length; at += pieceBytes, ++turn) {
        if (hold && at >= length / 2) {
            co_await *hold;
            hold.reset();
        }
        if (!onPiece(counted->bytes.mid(position + at, std::min(pieceBytes, length - at)))) {
            ++*refused;
            co_return false;
        }
        if (turn % 16 == 15) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        }
    }
    co_return true;
}

// The file as a remote source whose long reads arrive in pieces.
PdfEngineSource arrivingFile(std::shared_ptr<CountedBytes> counted, qint64 pieceBytes,
                             std::optional<SharedFuture<void>> hold = std::nullopt,
                             std::shared_ptr<int> refused = std::make_shared<int>(0))
{
    PdfEngineSource source;
    source.size = counted->bytes.size();
    source.reader = PdfBlockingReader::create(
        [counted](qint64 position, qint64 length) { return serveCounted(counted, position, length); }, nullptr, false,
        [counted, pieceBytes, hold, refused](qint64 position, qint64 length, std::function<bool(const QByteArray&)> onPiece) {
            return serveInPieces(counted, position, length, std::move(onPiece), pieceBytes, hold, refused);
        });
    return source;
}

std::shared_ptr<CountedBytes> countedFile(const QString& name)
{
    auto counted = std::make_shared<CountedBytes>();
    counted->bytes = scanBytes(name);
    return counted;
}

// Decodes begun since the test started watching (PdfRenderTrace).
std::atomic<int> decodesBegun{0};
void countDecodes(const char* step, qint64)
{
    if (std::strcmp(step, "decode starts") == 0) {
        ++decodesBegun;
    }
}

} // namespace

TEST(PdfScanPage, ScanPagesAreDrawnFromTheirPictureAsTheEngineDrawsThem)
{
    // Sizes that make libjpeg decode at 8/8, 4/8, 2/8 and 6/8 before the smooth scale, a
    // grey page, a page whose profile is sRGB, and mutool's page with its compressed
    // content and resources of their own.
    const Render renders[] = {
        {"pdf_scan/img2pdf.pdf", 0, QSize(500, 750), {}},
        {"pdf_scan/img2pdf.pdf", 0, QSize(250, 375), {}},
        {"pdf_scan/img2pdf.pdf", 0, QSize(120, 180), {}},
        {"pdf_scan/img2pdf.pdf", 0, QSize(333, 500), {}},
        {"pdf_scan/img2pdf.pdf", 1, QSize(300, 450), {}},
        {"pdf_scan/img2pdf_srgb.pdf", 0, QSize(250, 375), {}},
        {"pdf_scan/mutool.pdf", 0, QSize(360, 540), {}},
    };
    QtPdfEngine engine;
    for (const Render& render : renders) {
        const QString name = QString::fromLatin1(render.file);
        SCOPED_TRACE(render.file + std::string(" page ") + std::to_string(render.page) + " at " +
                     std::to_string(render.scaledSize.width()));
        const PdfEngineDocument doc = runAwait(engine.open(scanFile(name), std::nullopt, false));
        const int before = engine.scanPagesDrawn();
        const std::optional<QImage> ours = renderThrough(engine, doc.id, render);
        EXPECT_EQ(engine.scanPagesDrawn(), before + 1) << "the engine drew a scan page";
        ASSERT_TRUE(ours.has_value());
        const QRect clip = render.clip.isEmpty() ? QRect(QPoint(0, 0), render.scaledSize) : render.clip;
        const QImage theirs = engineDrawing(name, render.page, render.scaledSize, clip, true);
        ASSERT_EQ(ours->size(), theirs.size() + QSize(1, 1));
        ASSERT_EQ(ours->format(), QImage::Format_ARGB32_Premultiplied);
        for (const QPoint corner : {QPoint(0, 0), QPoint(ours->width() - 1, ours->height() - 1)}) {
            EXPECT_EQ(qAlpha(ours->pixel(corner)), 255);
        }
        // Decoders and scalers round their own ways (the engine resamples the picture even
        // at its own size); compared with the engine's page as asked, not as its process
        // widens the clip.
        const QImage cut = ours->copy(0, 0, theirs.width(), theirs.height());
        const Difference difference = differenceOf(cut, theirs);
        EXPECT_LE(difference.mean, 4.0);
        EXPECT_LE(difference.farShare, 0.01);
        // The same picture three pixels out of place is off by far more than that.
        QImage moved(cut.size(), QImage::Format_RGB32);
        moved.fill(Qt::white);
        QPainter painter(&moved);
        painter.drawImage(3, 3, cut);
        painter.end();
        EXPECT_GT(differenceOf(moved, theirs).mean, 8.0);
        runAwait(engine.dispose(doc.id));
    }
}

TEST(PdfScanPage, PagesThatShowMoreThanTheirPictureAreTheEnginesToDraw)
{
    struct Case {
        Render render;
        const char* why;
    };
    const Case cases[] = {
        {{"pdf_scan/drawn_over.pdf", 0, QSize(144, 216), {}}, "text over the picture"},
        {{"pdf_scan/drawn_over.pdf", 1, QSize(144, 216), {}}, "two pictures"},
        {{"pdf_scan/drawn_over.pdf", 2, QSize(144, 216), {}}, "a picture short of the page"},
        {{"pdf_scan/drawn_over.pdf", 3, QSize(144, 216), {}}, "a picture clipped to half the page"},
        {{"pdf_scan/drawn_over.pdf", 4, QSize(216, 144), {}}, "a turned picture"},
        {{"pdf_scan/rotated.pdf", 0, QSize(216, 144), {}}, "a turned page"},
        {{"pdf_scan/masked.pdf", 0, QSize(144, 216), {}}, "a soft mask"},
        {{"pdf_scan/masked.pdf", 1, QSize(144, 216), {}}, "a decode array"},
        {{"pdf_scan/masked.pdf", 2, QSize(144, 216), {}}, "an annotation"},
        {{"pdf_scan/masked.pdf", 3, QSize(144, 108), {}}, "a crop box"},
        {{"pdf_images/cmyk.pdf", 0, QSize(32, 32), {}}, "a CMYK picture"},
        {{"pdf_images/cmyk.pdf", 1, QSize(32, 32), {}}, "a YCCK picture"},
        {{"pdf_scan/img2pdf.pdf", 0, QSize(1000, 1500), {}}, "a page shown larger than its picture"},
        {{"pdf_scan/img2pdf.pdf", 0, QSize(480, 720), QRect(100, 200, 250, 300)}, "a region of the page"},
    };
    QtPdfEngine engine;
    for (const Case& item : cases) {
        SCOPED_TRACE(item.why);
        const QString name = QString::fromLatin1(item.render.file);
        const PdfEngineDocument doc = runAwait(engine.open(scanFile(name), std::nullopt, false));
        const int before = engine.scanPagesDrawn();
        const std::optional<QImage> drawn = renderThrough(engine, doc.id, item.render);
        EXPECT_EQ(engine.scanPagesDrawn(), before);
        ASSERT_TRUE(drawn.has_value());
        const QRect clip = item.render.clip.isEmpty() ? QRect(QPoint(0, 0), item.render.scaledSize) : item.render.clip;
        const QImage theirs = engineDrawing(name, item.render.page, item.render.scaledSize, clip);
        ASSERT_EQ(drawn->size(), theirs.size());
        EXPECT_LE(worstOf(*drawn, theirs), 1) << "not the engine's drawing";
        runAwait(engine.dispose(doc.id));
    }
}

TEST(PdfScanPage, HostileScanPagesGoToTheEngineWithNothingReadPastTheirObjects)
{
    // hostile.pdf: the plain page, then lying lengths, a header claiming 16000 x 16000, a
    // cut picture and sizes that disagree with the JPEG's.
    const QByteArray bytes = scanBytes(QStringLiteral("pdf_scan/hostile.pdf"));
    qint64 fetched = 0;
    detail::PdfXrefReader objects(detail::PdfByteSource(
        [&bytes, &fetched](char* to, qint64 position, qint64 length) {
            fetched += length;
            std::memcpy(to, bytes.constData() + position, size_t(length));
            return true;
        },
        bytes.size(), 1024));
    ASSERT_FALSE(objects.pageTreeIsDamaged());
    ASSERT_EQ(objects.pages().size(), 6u);
    struct Case {
        int page;
        bool pictureFound; // by the page's objects; the JPEG's own checks come next
        bool drawn;
        const char* why;
    };
    const Case cases[] = {
        {0, true, true, "the plain page"},
        {1, false, false, "a length 100 bytes short"},
        {2, false, false, "a length 40 bytes long"},
        {3, true, false, "a header claiming 16000 x 16000"},
        {4, true, false, "a cut picture"},
        {5, true, false, "sizes half the JPEG's"},
    };
    QtPdfEngine engine;
    const PdfEngineDocument doc = runAwait(engine.open(scanFile(QStringLiteral("pdf_scan/hostile.pdf")), std::nullopt, false));
    for (const Case& item : cases) {
        SCOPED_TRACE(item.why);
        const qint64 fetchedBefore = fetched;
        const std::optional<PdfScanPicture> picture = PdfScanPage::find(objects, objects.pages()[std::size_t(item.page)]);
        ASSERT_EQ(picture.has_value(), item.pictureFound);
        // The page's objects only: a few of the small blocks, never the picture's bytes.
        EXPECT_LE(fetched - fetchedBefore, 8 * 1024);
        if (picture) {
            ASSERT_GE(picture->data.position, 0);
            ASSERT_LE(picture->data.length, bytes.size() - picture->data.position);
            const QByteArray jpeg = bytes.mid(picture->data.position, picture->data.length);
            std::vector<uchar> pixels(size_t(144 * 216 * 4));
            EXPECT_EQ(PdfScanPageDrawer::draw(jpeg, *picture, QSize(100, 150), QRect(0, 0, 100, 150), pixels.data(),
                                              qsizetype(pixels.size())),
                      item.drawn);
        }

        // Through the engine: drawn from the picture, or the engine's answer, never a third.
        const int before = engine.scanPagesDrawn();
        const Render render{"pdf_scan/hostile.pdf", item.page, QSize(100, 150), {}};
        const std::optional<QImage> drawn = renderThrough(engine, doc.id, render);
        EXPECT_EQ(engine.scanPagesDrawn(), before + (item.drawn ? 1 : 0));
        if (!item.drawn) {
            const QImage theirs = engineDrawing(QStringLiteral("pdf_scan/hostile.pdf"), item.page, QSize(100, 150), QRect(0, 0, 100, 150));
            ASSERT_EQ(drawn.has_value(), !theirs.isNull());
            if (drawn) {
                EXPECT_LE(worstOf(*drawn, theirs), 1);
            }
        }
    }
    runAwait(engine.dispose(doc.id));
}

TEST(PdfScanPage, AJpegIsDrawnOnlyWhenItsHeaderHoldsWhatThePageNeeds)
{
    const QByteArray plain = scanBytes(QStringLiteral("pdf_scan/small.jpg"));
    ASSERT_GT(plain.size(), 1000);
    const qsizetype frameAt = plain.indexOf("\xFF\xC0");
    ASSERT_GT(frameAt, 0);
    const qsizetype scanAt = plain.indexOf("\xFF\xDA");
    ASSERT_GT(scanAt, frameAt);
    const auto patched = [&plain](qsizetype at, QByteArray with) {
        QByteArray copy = plain;
        copy.replace(at, with.size(), with);
        return copy;
    };
    // An Adobe segment saying "no transform" and three components named R, G and B, put in
    // before the frame of a three-component copy.
    QByteArray colour = plain;
    colour.replace(frameAt + 9, 1, QByteArray("\x03", 1)); // three components ...
    colour.replace(frameAt + 2, 2, QByteArray("\x00\x11", 2)); // ... in a longer frame
    colour.insert(frameAt + 13, QByteArray("\x02\x11\x00\x03\x11\x00", 6));
    const QByteArray adobe = QByteArray("\xFF\xEE\x00\x0E", 4) + "Adobe" + QByteArray("\x00\x64\x00\x00\x00\x00\x00", 7);
    QByteArray rgbNames = colour;
    rgbNames[frameAt + 10] = 'R';
    rgbNames[frameAt + 13] = 'G';
    rgbNames[frameAt + 16] = 'B';
    struct Case {
        QByteArray jpeg;
        std::optional<int> width; // the frame's, when it passes
        const char* why;
    };
    const Case cases[] = {
        {plain, 200, "the plain picture"},
        {plain + QByteArray("\r\n", 2), 200, "a line end after its end marker"},
        {plain.left(plain.size() * 6 / 10), std::nullopt, "a cut picture"},
        {patched(frameAt + 5, QByteArray("\xEA\x60\xEA\x60", 4)), std::nullopt, "60000 x 60000 in a few kilobytes"},
        {patched(frameAt + 4, QByteArray("\x0C", 1)), std::nullopt, "12 bits a sample"},
        {patched(frameAt + 1, QByteArray("\xC9", 1)), std::nullopt, "arithmetic coding"},
        {patched(frameAt + 1, QByteArray("\xC3", 1)), std::nullopt, "lossless coding"},
        {patched(frameAt + 2, QByteArray("\xFF\xF0", 2)), std::nullopt, "a segment longer than the file"},
        {patched(frameAt + 7, QByteArray("\x00\x00", 2)), std::nullopt, "a frame of no width"},
        {patched(scanAt, QByteArray("\xFF\xD9", 2)), std::nullopt, "an end before the scan"},
        {colour.left(frameAt) + adobe + colour.mid(frameAt), std::nullopt, "an Adobe colour transform off"},
        {rgbNames, std::nullopt, "components named R, G and B"},
        {QByteArray("\xFF\xD8\xFF\xD9", 4), std::nullopt, "markers only"},
        {QByteArray(), std::nullopt, "nothing"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.why);
        const std::optional<PdfScanPageDrawer::Frame> frame = PdfScanPageDrawer::frame(item.jpeg);
        ASSERT_EQ(frame.has_value(), item.width.has_value());
        if (frame) {
            EXPECT_EQ(frame->width, *item.width);
            EXPECT_EQ(frame->height, 300);
            EXPECT_EQ(frame->components, 1);
        }
    }
    // The page must say what the JPEG says, and a draw never passes its buffer.
    PdfScanPicture picture{{0, plain.size()}, 200, 300, 1};
    std::vector<uchar> pixels(size_t(100 * 150 * 4));
    EXPECT_TRUE(PdfScanPageDrawer::draw(plain, picture, QSize(100, 150), QRect(0, 0, 100, 150), pixels.data(), qsizetype(pixels.size())));
    EXPECT_FALSE(PdfScanPageDrawer::draw(plain, picture, QSize(100, 150), QRect(0, 0, 100, 150), pixels.data(), qsizetype(pixels.size()) - 1));
    EXPECT_FALSE(PdfScanPageDrawer::draw(plain, picture, QSize(100, 150), QRect(50, 0, 100, 150), pixels.data(), qsizetype(pixels.size())));
    picture.components = 3;
    EXPECT_FALSE(PdfScanPageDrawer::draw(plain, picture, QSize(100, 150), QRect(0, 0, 100, 150), pixels.data(), qsizetype(pixels.size())));
}

TEST(PdfScanPage, ContentIsAScanOnlyWhenItPlacesOnePictureAndDoesNothingElse)
{
    struct Case {
        QByteArray content;
        bool placed;
    };
    const Case cases[] = {
        {"q 375.0000 0 0 562.5000 0.0000 0.0000 cm /Im0 Do Q", true},
        {"q\n360 0 0 540 0 0 cm\n/Im0 Do\nQ\n", true},
        {"612 0 0 792 0 0 cm/X1 Do", true},
        {"q 612 0 0 792 0 0 cm /Im0 Do", false},
        {"q 612 0 0 792 0 0 cm /Im0 Do Q q Q", false},
        {"q 612 0 0 792 0 0 cm /Im0 Do Q BT ET", false},
        {"q 612 0 0 792 cm /Im0 Do Q", false},
        {"q 612 0 0 792 0 0 cm /Im#20 Do Q", false},
        {"q 612 0 0 792 0 0 cm (x) Do Q", false},
        {"% a comment\nq 612 0 0 792 0 0 cm /Im0 Do Q", false},
        {"q 612 0 0 1e3 0 0 cm /Im0 Do Q", false},
        {"", false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.content.toStdString());
        EXPECT_EQ(PdfScanPage::placement(item.content).has_value(), item.placed);
    }
    const std::optional<PdfScanPage::Placement> placed = PdfScanPage::placement("q 375.5 0 0 -2 .5 +3 cm /Im0 Do Q");
    ASSERT_TRUE(placed.has_value());
    EXPECT_EQ(placed->name, "/Im0");
    EXPECT_DOUBLE_EQ(placed->matrix[0], 375.5);
    EXPECT_DOUBLE_EQ(placed->matrix[3], -2);
    EXPECT_DOUBLE_EQ(placed->matrix[4], 0.5);
    EXPECT_DOUBLE_EQ(placed->matrix[5], 3);
}

TEST(PdfScanPage, ARemoteScanPageReadsItsPictureInOneReadAndNothingElseOfTheFile)
{
    auto counted = std::make_shared<CountedBytes>();
    counted->bytes = scanBytes(QStringLiteral("pdf_scan/img2pdf.pdf"));
    PdfEngineSource source;
    source.size = counted->bytes.size();
    source.reader = PdfBlockingReader::create(
        [counted](qint64 position, qint64 length) { return serveCounted(counted, position, length); });
    QtPdfEngine engine;
    const PdfEngineDocument doc = runAwait(engine.open(source, std::nullopt, false));
    ASSERT_EQ(doc.pageCount, 2);
    // The second page's picture: where the file holds it.
    detail::PdfXrefReader objects(detail::PdfByteSource(counted->bytes));
    ASSERT_FALSE(objects.pageTreeIsDamaged());
    const std::optional<PdfScanPicture> picture = PdfScanPage::find(objects, objects.pages().at(1));
    ASSERT_TRUE(picture.has_value());

    const int readsBefore = counted->reads;
    const qint64 servedBefore = counted->served;
    const std::size_t askedBefore = counted->asked.size();
    const int before = engine.scanPagesDrawn();
    const std::optional<QImage> drawn = renderThrough(engine, doc.id, Render{"", 1, QSize(250, 375), {}});
    ASSERT_TRUE(drawn.has_value());
    EXPECT_EQ(engine.scanPagesDrawn(), before + 1);
    // The page's objects in a block or two, and the picture whole in one read.
    int pictureReads = 0;
    for (std::size_t k = askedBefore; k < counted->asked.size(); ++k) {
        const PdfByteSpan& span = counted->asked[k];
        pictureReads += span.position == picture->data.position && span.length == picture->data.length ? 1 : 0;
    }
    EXPECT_EQ(pictureReads, 1);
    EXPECT_LE(counted->reads - readsBefore, 4);
    EXPECT_LE(counted->served - servedBefore, picture->data.length + 3 * 65536);
    runAwait(engine.dispose(doc.id));
}

TEST(PdfScanPage, APictureDecodedAsItArrivesDrawsTheSamePageAsThePictureReadWhole)
{
    // Pieces of a byte (the header's checks wait at every byte), of an odd size across the
    // segments, and the whole picture at once.
    const Render renders[] = {
        {"pdf_scan/img2pdf.pdf", 0, QSize(250, 375), {}},
        {"pdf_scan/img2pdf.pdf", 1, QSize(300, 450), {}},
        {"pdf_scan/img2pdf_srgb.pdf", 0, QSize(333, 500), {}},
        {"pdf_scan/mutool.pdf", 0, QSize(360, 540), {}},
    };
    const qint64 pieceSizes[] = {1, 4103, qint64(1) << 30};
    QtPdfEngine engine;
    for (const Render& render : renders) {
        const QString name = QString::fromLatin1(render.file);
        const PdfEngineDocument local = runAwait(engine.open(scanFile(name), std::nullopt, false));
        const std::optional<QImage> whole = renderThrough(engine, local.id, render);
        ASSERT_TRUE(whole.has_value());
        runAwait(engine.dispose(local.id));
        for (const qint64 pieceBytes : pieceSizes) {
            SCOPED_TRACE(render.file + std::string(" page ") + std::to_string(render.page) + ", pieces of " +
                         std::to_string(pieceBytes));
            std::shared_ptr<CountedBytes> counted = countedFile(name);
            const PdfEngineDocument doc = runAwait(engine.open(arrivingFile(counted, pieceBytes), std::nullopt, false));
            detail::PdfXrefReader objects(detail::PdfByteSource(counted->bytes));
            ASSERT_FALSE(objects.pageTreeIsDamaged());
            const std::optional<PdfScanPicture> picture = PdfScanPage::find(objects, objects.pages().at(std::size_t(render.page)));
            ASSERT_TRUE(picture.has_value());
            const std::size_t askedBefore = counted->asked.size();
            const int before = engine.scanPagesDrawn();
            const std::optional<QImage> arriving = renderThrough(engine, doc.id, render);
            ASSERT_TRUE(arriving.has_value());
            EXPECT_EQ(engine.scanPagesDrawn(), before + 1);
            EXPECT_EQ(worstOf(*arriving, *whole), 0);
            // The picture in one read, handed over as it came.
            int pictureReads = 0;
            for (std::size_t k = askedBefore; k < counted->asked.size(); ++k) {
                const PdfByteSpan& span = counted->asked[k];
                pictureReads += span.position == picture->data.position && span.length == picture->data.length ? 1 : 0;
            }
            EXPECT_EQ(pictureReads, 1);
            runAwait(engine.dispose(doc.id));
        }
    }
}

TEST(PdfScanPage, HostilePicturesArrivingInPiecesGoToTheEngineAsWhenReadWhole)
{
    // hostile.pdf's pages (see above) read as a remote file whose picture arrives in pieces:
    // the header is checked as it comes, the end once the last piece is in.
    const QString name = QStringLiteral("pdf_scan/hostile.pdf");
    struct Case {
        int page;
        bool drawn;
        const char* why;
    };
    const Case cases[] = {
        {0, true, "the plain page"},
        {1, false, "a length 100 bytes short"},
        {2, false, "a length 40 bytes long"},
        {3, false, "a header claiming 16000 x 16000"},
        {4, false, "a cut picture"},
        {5, false, "sizes half the JPEG's"},
    };
    QtPdfEngine engine;
    std::shared_ptr<CountedBytes> counted = countedFile(name);
    const PdfEngineDocument doc = runAwait(engine.open(arrivingFile(counted, 1000), std::nullopt, false));
    for (const Case& item : cases) {
        SCOPED_TRACE(item.why);
        const int before = engine.scanPagesDrawn();
        const Render render{"pdf_scan/hostile.pdf", item.page, QSize(100, 150), {}};
        const std::optional<QImage> drawn = renderThrough(engine, doc.id, render);
        EXPECT_EQ(engine.scanPagesDrawn(), before + (item.drawn ? 1 : 0));
        if (!item.drawn) {
            const QImage theirs = engineDrawing(name, item.page, QSize(100, 150), QRect(0, 0, 100, 150));
            ASSERT_EQ(drawn.has_value(), !theirs.isNull());
            if (drawn) {
                EXPECT_LE(worstOf(*drawn, theirs), 1) << "not the engine's drawing";
            }
        }
    }
    runAwait(engine.dispose(doc.id));
}

TEST(PdfScanPage, ACancelStopsAPictureThatIsArrivingAndItsDecode)
{
    // The second page's picture arrives in pieces, its second half held back: the render
    // is cancelled while the decode waits for it.
    std::shared_ptr<CountedBytes> counted = countedFile(QStringLiteral("pdf_scan/img2pdf.pdf"));
    Completer<void> rest;
    auto refused = std::make_shared<int>(0);
    QtPdfEngine engine;
    const PdfEngineDocument doc =
        runAwait(engine.open(arrivingFile(counted, 2048, rest.future(), refused), std::nullopt, false));
    detail::PdfXrefReader objects(detail::PdfByteSource(counted->bytes));
    ASSERT_FALSE(objects.pageTreeIsDamaged());
    const std::optional<PdfScanPicture> picture = PdfScanPage::find(objects, objects.pages().at(1));
    ASSERT_TRUE(picture.has_value());
    const int drawnBefore = engine.scanPagesDrawn();
    decodesBegun = 0;
    PdfRenderTrace::setObserver(countDecodes);
    PdfEngine::RenderJob job = engine.render(doc.id, 1, QSize(250, 375), QRect(0, 0, 250, 375), PdfJobPriority::visiblePage);
    ASSERT_TRUE(processEventsUntil([&] { return decodesBegun.load() > 0; }));
    PdfRenderTrace::setObserver(nullptr);
    EXPECT_TRUE(engine.cancel(job.jobId));
    // Answered with no image while the rest of the picture is still held.
    ASSERT_TRUE(processEventsUntil([&] { return job.image.isDone(); }));
    EXPECT_FALSE(runAwait(job.image).has_value());
    EXPECT_EQ(engine.scanPagesDrawn(), drawnBefore);
    // The read stops at its next piece, and nothing else reads the page (the engine does
    // not draw it instead).
    rest.complete();
    ASSERT_TRUE(processEventsUntil([&] { return *refused == 1; }));
    drainEvents();
    ASSERT_FALSE(counted->asked.empty());
    const PdfByteSpan last = counted->asked.back();
    EXPECT_TRUE(last.position == picture->data.position && last.length == picture->data.length)
        << "read after the picture: " << last.position << " +" << last.length;
    // The engine goes on: the page drawn whole next time.
    const std::optional<QImage> again = renderThrough(engine, doc.id, Render{"", 1, QSize(250, 375), {}});
    EXPECT_TRUE(again.has_value());
    EXPECT_EQ(engine.scanPagesDrawn(), drawnBefore + 1);
    runAwait(engine.dispose(doc.id));
}
