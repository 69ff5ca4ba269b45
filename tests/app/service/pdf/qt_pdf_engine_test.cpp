#include "app/service/pdf/pdf_blocking_reader.h"
#include "app/service/pdf/pdf_engine_white_pass.h"
#include "app/service/pdf/pdf_page_tree_check.h"
#include "app/service/pdf/pdf_pixel_loan.h"
#include "app/service/pdf/pdf_range_read_cache.h"
#include "app/service/pdf/pdf_render_service.h"
#include "app/service/pdf/qt_pdf_engine.h"
#include "tests/app/service/pdf/pdf_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPdfDocument>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>

#include <signal.h>
#include <unistd.h>

namespace {

QByteArray fixtureBytes(const QString& name)
{
    QFile file(fixturePath(QStringLiteral("pdf/") + name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

PdfEngineSource fileSource(const QString& name)
{
    PdfEngineSource source;
    source.path = fixturePath(QStringLiteral("pdf/") + name);
    return source;
}

// Serves the bytes of a fixture from the test's event loop, counting reads; while `gate`
// is set, every read after the first `gateAfter` waits for it.
struct ServedBytes {
    QByteArray bytes;
    int reads = 0;
    std::optional<Completer<void>> gate;
    int gateAfter = 0;
    std::optional<qint64> failFrom;
};

QCoro::Task<QByteArray> serve(std::shared_ptr<ServedBytes> served, qint64 position, qint64 length)
{
    ++served->reads;
    if (served->gate && served->reads > served->gateAfter) {
        SharedFuture<void> open = served->gate->future();
        co_await open;
    }
    if (served->failFrom && position + length > *served->failFrom) {
        throw StateError(QStringLiteral("server went away"));
    }
    QByteArray part = served->bytes.mid(position, length);
    co_return part;
}

// `inTurn` for a link that reads one range at a time (FTP).
PdfEngineSource servedSource(const std::shared_ptr<ServedBytes>& served, bool inTurn = false)
{
    PdfEngineSource source;
    source.size = served->bytes.size();
    source.reader = PdfBlockingReader::create(
        [served](qint64 position, qint64 length) { return serve(served, position, length); }, nullptr, inTurn);
    return source;
}

bool isWhite(QRgb pixel)
{
    return qRed(pixel) == 255 && qGreen(pixel) == 255 && qBlue(pixel) == 255 && qAlpha(pixel) == 255;
}

// What this process leaves running: its engine processes (children named after the
// engine's program, not yet reaped included) and its threads of one name.
QList<pid_t> engineProcesses()
{
    QList<pid_t> found;
    const QByteArray self = QByteArray::number(getpid());
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(proc.filePath(pid + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray line = stat.readAll();
        // The fields after the name, which sits in parentheses: the state, then the parent.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1) == self && line.contains("(tarvo-pdf-engin")) {
            found.append(pid.toInt());
        }
    }
    return found;
}

// The page memory this process shares with engine processes: its open page files.
int sharedPageFiles()
{
    int count = 0;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : descriptors.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        count += QFile::symLinkTarget(descriptors.filePath(fd)).contains(QStringLiteral("memfd:tarvo-pdf-page")) ? 1 : 0;
    }
    return count;
}

// A process's private memory in use, from /proc/PID/status; -1 when it cannot be read.
qint64 privateBytesOf(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("RssAnon:")) {
            return line.mid(8).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
    }
    return -1;
}

int threadsNamed(const QByteArray& name)
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name) {
            ++count;
        }
    }
    return count;
}

// A page tree `depth` nodes deep over one page, every object inside one object stream
// written in hexadecimal: Qt PDF reads it and computes on it for good.
QByteArray hexStreamDeepPageTree(int depth)
{
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
    for (int node = 2; node <= depth + 1; ++node) {
        objects.append("<< /Type /Pages /Kids [" + QByteArray::number(node + 1) + " 0 R] /Count 1 >>");
    }
    objects.append("<< /Type /Page /MediaBox [0 0 200 300] >>");
    QByteArray index;
    QByteArray bodies;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        index += QByteArray::number(i + 1) + ' ' + QByteArray::number(bodies.size()) + ' ';
        bodies += objects.at(i) + '\n';
    }
    const QByteArray hex = (index + bodies).toHex() + '>';
    const qsizetype streamObject = objects.size() + 1;
    QByteArray pdf = "%PDF-1.5\n";
    const qsizetype streamAt = pdf.size();
    pdf += QByteArray::number(streamObject) + " 0 obj\n<< /Type /ObjStm /N " + QByteArray::number(objects.size()) +
           " /First " + QByteArray::number(index.size()) + " /Filter /ASCIIHexDecode /Length " +
           QByteArray::number(hex.size()) + " >>\nstream\n" + hex + "\nendstream\nendobj\n";
    const qsizetype xrefAt = pdf.size();
    // A cross-reference stream of rows [type, 4 bytes, 2 bytes].
    auto row = [](char type, quint32 field, quint16 second) {
        const char bytes[7] = {type, char(field >> 24), char(field >> 16), char(field >> 8), char(field), char(second >> 8),
                               char(second)};
        return QByteArray(bytes, 7);
    };
    QByteArray rows = row(0, 0, 0xFFFF);
    for (qsizetype i = 0; i < objects.size(); ++i) {
        rows += row(2, quint32(streamObject), quint16(i));
    }
    rows += row(1, quint32(streamAt), 0) + row(1, quint32(xrefAt), 0);
    pdf += QByteArray::number(streamObject + 1) + " 0 obj\n<< /Type /XRef /Size " + QByteArray::number(streamObject + 2) +
           " /W [1 4 2] /Root 1 0 R /Length " + QByteArray::number(rows.size()) + " >>\nstream\n" + rows +
           "\nendstream\nendobj\nstartxref\n" + QByteArray::number(xrefAt) + "\n%%EOF\n";
    return pdf;
}

} // namespace

