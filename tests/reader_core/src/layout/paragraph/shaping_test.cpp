#include "tests/reader_core/src/layout/paragraph/paragraph_test_support.h"

#include "reader_core/src/layout/paragraph/shaped_paragraph.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>
#include <unicode/brkiter.h>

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
    const std::vector<Case> cases = {
        {QStringLiteral("Waffle AVATAR fi"), sansFamily, dejavu, 0, 2048, false},
        // Words met again are shaped once and must land on their own code units.
        {QStringLiteral("office AVA  office AVA office"), sansFamily, dejavu, 0, 2048, false},
        {QStringLiteral("e\u0301a\u0308\u0323o"), sansFamily, dejavu, 0, 2048, false},
        {QStringLiteral("日本語の「文章」、漢字。"), cjkFamily, cjk, 0, 1000, false},
        {QStringLiteral("漢字、漢字。漢字、漢字。"), cjkFamily, cjk, 0, 1000, false},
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
            for (size_t g = 0; g < run->glyphs.size(); ++g) {
                ours.push_back({int(run->glyphs[g]), run->advances[g], run->offsets[g].x(), -run->offsets[g].y(),
                                run->clusters[g]});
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
        for (double a : run.advances) {
            sum += a;
        }
    }
    EXPECT_NEAR(shaped.prefix.back(), sum, 1e-9);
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
                        .arg(run.glyphs.size());
        }
        EXPECT_EQ(runs.join(u'|').toStdString(), c.runs) << c.text.toStdString();
        // A sequence is one cluster: a line may not be cut inside it.
        for (const auto& run : shaped.runs) {
            if (run.face && run.face->familyName() == emoji && run.glyphs.size() == 1) {
                for (int i = run.start + 1; i < run.end; ++i) {
                    EXPECT_FALSE(shaped.clusterStart[size_t(i)]) << c.text.toStdString() << " at " << i;
                }
            }
        }
    }
}

TEST(Shaping, CutsOnlyBetweenGraphemesInsideAndAfterPlainAsciiStretches)
{
    pinFonts();
    // Where ASCII runs on, the boundaries are known without asking ICU; they must still
    // agree with ICU's at both ends of each stretch and everywhere else.
    const QStringList texts = {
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
