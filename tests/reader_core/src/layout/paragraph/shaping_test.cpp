#include "tests/reader_core/src/layout/paragraph/paragraph_test_support.h"

#include "reader_core/src/layout/paragraph/shaped_paragraph.h"
#include "reader_core/src/layout/paragraph/shaping_cache.h"
#include "reader_core/src/layout/paragraph/text_units.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

using namespace paragraph_test;

namespace {

struct Glyph {
    int id;
    double advance;
    double dx;
    double dy;
    int cluster;
};

// HarfBuzz's own command-line shaper, in font units (its default size is the em).
std::vector<Glyph> hbShape(const QString& font, int faceIndex, const QString& s)
{
    QProcess process;
    process.start(QStringLiteral("hb-shape"), {QStringLiteral("--output-format=json"), QStringLiteral("--no-glyph-names"),
                                               QStringLiteral("--face-index=%1").arg(faceIndex), font, s});
    process.waitForFinished(int(hangDeadline.count()));
    std::vector<Glyph> out;
    for (const auto& value : QJsonDocument::fromJson(process.readAllStandardOutput()).array()) {
        const QJsonObject g = value.toObject();
        out.push_back({g[u"g"].toInt(), g[u"ax"].toDouble(), g[u"dx"].toDouble(), g[u"dy"].toDouble(), g[u"cl"].toInt()});
    }
    return out;
}

}  // namespace