TEST(QtPdfEngine, OpensAFileWithItsPageCountAndRecordSizes)
{
    QtPdfEngine engine;
    const PdfEngineDocument firstOnly = runAwait(engine.open(fileSource(QStringLiteral("mixed_pages.pdf")), std::nullopt, false));
    EXPECT_EQ(firstOnly.pageCount, 4);
    ASSERT_EQ(firstOnly.loadedPageSizes.size(), 1u);
    EXPECT_EQ(firstOnly.loadedPageSizes[0], QSizeF(400, 600));

    const PdfEngineDocument all = runAwait(engine.open(fileSource(QStringLiteral("mixed_pages.pdf")), std::nullopt, true));
    const std::vector<QSizeF> expected{{400, 600}, {900, 600}, {300, 1500}, {400, 600}};
    EXPECT_EQ(all.loadedPageSizes, expected);
    EXPECT_NE(all.id, firstOnly.id);
    EXPECT_EQ(engine.openDocumentCount(), 2);

    const std::vector<QSizeF> later = runAwait(engine.loadPageRecords(firstOnly.id, 1, 2, std::chrono::seconds(60)));
    EXPECT_EQ(later, (std::vector<QSizeF>{{900, 600}, {300, 1500}}));

    runAwait(engine.dispose(firstOnly.id));
    runAwait(engine.dispose(all.id));
    EXPECT_EQ(engine.openDocumentCount(), 0);
}

TEST(QtPdfEngine, RefusesBrokenFilesAndWrongPasswords)
{
    struct Case {
        const char* file;
        std::optional<QString> password;
        bool opens;
        bool passwordRefused;
    };
    const Case cases[] = {
        {"locked.pdf", std::nullopt, false, true},
        {"locked.pdf", QStringLiteral("guess"), false, true},
        {"locked.pdf", QStringLiteral("reader-secret"), true, false},
        {"not_a_pdf.pdf", std::nullopt, false, false},
        {"missing.pdf", std::nullopt, false, false},
    };
    QtPdfEngine engine;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.password.value_or(QStringLiteral("(none)")).toStdString());
        try {
            const PdfEngineDocument opened = runAwait(engine.open(fileSource(QString::fromLatin1(c.file)), c.password, false));
            EXPECT_TRUE(c.opens);
            EXPECT_EQ(opened.pageCount, 4);
            runAwait(engine.dispose(opened.id));
        } catch (const PdfEngineError& error) {
            EXPECT_FALSE(c.opens) << error.message().toStdString();
            EXPECT_EQ(error.passwordRefused(), c.passwordRefused) << error.message().toStdString();
        }
    }
    EXPECT_EQ(engine.openDocumentCount(), 0);
}

TEST(QtPdfEngine, APageTreeThatListsItselfIsRefusedBeforeTheEngineSeesItAndTheWorkerGoesOn)
{
    QtPdfEngine engine;
    try {
        runAwait(engine.open(fileSource(QStringLiteral("self_listing.pdf")), std::nullopt, false));
        ADD_FAILURE() << "the damaged file opened";
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("The PDF's page tree is damaged"));
    }
    const PdfEngineDocument fine = runAwait(engine.open(fileSource(QStringLiteral("mixed_pages.pdf")), std::nullopt, false));
    EXPECT_EQ(fine.pageCount, 4);
    runAwait(engine.dispose(fine.id));
    EXPECT_EQ(engine.openDocumentCount(), 0);
}

TEST(QtPdfEngine, ARemoteFileWithAThousandsDeepPageTreeIsRefusedFromAFewOfItsBlocks)
{
    // A chain 20,000 nodes deep: the engine computes on it for good. The check walks it
    // from the cross-reference table and stops at the first levels, so it asks for the
    // trailer's, the table's and those nodes' blocks, not for the whole file.
    QByteArray deep = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    const int depth = 20000;
    for (int node = 1; node <= depth + 2; ++node) {
        offsets.append(deep.size());
        const QByteArray body = node == 1 ? QByteArray("<< /Type /Catalog /Pages 2 0 R >>")
                                : node <= depth + 1
                                    ? "<< /Type /Pages /Kids [" + QByteArray::number(node + 1) + " 0 R] /Count 1 >>"
                                    : QByteArray("<< /Type /Page /MediaBox [0 0 200 300] >>");
        deep += QByteArray::number(node) + " 0 obj\n" + body + "\nendobj\n";
    }
    const qsizetype xref = deep.size();
    deep += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets) {
        deep += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    deep += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
            QByteArray::number(xref) + "\n%%EOF\n";

    QtPdfEngine engine;
    for (const QByteArray& bytes : {deep, fixtureBytes(QStringLiteral("deep_page_tree.pdf"))}) {
        auto served = std::make_shared<ServedBytes>();
        served->bytes = bytes;
        try {
            runAwait(engine.open(servedSource(served), std::nullopt, false));
            ADD_FAILURE() << "the deep tree opened";
        } catch (const FormatError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("The PDF's page tree is damaged"));
        }
        const qint64 blocks = (bytes.size() + 65535) / 65536;
        const qint64 tableBlocks = (bytes.size() - bytes.lastIndexOf("\nxref\n")) / 65536 + 2;
        EXPECT_LE(served->reads, std::min(blocks, tableBlocks + 2)) << "of " << blocks << " blocks";
    }
    // The engine is free for the next file, remote or not.
    auto fine = std::make_shared<ServedBytes>();
    fine->bytes = fixtureBytes(QStringLiteral("big_outline.pdf"));
    const PdfEngineDocument doc = runAwait(engine.open(servedSource(fine), std::nullopt, false));
    EXPECT_EQ(doc.pageCount, 120);
    runAwait(engine.dispose(doc.id));
}

