/*
 * Checks reading positions as text, in the EPUB CFI form and in a TXT form, and their link to real
 * document nodes. The first tests parse, build, join and order CFIs without any document. The TXT
 * test does the same for its shorter form, and both forms go through one comparison function for
 * location strings. The fixture tests at the end turn points of a small XHTML document into CFIs
 * and back. Malformed text raises a FormatError, while well-formed values that contradict each
 * other raise an ArgumentError.
 */
#include "platform/tarvo_error.h"
#include "reader_core/src/location/document_cfi.h"
#include "reader_core/src/location/epub_cfi.h"
#include "reader_core/src/location/reader_location.h"
#include "reader_core/src/location/txt_location.h"

#include <gtest/gtest.h>

namespace {

// Text that parses gives a marker that equals none of the expected messages. An error of another
// type is not caught here and fails the test.
QString formatErrorOf(const QString& text)
{
    try {
        EpubCfi::parse(text);
    } catch (const FormatError& error) {
        return error.message();
    }
    return QStringLiteral("(parsed)");
}

// Comparisons promise a sign but not a size, so results are reduced to -1, 0 or 1 before they are
// checked.
int sign(int value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

} // namespace

TEST(EpubCfi, round_trips_its_text_exactly)
{
    // The list holds forms that a careless writer would change: trailing zeros as in 10.0, escaped
    // commas and brackets, an empty assertion with a side, an empty part between two "!" and a CFI
    // with no steps.
    const char* texts[] = {
        "epubcfi(/6/4[chap01ref]!/4[body01]/10[para05]/3:10)",
        "epubcfi(/6/4!/4/10,/1:5,/3:2)",
        "epubcfi(/3[;s=b])",
        "epubcfi(/4[x;s=a])",
        "epubcfi(/4[;s=a])",
        "epubcfi(/4[a^,b^]c]/3:4[before,after;s=b])",
        "epubcfi(/6/2~2.5@10.0:20.25)",
        "epubcfi(/6/1:3~1.0[x])",
        "epubcfi()",
        "epubcfi(/6/4!!/2)",
    };
    for (const char* text : texts) {
        const QString written = QString::fromLatin1(text);
        EXPECT_EQ(EpubCfi::parse(written).toString(), written);
    }
}

TEST(EpubCfi, reads_parts_steps_and_assertions)
{
    const EpubCfi cfi = EpubCfi::parse(QStringLiteral("epubcfi(/6/4[chap01ref]!/4[body01]/10[para05]/3:10)"));
    // Each "!" starts a new part, so this text has one part of two steps and one of three.
    ASSERT_EQ(cfi.path().size(), 2);
    EXPECT_EQ(cfi.path()[0].size(), 2);
    EXPECT_EQ(cfi.path()[1].size(), 3);
    EXPECT_EQ(cfi.path()[0][1].id(), QStringLiteral("chap01ref"));
    EXPECT_EQ(cfi.path()[1][2].offset(), 10);
    EXPECT_FALSE(cfi.isRange());

    const CfiStep side = EpubCfi::parse(QStringLiteral("epubcfi(/3[;s=b])")).path()[0][0];
    EXPECT_EQ(side.side(), QStringLiteral("b"));
    // The bracket holds a side but no text. The text list then has one empty entry, and that entry
    // must not be taken for an id.
    EXPECT_EQ(side.text(), QStringList{QString()});
    EXPECT_EQ(side.id(), std::nullopt);

    const CfiStep escaped(4, QStringLiteral("a,b]c"));
    // A caret is put before the comma and the bracket, since bare ones would split or close the
    // assertion. Parsing removes the carets again.
    EXPECT_EQ(escaped.serialize(), QStringLiteral("/4[a^,b^]c]"));
    EXPECT_EQ(EpubCfi::parse(QStringLiteral("epubcfi(") + escaped.serialize() + QLatin1Char(')')).path()[0][0].id(),
              QStringLiteral("a,b]c"));
    // The sixth argument is written after "~", and a whole number keeps its ".0".
    EXPECT_EQ(CfiStep(1, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 3.0).serialize(), QStringLiteral("/1~3.0"));
}

TEST(EpubCfi, refuses_malformed_texts_with_their_messages)
{
    struct Case {
        const char* text;
        const char* message;
    };
    // Among the less obvious cases, "/4,/2" has one comma where a range needs two, and "/4:5" puts
    // an offset on an even step, which stands for an element. The last index is too large for a
    // 32-bit int and must be refused, not wrapped.
    const Case cases[] = {
        {"/4/2", "Invalid EPUB CFI"},
        {"epubcfi(/4/2", "Invalid EPUB CFI"},
        {"epubcfi(/4,/2)", "Invalid CFI range"},
        {"epubcfi(4/2)", "CFI paths must start with a step"},
        {"epubcfi(/x)", "Missing CFI step index"},
        {"epubcfi(/4:5)", "Offset on element CFI"},
        {"epubcfi(/4[abc)", "Unclosed CFI assertion"},
        {"epubcfi(/4])", "Unbalanced CFI assertion"},
        {"epubcfi(/3:)", "Missing CFI offset"},
        {"epubcfi(/3~)", "Missing CFI offset"},
        {"epubcfi(/3@1)", "Incomplete CFI spatial offset"},
        {"epubcfi(/3@1:)", "Incomplete spatial offset"},
        {"epubcfi(/3x)", "Invalid CFI character"},
        {"epubcfi(/3^)", "Unclosed CFI assertion"},
        {"epubcfi(/99999999999)", "Invalid EPUB CFI"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatErrorOf(QString::fromLatin1(c.text)), QString::fromLatin1(c.message)) << c.text;
    }
    // Built in code, the same kinds of mistake raise ArgumentError: a negative index, and an
    // offset on the even step 4.
    EXPECT_THROW(CfiStep(-1), ArgumentError);
    EXPECT_THROW(CfiStep(4, std::nullopt, 2), ArgumentError);
    // A path needs at least one part, even an empty one, which is how "epubcfi()" can still be
    // valid.
    EXPECT_THROW(EpubCfi(CfiPath{}), ArgumentError);
    // A range start without a range end is refused.
    EXPECT_THROW(EpubCfi(CfiPath{CfiPart{}}, CfiPath{CfiPart{}}), ArgumentError);
}

TEST(EpubCfi, collapses_ranges_to_either_end)
{
    const EpubCfi range = EpubCfi::parse(QStringLiteral("epubcfi(/6/4!/4/10,/1:5,/3:2)"));
    EXPECT_TRUE(range.isRange());
    EXPECT_EQ(range.collapse().toString(), QStringLiteral("epubcfi(/6/4!/4/10/1:5)"));
    EXPECT_EQ(range.collapse(true).toString(), QStringLiteral("epubcfi(/6/4!/4/10/3:2)"));
    const EpubCfi deeper = EpubCfi::parse(QStringLiteral("epubcfi(/6/4,/2!/4/1:0,/2!/6)"));
    // The end's first part continues the parent's last part, so "/6/4" and "/2!/6" meet as
    // "/6/4/2!/6" with no "!" at the join.
    EXPECT_EQ(deeper.collapse(true).toString(), QStringLiteral("epubcfi(/6/4/2!/6)"));
}

TEST(EpubCfi, builds_the_shortest_range)
{
    struct Case {
        const char* start;
        const char* end;
        const char* range;
    };
    // Steps shared by both ends move into the parent. The last step of an end stays out of it: in
    // the second case both ends are in text step 1, yet it is written twice with its offsets, and
    // two equal points still give "/4,/2,/2".
    const Case cases[] = {
        {"epubcfi(/4/2/1:5)", "epubcfi(/4/2/3:2)", "epubcfi(/4/2,/1:5,/3:2)"},
        {"epubcfi(/4/2/1:5)", "epubcfi(/4/2/1:8)", "epubcfi(/4/2,/1:5,/1:8)"},
        {"epubcfi(/6/4!/4/1:0)", "epubcfi(/6/4!/6/1:3)", "epubcfi(/6/4!,/4/1:0,/6/1:3)"},
        {"epubcfi(/4/2)", "epubcfi(/4/2)", "epubcfi(/4,/2,/2)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EpubCfi::range(EpubCfi::parse(QString::fromLatin1(c.start)), EpubCfi::parse(QString::fromLatin1(c.end)))
                      .toString(),
                  QString::fromLatin1(c.range));
    }
    // The ends are in reverse order here, since text step 3 comes after step 1.
    EXPECT_THROW(EpubCfi::range(EpubCfi::parse(QStringLiteral("epubcfi(/4/3:2)")),
                                EpubCfi::parse(QStringLiteral("epubcfi(/4/1:5)"))),
                 ArgumentError);
    // The two ends lie behind different steps before the "!", so no single range can hold them.
    EXPECT_THROW(EpubCfi::range(EpubCfi::parse(QStringLiteral("epubcfi(/6/4!/2)")),
                                EpubCfi::parse(QStringLiteral("epubcfi(/6/6!/2)"))),
                 ArgumentError);
    // A range has no single end to append to, but it may itself be appended to a point, as below.
    EXPECT_THROW(EpubCfi::parse(QStringLiteral("epubcfi(/4,/1,/3)")).append(EpubCfi::parse(QStringLiteral("epubcfi(/2)"))),
                 ArgumentError);
    EXPECT_EQ(EpubCfi::parse(QStringLiteral("epubcfi(/6/4)"))
                  .append(EpubCfi::parse(QStringLiteral("epubcfi(/4,/1:1,/1:3)")))
                  .toString(),
              QStringLiteral("epubcfi(/6/4!/4,/1:1,/1:3)"));
}

TEST(EpubCfi, orders_by_path_then_range_end)
{
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // A path comes before the longer paths it begins, a missing offset counts as 0, and offsets
    // compare as numbers, so 7 is before 12. Ids do not take part. With equal starts the end
    // decides, and a point counts as its own end, so it precedes a range from the same spot.
    const Case cases[] = {
        {"epubcfi(/4/2)", "epubcfi(/4/2/1:0)", -1},
        {"epubcfi(/4/3)", "epubcfi(/4/3:0)", 0},
        {"epubcfi(/4/3:7)", "epubcfi(/4/3:12)", -1},
        {"epubcfi(/6/4!/4/2)", "epubcfi(/6/2!/4/8)", 1},
        {"epubcfi(/6/4[a])", "epubcfi(/6/4[b])", 0},
        {"epubcfi(/6/4)", "epubcfi(/6/4!/2)", -1},
        {"epubcfi(/4/2/1:5)", "epubcfi(/4/2,/1:5,/3:2)", -1},
        {"epubcfi(/4/2,/1:5,/3:9)", "epubcfi(/4/2,/1:5,/3:2)", 1},
    };
    for (const Case& c : cases) {
        const QString a = QString::fromLatin1(c.a);
        const QString b = QString::fromLatin1(c.b);
        EXPECT_EQ(sign(EpubCfi::parse(a).compareTo(EpubCfi::parse(b))), c.expected) << c.a << " " << c.b;
        // The same pair goes in swapped and as text, so the sign must flip. This ties the string
        // comparison to compareTo.
        EXPECT_EQ(sign(compareReaderLocations(b, a)), -c.expected) << c.a << " " << c.b;
    }
}

TEST(TxtLocation, writes_parses_and_orders)
{
    EXPECT_EQ(TxtLocation(10, 2).toString(), QStringLiteral("txtloc(1:10:2)"));
    EXPECT_EQ(TxtLocation(10, 2, 40, 0).toString(), QStringLiteral("txtloc(1:10:2,40:0)"));
    EXPECT_EQ(TxtLocation::parse(QStringLiteral("txtloc(1:10:2,40:0)")), TxtLocation(10, 2, 40, 0));
    struct Order {
        const char* a;
        const char* b;
        int expected;
    };
    // A missing end counts as equal to the start, which makes the first pair equal. Otherwise the
    // start decides before the end, and within each the first number before the second: 9:0 is
    // after 7:3.
    const Order orders[] = {
        {"txtloc(1:0:0)", "txtloc(1:0:0,0:0)", 0},
        {"txtloc(1:0:1)", "txtloc(1:1:0)", -1},
        {"txtloc(1:5:1)", "txtloc(1:5:0)", 1},
        {"txtloc(1:5:0,9:0)", "txtloc(1:5:0,7:3)", 1},
        {"txtloc(1:5:0)", "txtloc(1:5:0,5:2)", -1},
    };
    for (const Order& o : orders) {
        EXPECT_EQ(sign(compareReaderLocations(QString::fromLatin1(o.a), QString::fromLatin1(o.b))), o.expected) << o.a;
    }
    // The form is strict: the leading number must be 1, and a leading space, a minus sign, a
    // dangling comma or a number that overflows is refused.
    for (const char* bad : {"txtloc(1:10)", "txtloc(2:1:0)", " txtloc(1:1:0)", "txtloc(1:-1:0)", "txtloc(1:1:0,)",
                            "txtloc(1:99999999999999999999:0)"}) {
        EXPECT_THROW(TxtLocation::parse(QString::fromLatin1(bad)), FormatError) << bad;
    }
    try {
        // The text is well formed, but its end 8:0 lies before its start 10:5. The constructor's
        // kind of error is therefore expected, not a FormatError.
        TxtLocation::parse(QStringLiteral("txtloc(1:10:5,8:0)"));
        FAIL();
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Invalid TXT location"));
    }
    EXPECT_THROW(TxtLocation(3, 4, 3, 2), ArgumentError);
    // Positions of different forms have no common order, and an unknown form has none even with
    // itself.
    EXPECT_THROW(compareReaderLocations(QStringLiteral("epubcfi(/4)"), QStringLiteral("txtloc(1:0:0)")), ArgumentError);
    EXPECT_THROW(compareReaderLocations(QStringLiteral("kindle:pos:1"), QStringLiteral("kindle:pos:2")), ArgumentError);
}

class DocumentCfiTest : public ::testing::Test {
protected:
    // The markup has no white space between elements, so body is step 4 and its four children are
    // steps 2, 4, 6 and 8. The comment inside "seam" leaves two text nodes, "ab" and "cd", which
    // share one CFI text step.
    ReaderDocumentPtr document = ReaderDocument::parse(QStringLiteral(
        "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head><body>"
        "<p id=\"p1\">Hello <em>wide</em> world</p>"
        "<div id=\"intro\"><p>x</p></div>"
        "<p id=\"seam\">ab<!-- c -->cd</p><p id=\"empty\"><br/></p></body></html>"),
        QStringLiteral("ch.xhtml"));