TEST(Shaping, MatchesHarfBuzzsOwnShaperOnEveryScript)
{
    pinFonts();
    if (QStandardPaths::findExecutable(QStringLiteral("hb-shape")).isEmpty()) {
        GTEST_SKIP() << "hb-shape (libharfbuzz-bin) is not installed";
    }
    struct Case {
        QString text;
        QString family;
        QString file;
        int faceIndex;
        int unitsPerEm;
        bool rtl;
    };
    const QString dejavu = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    const QString cjk = QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
    const QString arabic = QStringLiteral("/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf");
    QString generatedHan;
    QString generatedLatin;
    quint32 seed = 5;
    const QString hanStops = QStringLiteral("，。、「」");
    const QString latinLetters = QStringLiteral("AVTWYLPfilaeorTo");
    while (generatedHan.size() < 300) {
        seed = seed * 1103515245u + 12345u;
        generatedHan += (seed >> 8) % 9 == 0 ? hanStops[int((seed >> 12) % 5)] : QChar(char16_t(0x4E00 + (seed >> 8) % 0x5200));
        generatedLatin += (seed >> 8) % 6 == 0 ? QChar(u' ') : latinLetters[int((seed >> 12) % 16)];
    }
    const std::vector<Case> cases = {
        {QStringLiteral("Waffle AVATAR fi"), sansFamily, dejavu, 0, 2048, false},
        // Words met again are shaped once and must land on their own code units.
        {QStringLiteral("office AVA  office AVA office"), sansFamily, dejavu, 0, 2048, false},
        {QStringLiteral("e\u0301a\u0308\u0323o"), sansFamily, dejavu, 0, 2048, false},
        {QStringLiteral("日本語の「文章」、漢字。"), cjkFamily, cjk, 0, 1000, false},
        {QStringLiteral("漢字、漢字。漢字、漢字。"), cjkFamily, cjk, 0, 1000, false},
        // Many words of one run, each shaped alone with the plan the run looked up once.
        {generatedHan, cjkFamily, cjk, 0, 1000, false},
        {generatedLatin, sansFamily, dejavu, 0, 2048, false},
        {QStringLiteral("\u0633\u0644\u0627\u0645 \u0639\u0644\u064A\u0643\u0645"), arabicFamily, arabic, 0, 1000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        detail::ParagraphContent content;
        content.text = c.text;
        content.styleRuns.push_back({0, int(c.text.size()), nullptr, style(c.unitsPerEm, {c.family})});
        const auto shaped = detail::ShapedParagraph::shape(content, c.rtl);
        std::vector<Glyph> ours;
        // Runs are in logical order; for a right-to-left text the visual order is reversed.
        std::vector<const detail::ShapedRun*> runs;
        for (const auto& run : shaped.runs) {
            runs.push_back(&run);
        }
        if (c.rtl) {
            std::reverse(runs.begin(), runs.end());
        }
        for (const auto* run : runs) {
            EXPECT_EQ(run->face->familyName().isEmpty(), false);
            for (size_t g = size_t(run->glyphStart); g < size_t(run->glyphEnd); ++g) {
                ours.push_back({int(shaped.glyphs[g]), shaped.glyphAdvances[g], shaped.glyphOffset(g).x(),
                                -shaped.glyphOffset(g).y(), shaped.clusters[g]});
            }
        }
        const auto reference = hbShape(c.file, c.faceIndex, c.text);
        ASSERT_EQ(ours.size(), reference.size());
        for (size_t g = 0; g < ours.size(); ++g) {
            EXPECT_EQ(ours[g].id, reference[g].id) << "glyph " << g;
            EXPECT_NEAR(ours[g].advance, reference[g].advance, 1e-9) << "glyph " << g;
            EXPECT_NEAR(ours[g].dx, reference[g].dx, 1e-9) << "glyph " << g;
            EXPECT_NEAR(ours[g].dy, reference[g].dy, 1e-9) << "glyph " << g;
            EXPECT_EQ(ours[g].cluster, reference[g].cluster) << "glyph " << g;
        }
    }
}

TEST(Shaping, SplitsRunsByScriptFontAndDirectionAndFallsBackPerCharacter)
{
    pinFonts();
    // Latin family only: the ideographs come from the system fallback; DejaVu has Hebrew.
    // A space takes the script before it, so the one after the Hebrew ends that run.
    detail::ParagraphContent content;
    content.text = QStringLiteral("abc 漢字 \u05D0\u05D1 x");
    content.styleRuns.push_back({0, int(content.text.size()), nullptr, style(20)});
    const auto shaped = detail::ShapedParagraph::shape(content, false);
    QStringList families;
    for (const auto& run : shaped.runs) {
        families << QStringLiteral("%1-%2:%3%4")
                        .arg(run.start)
                        .arg(run.end)
                        .arg(run.face ? run.face->familyName() : QStringLiteral("none"))
                        .arg(run.rtl ? QStringLiteral(" rtl") : QString());
    }
    EXPECT_EQ(families.join(u'|').toStdString(),
              "0-4:DejaVu Sans|4-7:Noto Sans CJK JP|7-9:DejaVu Sans rtl|9-10:DejaVu Sans|10-11:DejaVu Sans");
    // Every code unit's advance is counted once.
    double sum = 0;
    for (const auto& run : shaped.runs) {
        for (int g = run.glyphStart; g < run.glyphEnd; ++g) {
            sum += shaped.glyphAdvances[size_t(g)];
        }
    }
    EXPECT_NEAR(shaped.prefix.back(), sum, 1e-9);
}

TEST(Shaping, TextGoesOnInTheFirstOfTheStylesFacesThatCoversIt)
{
    pinFonts();
    // Ideographs after Latin text in a Latin-then-CJK style stay in the CJK face; a Latin
    // letter between them, which both faces have, goes back to the first.
    detail::ParagraphContent content;
    content.text = QStringLiteral("ab漢字é中文");
    content.styleRuns.push_back({0, int(content.text.size()), nullptr, style(20, {sansFamily, cjkFamily})});
    const auto shaped = detail::ShapedParagraph::shape(content, false);
    QStringList faces;
    for (const auto& run : shaped.runs) {
        faces << QStringLiteral("%1-%2:%3").arg(run.start).arg(run.end).arg(run.face ? run.face->familyName() : QString());
    }
    const QString sans = shaped.runs.front().face->familyName();
    const QString cjk = shaped.runs.at(1).face->familyName();
    EXPECT_NE(sans, cjk);
    EXPECT_EQ(faces.join(u'|'), QStringLiteral("0-2:%1|2-4:%2|4-5:%1|5-7:%2").arg(sans, cjk));
}

TEST(Shaping, PlaceholdersSharingASpanShareAStyleRunAndStayRunsOfTheirOwn)
{
    pinFonts();
    // Vertical text gives every upright character a placeholder, siblings sharing one span.
    const auto shared = std::make_shared<PlaceholderSpan>(PlaceholderAlignment::bottom, TextBaseline::alphabetic, style(20));
    const auto other = std::make_shared<PlaceholderSpan>(PlaceholderAlignment::bottom, TextBaseline::alphabetic, style(30));
    const TextSpan root(QString(), std::nullopt,
                        {shared, shared, shared, std::make_shared<TextSpan>(QStringLiteral("a"), style(20)), shared, shared,
                         other, shared});
    const auto content = detail::ParagraphContent::flatten(&root, 1);
    QStringList runs;
    for (const auto& run : content.styleRuns) {
        runs << QStringLiteral("%1-%2:%3").arg(run.start).arg(run.end).arg(*run.style.fontSize);
    }
    EXPECT_EQ(runs.join(u'|').toStdString(), "0-3:20|3-4:20|4-6:20|6-7:30|7-8:20");
    ASSERT_EQ(content.placeholders.size(), 7u);

    const auto shaped = detail::ShapedParagraph::shape(content, false);
    QStringList pieces;
    for (const auto& run : shaped.runs) {
        pieces << QStringLiteral("%1-%2:%3").arg(run.start).arg(run.end).arg(run.placeholder);
    }
    EXPECT_EQ(pieces.join(u'|').toStdString(), "0-1:0|1-2:1|2-3:2|3-4:-1|4-5:3|5-6:4|6-7:5|7-8:6");
}

TEST(Shaping, ShowsEmojiInColourAsOneClusterAndKeepsTheTextFaceAroundThem)
{
    pinFonts();
    // DejaVu has monochrome glyphs for many of these; a picture is asked for by default
    // presentation or by VS16, and VS15 asks for text.
    struct Case {
        QString text;
        std::string runs;  // per run: its text's code points, its face, its glyph count
    };
    const QString emoji = QStringLiteral("Noto Color Emoji");
    const std::vector<Case> cases = {
        {QStringLiteral("a \U0001F600 b"), "a :DejaVu Sans:2|\U0001F600:Noto Color Emoji:1| b:DejaVu Sans:2"},
        {QStringLiteral("a \u2615."), "a :DejaVu Sans:2|\u2615:Noto Color Emoji:1|.:DejaVu Sans:1"},
        {QStringLiteral("a \u2764\uFE0F b"), "a :DejaVu Sans:2|\u2764\uFE0F:Noto Color Emoji:1| b:DejaVu Sans:2"},
        {QStringLiteral("a \u2714\uFE0F\u263A\uFE0F"), "a :DejaVu Sans:2|\u2714\uFE0F\u263A\uFE0F:Noto Color Emoji:2"},
        {QStringLiteral("a \u2764 b"), "a \u2764 b:DejaVu Sans:5"},
        {QStringLiteral("a \u2615\uFE0E"), "a \u2615\uFE0E:DejaVu Sans:4"},
        {QStringLiteral("a 1\uFE0F\u20E3 b"), "a :DejaVu Sans:2|1\uFE0F\u20E3:Noto Color Emoji:1| b:DejaVu Sans:2"},
        {QStringLiteral("a \U0001F1EB\U0001F1EE b"), "a :DejaVu Sans:2|\U0001F1EB\U0001F1EE:Noto Color Emoji:1| b:DejaVu Sans:2"},
        {QStringLiteral("a \U0001F44D\U0001F3FD b"), "a :DejaVu Sans:2|\U0001F44D\U0001F3FD:Noto Color Emoji:1| b:DejaVu Sans:2"},
        {QStringLiteral("a \u261D\U0001F3FD"), "a :DejaVu Sans:2|\u261D\U0001F3FD:Noto Color Emoji:1"},
        {QStringLiteral("a \U0001F468\u200D\U0001F469\u200D\U0001F467 b"),
         "a :DejaVu Sans:2|\U0001F468\u200D\U0001F469\u200D\U0001F467:Noto Color Emoji:1| b:DejaVu Sans:2"},
    };
    for (const Case& c : cases) {
        detail::ParagraphContent content;
        content.text = c.text;
        content.styleRuns.push_back({0, int(content.text.size()), nullptr, style(16)});
        const auto shaped = detail::ShapedParagraph::shape(content, false);
        QStringList runs;
        for (const auto& run : shaped.runs) {
            runs << QStringLiteral("%1:%2:%3")
                        .arg(c.text.mid(run.start, run.end - run.start),
                             run.face ? run.face->familyName() : QStringLiteral("none"))
                        .arg(run.glyphEnd - run.glyphStart);
        }
        EXPECT_EQ(runs.join(u'|').toStdString(), c.runs) << c.text.toStdString();
        // A sequence is one cluster: a line may not be cut inside it.
        for (const auto& run : shaped.runs) {
            if (run.face && run.face->familyName() == emoji && run.glyphEnd - run.glyphStart == 1) {
                for (int i = run.start + 1; i < run.end; ++i) {
                    EXPECT_FALSE(shaped.clusterStart[size_t(i)]) << c.text.toStdString() << " at " << i;
                }
            }
        }
    }
}

TEST(Shaping, CutsOnlyBetweenGraphemesInsideAndAfterPlainStretches)
{
    pinFonts();
    // Where ASCII, ideographs or CJK punctuation run on, the boundaries are known without
    // asking ICU; they must still agree with ICU's at both ends of each stretch (a
    // combining mark, a voicing mark, a jamo after a syllable) and everywhere else.
    const QStringList texts = {
        QStringLiteral("漢字́，中文。“引”…"),
        QStringLiteral("が漢〱〃ｶﾞ漢〪字"),
        QStringLiteral("한가漢‍字️㊗䷀"),
        QStringLiteral("abc\u0301d efg\u0300\u0301h"),
        QStringLiteral("line\r\nnext\rlast\n"),
        QStringLiteral("na\u00EFve caf\u00E9 e\u0301"),
        QStringLiteral("\u00E9abc"),
        QStringLiteral("a"),
        QStringLiteral("ab"),
        QStringLiteral("\u0301ab"),
    };
    for (const QString& text : texts) {
        detail::ParagraphContent content;
        content.text = text;
        content.styleRuns.push_back({0, int(text.size()), nullptr, style(16)});
        const auto shaped = detail::ShapedParagraph::shape(content, false);

        std::vector<bool> expected(size_t(text.size()) + 1, false);
        UErrorCode error = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), error));
        ASSERT_TRUE(U_SUCCESS(error));
        const icu::UnicodeString icuText(reinterpret_cast<const char16_t*>(text.utf16()), int32_t(text.size()));
        it->setText(icuText);
        for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next()) {
            expected[size_t(p)] = true;
        }
        for (int i = 0; i <= int(text.size()); ++i) {
            EXPECT_EQ(shaped.clusterStart[size_t(i)], expected[size_t(i)]) << text.toStdString() << " at " << i;
        }
    }
}