TEST(QtPdfEngine, RendersWholePagesAndRegionsOpaqueOnWhite)
{
    QtPdfEngine engine;
    const PdfEngineDocument doc = runAwait(engine.open(fileSource(QStringLiteral("mixed_pages.pdf")), std::nullopt, true));

    // The whole first page at 200 x 300, and the right half of the wide page.
    const std::optional<QImage> whole = runAwait(engine.render(doc.id, 0, QSize(200, 300), QRect(0, 0, 200, 300),
                                                               PdfJobPriority::visiblePage).image);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->size(), QSize(200, 300));
    const std::optional<QImage> half = runAwait(engine.render(doc.id, 1, QSize(900, 600), QRect(450, 0, 450, 600),
                                                              PdfJobPriority::visiblePage).image);
    ASSERT_TRUE(half.has_value());
    EXPECT_EQ(half->size(), QSize(450, 600));

    for (const QImage& image : {*whole, *half}) {
        // Margins are white to the very last column and row, not transparent.
        const int w = image.width();
        const int h = image.height();
        for (QPoint corner : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1), QPoint(w - 1, h / 2),
                              QPoint(w / 2, h - 1)}) {
            EXPECT_TRUE(isWhite(image.pixel(corner))) << corner.x() << "," << corner.y() << " " << std::hex << image.pixel(corner);
        }
    }
    // The heading's ink is on the page.
    int dark = 0;
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 200; ++x) {
            dark += qGray(whole->pixel(x, y)) < 128 ? 1 : 0;
        }
    }
    EXPECT_GT(dark, 20);
    runAwait(engine.dispose(doc.id));
}

TEST(QtPdfEngine, APageLetGoLendsItsMemoryToTheNextOneButAPageHeldKeepsItsOwn)
{
    QtPdfEngine engine;
    const PdfEngineDocument doc = runAwait(engine.open(fileSource(QStringLiteral("mixed_pages.pdf")), std::nullopt, true));
    // Pages of a megabyte and more go back to the engine when they are let go.
    const QSize size(600, 900);
    const QRect clip(0, 0, 600, 900);
    auto renderPage = [&](int page) {
        std::optional<QImage> image = runAwait(engine.render(doc.id, page, size, clip, PdfJobPriority::visiblePage).image);
        EXPECT_TRUE(image.has_value());
        return image.value_or(QImage());
    };
    QImage first = renderPage(0);
    const QImage firstCopy = first.copy();
    const uchar* const firstPixels = first.constBits();
    // Held: the next page lands elsewhere and the held one keeps its pixels.
    QImage held = renderPage(3);
    EXPECT_NE(held.constBits(), firstPixels);
    EXPECT_EQ(first, firstCopy);
    // Let go: the next page of that size lands in its memory, drawn whole.
    first = QImage();
    const QImage again = renderPage(0);
    EXPECT_EQ(again.constBits(), firstPixels);
    EXPECT_EQ(again, firstCopy);
    runAwait(engine.dispose(doc.id));

    // A cache's worth of pages let go with their document lends its memory to the next
    // document's pages, more than the few kept otherwise: no page memory is made for them.
    const PdfEngineDocument before = runAwait(engine.open(fileSource(QStringLiteral("mixed_pages.pdf")), std::nullopt, true));
    std::vector<QImage> cached;
    for (int page = 0; page < 8; ++page) {
        cached.push_back(runAwait(engine.render(before.id, page % 4, size, clip, PdfJobPriority::visiblePage).image).value_or(QImage()));
    }
    const int made = sharedPageFiles();
    EXPECT_GE(made, 8);
    cached.clear();
    runAwait(engine.dispose(before.id));
    EXPECT_EQ(sharedPageFiles(), made);
    const PdfEngineDocument next = runAwait(engine.open(fileSource(QStringLiteral("mixed_pages.pdf")), std::nullopt, true));
    for (int page = 0; page < 8; ++page) {
        cached.push_back(runAwait(engine.render(next.id, page % 4, size, clip, PdfJobPriority::visiblePage).image).value_or(QImage()));
    }
    EXPECT_EQ(sharedPageFiles(), made);
    cached.clear();

    // A page a little smaller than the others gets memory any of them fits into.
    const QImage large = runAwait(engine.render(next.id, 0, QSize(640, 960), QRect(0, 0, 640, 960), PdfJobPriority::visiblePage).image)
                             .value_or(QImage());
    QImage smaller = runAwait(engine.render(next.id, 0, QSize(640, 900), QRect(0, 0, 640, 900), PdfJobPriority::visiblePage).image)
                         .value_or(QImage());
    const int withBoth = sharedPageFiles();
    smaller = QImage();
    const QImage largeAgain = runAwait(engine.render(next.id, 1, QSize(640, 960), QRect(0, 0, 640, 960), PdfJobPriority::visiblePage).image)
                                  .value_or(QImage());
    EXPECT_EQ(largeAgain.size(), QSize(640, 960));
    EXPECT_EQ(sharedPageFiles(), withBoth);
    runAwait(engine.dispose(next.id));

    // A page outlives the engine that drew it, its process and its document.
    QImage kept;
    {
        QtPdfEngine gone;
        const PdfEngineDocument opened = runAwait(gone.open(fileSource(QStringLiteral("mixed_pages.pdf")), std::nullopt, false));
        kept = runAwait(gone.render(opened.id, 0, size, clip, PdfJobPriority::visiblePage).image).value_or(QImage());
        runAwait(gone.dispose(opened.id));
    }
    EXPECT_EQ(kept, firstCopy);
}

