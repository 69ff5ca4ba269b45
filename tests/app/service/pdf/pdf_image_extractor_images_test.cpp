/*
 * Runs the PDF image extractor over fixture files and over small PDFs put together in memory, and
 * checks which images come out, in what order and with which pixels. Images are taken page by page
 * first; when that gives nothing, the extractor falls back to all image objects and then to JPEG
 * data in the raw bytes. Some tests call a single pass or decoding step directly, so that a
 * fallback cannot hide its failure. The later ones feed it truncated, looping and oversized input.
 */
#include "app/service/pdf/pdf_image_extractor.h"

#include "tests/app/service/pdf/pdf_image_extractor_test_support.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <zlib.h>

#include <cstdlib>

using detail::ExtractedImage;
using detail::PdfImageExtractor;

namespace {

QByteArray readFixture(const QString& name)
{
    return readPdfFixture(QStringLiteral("pdf_images/") + name);
}

// The extractor is gone when this returns, so each image gets a deep copy of its bytes. The
// constructor taking a pointer and a size copies, where plain assignment would share the data.
std::vector<ExtractedImage> extractFrom(const QByteArray& bytes, const QString& password = {})
{
    PdfImageExtractor pdf(bytes, password);
    std::vector<ExtractedImage> images = pdf.extract();
    for (ExtractedImage& image : images) {
        image.bytes = QByteArray(image.bytes.constData(), image.bytes.size()); // outlive the extractor
    }
    return images;
}

std::unique_ptr<PdfImageExtractor> opened(const QByteArray& bytes)
{
    return openedPdf(bytes);
}

// Bytes that cannot be decoded give a null image, which callers check for. The fixed format has
// three bytes a pixel, which difference() counts on.
QImage decoded(const QByteArray& bytes)
{
    return QImage::fromData(bytes).convertToFormat(QImage::Format_RGB888);
}

// Mean and largest difference of two images' channels; -1 when their sizes differ.
std::pair<double, int> difference(const QImage& a, const QImage& b)
{
    // Two null images have equal sizes, so the null check is needed as well; without it the mean
    // would be divided by zero.
    if (a.size() != b.size() || a.isNull()) {
        return {-1, -1};
    }
    double sum = 0;
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        // Fetched for each row, because QImage pads rows to four bytes and the pixels are not one
        // unbroken run.
        const uchar* p = a.constScanLine(y);
        const uchar* q = b.constScanLine(y);
        for (int x = 0; x < a.width() * 3; ++x) {
            const int d = std::abs(p[x] - q[x]);
            sum += d;
            largest = std::max(largest, d);
        }
    }
    return {sum / (a.width() * a.height() * 3), largest};
}

bool isJpeg(const QByteArray& bytes)
{
    // FF D8 is the start-of-image marker that opens every JPEG.
    return bytes.startsWith("\xFF\xD8");
}

// A PDF of numbered objects without a cross-reference table (the reader finds headers).
QByteArray pdfOf(const std::vector<std::pair<int, QByteArray>>& objects)
{
    // The trailer names object 1 as the root, so a list without an object 1 makes a file without a
    // catalog. One of the fallback cases relies on that.
    QByteArray out("%PDF-1.4\n");
    for (const auto& [number, body] : objects) {
        out += QByteArray::number(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    return out + "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
}

// The length is taken from the data, so binary data may hold any bytes, even the word endstream.
// The dictionary text passed in must not bring a /Length of its own.
QByteArray streamObj(const QByteArray& dict, const QByteArray& data)
{
    return "<< " + dict + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Noise hardly compresses, so the side length controls the file size, which the tests need on a
// certain side of the extractor's size limits. The fixed seed gives the same pixels on every run.
QByteArray noiseJpeg(int size)
{
    QImage image(size, size, QImage::Format_RGB888);
    QRandomGenerator random(7);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size * 3; ++x) {
            image.scanLine(y)[x] = static_cast<uchar>(random.bounded(256));
        }
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 100);
    return out;
}

// Deflated zeros, streamed so the test never holds them.
QByteArray deflatedZeros(qint64 count)
{
    z_stream zs{};
    deflateInit(&zs, 9);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    char chunk[1 << 16];
    // The last piece brings left to 0 and is sent with Z_FINISH, after which the loop breaks. For
    // 100 MiB that is the hundredth piece of 1 MiB. The condition includes 0 so that a count of
    // zero still gets one finishing pass and yields a valid stream.
    for (qint64 left = count; left >= 0;) {
        const qint64 piece = std::min<qint64>(left, zeros.size());
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        zs.avail_in = static_cast<uInt>(piece);
        left -= piece;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled chunk means that deflate may hold more output, so it is called again
        // until some room is left over. Stopping earlier would lose compressed bytes.
        do {
            zs.next_out = reinterpret_cast<Bytef*>(chunk);
            zs.avail_out = sizeof chunk;
            deflate(&zs, flush);
            // avail_out is what is still unused, so the difference is what this call wrote.
            out.append(chunk, static_cast<qsizetype>(sizeof chunk - zs.avail_out));
        } while (zs.avail_out == 0);
        if (flush == Z_FINISH) {
            break;
        }
    }
    deflateEnd(&zs);
    return out;
}

} // namespace