// A left-to-right paragraph of such code units skips the bidi algorithm and takes every
// level as 0: none of them may be strong right-to-left, an Arabic number or a format
// character that opens or closes an embedding, an override or an isolate.
TEST(Shaping, LeavesBidiOutOnlyForCodeUnitsThatKeepEveryLevelAtZero)
{
    int accepted = 0;
    for (int unit = 0; unit < 0x10000; ++unit) {
        if (!detail::staysLeftToRight(char16_t(unit))) {
            continue;
        }
        ++accepted;
        switch (u_charDirection(UChar32(unit))) {
        case U_RIGHT_TO_LEFT:
        case U_RIGHT_TO_LEFT_ARABIC:
        case U_ARABIC_NUMBER:
        case U_LEFT_TO_RIGHT_EMBEDDING:
        case U_RIGHT_TO_LEFT_EMBEDDING:
        case U_LEFT_TO_RIGHT_OVERRIDE:
        case U_RIGHT_TO_LEFT_OVERRIDE:
        case U_POP_DIRECTIONAL_FORMAT:
        case U_LEFT_TO_RIGHT_ISOLATE:
        case U_RIGHT_TO_LEFT_ISOLATE:
        case U_FIRST_STRONG_ISOLATE:
        case U_POP_DIRECTIONAL_ISOLATE:
            ADD_FAILURE() << "U+" << QString::number(unit, 16).toStdString();
            break;
        default:
            break;
        }
    }
    // Latin, Greek, Cyrillic, general punctuation, CJK and the full-width forms at least.
    EXPECT_GT(accepted, 45000);
    // And the levels ICU resolves for such a text are all 0.
    const QString text = QStringLiteral("Prose \u2014 \u201Cquoted\u201D, 1,234.5 % caf\u00E9 \u0395\u03BB \u65E5\u672C\u3002\uFF08\uFF11\uFF09\t\n2nd");
    UErrorCode error = U_ZERO_ERROR;
    std::unique_ptr<UBiDi, detail::BidiDeleter> bidi(ubidi_openSized(int32_t(text.size()), 0, &error));
    ubidi_setPara(bidi.get(), reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()), 0, nullptr, &error);
    ASSERT_TRUE(U_SUCCESS(error));
    for (int i = 0; i < text.size(); ++i) {
        ASSERT_TRUE(detail::staysLeftToRight(text.at(i).unicode())) << i;
        EXPECT_EQ(ubidi_getLevelAt(bidi.get(), i), 0) << i;
    }
}