TEST(QtPdfEngine, AFullCachesPagesAndTheOneDrawnBesideThemAreAllLentToTheNextDocument)
{
    // Pages of a reading page's size (8.4 MB): the render cache holds as many as fit in its
    // budget and the next page is drawn into one more before the oldest goes. Let go with
    // their document, all of them are kept, so the next document makes no page.
    QtPdfEngine engine;
    const QSize size(1240, 1700);
    const QRect clip(0, 0, 1240, 1700);
    const int cachedPages = int(PdfRenderService::maxCachedBytes / (qint64(size.width()) * 4 * size.height()));
    const auto readAFullCache = [&](std::set<const uchar*>* memory) {
        const PdfEngineDocument doc = runAwait(engine.open(fileSource(QStringLiteral("mixed_pages.pdf")), std::nullopt, false));
        std::vector<QImage> held;
        for (int page = 0; page <= cachedPages; ++page) {
            held.push_back(runAwait(engine.render(doc.id, page % 4, size, clip, PdfJobPriority::visiblePage).image).value_or(QImage()));
            ASSERT_FALSE(held.back().isNull());
            memory->insert(held.back().constBits());
        }
        held.clear();
        runAwait(engine.dispose(doc.id));
    };
    const int before = sharedPageFiles(); // other engines' pages in this process
    std::set<const uchar*> first;
    ASSERT_NO_FATAL_FAILURE(readAFullCache(&first));
    ASSERT_EQ(int(first.size()), cachedPages + 1);
    EXPECT_EQ(sharedPageFiles() - before, cachedPages + 1);
    std::set<const uchar*> next;
    ASSERT_NO_FATAL_FAILURE(readAFullCache(&next));
    EXPECT_EQ(next, first);
    EXPECT_EQ(sharedPageFiles() - before, cachedPages + 1);
}

TEST(QtPdfEngine, APageIsDrawnStraightIntoTheMemoryItIsSharedIn)
{
    QtPdfEngine engine;
    const PdfEngineDocument doc = runAwait(engine.open(fileSource(QStringLiteral("mixed_pages.pdf")), std::nullopt, false));
    const std::optional<QImage> small = runAwait(engine.render(doc.id, 0, QSize(200, 300), QRect(0, 0, 200, 300),
                                                               PdfJobPriority::visiblePage).image);
    ASSERT_TRUE(small.has_value());
    const QList<pid_t> engines = engineProcesses();
    ASSERT_EQ(engines.size(), 1);
    const qint64 before = privateBytesOf(engines.first());
    ASSERT_GT(before, 0);
    // A page of 24 MB: an image of the engine's own would stay in its heap (or its
    // sanitizer's quarantine) after the copy.
    const QSize size(2000, 3000);
    const qint64 pageBytes = qint64(size.width()) * size.height() * 4;
    const std::optional<QImage> large =
        runAwait(engine.render(doc.id, 0, size, QRect(QPoint(0, 0), size), PdfJobPriority::visiblePage).image);
    ASSERT_TRUE(large.has_value());
    EXPECT_LT(privateBytesOf(engines.first()) - before, pageBytes / 4);

    runAwait(engine.dispose(doc.id));
}

TEST(PdfPixelLoan, LendsOnceToTheOfferedSizeOnTheOfferingThreadAndTakesItBack)
{
    alignas(16) unsigned char page[64];
    PdfPixelLoan loan;
    EXPECT_EQ(loan.claim(64), nullptr); // nothing offered
    loan.offer(page, 64);
    EXPECT_EQ(loan.claim(63), nullptr);
    EXPECT_EQ(loan.claim(65), nullptr);
    void* elsewhere = page;
    std::thread([&] { elsewhere = loan.claim(64); }).join();
    EXPECT_EQ(elsewhere, nullptr);
    EXPECT_EQ(loan.lentOut(), nullptr);

    EXPECT_EQ(loan.claim(64), page);
    EXPECT_EQ(loan.lentOut(), page);
    EXPECT_EQ(loan.lentSize(), 64u);
    EXPECT_EQ(loan.claim(64), nullptr); // lent once
    unsigned char other[64];
    EXPECT_FALSE(loan.giveBack(other));
    EXPECT_FALSE(loan.giveBack(nullptr));
    EXPECT_TRUE(loan.giveBack(page));
    EXPECT_EQ(loan.lentOut(), nullptr);
    EXPECT_FALSE(loan.giveBack(page)); // a second free is the heap's

    // An offer withdrawn is not taken.
    loan.offer(page, 64);
    loan.withdraw();
    EXPECT_EQ(loan.claim(64), nullptr);
    EXPECT_EQ(loan.lentOut(), nullptr);
}