TEST(PdfImageDecoding, PagesMatchWhatPdfimagesTakesOut)
{
    // img2pdf of a JPEG and of RGB, grey, palette and 16-bit RGB PNGs; expected/ holds the
    // images `pdfimages -all` writes for the plain file.
    for (const auto& [file, password] : {std::pair{"pages.pdf", ""}, std::pair{"pages-aes.pdf", "user"}}) {
        SCOPED_TRACE(file);
        const std::vector<ExtractedImage> images = extractFrom(readFixture(QString::fromLatin1(file)),
                                                               QString::fromLatin1(password));
        // An ASSERT, because the images are indexed by number below.
        ASSERT_EQ(images.size(), 5u);
        EXPECT_EQ(images[0].bytes, readFixture(QStringLiteral("expected/pages-000.jpg"))) << "passed through";
        // The 16-bit image is compared with its source: pdfimages (poppler 22.12) wraps
        // full-scale 16-bit samples to 0.
        const struct {
            int index;
            const char* expected;
            bool jpeg;
            double meanBelow;
            int largestBelow; // colour edges blur under the JPEG's chroma subsampling
        } cases[] = {
            {1, "expected/pages-001.png", true, 3.0, 120}, // RGB, re-encoded
            {2, "expected/pages-002.png", true, 2.0, 16},  // grey, re-encoded
            {3, "expected/pages-003.png", false, 0, 0},    // palette PNG: lossless, also with the table decrypted
            {4, "rgb16.png", true, 3.0, 40},               // 16-bit RGB taken at 8 bits, re-encoded
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.index);
            // Tells the lossless path from the re-encoded one before any pixel is compared; the
            // palette image has to match exactly, with both limits at 0.
            EXPECT_EQ(isJpeg(images[c.index].bytes), c.jpeg);
            const QImage expected = decoded(readFixture(QString::fromLatin1(c.expected)));
            const auto [mean, largest] = difference(decoded(images[c.index].bytes), expected);
            // difference() reports unequal sizes as -1, which would pass both upper limits below.
            ASSERT_GE(mean, 0) << "sizes differ";
            EXPECT_LE(mean, c.meanBelow);
            EXPECT_LE(largest, c.largestBelow);
        }
    }
}

