#include "app/service/pdf/pdf_page_tree_check.h"
#include "app/service/pdf/pdf_image_extractor.h"
#include "app/service/pdf/pdf_stream_filters.h"
#include "app/service/pdf/pdf_xref_reader.h"

#include "platform/tarvo_error.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <cstring>

namespace {

// A PDF of the given object bodies (object 1 first), with a cross-reference table.
QByteArray treePdfOf(const QList<QByteArray>& objects)
{
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets) {
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

const QByteArray kLeaf = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>";

// `pdf` with an incremental update appended that gives `object` a new body, listed by a
// table of its own whose /Prev names the file's last one.
QByteArray updatedPdf(const QByteArray& pdf, int object, const QByteArray& body)
{
    const qsizetype keyword = pdf.lastIndexOf("startxref");
    const QByteArray previous = pdf.mid(keyword + 9).trimmed().split('\n').value(0);
    QByteArray out = pdf;
    const qsizetype offset = out.size();
    out += QByteArray::number(object) + " 0 obj\n" + body + "\nendobj\n";
    const qsizetype xref = out.size();
    out += "xref\n" + QByteArray::number(object) + " 1\n" + QByteArray::number(offset).rightJustified(10, '0') +
           " 00000 n \ntrailer\n<< /Size 99 /Root 1 0 R /Prev " + previous + " >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// The check a remote file gets, over `bytes` read through blocks, counting what it reads.
bool damagedByXref(const QByteArray& bytes, qint64* fetched = nullptr)
{
    auto read = [&bytes, fetched](char* to, qint64 position, qint64 length) {
        if (fetched) {
            *fetched += length;
        }
        std::memcpy(to, bytes.constData() + position, size_t(length));
        return true;
    };
    return PdfPageTreeCheck::isDamagedByXref(detail::PdfByteSource(read, bytes.size(), 4096));
}

QByteArray fixtureFile(const char* name)
{
    QFile file(fixturePath(QString::fromLatin1(name)));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

} // namespace

TEST(PdfPageTreeCheck, RefusesTreesThatListAnAncestorOrMultiplyTheirVisitsAndPassesTheRest)
{
    // Forty nodes each listing the next one twice: 2^40 paths, refused after a visit count
    // bounded by the file's objects instead of walked.
    QList<QByteArray> doubling{"<< /Type /Catalog /Pages 2 0 R >>"};
    for (int node = 2; node < 42; ++node) {
        const QByteArray next = QByteArray::number(node + 1) + " 0 R";
        doubling.append("<< /Type /Pages /Kids [" + next + " " + next + "] /Count 2 >>");
    }
    doubling.append(kLeaf);

    // A chain of page tree nodes, each the only kid of the one before: an engine walking
    // 20,000 of them never comes back, a few hundred are fine.
    const auto chain = [](int depth) {
        QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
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
        // A remote file's walk from the cross-reference table judges each tree alike.
        EXPECT_EQ(damagedByXref(c.pdf), c.damaged) << c.name << ", from the cross-reference table";
    }
}

TEST(PdfPageTreeCheck, ARemoteFilesWalkFollowsItsSectionsAndReadsLittleOfTheFile)
{
    const auto chain = [](int depth) {
        QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
        for (int node = 2; node < depth + 2; ++node) {
            objects.append("<< /Type /Pages /Kids [" + QByteArray::number(node + 1) + " 0 R] /Count 1 >>");
        }
        objects.append(kLeaf);
        return treePdfOf(objects);
    };
    const QByteArray fine =
        treePdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", kLeaf});
    const QByteArray selfListing = "<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 1 >>";
    QByteArray prevLoop = fine;
    prevLoop.replace("/Root 1 0 R >>", "/Root 1 0 R /Prev " + QByteArray::number(fine.lastIndexOf("\nxref\n") + 1) + " >>");
    QByteArray endlessTable = fine;
    endlessTable.replace("xref\n0 4\n", "xref\n0 999999999999\n");
    QByteArray pastTheEnd = fine;
    pastTheEnd.replace("startxref\n", "startxref\n99999999");

    struct Case {
        const char* name;
        QByteArray pdf;
        bool damaged;
    };
    const Case cases[] = {
        // Only the newest section's place of an object counts, as in the engine.
        {"an update that makes a node list itself", updatedPdf(fine, 2, selfListing), true},
        {"an update that mends such a node",
         updatedPdf(updatedPdf(fine, 2, selfListing), 2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"), false},
        {"a table whose /Prev is itself", prevLoop, false},
        {"a table claiming a trillion entries", endlessTable, false},
        {"startxref past the end", pastTheEnd, false},
        // Made by qpdf: nodes in object streams, listed by a compressed stream with a predictor.
        {"qpdf's 1,000-deep tree in object streams", fixtureFile("pdf/deep_page_tree.pdf"), true},
        {"qpdf's outline file in object streams", fixtureFile("pdf/big_outline.pdf"), false},
        {"pdfTeX's file in object streams", fixtureFile("pdf/latex_outline.pdf"), false},
        {"an encrypted file", fixtureFile("pdf/locked.pdf"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(damagedByXref(c.pdf), c.damaged) << c.name;
    }

    // A 20,000-deep chain is refused from its table and the first few hundred nodes: far
    // less than the file, where the local check scans it all.
    const QByteArray deep = chain(20000);
    qint64 fetched = 0;
    EXPECT_TRUE(damagedByXref(deep, &fetched));
    const qint64 tableBytes = deep.size() - deep.lastIndexOf("\nxref\n");
    EXPECT_LT(fetched, tableBytes + 64 * 1024) << "of " << deep.size();

    // A file in object streams is read about once, however many nodes each stream holds.
    const QByteArray packed = fixtureFile("pdf/deep_page_tree.pdf");
    fetched = 0;
    EXPECT_TRUE(damagedByXref(packed, &fetched));
    EXPECT_LE(fetched, 2 * packed.size());
}

TEST(PdfPageTreeCheck, TheCrossReferenceReaderReadsObjectsWhereTheSectionsPutThem)
{
    // The newest body of an updated object, one inside an object stream, and none for an
    // object the sections do not list.
    const QByteArray fine =
        treePdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", kLeaf});
    detail::PdfXrefReader updated(detail::PdfByteSource(updatedPdf(fine, 3, "<< /Type /Page /Rotate 90 >>")));
    ASSERT_TRUE(updated.load());
    EXPECT_EQ(updated.root().value_or(0), 1);
    EXPECT_EQ(updated.dict(3), QByteArray("<< /Type /Page /Rotate 90 >>"));
    EXPECT_TRUE(updated.dict(42).isEmpty());

    detail::PdfXrefReader packed(detail::PdfByteSource(fixtureFile("pdf/deep_page_tree.pdf")));
    ASSERT_TRUE(packed.load());
    ASSERT_TRUE(packed.root().has_value());
    EXPECT_TRUE(detail::PdfImageExtractor::hasType(packed.dict(*packed.root()), "Catalog", true));
    EXPECT_GE(packed.entryCount(), 1002);

    detail::PdfXrefReader notPdf(detail::PdfByteSource(QByteArray("plain text, not a PDF")));
    EXPECT_FALSE(notPdf.load());
}

TEST(PdfPageTreeCheck, ChecksFilesByPathAndLeavesUnreadableOnesToTheEngine)
{
    try {
        PdfPageTreeCheck::check(fixturePath(QStringLiteral("pdf/self_listing.pdf")));
        ADD_FAILURE() << "the self-listing tree passed";
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("The PDF's page tree is damaged"));
    }
    for (const char* fine : {"pdf/mixed_pages.pdf", "pdf/locked.pdf", "pdf_comic/aes-256-objstm.pdf", "pdf/missing.pdf"}) {
        EXPECT_NO_THROW(PdfPageTreeCheck::check(fixturePath(QString::fromLatin1(fine)))) << fine;
    }
}

TEST(PdfStreamFilters, DecodesEveryFilterOfAnObjectStreamAndRefusesWhatCannotBeOne)
{
    // PNG "Up" rows of four bytes under Flate: the second row adds the first.
    const QByteArray upRows = qCompress(QByteArray("\x02" "abcd" "\x02" "\x01\x01\x01\x01", 10)).mid(4);
    QByteArray longChain = "<< /Filter [";
    for (int k = 0; k <= detail::PdfStreamFilters::kMaxFilters; ++k) {
        longChain += "/AHx ";
    }
    longChain += "] >>";
    struct Case {
        const char* name;
        QByteArray dict;
        QByteArray data;
        std::optional<QByteArray> decoded;
    };
    const Case cases[] = {
        {"hex with spaces and mixed case", "<< /Filter /ASCIIHexDecode >>", "48 65 6c\n6C 6f>", QByteArray("Hello")},
        {"hex with an odd last digit", "<< /Filter /AHx >>", "414>", QByteArray("A@")},
        {"hex with a stray letter", "<< /Filter /ASCIIHexDecode >>", "4G>", std::nullopt},
        {"ascii85", "<< /Filter /ASCII85Decode >>", "87cURD_*#TDfTZ)+T~>", QByteArray("Hello, world!")},
        {"ascii85's z and a short group", "<< /Filter /A85 >>", "z!!~>", QByteArray(5, '\0')},
        {"ascii85 past 32 bits", "<< /Filter /ASCII85Decode >>", "uuuuu~>", std::nullopt},
        {"ascii85 ending in one character", "<< /Filter /ASCII85Decode >>", "87cUR8~>", std::nullopt},
        // The standard's own example of LZW codes, and a code no table holds yet.
        {"lzw", "<< /Filter /LZWDecode >>", QByteArray::fromHex("800b6050220c0c8501"), QByteArray("-----A---B")},
        {"lzw with an unknown code", "<< /Filter /LZWDecode >>", QByteArray::fromHex("80106580"), std::nullopt},
        {"run length", "<< /Filter /RunLengthDecode >>", QByteArray("\x02" "abc" "\xfd" "!" "\x80", 7), QByteArray("abc!!!!")},
        {"a chain, first filter first", "<< /Filter [/AHx /RL] >>", QByteArray("\x02" "abc" "\xfd" "!" "\x80", 7).toHex() + ">",
         QByteArray("abc!!!!")},
        {"flate with a predictor", "<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >> >>", upRows,
         QByteArray("abcdbcde")},
        {"parameters for the second filter only", "<< /Filter [/AHx /Fl] /DecodeParms [null << /Predictor 12 /Columns 4 >>] >>",
         upRows.toHex() + ">", QByteArray("abcdbcde")},
        {"no filter", "<< /Length 3 >>", "abc", QByteArray("abc")},
        {"the identity crypt filter", "<< /Filter /Crypt >>", "abc", QByteArray("abc")},
        {"another crypt filter", "<< /Filter /Crypt /DecodeParms << /Name /StdCF >> >>", "abc", std::nullopt},
        {"an image codec", "<< /Filter /DCTDecode >>", "abc", std::nullopt},
        {"a chain too long", longChain, "61>", std::nullopt},
        {"a filter inside another dictionary only", "<< /Extra << /Filter /AHx >> >>", "61>", QByteArray("61>")},
    };
    for (const Case& c : cases) {
        qint64 steps = 0;
        EXPECT_EQ(detail::PdfStreamFilters::decode(c.data, c.dict, 1 << 20, {}, &steps), c.decoded) << c.name;
    }
}

TEST(PdfStreamFilters, BombsStopAtTheLimitAfterWorkBoundedByItsSize)
{
    // Each expands its input a hundredfold or more: 16 MiB of zeros deflated, runs of 128
    // zeros from two bytes each, LZW codes each one longer than the one before, and a run
    // of runs through two stages.
    const QByteArray deflated = qCompress(QByteArray(16 << 20, '\0'), 9).mid(4);
    QByteArray runs;
    for (int k = 0; k < 200000; ++k) {
        runs += "\x81";
        runs += '\0';
    }
    QByteArray growing;
    {
        // 256, 65, then always the code about to be made: "A", "AA", "AAA", ...
        quint64 bits = 0;
        int held = 0;
        int width = 9;
        auto put = [&](int code) {
            bits = bits << width | quint64(code);
            held += width;
            while (held >= 8) {
                held -= 8;
                growing += char(bits >> held);
            }
        };
        put(256);
        put(65);
        for (int next = 258; next < 4096; ++next) {
            put(next);
            if (next + 2 >= (1 << width) && width < 12) {
                ++width;
            }
        }
        if (held > 0) {
            growing += char(bits << (8 - held));
        }
    }
    QByteArray ascii85;
    for (qsizetype i = 0; i < deflated.size(); i += 4) {
        quint32 group = 0;
        const qsizetype n = std::min<qsizetype>(4, deflated.size() - i);
        for (qsizetype k = 0; k < 4; ++k) {
            group = group << 8 | (k < n ? uchar(deflated[i + k]) : 0);
        }
        char digits[5];
        for (int k = 4; k >= 0; --k) {
            digits[k] = char('!' + group % 85);
            group /= 85;
        }
        ascii85.append(digits, n + 1);
    }
    ascii85 += "~>";
    QByteArray runOfRuns;
    for (int k = 0; k < 2000; ++k) {
        runOfRuns += QByteArray("\x81\x81", 2);
    }
    struct Case {
        const char* name;
        QByteArray dict;
        QByteArray data;
    };
    const Case cases[] = {
        {"deflated zeros in ascii85", "<< /Filter [/A85 /Fl] >>", ascii85},
        {"deflated zeros", "<< /Filter /FlateDecode >>", deflated},
        {"long runs", "<< /Filter /RunLengthDecode >>", runs},
        {"growing LZW strings", "<< /Filter /LZWDecode >>", growing},
        {"runs of runs", "<< /Filter [/RL /RL] >>", runOfRuns},
    };
    constexpr qint64 limit = 1 << 20;
    for (const Case& c : cases) {
        qint64 steps = 0;
        EXPECT_FALSE(detail::PdfStreamFilters::decode(c.data, c.dict, limit, {}, &steps).has_value()) << c.name;
        // Refused at the limit, not by a fault of the data; every stage reads its input and
        // writes at most the limit, and counts both.
        EXPECT_GE(steps, limit) << c.name;
        EXPECT_LE(steps, 2 * (c.data.size() + 2 * limit)) << c.name;
    }
    // Under a larger limit the same runs decode whole, counted once each way.
    qint64 steps = 0;
    const std::optional<QByteArray> whole = detail::PdfStreamFilters::decode(runs, "<< /Filter /RL >>", 64 << 20, {}, &steps);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->size(), 200000 * 128);
    EXPECT_EQ(steps, runs.size() + whole->size());
}

TEST(PdfPageTreeCheck, ATreeInAnObjectStreamIsFoundUnderEveryFilterChain)
{
    // Made by make_filtered_page_trees.py: 300 nodes deep, one object stream each.
    for (const char* chain : {"hex", "a85_flate", "lzw", "lzw_early0", "run_length_hex", "flate_png"}) {
        const QString path = fixturePath(QStringLiteral("pdf/filtered_tree_%1.pdf").arg(QString::fromLatin1(chain)));
        const QByteArray bytes = fixtureFile(qPrintable(QStringLiteral("pdf/filtered_tree_%1.pdf").arg(QString::fromLatin1(chain))));
        detail::PdfXrefReader reader{detail::PdfByteSource(bytes)};
        ASSERT_TRUE(reader.load()) << chain;
        EXPECT_EQ(reader.dict(2), QByteArray("<< /Type /Pages /Kids [3 0 R] /Count 1 >>")) << chain;
        EXPECT_TRUE(damagedByXref(bytes)) << chain;
        EXPECT_TRUE(PdfPageTreeCheck::isDamaged(bytes)) << chain;
        try {
            PdfPageTreeCheck::check(path);
            ADD_FAILURE() << chain << ": the deep tree passed";
        } catch (const FormatError& error) {
            EXPECT_EQ(error.message(), PdfPageTreeCheck::damagedText()) << chain;
        }
    }
}

TEST(PdfPageTreeCheck, TheWalkTellsANodesKidsTogetherAtTheOffsetsTheSectionsGive)
{
    // A tree of `kids` leaves under one node, each leaf padded to `padding` bytes (a scan's
    // picture between page objects).
    const auto flat = [](int kids, int padding) {
        QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
        QByteArray list;
        for (int k = 0; k < kids; ++k) {
            list += QByteArray::number(k + 3) + " 0 R ";
        }
        objects.append("<< /Type /Pages /Kids [" + list + "] /Count " + QByteArray::number(kids) + " >>");
        for (int k = 0; k < kids; ++k) {
            objects.append(kLeaf + "\n%" + QByteArray(padding, 'x'));
        }
        return treePdfOf(objects);
    };
    QByteArray repeated = treePdfOf({"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [" + QByteArray("3 0 R ").repeated(100000) + "] /Count 1 >>",
                                     kLeaf});
    QByteArray outside = flat(3, 10);
    // The second kid's entry points past the end of the file.
    const qsizetype table = outside.lastIndexOf("\nxref\n");
    const qsizetype fourth = outside.indexOf(" 00000 n \n", outside.indexOf(" 00000 n \n", outside.indexOf(" 00000 n \n", table) + 1) + 1);
    outside.replace(fourth - 10, 10, "9999999999");
    QByteArray prevLoop = flat(3, 10);
    prevLoop.replace("/Root 1 0 R >>", "/Root 1 0 R /Prev " + QByteArray::number(prevLoop.lastIndexOf("\nxref\n") + 1) + " >>");

    struct Case {
        const char* name;
        QByteArray pdf;
        int kidsTold;
        QList<int> batches; // spans told per call
        bool damaged = false;
    };
    const Case cases[] = {
        {"three kids at once", flat(3, 5000), 3, {3}},
        {"300 kids in batches", flat(300, 10), 300, {64, 64, 64, 64, 44}},
        // Refused for its visits, its kid told once.
        {"a kid listed 100,000 times", repeated, 1, {1}, true},
        {"a kid listed past the end is not told", outside, 2, {2}},
        {"a table whose /Prev is itself", prevLoop, 3, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        detail::PdfXrefReader reader(detail::PdfByteSource(c.pdf));
        QList<int> batches;
        std::vector<PdfByteSpan> told;
        reader.setPrefetch([&](std::vector<PdfByteSpan> spans) {
            batches.append(int(spans.size()));
            told.insert(told.end(), spans.begin(), spans.end());
        });
        EXPECT_EQ(reader.pageTreeIsDamaged(), c.damaged);
        EXPECT_EQ(batches, c.batches);
        ASSERT_EQ(qsizetype(told.size()), c.kidsTold);
        for (const PdfByteSpan& span : told) {
            // Each span is a leaf's object, up to the next object or the cap.
            const QByteArray text = c.pdf.mid(span.position, span.length);
            EXPECT_TRUE(text.contains("0 obj\n" + kLeaf)) << text.left(40).toStdString();
            EXPECT_LE(span.length, detail::PdfXrefReader::kPrefetchNodeBytes);
            EXPECT_LE(span.position + span.length, c.pdf.size());
        }
    }
}

TEST(PdfPageTreeCheck, APagesObjectsAreToldLevelByLevelWithoutTheTreeOrOtherPages)
{
    // Page 3 draws from its contents (5), a picture (6) and a font (7) whose descriptor (8)
    // names the picture again and the other page (4); the chain 9.. goes on past the cap.
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Resources << /XObject << /Im0 6 0 R >> /Font << /F1 7 0 R >> >> >>",
        "<< /Type /Page /Parent 2 0 R /Contents [5 0 R 9 0 R] >>",
        "<< /Length 3 >>\nstream\nq Q\nendstream",
        "<< /Type /XObject /Subtype /Image /Length 4 >>\nstream\nabcd\nendstream",
        "<< /Type /Font /FontDescriptor 8 0 R >>",
        "<< /Type /FontDescriptor /FontFile 6 0 R /Dest [4 0 R /Fit] >>",
    };
    for (int k = 9; k < 200; ++k) {
        objects.append("<< /Next " + QByteArray::number(k + 1) + " 0 R >>");
    }
    objects.append("<< >>");
    const QByteArray pdf = treePdfOf(objects);
    detail::PdfXrefReader reader{detail::PdfByteSource(pdf)};
    QList<QList<qint64>> told;
    reader.setPrefetch([&](std::vector<PdfByteSpan> spans) {
        QList<qint64> level;
        for (const PdfByteSpan& span : spans) {
            // The object whose header starts the span.
            level.append(pdf.mid(span.position, 12).split(' ').value(0).toLongLong());
            EXPECT_LE(span.position + span.length, pdf.size());
        }
        told.append(level);
    });
    ASSERT_FALSE(reader.pageTreeIsDamaged());
    ASSERT_EQ(reader.pages(), (std::vector<qint64>{3, 4}));
    told.clear();
    reader.prefetchPage(0);
    EXPECT_EQ(told, (QList<QList<qint64>>{{3}, {5, 6, 7}, {8}})) << "each object once, never 2 or 4";

    // The other page's contents array leads down the chain, level by level, up to the cap.
    told.clear();
    reader.prefetchPage(1);
    ASSERT_EQ(told.size(), detail::PdfXrefReader::kPrefetchPageLevels);
    EXPECT_EQ(told.value(1), (QList<qint64>{5, 9}));
    qsizetype count = 0;
    for (const QList<qint64>& level : told) {
        count += level.size();
    }
    EXPECT_LE(count, detail::PdfXrefReader::kPrefetchPageObjects);

    told.clear();
    reader.prefetchPage(2);
    reader.prefetchPage(-1);
    EXPECT_TRUE(told.isEmpty()) << "no such page";

    // A prefetch that goes on while the walk reads hears of the first page's picture as the
    // walk meets the page, after the kids and before the walk ends; one that blocks never.
    for (const bool early : {true, false}) {
        SCOPED_TRACE(early ? "early" : "after the walk");
        detail::PdfXrefReader walked{detail::PdfByteSource(pdf)};
        walked.setPrefetchFirstPage(early);
        told.clear();
        walked.setPrefetch([&](std::vector<PdfByteSpan> spans) {
            QList<qint64> level;
            for (const PdfByteSpan& span : spans) {
                level.append(pdf.mid(span.position, 12).split(' ').value(0).toLongLong());
            }
            told.append(level);
        });
        ASSERT_FALSE(walked.pageTreeIsDamaged());
        const QList<QList<qint64>> expected = early ? QList<QList<qint64>>{{3, 4}, {3}, {5, 6, 7}} : QList<QList<qint64>>{{3, 4}};
        EXPECT_EQ(told, expected);
    }
}

TEST(PdfPageTreeCheck, TheNextPagesObjectsAreToldAheadOfTheWalkInAFewBatchesTheNearestFirst)
{
    // 100 leaves under one node, a picture's worth apart.
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
    QByteArray list;
    for (int k = 0; k < 100; ++k) {
        list += QByteArray::number(k + 3) + " 0 R ";
    }
    objects.append("<< /Type /Pages /Kids [" + list + "] /Count 100 >>");
    for (int k = 0; k < 100; ++k) {
        objects.append(kLeaf + "\n%" + QByteArray(5000, 'x'));
    }
    const QByteArray pdf = treePdfOf(objects);
    const auto kidOf = [&pdf](const PdfByteSpan& span) {
        const QByteArray head = pdf.mid(span.position, 12);
        return head.left(head.indexOf(' ')).toInt() - 3;
    };
    detail::PdfXrefReader reader{detail::PdfByteSource(pdf)};
    std::vector<std::vector<int>> batches; // the kids told per call
    reader.setPrefetch([&](std::vector<PdfByteSpan> spans) {
        std::vector<int> kids;
        for (const PdfByteSpan& span : spans) {
            kids.push_back(kidOf(span));
        }
        std::sort(kids.begin(), kids.end());
        batches.push_back(std::move(kids));
    });
    const auto range = [](int from, int to) {
        std::vector<int> kids;
        for (int k = from; k <= to; ++k) {
            kids.push_back(k);
        }
        return kids;
    };

    ASSERT_FALSE(reader.pageTreeIsDamagedThrough(0));
    // The first page's own, the next three on their own (what an engine reads as it
    // opens), then a batch.
    const int near = detail::PdfXrefReader::kPrefetchNearPages;
    const int batch = detail::PdfXrefReader::kPrefetchBatch;
    reader.prefetchNextPages();
    EXPECT_EQ(batches, (std::vector<std::vector<int>>{{0}, range(1, near)}));
    reader.prefetchPagesAhead();
    EXPECT_EQ(batches, (std::vector<std::vector<int>>{{0}, range(1, near), range(near + 1, near + batch)}));
    // The walk on to page 70 tells only the kids past the batch; told ahead again from there.
    batches.clear();
    ASSERT_FALSE(reader.pageTreeIsDamagedThrough(69));
    EXPECT_EQ(batches, (std::vector<std::vector<int>>{range(near + batch + 1, 69)}));
    batches.clear();
    reader.prefetchPagesAhead();
    EXPECT_EQ(batches, (std::vector<std::vector<int>>{range(70, 69 + near), range(70 + near, 99)}));
    // A tree walked to its end has nothing ahead.
    batches.clear();
    ASSERT_FALSE(reader.pageTreeIsDamaged());
    reader.prefetchPagesAhead();
    EXPECT_TRUE(batches.empty());
}

TEST(PdfPageTreeCheck, AWalkToAPageReadsNoFurtherAndFindsTheDamageOnTheWayThere)
{
    // Pages 3 and 4 under the root, a picture's worth apart; 4 is a node that lists the
    // root when `cycle`. The root's /Count is what an engine takes for the page count when
    // it is a plain number in its range; otherwise it counts by walking every node.
    const auto tree = [](const QByteArray& count, bool cycle) {
        const QByteArray padding = "\n%" + QByteArray(20000, 'x');
        return treePdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] " + count + " >>",
                          kLeaf + padding,
                          (cycle ? QByteArray("<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>") : kLeaf) + padding,
                          "<< /Count 2 >>" + padding});
    };
    struct Case {
        const char* name;
        QByteArray pdf;
        bool damagedAtOpen;     // the walk through the first page
        bool damagedAtLastPage; // on through the second
    };
    const Case cases[] = {
        {"sound", tree("/Count 2", false), false, false},
        {"a node past the first page lists the root", tree("/Count 2", true), false, true},
        {"the same without a count", tree("", true), true, true},
        {"the same counted by reference", tree("/Count 5 0 R", true), true, true},
        {"the same counted as no pages", tree("/Count 0", true), true, true},
        {"the same counted past an engine's range", tree("/Count 2000000", true), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PdfByteSpan> told;
        qint64 fetched = 0;
        bool secondRead = false;
        const qint64 second = c.pdf.indexOf("\n4 0 obj") + 1;
        auto read = [&c, &fetched, &secondRead, second](char* to, qint64 position, qint64 length) {
            fetched += length;
            secondRead = secondRead || (position <= second && second < position + length);
            std::memcpy(to, c.pdf.constData() + position, size_t(length));
            return true;
        };
        detail::PdfXrefReader reader(detail::PdfByteSource(read, c.pdf.size(), 4096));
        reader.setPrefetch([&told](std::vector<PdfByteSpan> spans) { told.insert(told.end(), spans.begin(), spans.end()); });
        EXPECT_EQ(reader.pageTreeIsDamagedThrough(0), c.damagedAtOpen);
        if (!c.damagedAtOpen) {
            // Only the first page's object is asked for, never the one a picture further on.
            EXPECT_EQ(reader.pages(), std::vector<qint64>{3});
            ASSERT_EQ(told.size(), 1u);
            EXPECT_TRUE(c.pdf.mid(told[0].position, 20).startsWith("3 0 obj"));
            EXPECT_FALSE(secondRead);
            EXPECT_LT(fetched, c.pdf.size() / 4);
        }
        EXPECT_EQ(reader.pageTreeIsDamagedThrough(1), c.damagedAtLastPage);
        // Damage found stays found, whichever page is asked for next; the whole tree agrees.
        EXPECT_EQ(reader.pageTreeIsDamagedThrough(0), c.damagedAtLastPage);
        EXPECT_EQ(reader.pageTreeIsDamaged(), c.damagedAtLastPage);
        try {
            PdfPageTreeCheck::checkThrough(reader, std::nullopt);
            EXPECT_FALSE(c.damagedAtLastPage);
        } catch (const FormatError& error) {
            EXPECT_TRUE(c.damagedAtLastPage);
            EXPECT_EQ(error.message(), PdfPageTreeCheck::damagedText());
        }
        if (!c.damagedAtLastPage) {
            EXPECT_EQ(reader.pages(), (std::vector<qint64>{3, 4}));
        }
    }
}

// An engine reads an object 512 bytes at a time from its start, past the object's end when
// it is short: a page object told ahead covers that read, so that one just before a block's
// end does not cost the jump a round trip for the next block.
TEST(PdfPageTreeCheck, APageObjectToldAheadCoversTheEnginesFirstReadOfIt)
{
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R] /Count 5 >>"};
    for (int page = 0; page < 5; ++page) {
        objects.append(kLeaf);
    }
    const QByteArray pdf = treePdfOf(objects);
    detail::PdfXrefReader reader{detail::PdfByteSource(pdf)};
    std::vector<PdfByteSpan> told;
    reader.setPrefetch([&told](std::vector<PdfByteSpan> spans) { told.insert(told.end(), spans.begin(), spans.end()); });
    ASSERT_FALSE(reader.pageTreeIsDamagedThrough(0));
    reader.prefetchPagesAhead();
    ASSERT_GE(told.size(), 4u);
    for (const PdfByteSpan& span : told) {
        const qint64 objectEnd = pdf.indexOf("endobj", span.position) + 6;
        ASSERT_LT(objectEnd - span.position, detail::PdfXrefReader::kEngineReadBytes) << "the leaves are short";
        EXPECT_EQ(span.length, std::min(detail::PdfXrefReader::kEngineReadBytes, pdf.size() - span.position)) << span.position;
    }
}