TEST(QtPdfEngine, LaysTheRenderOnWhiteAsAPainterWould)
{
    // The glyph edges of the heading are partly transparent: every pixel must be what
    // drawing the bare engine render (the same whole-page clip as the engine asks for) over
    // white gives.
    const QString path = fixturePath(QStringLiteral("pdf/mixed_pages.pdf"));
    QPdfDocument bare;
    bare.load(path);
    QPdfDocumentRenderOptions options;
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    options.setScaledSize(QSize(400, 600));
    options.setScaledClipRect(QRect(-1, -1, 402, 602));
    const QImage drawn = bare.render(0, QSize(400, 600), options);
    ASSERT_FALSE(drawn.isNull());
    QImage expected(drawn.size(), QImage::Format_RGB32);
    expected.fill(Qt::white);
    {
        QPainter painter(&expected);
        painter.drawImage(0, 0, drawn);
    }

    QtPdfEngine engine;
    const PdfEngineDocument doc = runAwait(engine.open(fileSource(QStringLiteral("mixed_pages.pdf")), std::nullopt, false));
    const std::optional<QImage> image = runAwait(engine.render(doc.id, 0, QSize(400, 600), QRect(0, 0, 400, 600),
                                                               PdfJobPriority::visiblePage).image);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->size(), expected.size());
    int partlyCovered = 0;
    int worst = 0;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            const int alpha = qAlpha(drawn.pixel(x, y));
            partlyCovered += alpha > 0 && alpha < 255 ? 1 : 0;
            const QRgb ours = image->pixel(x, y);
            const QRgb theirs = expected.pixel(x, y);
            ASSERT_EQ(qAlpha(ours), 255) << x << "," << y;
            const int off = std::max({std::abs(qRed(ours) - qRed(theirs)), std::abs(qGreen(ours) - qGreen(theirs)),
                                      std::abs(qBlue(ours) - qBlue(theirs))});
            worst = std::max(worst, off);
        }
    }
    EXPECT_GT(partlyCovered, 100);
    EXPECT_LE(worst, 1); // the painter's premultiplying rounds its own way
    runAwait(engine.dispose(doc.id));
}

TEST(QtPdfEngine, LargePagesAreTheBareRenderOnWhiteToTheLastPixel)
{
    // Pages of several megabytes, whole and cut: every pixel is what the plain pass makes of
    // the bare render with the same clip.
    struct Case {
        const char* file;
        int page;
        QSize scaledSize;
        QRect clip;
    };
    const Case cases[] = {
        {"mixed_pages.pdf", 0, QSize(1240, 1754), QRect(0, 0, 1240, 1754)},
        {"mixed_pages.pdf", 1, QSize(2200, 1400), QRect(300, 37, 1800, 1201)},
        {"sixty_pages.pdf", 7, QSize(1240, 1754), QRect(0, 0, 1240, 1754)},
        {"wide_spread.pdf", 0, QSize(2480, 1754), QRect(0, 0, 2480, 1754)},
    };
    QtPdfEngine engine;
    for (const Case& c : cases) {
        const QString name = QString::fromLatin1(c.file);
        QPdfDocument bare;
        ASSERT_EQ(bare.load(fixturePath(QStringLiteral("pdf/") + name)), QPdfDocument::Error::None) << c.file;
        QPdfDocumentRenderOptions options;
        options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
        options.setScaledSize(c.scaledSize);
        options.setScaledClipRect(c.clip.adjusted(-1, -1, 1, 1));
        QImage expected = bare.render(c.page, c.clip.size(), options);
        ASSERT_EQ(expected.format(), QImage::Format_ARGB32) << c.file;
        PdfEngineWhitePass::rows(expected.bits(), expected.bytesPerLine(), expected.width(), expected.height(), false,
                                 PdfEngineWhitePass::Kernel::plain);

        const PdfEngineDocument doc = runAwait(engine.open(fileSource(name), std::nullopt, false));
        const std::optional<QImage> image =
            runAwait(engine.render(doc.id, c.page, c.scaledSize, c.clip, PdfJobPriority::visiblePage).image);
        ASSERT_TRUE(image.has_value()) << c.file;
        ASSERT_EQ(image->size(), expected.size()) << c.file;
        for (int y = 0; y < expected.height(); ++y) {
            ASSERT_EQ(std::memcmp(image->constScanLine(y), expected.constScanLine(y), size_t(expected.width()) * 4), 0)
                << c.file << " page " << c.page << " row " << y;
        }
        runAwait(engine.dispose(doc.id));
    }
}

TEST(QtPdfEngine, ReadsTheOutlineInOrder)
{
    QtPdfEngine engine;
    const PdfEngineDocument doc = runAwait(engine.open(fileSource(QStringLiteral("mixed_pages.pdf")), std::nullopt, false));
    const QList<PdfOutlineNode> outline = runAwait(engine.outline(doc.id));
    const QStringList seen = outlineLines(outline);
    EXPECT_EQ(seen, QStringList({QStringLiteral("Opening@1"), QStringLiteral("Wide plate@2"), QStringLiteral("-Tall strip@3"),
                                 QStringLiteral("Closing@4")}));
    runAwait(engine.dispose(doc.id));
}