TEST(PdfImageDecoding, PagesTakeTheImagesTheirResourcesName)
{
    // Each image is a flat grey square whose level marks it.
    const struct {
        const char* file;
        std::vector<int> marks;
        const char* why;
    } cases[] = {
        {"shared.pdf", {10, 120, 110, 10},
         "page 2 repeats page 1's image and is skipped; page 4 repeats page 1's and is not; page 3 in "
         "resource order"},
        {"inherited.pdf", {110}, "resources on the parent count, on the grandparent not"},
        {"forms.pdf", {110}, "a form's image counts, one in a form in a form not"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto pdf = opened(readFixture(QString::fromLatin1(c.file)));
        // Calls the page pass alone. Through extract() a failed page pass could be covered up by
        // the pass over all objects.
        const std::vector<ExtractedImage> images = pdf->extractByPageOrder();
        std::vector<int> marks;
        for (const ExtractedImage& image : images) {
            const QImage pixels = decoded(image.bytes);
            // Rounds to the nearest ten, since JPEG coding may shift a grey by a few levels: 118
            // becomes 123 / 10 * 10 = 120. An image that cannot be decoded is marked -1, which
            // matches no expected level.
            marks.push_back(pixels.isNull() ? -1 : (qRed(pixels.pixel(1, 1)) + 5) / 10 * 10);
        }
        EXPECT_EQ(marks, c.marks) << c.why;
    }
}

TEST(PdfImageDecoding, EachPagesImagesAreHandedOverBeforeTheNextPageIsRead)
{
    // shared.pdf: four pages, three of which give an image. A page's images go to the sink
    // before the next page's progress, so a long scan never holds more than a page.
    const QByteArray file = readFixture(QStringLiteral("shared.pdf"));
    PdfImageExtractor pdf(file, QString());
    QStringList events;
    // The sink decodes each image at once, while the extractor is still running, and the second
    // callback logs progress into the same list. The order of the two kinds of event is what the
    // test is about.
    const qsizetype given = pdf.extract(
        [&events](ExtractedImage image) { events << (decoded(image.bytes).isNull() ? u"bad"_qs : u"image"_qs); },
        [&events](int done, int) {
            if (done > 25 && done < 100) {
                events << u"page"_qs;
            }
        });
    // One image from page 1, none from page 2, two from page 3 and one from page 4. In the list
    // below, each page's images are followed by one progress step.
    EXPECT_EQ(given, 4);
    // Page 2 repeats page 1's image; page 3 has two.
    EXPECT_EQ(events.join(u' '), u"image page page image image page image page"_qs);

    // What the sink throws (a full disk) ends the extraction: no fallback pass runs after it.
    PdfImageExtractor failing(file, QString());
    // The sink throws on its first image, so a count above 1 would mean that another image, or
    // another pass, had still been tried.
    int calls = 0;
    EXPECT_THROW(failing.extract([&calls](ExtractedImage) {
        ++calls;
        throw std::runtime_error("disk full");
    }),
                 std::runtime_error);
    EXPECT_EQ(calls, 1);
}

TEST(PdfImageDecoding, PassesFallBackInOrder)
{
    const QByteArray big = noiseJpeg(200);
    // These two checks keep the samples on the right side of the limits of 10000 and 50000 bytes.
    // If the encoder gave other sizes, the cases below would no longer tell the passes apart.
    ASSERT_GT(big.size(), 50000);
    const QByteArray small = noiseJpeg(16);
    ASSERT_LT(small.size(), 10000);
    const QByteArray page = "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Im0 10 0 R >> >> >>";
    const QByteArray catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    const QByteArray pages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    const QByteArray jpegImage = "/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceRGB "
                                 "/BitsPerComponent 8 /Filter /DCTDecode";
    // Gives no image in this test, so the page that names it comes out empty and the next pass has
    // to run.
    const QByteArray jpxImage = "/Type /XObject /Subtype /Image /Width 16 /Height 16 /Filter /JPXDecode";
    // Bytes that belong to no image. The raw search must return exactly big.size(), so it has to
    // stop where the JPEG ends and not run on into these. Even together with them the small JPEG
    // stays under 40000 bytes.
    QByteArray padding(30000, 'x');
    const struct {
        const char* name;
        QByteArray file;
        std::vector<qsizetype> sizes;
    } cases[] = {
        {"a small page image is taken by page",
         pdfOf({{1, catalog}, {2, pages}, {3, page}, {10, streamObj(jpegImage, small)}}), {small.size()}},
        {"pages yield nothing: every image object over 10000 bytes",
         pdfOf({{1, catalog}, {2, pages}, {3, page}, {10, streamObj(jpxImage, "data")},
                {11, streamObj(jpegImage, small)}, {12, streamObj(jpegImage, big)}}),
         {big.size()}},
        {"no catalog: every image object",
         pdfOf({{2, pages}, {3, page}, {12, streamObj(jpegImage, big)}}), {big.size()}},
        {"no object headers: JPEG data over 50000 bytes in the raw bytes",
         "garbage" + big + padding + small.left(small.size()), {big.size()}},
        {"only a JPEG under 50000 bytes", "garbage" + small + padding, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<qsizetype> sizes;
        for (const ExtractedImage& image : extractFrom(c.file)) {
            // The size is enough to tell which image was taken, since the two JPEGs lie far apart.
            sizes.push_back(image.bytes.size());
        }
        EXPECT_EQ(sizes, c.sizes);
    }
}

TEST(PdfImageDecoding, AFileReadThroughASmallWindowGivesTheSameImagesAsOneHeldWhole)
{
    // Blocks of 61 bytes: every token, dictionary and stream crosses block edges, and the
    // window forgets the file many times over, as a scan of hundreds of megabytes does.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray big = noiseJpeg(200);
    const struct {
        const char* name;
        QByteArray file;
        const char* password;
    } cases[] = {
        {"pages.pdf", readFixture(QStringLiteral("pages.pdf")), ""},
        {"pages-aes.pdf", readFixture(QStringLiteral("pages-aes.pdf")), "user"},
        {"shared.pdf", readFixture(QStringLiteral("shared.pdf")), ""},
        {"forms.pdf", readFixture(QStringLiteral("forms.pdf")), ""},
        {"cmyk.pdf", readFixture(QStringLiteral("cmyk.pdf")), ""},
        {"JPEG data found in the raw bytes", "garbage" + big + QByteArray(3000, 'x'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ExtractedImage> whole = extractFrom(c.file, QString::fromLatin1(c.password));
        // Without an image the comparison below would hold for two empty results and prove
        // nothing.
        ASSERT_FALSE(whole.empty());
        const QString path = folder.filePath(QStringLiteral("case.pdf"));
        {
            // The inner block closes the file, so all of it is on disk before it is opened again
            // for reading.
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(c.file);
        }
        auto in = std::make_unique<QFile>(path);
        ASSERT_TRUE(in->open(QIODevice::ReadOnly));
        // The source takes over the open file. The password goes in the same way as for bytes held
        // whole, so decryption has to work across block edges too.
        PdfImageExtractor windowed(detail::PdfByteSource(std::move(in), 61), QString::fromLatin1(c.password));
        const std::vector<ExtractedImage> images = windowed.extract();
        ASSERT_EQ(images.size(), whole.size());
        for (std::size_t i = 0; i < images.size(); ++i) {
            EXPECT_EQ(images[i].bytes, whole[i].bytes) << i;
        }
        // Reading past blocks the window has dropped must not be taken for a failed read.
        EXPECT_FALSE(windowed.readFailed());
    }

    // A file cut short after it was opened says so instead of passing zeros off as pages.
    const QString path = folder.filePath(QStringLiteral("cut.pdf"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(readFixture(QStringLiteral("pages.pdf")));
    // This file stays open for the resize below, so its buffer is written out by hand before the
    // second handle reads the file.
    out.flush();
    auto in = std::make_unique<QFile>(path);
    ASSERT_TRUE(in->open(QIODevice::ReadOnly));
    PdfImageExtractor cut(detail::PdfByteSource(std::move(in), 61), QString());
    // The order matters: the source is made while the file has its full length, and only then is
    // half of it cut away, so later reads meet a missing end.
    ASSERT_TRUE(out.resize(out.size() / 2));
    // The failure does not come out as an exception, and the images returned are ignored here;
    // readFailed() is what tells the caller.
    cut.extract();
    EXPECT_TRUE(cut.readFailed());
}

TEST(PdfImageDecoding, PredictorsUndoEachRowFilter)
{
    const auto bytes = [](std::initializer_list<int> values) {
        QByteArray out;
        for (const int v : values) {
            out.append(static_cast<char>(v));
        }
        return out;
    };
    // Rows are three pixels wide, and each sum wraps at 256. Up: 200 + 100 = 300, stored as 44.
    // Average, second row over 1, 3, 6: 10 + 1/2 = 10, 10 + (10 + 3)/2 = 16, 10 + (16 + 6)/2 = 21.
    // Paeth over the same row picks up, left, left: 5 + 1 = 6, 5 + 6 = 11, 5 + 11 = 16.
    const struct {
        const char* name;
        QByteArray rows; // rows of a filter byte and three bytes, one byte a pixel
        QByteArray unfiltered;
    } cases[] = {
        {"none and sub", bytes({0, 1, 2, 3, 1, 1, 2, 3}), bytes({1, 2, 3, 1, 3, 6})},
        {"up, wrapping", bytes({0, 200, 2, 3, 2, 100, 1, 1}), bytes({200, 2, 3, 44, 3, 4})},
        {"average", bytes({1, 1, 2, 3, 3, 10, 10, 10}), bytes({1, 3, 6, 10, 16, 21})},
        {"Paeth", bytes({1, 1, 2, 3, 4, 5, 5, 5}), bytes({1, 3, 6, 6, 11, 16})},
        {"unknown type copies; a partial row is dropped", bytes({7, 1, 2, 3, 0, 9}), bytes({1, 2, 3})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compared as hex so that a failure prints readable bytes.
        EXPECT_EQ(PdfImageExtractor::pngPredictor(c.rows, 3, 1).toHex(), c.unfiltered.toHex());
    }
    // Two-byte pixels: each byte adds the one a pixel before; the partial row stays.
    EXPECT_EQ(PdfImageExtractor::tiffPredictor(bytes({1, 2, 3, 4, 9}), 4, 2).toHex(), bytes({1, 2, 4, 6, 9}).toHex());
    // 16-bit grey: 0x00FF then +1 is 0x0100, the carry crossing into the high byte.
    EXPECT_EQ(PdfImageExtractor::applyInversePrediction(bytes({0, 255, 0, 1}),
                                                        "<< /Predictor 2 /BitsPerComponent 16 /Columns 2 >>", {})
                  .toHex(),
              bytes({0, 255, 1, 0}).toHex());

    // A 2 x 2 RGB image with the PNG predictor named in its parameters.
    const QByteArray samples = PdfImageExtractor::applyInversePrediction(
        bytes({1, 10, 20, 30, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0}),
        "<< /Predictor 15 /Colors 3 /Columns 2 >>", "<< /Width 2 /Height 2 >>");
    // Each row is a filter byte and six sample bytes. The first uses Sub, so 10, 20, 30 is
    // followed by 11, 21, 31; the second uses Up with zeros and repeats the row above. The filter
    // is thus read from each row, whatever the /Predictor number says.
    EXPECT_EQ(samples.toHex(), bytes({10, 20, 30, 11, 21, 31, 10, 20, 30, 11, 21, 31}).toHex());
}

TEST(PdfImageDecoding, PalettesAndSamplesBecomeImages)
{
    // No file is needed: the dictionary and the samples are passed in directly.
    PdfImageExtractor pdf{QByteArray(), QString()};
    // Indexed images: a palette PNG whose colours come from the table.
    const struct {
        // The table is given once as a hex string and once as a literal with octal escapes; the
        // doubled backslashes leave the escapes for the PDF reader to resolve. In the CMYK table
        // four zeros are no ink, so white, and full cyan alone gives 0, 255, 255.
        const char* space;
        QRgb first;
        QRgb second;
    } indexed[] = {
        {"[/Indexed /DeviceRGB 1 <ff0000 00ff80>]", qRgb(255, 0, 0), qRgb(0, 255, 128)},
        {"[/Indexed /DeviceGray 1 (\\000\\377)]", qRgb(0, 0, 0), qRgb(255, 255, 255)},
        {"[/Indexed /DeviceCMYK 1 <00000000 FF000000>]", qRgb(255, 255, 255), qRgb(0, 255, 255)},
    };
    for (const auto& c : indexed) {
        SCOPED_TRACE(c.space);
        const QByteArray dict = QByteArray("<< /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace ") + c.space + " >>";
        // The length is passed because the first index is a zero byte, at which a plain C string
        // would end.
        const std::optional<ExtractedImage> image = pdf.buildImageFromRaw(1, dict, QByteArray("\x00\x01", 2));
        ASSERT_TRUE(image);
        ASSERT_TRUE(image->bytes.startsWith("\x89PNG"));
        const QImage pixels = QImage::fromData(image->bytes);
        ASSERT_EQ(pixels.size(), QSize(2, 1));
        EXPECT_EQ(pixels.pixel(0, 0), c.first);
        EXPECT_EQ(pixels.pixel(1, 0), c.second);
    }

    const struct {
        const char* name;
        QByteArray dict;
        QByteArray samples;
        // Whether an image is expected at all. The 16-bit case needs 2 pixels * 2 bytes = 4 and
        // has two, so it is refused instead of being read past its end.
        bool made;
    } raw[] = {
        {"CMYK samples are ink", "/Width 1 /Height 1 /ColorSpace /DeviceCMYK", QByteArray(4, '\0'), true},
        {"1-bit grey is too short", "/Width 8 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 1", "\x0f", false},
        {"16-bit needs two bytes a sample", "/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 16",
         "\x01\x02", false},
        {"an indexed image without a table", "/Width 1 /Height 1 /ColorSpace [/Indexed /DeviceRGB 0 9 0 R]", "\x00",
         false},
        {"no width", "/Height 1 /ColorSpace /DeviceGray", "\x00", false},
    };
    for (const auto& c : raw) {
        SCOPED_TRACE(c.name);
        const std::optional<ExtractedImage> image = pdf.buildImageFromRaw(1, "<< " + c.dict + " >>", c.samples);
        EXPECT_EQ(image.has_value(), c.made);
        if (image) {
            EXPECT_EQ(decoded(image->bytes).pixel(0, 0), qRgb(255, 255, 255)) << "no ink is white";
        }
    }
    // The check value of an empty IEND chunk.
    EXPECT_EQ(PdfImageExtractor::writePngChunk("IEND", {}).right(4).toHex(), QByteArray("ae426082"));
}

TEST(PdfImageDecoding, HostileFilesAreRefusedWithBoundedWork)
{
    // 40 levels of page-tree nodes, each naming the next one twice: 2^40 paths.
    std::vector<std::pair<int, QByteArray>> tree{{1, "<< /Type /Catalog /Pages 100 0 R >>"}};
    // Nodes 100 to 139 each list the next number twice, and 139 lists the single page, 140. The
    // tree is small in bytes, but a walk that follows every path would never finish.
    for (int level = 0; level < 40; ++level) {
        const QByteArray next = QByteArray::number(101 + level);
        tree.emplace_back(100 + level, "<< /Type /Pages /Kids [" + next + " 0 R " + next + " 0 R] >>");
    }
    tree.emplace_back(140, "<< /Type /Page /Parent 139 0 R /Resources << /XObject << /Im0 200 0 R >> >> >>");
    // It has to be over 10000 bytes, or the pass over all objects would leave it out.
    const QByteArray big = noiseJpeg(200);
    tree.emplace_back(200, streamObj("/Subtype /Image /Width 200 /Height 200 /ColorSpace /DeviceRGB "
                                     "/BitsPerComponent 8 /Filter /DCTDecode",
                                     big));
    const auto deep = opened(pdfOf(tree));
    // The page pass gives up with an exception instead of returning a part of the pages; extract()
    // below turns that into a fallback, in which the number of paths to the page no longer
    // matters.
    EXPECT_THROW(deep->extractByPageOrder(), std::runtime_error);
    const std::vector<ExtractedImage> fallback = extractFrom(pdfOf(tree));
    ASSERT_EQ(fallback.size(), 1u) << "the pass over all objects takes the image once";
    EXPECT_EQ(fallback[0].bytes, big);

    // Nodes 2 and 3 are each other's child, so the walk comes back to where it began.
    const auto loop = opened(pdfOf({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                    {2, "<< /Type /Pages /Kids [3 0 R] >>"},
                                    {3, "<< /Type /Pages /Kids [2 0 R] >>"}}));
    EXPECT_THROW(loop->extractByPageOrder(), std::runtime_error);

    // Zeros shrink about a thousandfold, so the stream in the file is small while its output is
    // 100 MiB.
    const QByteArray bomb = deflatedZeros(100LL * 1024 * 1024);
    const QByteArray image = "/Type /XObject /Subtype /Image /BitsPerComponent 8 /ColorSpace /DeviceGray ";
    // The first two have modest dimensions and too much data; the last two claim 100000 * 100000 =
    // 10^10 samples, which does not fit in 32 bits.
    const struct {
        const char* name;
        QByteArray object;
    } cases[] = {
        {"100 MB of zeros for a 100 x 100 image", streamObj(image + "/Width 100 /Height 100 /Filter /FlateDecode", bomb)},
        {"100 MB of zeros as a deflated JPEG",
         streamObj(image + "/Width 100 /Height 100 /Filter [/FlateDecode /DCTDecode]", bomb)},
        {"100000 x 100000 deflated", streamObj(image + "/Width 100000 /Height 100000 /Filter /FlateDecode", bomb)},
        {"100000 x 100000 raw", streamObj(image + "/Width 100000 /Height 100000", QByteArray(1000, 'x'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pdf = opened(pdfOf({{10, c.object}}));
        const std::optional<ExtractedImage> extracted = pdf->extractImageFromObj(10);
        // Refusing the object and returning something bounded are both accepted. What is returned
        // must not be a JPEG that decodes, and it may have 64 MiB at most.
        if (extracted) {
            EXPECT_FALSE(isJpeg(extracted->bytes) && !QImage::fromData(extracted->bytes).isNull());
            EXPECT_LT(extracted->bytes.size(), 64LL * 1024 * 1024 + 1);
        }
    }
}

TEST(PdfImageDecoding, CmykJpegsBecomeRgb)
{
    // img2pdf of libjpeg's four-component files: inverted CMYK and YCCK, the same inks.
    const std::vector<ExtractedImage> images = extractFrom(readFixture(QStringLiteral("cmyk.pdf")));
    ASSERT_EQ(images.size(), 2u);
    // Takes inks from 0 to 1 and uses the extractor's own conversion. The test therefore checks
    // that the JPEG path arrives at the same colours as that formula; only the white below is a
    // fixed number.
    const auto rgbOf = [](double c, double m, double y, double k) {
        uchar rgb[3];
        PdfImageExtractor::cmykToRgb(rgb, 0, c, m, y, k);
        return qRgb(rgb[0], rgb[1], rgb[2]);
    };
    const QRgb left = rgbOf(0, 1, 1, 0);
    const QRgb right = rgbOf(0.2, 0, 0, 0.4);
    EXPECT_EQ(rgbOf(0, 0, 0, 0), qRgb(255, 255, 255));
    // Eight levels of room in each channel, for what is lost in decoding and encoding a JPEG
    // again.
    const auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 8 && std::abs(qGreen(a) - qGreen(b)) <= 8
            && std::abs(qBlue(a) - qBlue(b)) <= 8;
    };
    for (std::size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(i == 0 ? "Adobe transform 0" : "Adobe transform 2");
        ASSERT_TRUE(isJpeg(images[i].bytes));
        // The point of the conversion: the result no longer has four components.
        EXPECT_FALSE(PdfImageExtractor::isJpeg4Component(images[i].bytes));
        const QImage pixels = decoded(images[i].bytes);
        ASSERT_EQ(pixels.size(), QSize(16, 8));
        // One point on each side of the middle, away from the edge where JPEG coding blends the
        // two colours.
        EXPECT_TRUE(near(pixels.pixel(3, 4), left)) << std::hex << pixels.pixel(3, 4) << " " << left;
        EXPECT_TRUE(near(pixels.pixel(12, 4), right)) << std::hex << pixels.pixel(12, 4) << " " << right;
    }

    // Four components up to the frame header, then nothing: passed on as it is.
    const QByteArray cmyk = readFixture(QStringLiteral("cmyk.jpg"));
    // From the FF C0 marker, ten bytes reach through the component count: marker 2, length 2,
    // precision 1, height and width 4, count 1. The other nine hold three of the four component
    // entries, so the count can still be read but the image cannot be decoded.
    const QByteArray cut = cmyk.left(cmyk.indexOf("\xFF\xC0") + 19);
    ASSERT_TRUE(PdfImageExtractor::isJpeg4Component(cut));
    // When decoding fails, the input comes back unchanged instead of an empty image.
    EXPECT_EQ(PdfImageExtractor::decodeCmykJpeg(cut).bytes, cut);

    // A three-component JPEG under a CMYK colour space is decoded and encoded again.
    const QByteArray rgbJpeg = readFixture(QStringLiteral("page1.jpg"));
    ASSERT_FALSE(PdfImageExtractor::isJpeg4Component(rgbJpeg));
    const auto pdf = opened(pdfOf({{10, streamObj("/Subtype /Image /Width 64 /Height 48 /ColorSpace /DeviceCMYK "
                                                  "/BitsPerComponent 8 /Filter /DCTDecode",
                                                  rgbJpeg)}}));
    const std::optional<ExtractedImage> image = pdf->extractImageFromObj(10);
    ASSERT_TRUE(image);
    // Other bytes show that it was not passed through, as the JPEG on the first page of pages.pdf
    // was.
    EXPECT_NE(image->bytes, rgbJpeg);
    EXPECT_EQ(decoded(image->bytes).size(), QSize(64, 48));
}