// Words are shaped alone, as a line may begin with any of them, and their glyphs go
// into the paragraph's arrays from the cache or the shaper: glyphs, lines, breaks and
// positions must be exactly those of each word shaped on its own (here each word its own
// style run), whatever the shaper would join across a space.
// The glyphs are compared exactly; the boxes to rounding, as the lines of the reference
// are cut into more pieces.
TEST(Shaping, ARunHasTheGlyphsOfItsWordsShapedAlone)
{
    pinFonts();
    const TextStyle sans = style(16);
    TextStyle spacedSans = sans;
    spacedSans.letterSpacing = 1.5;
    TextStyle boldSans = sans;
    boldSans.fontWeight = 700;
    const TextStyle mixed = style(16, {sansFamily, cjkFamily});
    const TextStyle cjk = style(16, {cjkFamily});
    const TextStyle hebrew = style(16, {hebrewFamily});
    const TextStyle arabic = style(16, {arabicFamily});
    // Words of kerning pairs and ligatures, drawn the same every run, past the length of
    // a run the cache keeps.
    QString longLatin;
    quint32 seed = 11;
    const QString letters = QStringLiteral("AVTWYLPfilaeorTo.,'\"");
    while (longLatin.size() < 900) {
        seed = seed * 1103515245u + 12345u;
        const int length = 1 + int((seed >> 16) % 8);
        for (int k = 0; k < length; ++k) {
            seed = seed * 1103515245u + 12345u;
            longLatin += letters[int((seed >> 16) % letters.size())];
        }
        longLatin += (seed >> 8) % 7 == 0 ? QStringLiteral("  ") : QStringLiteral(" ");
    }
    QString longCjk;
    for (int i = 0; longCjk.size() < 600; ++i) {
        longCjk += QStringLiteral("「日本語」の文章、句読点。漢字，全角．かな").mid(i % 7);
    }
    struct Case {
        const char* what;
        std::vector<Piece> pieces;
        std::vector<bool> whole;  // pieces kept as they are: right-to-left text shapes whole
        bool rtl = false;
    };
    const std::vector<Case> cases = {
        {"kerning and ligatures", {{QStringLiteral("AVATAR Ta. To, WAVE office affluent fi fl \"quoted\" L'Y T. V. AV AW"), sans}}, {}},
        {"letter spacing", {{QStringLiteral("office AVA Ta. fi"), spacedSans}}, {}},
        {"a long run", {{longLatin, sans}}, {}},
        {"mixed scripts", {{QStringLiteral("Ελληνικά AV кириллица Latin 日本語の文章 mixed ΑΥΤΟ"), mixed}}, {}},
        {"ideographs with punctuation", {{longCjk, cjk}}, {}},
        {"bidi", {{QStringLiteral("Read AV "), sans}, {QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD"), hebrew},
                  {QStringLiteral(" To WAVE."), sans}}, {false, true, false}},
        {"right to left with Latin", {{QStringLiteral("\u0633\u0644\u0627\u0645 \u0639\u0644\u064A\u0643\u0645 "), arabic},
                                      {QStringLiteral("AVA To fi "), sans}}, {true, false}, true},
        {"soft hyphens", {{QStringLiteral("hy\u00ADphen\u00ADation extra\u00ADordinary AV\u00ADAT"), sans}}, {}},
        {"a style change inside a word", {{QStringLiteral("wo"), sans}, {QStringLiteral("rd AV"), boldSans},
                                          {QStringLiteral("AT To"), sans}, {QStringLiteral("fi office"), style(9)}}, {}},
        {"marks, tabs and breaks", {{QStringLiteral("cafe\u0301 a \u0301b na\u0308ive a\tb  c\nAV d"), sans}}, {}},
    };
    ShapingCache cache;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same paragraph with every word a style run of its own.
        std::vector<Piece> words;
        for (size_t p = 0; p < c.pieces.size(); ++p) {
            const Piece& piece = c.pieces[p];
            if (p < c.whole.size() && c.whole[p]) {
                words.push_back(piece);
                continue;
            }
            int from = 0;
            for (int to = 1; to <= piece.text.size(); ++to) {
                const char16_t unit = piece.text.at(to - 1).unicode();
                const bool end = to == piece.text.size()
                    || (unit == u' ' ? piece.text.at(to) != u' ' : unit == 0x3001 || unit == 0x3002 || unit == 0xFF0C || unit == 0xFF0E);
                if (end) {
                    words.push_back({piece.text.mid(from, to - from), piece.style});
                    from = to;
                }
            }
        }
        const detail::ParagraphContent content = contentOf(c.pieces);
        const auto alone = detail::ShapedParagraph::shape(contentOf(words), c.rtl);
        const auto offsetsOf = [](const detail::ShapedParagraph& shaped) {
            std::vector<QPointF> out;
            for (size_t g = 0; g < shaped.glyphs.size(); ++g) {
                out.push_back(shaped.glyphOffset(g));
            }
            return out;
        };
        // Twice through one cache, so that short runs also come from it.
        for (int pass = 0; pass < 3; ++pass) {
            const auto shaped = detail::ShapedParagraph::shape(content, c.rtl, pass == 0 ? nullptr : &cache);
            EXPECT_EQ(glyphsOf(shaped), glyphsOf(alone)) << "pass " << pass;
            EXPECT_EQ(offsetsOf(shaped), offsetsOf(alone)) << "pass " << pass;
            EXPECT_EQ(shaped.advances, alone.advances) << "pass " << pass;
            EXPECT_EQ(shaped.clusterStart, alone.clusterStart) << "pass " << pass;
            EXPECT_EQ(shaped.glyphClusterStart, alone.glyphClusterStart) << "pass " << pass;
        }
        // And so the lines: their breaks, justification and every character's box.
        const auto spanOf = [](const std::vector<Piece>& pieces) {
            std::vector<std::shared_ptr<const InlineSpan>> children;
            for (const Piece& piece : pieces) {
                children.push_back(text(piece.text, piece.style));
            }
            return std::make_shared<TextSpan>(QString(), std::nullopt, std::move(children));
        };
        for (const double width : {60.0, 141.0, 333.0}) {
            for (const TextAlign align : {TextAlign::start, TextAlign::justify}) {
                const TextDirection direction = c.rtl ? TextDirection::rtl : TextDirection::ltr;
                TextPainter whole(spanOf(c.pieces), direction, align);
                TextPainter split(spanOf(words), direction, align);
                whole.layout(width, width);
                split.layout(width, width);
                EXPECT_EQ(dumpLines(whole), dumpLines(split)) << "width " << width;
                for (int i = 0; i < int(content.text.size()); ++i) {
                    const auto a = whole.getBoxesForSelection({i, i + 1});
                    const auto b = split.getBoxesForSelection({i, i + 1});
                    ASSERT_EQ(a.size(), b.size()) << "width " << width << " at " << i;
                    for (size_t k = 0; k < a.size(); ++k) {
                        // Pieces of more runs add up their widths in another order.
                        const QRectF& r = a[k].rect;
                        const QRectF& q = b[k].rect;
                        EXPECT_NEAR(r.left(), q.left(), 1e-9) << "width " << width << " at " << i;
                        EXPECT_NEAR(r.right(), q.right(), 1e-9) << "width " << width << " at " << i;
                        EXPECT_EQ(r.top(), q.top()) << "width " << width << " at " << i;
                        EXPECT_EQ(r.bottom(), q.bottom()) << "width " << width << " at " << i;
                    }
                }
            }
        }
    }
}