TEST(QtPdfEngine, OpensThroughABlockingReaderAndKeepsItsFirstError)
{
    QtPdfEngine engine;
    auto served = std::make_shared<ServedBytes>();
    served->bytes = fixtureBytes(QStringLiteral("mixed_pages.pdf"));
    const PdfEngineDocument doc = runAwait(engine.open(servedSource(served), std::nullopt, false));
    EXPECT_EQ(doc.pageCount, 4);
    EXPECT_GT(served->reads, 0);
    runAwait(engine.dispose(doc.id));

    // A source that fails at the end of the file: the open fails, the reader keeps the
    // source's own message and refuses every later read without asking again.
    auto failing = std::make_shared<ServedBytes>();
    failing->bytes = served->bytes;
    failing->failFrom = failing->bytes.size() - 10;
    PdfEngineSource source = servedSource(failing);
    EXPECT_THROW(runAwait(engine.open(source, std::nullopt, false)), PdfEngineError);
    EXPECT_EQ(source.reader->firstError().value_or(QString()), QStringLiteral("server went away"));
    const int readsSoFar = failing->reads;
    char byte = 0;
    // A refused read answers at once, without a round trip to this thread.
    EXPECT_EQ(source.reader->read(&byte, 0, 1), -1);
    EXPECT_EQ(failing->reads, readsSoFar);
}

TEST(QtPdfEngine, SurvivesCutAndScrambledFiles)
{
    // A hostile file fails to open or opens with what survives; it never takes the worker down.
    const QByteArray whole = fixtureBytes(QStringLiteral("sixty_pages.pdf"));
    QByteArray scrambled = whole;
    for (qsizetype i = 1000; i < scrambled.size(); i += 97) {
        scrambled[i] = static_cast<char>(scrambled[i] ^ 0x5a);
    }
    QtPdfEngine engine;
    for (const QByteArray& bytes : {whole.left(whole.size() / 2), whole.left(2000), scrambled}) {
        auto served = std::make_shared<ServedBytes>();
        served->bytes = bytes;
        try {
            const PdfEngineDocument doc = runAwait(engine.open(servedSource(served), std::nullopt, false));
            for (int page = 0; page < std::min(doc.pageCount, 3); ++page) {
                runAwait(engine.render(doc.id, page, QSize(100, 150), QRect(0, 0, 100, 150), PdfJobPriority::visiblePage).image);
            }
            runAwait(engine.dispose(doc.id));
        } catch (const PdfEngineError& error) {
            EXPECT_FALSE(error.passwordRefused());
        }
    }
    const PdfEngineDocument fine = runAwait(engine.open(fileSource(QStringLiteral("mixed_pages.pdf")), std::nullopt, false));
    EXPECT_EQ(fine.pageCount, 4);
    runAwait(engine.dispose(fine.id));
}

TEST(QtPdfEngine, TakesQueuedJobsByPriorityAndCancelsOnlyQueuedOnes)
{
    QtPdfEngine engine;
    const PdfEngineDocument doc = runAwait(engine.open(fileSource(QStringLiteral("mixed_pages.pdf")), std::nullopt, true));

    // A remote open whose reads wait keeps the worker busy while the renders queue up.
    auto served = std::make_shared<ServedBytes>();
    served->bytes = fixtureBytes(QStringLiteral("mixed_pages.pdf"));
    served->gate.emplace();
    SharedFuture<PdfEngineDocument> blocking = engine.open(servedSource(served), std::nullopt, false);
    ASSERT_TRUE(processEventsUntil([&] { return served->reads > 0; }));

    std::vector<QString> order;
    auto track = [&](const QString& name, PdfEngine::RenderJob job) {
        job.image.then([&order, name, job] { order.push_back(name + (job.image.await_resume() ? "" : "(none)")); });
        return job;
    };
    const QSize size(100, 150);
    const QRect clip(0, 0, 100, 150);
    track(QStringLiteral("thumbnail"), engine.render(doc.id, 0, size, clip, PdfJobPriority::thumbnail));
    const PdfEngine::RenderJob preload = track(QStringLiteral("preload"), engine.render(doc.id, 1, size, clip, PdfJobPriority::preload));
    track(QStringLiteral("visible"), engine.render(doc.id, 2, size, clip, PdfJobPriority::visiblePage));
    track(QStringLiteral("partner"), engine.render(doc.id, 3, size, clip, PdfJobPriority::spreadPartner));
    EXPECT_TRUE(engine.cancel(preload.jobId));
    EXPECT_FALSE(engine.cancel(preload.jobId));
    // Background page records asked for first still go after the outline a page waits for.
    SharedFuture<std::vector<QSizeF>> records = engine.loadPageRecords(doc.id, 0, 3, std::chrono::seconds(60), PdfJobPriority::precache);
    records.then([&order, records] { order.push_back(QStringLiteral("records")); });
    SharedFuture<QList<PdfOutlineNode>> outline = engine.outline(doc.id);
    outline.then([&order, outline] { order.push_back(QStringLiteral("outline")); });

    served->gate->complete();
    served->gate.reset();
    const PdfEngineDocument remote = runAwait(blocking);
    ASSERT_TRUE(processEventsUntil([&] { return order.size() == 6; }));
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("preload(none)"), QStringLiteral("visible"), QStringLiteral("partner"),
                                           QStringLiteral("outline"), QStringLiteral("records"), QStringLiteral("thumbnail")}));
    runAwait(engine.dispose(remote.id));
    runAwait(engine.dispose(doc.id));
}

TEST(QtPdfEngine, StopsWhileARemoteReadWaits)
{
    // The engine ends on the thread that would answer the read: the read is abandoned
    // instead of waited for, and the open fails.
    auto served = std::make_shared<ServedBytes>();
    served->bytes = fixtureBytes(QStringLiteral("mixed_pages.pdf"));
    served->gate.emplace();
    auto engine = std::make_unique<QtPdfEngine>();
    SharedFuture<PdfEngineDocument> opening = engine->open(servedSource(served), std::nullopt, false);
    ASSERT_TRUE(processEventsUntil([&] { return served->reads > 0; }));
    engine.reset();
    served->gate->complete();
    EXPECT_THROW(runAwait(opening), TarvoError);
}