    const ReaderNode* node(const char* id) const { return document->getElementById(QString::fromLatin1(id)); }
};

TEST_F(DocumentCfiTest, writes_points_as_in_document_steps)
{
    const ReaderNode* p1 = node("p1");
    const ReaderNode* em = p1->child(1);
    struct Case {
        SourcePoint point;
        const char* cfi;
    };
    // Elements take even steps and the text between them odd ones. A final 0 marks the place
    // before the element named just ahead of it, as in "/2/0" before the em, and the last "/2" in
    // "empty" is the place after its br. A point after the last text becomes that text's end,
    // offset 6 of " world". In "cd", offset 1 is 2 + 1 = 3, since "ab" is counted first.
    const Case cases[] = {
        {SourcePoint(p1->child(0), 3), "epubcfi(/4/2[p1]/1:3)"},
        {SourcePoint(p1->child(2), 1), "epubcfi(/4/2[p1]/3:1)"},
        {SourcePoint(p1, 0), "epubcfi(/4/2[p1])"},
        {SourcePoint(p1, 1), "epubcfi(/4/2[p1]/2/0)"},
        {SourcePoint(p1, 2), "epubcfi(/4/2[p1]/3:0)"},
        {SourcePoint(p1, 3), "epubcfi(/4/2[p1]/3:6)"},
        {SourcePoint(em, 1), "epubcfi(/4/2[p1]/2/1:4)"},
        {SourcePoint(node("empty"), 1), "epubcfi(/4/8[empty]/2/2)"},
        {SourcePoint(node("seam")->child(1), 1), "epubcfi(/4/6[seam]/1:3)"},
        {SourcePoint(&document->root(), 0), "epubcfi()"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DocumentCfi::fromPoint(*document, c.point).toString(), QString::fromLatin1(c.cfi));
    }
    auto stranger = ReaderDocument::parse(QStringLiteral("<p>x</p>"), {}, QStringLiteral("application/xml"));
    // A node of another document has no path in this one, so it is refused.
    EXPECT_THROW(DocumentCfi::fromPoint(*document, SourcePoint(&stranger->root(), 0)), ArgumentError);
}

TEST_F(DocumentCfiTest, every_point_comes_back_through_resolve)
{
    int checked = 0;
    for (const ReaderNode* n : document->nodes()) {
        for (int offset = 0; offset <= n->maxOffset(); ++offset) {
            const SourcePoint point(n, offset);
            const EpubCfi cfi = DocumentCfi::fromPoint(*document, point);
            // The CFI goes through its text form as well, so writing and parsing are part of the
            // round trip.
            const SourceRange back = DocumentCfi::resolve(*document, EpubCfi::parse(cfi.toString()));
            EXPECT_TRUE(back.isCollapsed());
            // Element points before a text child come back as that text at 0, and text
            // seams as the earlier node's end; the order position is the same.
            EXPECT_EQ(back.start().compareTo(point) == 0 || DocumentCfi::fromPoint(*document, back.start()) == cfi, true)
                << cfi.toString().toStdString();
            // In front of an element child the "/0" form is unambiguous, so the very same point
            // must return, not merely an equal position.
            if (n->isElement() && offset < n->childCount() && n->child(offset)->isElement()) {
                EXPECT_EQ(back.start(), point) << cfi.toString().toStdString();
            }
            ++checked;
        }
    }
    // Guards against a loop that passes because it visited next to nothing.
    EXPECT_GT(checked, 30);
    const ReaderNode* p1 = node("p1");
    // The point before the third child was written as "/3:0", so it returns as that text node at
    // 0.
    EXPECT_EQ(DocumentCfi::resolve(*document, DocumentCfi::fromPoint(*document, SourcePoint(p1, 2))).start(),
              SourcePoint(p1->child(2), 0));
}

TEST_F(DocumentCfiTest, resolves_ranges_seams_ids_and_boundaries)
{
    const ReaderNode* seam = node("seam");
    auto at = [&](const char* text) { return DocumentCfi::resolve(*document, EpubCfi::parse(QString::fromLatin1(text))).start(); };
    // Offset 2 is both the end of "ab" and the start of "cd"; the earlier node wins. Offset 3 can
    // only be in the second.
    EXPECT_EQ(at("epubcfi(/4/6/1:2)"), SourcePoint(seam->child(0), 2));
    EXPECT_EQ(at("epubcfi(/4/6/1:3)"), SourcePoint(seam->child(1), 1));
    // There is no step 98, but the id still finds the element.
    EXPECT_EQ(at("epubcfi(/4/98[intro])"), SourcePoint(node("intro"), 0));
    EXPECT_EQ(at("epubcfi(/4/2[intro])"), SourcePoint(node("intro"), 0)) << "the id wins over the index";
    EXPECT_EQ(at("epubcfi()"), SourcePoint(&document->root(), 0));
    EXPECT_EQ(at("epubcfi(/4/8/3)"), SourcePoint(node("empty"), 1)) << "a missing chunk at offset 0";

    // The part before the "!" does not concern this document and is skipped. From "Hello " on, the
    // text is "llo ", "wide" and " wo". Writing the range back leaves that part out and adds the
    // id.
    const SourceRange range = DocumentCfi::resolve(*document, EpubCfi::parse(QStringLiteral("epubcfi(/6/4!/4/2,/1:2,/3:3)")));
    EXPECT_EQ(range.text(), QStringLiteral("llo wide wo"));
    EXPECT_EQ(DocumentCfi::fromRange(*document, range).toString(), QStringLiteral("epubcfi(/4/2[p1],/1:2,/3:3)"));

    struct Bad {
        const char* cfi;
        const char* message;
    };
    // Step 0 needs an element step before it and nothing after it, and a text step must be the
    // last one. An id that is not found does not rescue an index that is out of range.
    const Bad bad[] = {
        {"epubcfi(/0)", "Invalid CFI boundary"},
        {"epubcfi(/4/0/2)", "Invalid CFI boundary"},
        {"epubcfi(/4/1/2)", "Nonterminal CFI text step"},
        {"epubcfi(/4/2/1:99)", "CFI text offset outside source"},
        {"epubcfi(/4/40)", "Unresolvable CFI element"},
        {"epubcfi(/4/40[gone])", "Unresolvable CFI element"},
    };
    for (const Bad& b : bad) {
        try {
            DocumentCfi::resolve(*document, EpubCfi::parse(QString::fromLatin1(b.cfi)));
            ADD_FAILURE() << b.cfi;
        } catch (const FormatError& error) {
            EXPECT_EQ(error.message(), QString::fromLatin1(b.message)) << b.cfi;
        }
    }
    // Both ends resolve, but the first lies after the second, so the fault is in the range and not
    // in the text.
    EXPECT_THROW(DocumentCfi::resolve(*document, EpubCfi::parse(QStringLiteral("epubcfi(/4/2,/3:3,/1:2)"))), ArgumentError);
}
