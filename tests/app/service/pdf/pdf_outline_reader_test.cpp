/*
 * Checks the outlines of PdfOutlineReader as flat lines such as "-title@page", with one dash per
 * level and page 0 for no target. Fixture files are compared with Qt's QPdfBookmarkModel. Odd and
 * looping outlines are built in memory: twoPages supplies objects 1 to 4, the test appends the
 * outline root and its items, and pdfOf numbers them by position and writes the file around them.
 * An encrypted file, which the reader declines, is read through QtPdfEngine instead.
 */
#include "app/service/pdf/pdf_outline_reader.h"
#include "app/service/pdf/qt_pdf_engine.h"
#include "tests/app/service/pdf/pdf_test_support.h"
#include "tests/support/async_test.h"

#include <QPdfBookmarkModel>
#include <QPdfDocument>

#include <gtest/gtest.h>

namespace {

// The same lines from Qt PDF's own bookmark model.
QStringList flatFromQt(const QString& path)
{
    QPdfDocument document;
    document.load(path);
    QPdfBookmarkModel model;
    model.setDocument(&document);
    QStringList lines;
    // An explicit stack makes this a depth-first walk. Rows are pushed last to first so that the
    // first is popped first, and children land above their parent's next sibling, which gives
    // reading order.
    std::vector<std::pair<QModelIndex, int>> stack;
    for (int row = model.rowCount() - 1; row >= 0; --row) {
        stack.push_back({model.index(row, 0), 0});
    }
    while (!stack.empty()) {
        auto [index, depth] = stack.back();
        stack.pop_back();
        const QString title = model.data(index, static_cast<int>(QPdfBookmarkModel::Role::Title)).toString();
        const int page = model.data(index, static_cast<int>(QPdfBookmarkModel::Role::Page)).toInt();
        // Pages count from 0 in the model and from 1 in the lines: page 118 at depth 1 prints as
        // "-Section 113.3@119". A negative page prints as 0.
        lines << QStringLiteral("%1%2@%3").arg(QString(depth, QLatin1Char('-')), title).arg(page >= 0 ? page + 1 : 0);
        for (int row = model.rowCount(index) - 1; row >= 0; --row) {
            stack.push_back({model.index(row, 0, index), depth + 1});
        }
    }
    return lines;
}

// A PDF of the given objects, numbered from 1, with a cross-reference table.
QByteArray pdfOf(const QList<QByteArray>& objects)
{
    QByteArray out("%PDF-1.4\n");
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, as the table needs the byte where its "1 0 obj"
        // starts. The first object follows the 9-byte header, so its entry reads 0000000009.
        offsets << out.size();
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets) {
        // A cross-reference entry has a fixed size of 20 bytes, and the blank before the line
        // break is one of them.
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    // /Root names object 1, so the catalog has to come first in the list. /Size is one more than
    // the list because the free entry 0 counts.
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// Objects 1-4: the catalog (with `catalogExtra`), the page tree and two pages; the
// outline root is object 5, its items follow.
QList<QByteArray> twoPages(const QByteArray& catalogExtra)
{
    // Object 3 is page 1 and object 4 is page 2 in the expected lines.
    return {"<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R " + catalogExtra + " >>",
            "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>"};
}

} // namespace

TEST(PdfOutlineReader, AgreesWithQtsBookmarkModel)
{
    const struct {
        const char* file;
        qsizetype entries;
    } cases[] = {{"mixed_pages.pdf", 4}, {"outline_text.pdf", 11}, {"big_outline.pdf", 452}, {"latex_outline.pdf", 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = pdfFixture(QString::fromLatin1(c.file));
        const std::optional<QList<PdfOutlineNode>> outline = PdfOutlineReader::readFile(path, 100000);
        ASSERT_TRUE(outline.has_value());
        const QStringList ours = outlineLines(*outline);
        // The fixed count keeps the comparison below from passing when both sides are empty.
        EXPECT_EQ(ours.size(), c.entries);
        EXPECT_EQ(ours, flatFromQt(path));
    }
    const QStringList big = outlineLines(*PdfOutlineReader::readFile(pdfFixture(QStringLiteral("big_outline.pdf")), 100000));
    EXPECT_EQ(big.value(0), QStringLiteral("Chapter 1@1"));
    EXPECT_EQ(big.value(451), QStringLiteral("-Section 113.3@119"));
    // pdfTeX's titles are objects of their own, packed in object streams.
    const QStringList latex = outlineLines(*PdfOutlineReader::readFile(pdfFixture(QStringLiteral("latex_outline.pdf")), 100));
    EXPECT_EQ(latex, QStringList({QStringLiteral("The Harbour@1"), QStringLiteral("-Nets and ropes@1"),
                                  QString::fromUtf8("-Café on the quay@1"), QStringLiteral("Letters in Winter@2"),
                                  QStringLiteral("-The first letter@2"), QStringLiteral("The Orchard Bridge@3")}));
}

TEST(PdfOutlineReader, ReadsEachKindOfDestinationAndTitle)
{
    // /Dest arrays, named destinations in the old dictionary and in a name tree, GoTo
    // actions, a title in UTF-16 hex and one with escapes and PDFDocEncoding bytes.
    QList<QByteArray> objects = twoPages("/Dests 11 0 R /Names << /Dests 12 0 R >>");
    // The position in the list sets the number: 5 is the root, 6 to 10 the items, 11 the old
    // dictionary, 12 and 14 the name tree, 13 a destination array. The /Next inside the action of
    // object 9 belongs to the action; taking it for the item's own /Next 10 0 R would lead back to
    // 6 and lose "Nowhere".
    objects << "<< /Type /Outlines /First 6 0 R /Last 10 0 R >>"
            << "<< /Title (Array) /Parent 5 0 R /Next 7 0 R /Dest [4 0 R /Fit] >>"
            << "<< /Title (Old \\(named\\)) /Parent 5 0 R /Next 8 0 R /Dest /old >>"
            << "<< /Title <FEFF6771004B> /Parent 5 0 R /Next 9 0 R /Dest (tree) >>"
            << "<< /Title (Action \\204 done) /Parent 5 0 R /Next 10 0 R /A << /S /GoTo /D [3 0 R /XYZ 0 0 0] /Next 6 0 R >> >>"
            << "<< /Title (Nowhere) /Parent 5 0 R /A << /S /URI /URI (https://example.org/) >> >>"
            << "<< /old 13 0 R >>"
            << "<< /Kids [14 0 R] >>"
            << "[3 0 R /Fit]"
            << "<< /Names [(tree) << /D [4 0 R /FitH 0] >>] /Limits [(tree) (tree)] >>";
    const std::optional<QList<PdfOutlineNode>> outline = PdfOutlineReader::read(pdfOf(objects), 100);
    ASSERT_TRUE(outline.has_value());
    // FEFF marks UTF-16, where 6771 is 東 and 004B is K. \204 is byte 0x84, an em dash in
    // PDFDocEncoding. A URI action leads to no page, hence 0.
    EXPECT_EQ(outlineLines(*outline), QStringList({QStringLiteral("Array@2"), QStringLiteral("Old (named)@1"),
                                           QString::fromUtf8("東K@2"), QString::fromUtf8("Action — done@1"),
                                           QStringLiteral("Nowhere@0")}));
}

TEST(PdfOutlineReader, HostileOutlinesEndWhereTheyComeBack)
{
    struct Case {
        const char* name;
        QByteArray catalogExtra;
        QList<QByteArray> items; // objects 6 on
        QStringList expected;
        int maxNodes = 100;
    };
    // In the first list 6 leads to 7 and 7 back to 6, so the walk has to stop after A and B. An
    // item whose destination cannot be found keeps its line and gets page 0. The limit of 2 keeps
    // the first two items instead of failing the whole read.
    const Case cases[] = {
        {"a list whose last item leads back to the first", "",
         {"<< /Title (A) /Next 7 0 R /Dest [3 0 R] >>", "<< /Title (B) /Next 6 0 R /Dest [4 0 R] >>"},
         {QStringLiteral("A@1"), QStringLiteral("B@2")}},
        {"an item that is its own first child", "",
         {"<< /Title (Self) /First 6 0 R /Last 6 0 R /Dest [3 0 R] >>"},
         {QStringLiteral("Self@1")}},
        {"a name tree that lists itself", "/Names << /Dests 7 0 R >>",
         {"<< /Title (Named) /Dest (x) >>", "<< /Kids [7 0 R 7 0 R] >>"},
         {QStringLiteral("Named@0")}},
        {"a destination on an object that is no page", "",
         {"<< /Title (Lost) /Dest [5 0 R /Fit] >>"},
         {QStringLiteral("Lost@0")}},
        {"more items than the limit", "",
         {"<< /Title (1) /Next 7 0 R >>", "<< /Title (2) /Next 8 0 R >>", "<< /Title (3) >>"},
         {QStringLiteral("1@0"), QStringLiteral("2@0")}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<QByteArray> objects = twoPages(c.catalogExtra);
        objects << "<< /Type /Outlines /First 6 0 R >>" << c.items;
        const std::optional<QList<PdfOutlineNode>> outline = PdfOutlineReader::read(pdfOf(objects), c.maxNodes);
        ASSERT_TRUE(outline.has_value());
        EXPECT_EQ(outlineLines(*outline), c.expected);
    }
    // Files this reader cannot answer for go to the engine's model.
    EXPECT_FALSE(PdfOutlineReader::readFile(pdfFixture(QStringLiteral("locked.pdf")), 100).has_value());
    EXPECT_FALSE(PdfOutlineReader::readFile(pdfFixture(QStringLiteral("not_a_pdf.pdf")), 100).has_value());
    EXPECT_FALSE(PdfOutlineReader::read(QByteArray(), 100).has_value());
}

TEST(PdfOutlineReader, TheEngineStillReadsAnEncryptedOutlineThroughQt)
{
    QtPdfEngine engine;
    PdfEngineSource source;
    source.path = pdfFixture(QStringLiteral("locked.pdf"));
    const PdfEngineDocument doc = runAwait(engine.open(source, QStringLiteral("reader-secret"), false));
    // The outline is looked up by the id that open returned, so this has to come before dispose.
    const QList<PdfOutlineNode> outline = runAwait(engine.outline(doc.id));
    EXPECT_EQ(outlineLines(outline), QStringList({QStringLiteral("Opening@1"), QStringLiteral("Wide plate@2"),
                                          QStringLiteral("-Tall strip@3"), QStringLiteral("Closing@4")}));
    runAwait(engine.dispose(doc.id));
}