TEST(QtPdfEngine, ADeepTreeInAHexObjectStreamIsRefusedBeforeTheEngineSeesIt)
{
    // The file that once held the engine for the watchdog's 30 s: refused by the check,
    // from a file and served remotely, and the engine process goes on with the next job.
    const QByteArray deep = hexStreamDeepPageTree(20000);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PdfEngineSource local;
    local.path = folder.filePath(QStringLiteral("deep.pdf"));
    {
        QFile file(local.path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(deep);
    }
    auto served = std::make_shared<ServedBytes>();
    served->bytes = deep;
    QtPdfEngine engine;
    for (const PdfEngineSource& source : {local, servedSource(served)}) {
        try {
            runAwait(engine.open(source, std::nullopt, false));
            ADD_FAILURE() << "the deep tree opened";
        } catch (const FormatError& error) {
            EXPECT_EQ(error.message(), PdfPageTreeCheck::damagedText());
        }
    }
    EXPECT_EQ(engine.stalledJobCount(), 0);
    const PdfEngineDocument fine = runAwait(engine.open(fileSource(QStringLiteral("mixed_pages.pdf")), std::nullopt, false));
    EXPECT_EQ(fine.pageCount, 4);
    runAwait(engine.dispose(fine.id));
}

TEST(QtPdfEngine, AJobStuckInsideTheEngineEndsWithItsProcessAndLeavesNothingRunning)
{
    // The watchdog's clock is the test's; the watchdog reads it at every look while a job runs.
    struct TestClock {
        std::atomic<std::chrono::steady_clock::rep> now{0};
        std::atomic<int> reads{0};
    };
    auto clock = std::make_shared<TestClock>();
    QtPdfEngine::Watchdog watchdog;
    watchdog.allowHold = true;
    watchdog.clock = [clock] {
        // The worker reads it too, at each remote read: only the watchdog's reads are looks.
        if (QThread::currentThread()->objectName() != QStringLiteral("pdf engine")) {
            ++clock->reads;
        }
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(clock->now.load()));
    };
    const qsizetype processesBefore = engineProcesses().size();
    const int threadsBefore = threadsNamed("pdf engine");
    {
        QtPdfEngine engine(watchdog);
        const PdfEngineDocument doc = runAwait(engine.open(fileSource(QStringLiteral("mixed_pages.pdf")), std::nullopt, true));
        const PdfEngineDocument spare = runAwait(engine.open(fileSource(QStringLiteral("mixed_pages.pdf")), std::nullopt, false));
        EXPECT_EQ(engineProcesses().size(), processesBefore + 1);

        // A job that never comes back from the engine process, as one on a file Qt PDF
        // computes on for good. The watchdog reads the clock only while a job runs, so its
        // first look after the opens says the held job is in the engine; the render goes
        // behind it.
        const int before = clock->reads.load();
        SharedFuture<void> stuck = engine.holdForTesting();
        ASSERT_TRUE(processEventsUntil([&] { return clock->reads.load() > before; }));
        const PdfEngine::RenderJob behind = engine.render(doc.id, 1, QSize(100, 150), QRect(0, 0, 100, 150), PdfJobPriority::preload);

        // Ten seconds a look until the watchdog gives up: not before the 30 s limit.
        int looks = 0;
        while (engine.stalledJobCount() == 0 && looks < 40) {
            clock->now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::seconds(10)).count();
            ++looks;
            const int seen = clock->reads.load();
            ASSERT_TRUE(processEventsUntil([&] { return engine.stalledJobCount() > 0 || clock->reads.load() > seen; }));
        }
        EXPECT_GE(looks, 3);
        EXPECT_EQ(engine.stalledJobCount(), 1);
        try {
            runAwait(stuck);
            ADD_FAILURE() << "the held job came back";
        } catch (const StateError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("The PDF engine stopped responding"));
        }
        EXPECT_THROW(runAwait(behind.image), StateError);

        // The process that computed on it is ended and reaped: nothing of ours runs on.
        ASSERT_TRUE(processEventsUntil([&] { return engineProcesses().size() == processesBefore && !engine.isStalled(); }));
        EXPECT_EQ(threadsNamed("pdf engine"), threadsBefore + 1);

        // The next job starts a fresh process, where the documents open again.
        const std::optional<QImage> page = runAwait(engine.render(doc.id, 2, QSize(100, 150), QRect(0, 0, 100, 150), PdfJobPriority::visiblePage).image);
        ASSERT_TRUE(page.has_value());
        EXPECT_EQ(page->size(), QSize(100, 150));
        EXPECT_EQ(engineProcesses().size(), processesBefore + 1);
        EXPECT_EQ(runAwait(engine.loadPageRecords(spare.id, 0, 3, std::chrono::seconds(60))).size(), 4u);
        runAwait(engine.dispose(spare.id));
        runAwait(engine.dispose(doc.id));
        EXPECT_EQ(engine.openDocumentCount(), 0);
        EXPECT_EQ(engine.stalledJobCount(), 1);
    }
    // The engine's end takes its thread and process along.
    EXPECT_EQ(engineProcesses().size(), processesBefore);
    EXPECT_EQ(threadsNamed("pdf engine"), threadsBefore);
}

