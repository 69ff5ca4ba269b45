/*
 * Builds small PDFs in memory from lists of object bodies and checks which page trees count as
 * damaged. Trees that lead back to an ancestor, multiply their visits or nest thousands deep do; a
 * page listed twice, a missing catalog and bytes that are no PDF do not. The second test goes
 * through file paths instead, where damage arrives as a FormatError with a fixed message and a
 * missing file passes without one.
 */
#include "app/service/pdf_page_tree_check.h"

#include "platform/tarvo_error.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

// A PDF of the given object bodies (object 1 first), with a cross-reference table.
QByteArray treePdfOf(const QList<QByteArray>& objects)
{
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it is the byte position of its "N 0 obj" line;
        // the first is 9, the length of the header line.
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // Entry 0 heads the free list, so the table has one entry more than there are objects: three
    // bodies give "0 4" here and /Size 4 in the trailer.
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets) {
        // Each entry must be exactly 20 bytes, because readers find an object's entry by
        // multiplication; the space before the newline makes up the two-byte line end.
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    // /Root is fixed at object 1, so the first body of the list has to be the catalog, except
    // where its absence is the point.
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

const QByteArray kLeaf = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>";

} // namespace

TEST(PdfPageTreeCheck, RefusesTreesThatListAnAncestorOrMultiplyTheirVisitsAndPassesTheRest)
{
    // Forty nodes each listing the next one twice: 2^40 paths, refused after a visit count
    // bounded by the file's objects instead of walked.
    QList<QByteArray> doubling{"<< /Type /Catalog /Pages 2 0 R >>"};
    // Nodes 2 to 41 are the forty; node 41 lists object 42, the leaf appended after the loop.
    for (int node = 2; node < 42; ++node) {
        const QByteArray next = QByteArray::number(node + 1) + " 0 R";
        doubling.append("<< /Type /Pages /Kids [" + next + " " + next + "] /Count 2 >>");
    }
    doubling.append(kLeaf);

    // A chain of page tree nodes, each the only kid of the one before: an engine walking
    // 20,000 of them never comes back, a few hundred are fine.
    const auto chain = [](int depth) {
        QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
        // A depth of 200 makes nodes 2 to 201, and the last one lists object 202, the leaf.
        for (int node = 2; node < depth + 2; ++node) {
            objects.append("<< /Type /Pages /Kids [" + QByteArray::number(node + 1) + " 0 R] /Count 1 >>");
        }
        objects.append(kLeaf);
        return treePdfOf(objects);
    };

    struct Case {
        const char* name;
        QByteArray pdf;
        bool damaged;
    };
    const Case cases[] = {
        {"a node listing itself",
         treePdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 1 >>", kLeaf}), true},
        {"a grandchild listing its grandparent",
         treePdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 2 0 R] /Count 1 >>", kLeaf}),
         true},
        {"a doubling tree", treePdfOf(doubling), true},
        {"a chain 20,000 deep", chain(20000), true},
        {"a chain 200 deep", chain(200), false},
        {"a page listed twice", treePdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>", kLeaf}),
         false},
        {"no catalog", treePdfOf({"<< /Type /Pages /Kids [2 0 R] /Count 1 >>", kLeaf}), false},
        {"not a PDF", QByteArray("plain text, not a PDF"), false},
        {"empty", QByteArray(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PdfPageTreeCheck::isDamaged(c.pdf), c.damaged) << c.name;
    }
}

TEST(PdfPageTreeCheck, ChecksFilesByPathAndLeavesUnreadableOnesToTheEngine)
{
    try {
        // The check returns nothing, so damage shows only as an exception and reaching the next
        // line is itself the failure.
        PdfPageTreeCheck::check(fixturePath(QStringLiteral("pdf/self_listing.pdf")));
        ADD_FAILURE() << "the self-listing tree passed";
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("The PDF's page tree is damaged"));
    }
    for (const char* fine : {"pdf/mixed_pages.pdf", "pdf/locked.pdf", "pdf_comic/aes-256-objstm.pdf", "pdf/missing.pdf"}) {
        EXPECT_NO_THROW(PdfPageTreeCheck::check(fixturePath(QString::fromLatin1(fine)))) << fine;
    }
}