TEST(QtPdfEngine, AnEngineProcessThatDiesCostsOnlyTheJobItWasRunning)
{
    // A crash inside Qt PDF ends its process, not the app.
    const QList<pid_t> before = engineProcesses();
    QtPdfEngine engine;
    const PdfEngineDocument doc = runAwait(engine.open(fileSource(QStringLiteral("mixed_pages.pdf")), std::nullopt, false));
    QList<pid_t> ours = engineProcesses();
    for (const pid_t pid : before) {
        ours.removeAll(pid);
    }
    ASSERT_EQ(ours.size(), 1);
    ASSERT_EQ(::kill(ours.first(), SIGKILL), 0);
    const QSize size(100, 150);
    const QRect clip(0, 0, 100, 150);
    EXPECT_THROW(runAwait(engine.render(doc.id, 0, size, clip, PdfJobPriority::visiblePage).image), StateError);
    EXPECT_FALSE(engineProcesses().contains(ours.first()));
    const std::optional<QImage> page = runAwait(engine.render(doc.id, 0, size, clip, PdfJobPriority::visiblePage).image);
    ASSERT_TRUE(page.has_value());
    EXPECT_TRUE(isWhite(page->pixel(0, 0)));
    EXPECT_EQ(engine.stalledJobCount(), 0);

    // An engine process started for the app, not for a test, ends on the test's request
    // to stall instead of honouring it.
    EXPECT_THROW(runAwait(engine.holdForTesting()), StateError);
    EXPECT_EQ(engine.stalledJobCount(), 0);
    EXPECT_TRUE(runAwait(engine.render(doc.id, 0, size, clip, PdfJobPriority::visiblePage).image).has_value());
    runAwait(engine.dispose(doc.id));
}

TEST(QtPdfEngine, ARemoteTreeDamagedPastItsFirstPageOpensThereAndRefusesWhatLiesBeyond)
{
    // The second kid of the root lists the root again: an engine asked for the second page
    // (or for every page) walks that loop for good. Behind either link (one that reads in
    // turn, one that reads side by side), with a page count the engine takes, opening and
    // the first page need only the first kid; without one the engine counts by walking it
    // all, so the file is refused at once.
    // An outline's entries have their pages looked up in the whole tree; without one, the
    // outline asks nothing of the tree.
    const auto served = [](const QByteArray& count, bool outline = false) {
        QByteArray pdf = "%PDF-1.4\n";
        const QList<QByteArray> bodies{outline ? QByteArray("<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R >>")
                                               : QByteArray("<< /Type /Catalog /Pages 2 0 R >>"),
                                       "<< /Type /Pages /Kids [3 0 R 4 0 R] " + count + " >>",
                                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>",
                                       "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R 2 0 R] /Count 2 >>",
                                       "<< /Type /Outlines /First 6 0 R /Last 6 0 R /Count 1 >>",
                                       "<< /Title (One) /Parent 5 0 R /Dest [3 0 R /Fit] >>"};
        QList<qsizetype> offsets;
        for (qsizetype i = 0; i < bodies.size(); ++i) {
            offsets.append(pdf.size());
            pdf += QByteArray::number(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
        }
        const qsizetype xref = pdf.size();
        pdf += "xref\n0 7\n0000000000 65535 f \n";
        for (const qsizetype offset : offsets) {
            pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
        }
        pdf += "trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
        auto bytes = std::make_shared<ServedBytes>();
        bytes->bytes = pdf;
        return bytes;
    };
    const auto refused = [](auto&& job, const char* what) {
        try {
            runAwait(job());
            ADD_FAILURE() << what << " went ahead";
        } catch (const FormatError& error) {
            EXPECT_EQ(error.message(), PdfPageTreeCheck::damagedText()) << what;
        }
    };
    QtPdfEngine engine;
    for (const bool inTurn : {true, false}) {
        SCOPED_TRACE(inTurn ? "in turn" : "side by side");
        refused([&] { return engine.open(servedSource(served(""), inTurn), std::nullopt, false); }, "opening without a count");
        refused([&] { return engine.open(servedSource(served("/Count 2"), inTurn), std::nullopt, true); },
                "opening with every record");

        const PdfEngineDocument doc = runAwait(engine.open(servedSource(served("/Count 2"), inTurn), std::nullopt, false));
        EXPECT_EQ(doc.pageCount, 2);
        const std::optional<QImage> first =
            runAwait(engine.render(doc.id, 0, QSize(200, 300), QRect(0, 0, 200, 300), PdfJobPriority::visiblePage).image);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->size(), QSize(200, 300));
        refused([&] { return engine.render(doc.id, 1, QSize(200, 300), QRect(0, 0, 200, 300), PdfJobPriority::visiblePage).image; },
                "the second page");
        refused([&] { return engine.loadPageRecords(doc.id, 0, 1, std::chrono::milliseconds(1000), PdfJobPriority::document); },
                "the records of both pages");
        EXPECT_TRUE(runAwait(engine.outline(doc.id)).isEmpty());
        EXPECT_EQ(engine.stalledJobCount(), 0);
        runAwait(engine.dispose(doc.id));

        const PdfEngineDocument outlined =
            runAwait(engine.open(servedSource(served("/Count 2", true), inTurn), std::nullopt, false));
        refused([&] { return engine.outline(outlined.id); }, "the outline");
        EXPECT_EQ(engine.stalledJobCount(), 0);
        runAwait(engine.dispose(outlined.id));
    }
}
