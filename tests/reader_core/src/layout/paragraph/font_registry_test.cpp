#include "tests/reader_core/src/layout/paragraph/paragraph_test_support.h"

#include "reader_core/src/layout/paragraph/font_face.h"
#include "reader_core/src/layout/paragraph/font_resolver.h"
#include "reader_core/src/layout/paragraph/shaped_paragraph.h"
#include "platform/tarvo_error.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QSet>
#include <QTemporaryDir>

using namespace paragraph_test;

namespace {

const QString dejavuDir = QStringLiteral("/usr/share/fonts/truetype/dejavu/");

}  // namespace

TEST(FontRegistry, ChoosesTheFaceByStyleThenWeight)
{
    pinFonts();
    const QString family = QStringLiteral("Weights Test");
    FontRegistry::instance().registerFamily(
        family, {readFile(dejavuDir + QStringLiteral("DejaVuSans-ExtraLight.ttf")), readFile(dejavuDir + QStringLiteral("DejaVuSans.ttf")),
                 readFile(dejavuDir + QStringLiteral("DejaVuSans-Bold.ttf")),
                 readFile(dejavuDir + QStringLiteral("DejaVuSans-Oblique.ttf"))});
    struct Case {
        int weight;
        bool italic;
        int expectedWeight;
        bool expectedItalic;
    };
    for (const Case& c : {Case{400, false, 400, false}, Case{500, false, 400, false}, Case{700, false, 700, false},
                          Case{900, false, 700, false}, Case{600, false, 700, false}, Case{100, false, 200, false},
                          Case{300, false, 200, false}, Case{400, true, 400, true}, Case{700, true, 400, true}}) {
        const auto face = FontRegistry::instance().match(family, c.weight, c.italic);
        ASSERT_TRUE(face);
        EXPECT_EQ(face->weight(), c.expectedWeight) << c.weight << (c.italic ? " italic" : "");
        EXPECT_EQ(face->italic(), c.expectedItalic) << c.weight;
    }
    EXPECT_EQ(FontRegistry::instance().match(QStringLiteral("No Such Family"), 400, false), nullptr);
}

TEST(FontRegistry, ReadsEveryFontFormatAndRejectsOtherBytes)
{
    const QByteArray ttf = readFile(dejavuDir + QStringLiteral("DejaVuSans.ttf"));
    struct Case {
        QString name;
        QByteArray bytes;
        int index;
        QString family;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("ttf"), ttf, 0, QStringLiteral("DejaVu Sans")},
        {QStringLiteral("woff"), readFile(fixturePath(QStringLiteral("paragraph/dejavu-ascii.woff"))), 0, QStringLiteral("DejaVu Sans")},
        {QStringLiteral("woff2"), readFile(fixturePath(QStringLiteral("paragraph/dejavu-ascii.woff2"))), 0, QStringLiteral("DejaVu Sans")},
        {QStringLiteral("ttc face 0"), readFile(QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc")), 0,
         QStringLiteral("Noto Sans CJK JP")},
        {QStringLiteral("ttc face 1"), readFile(QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc")), 1,
         QStringLiteral("Noto Sans CJK KR")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const auto face = FontFace::fromData(c.bytes, c.index);
        EXPECT_EQ(face->familyName(), c.family);
        EXPECT_NE(face->glyphFor(U'A'), 0u);
        // Painting reads the same face: its own glyph for "A" matches the shaper's.
        const QRawFont& raw = face->rawFont(24);
        ASSERT_TRUE(raw.isValid());
        EXPECT_EQ(raw.familyName(), c.family);
        EXPECT_EQ(raw.glyphIndexesForString(QStringLiteral("A")).value(0), face->glyphFor(U'A'));
    }
    EXPECT_GE(FontFace::faceCount(cases[3].bytes), 5);
    for (const QByteArray& bad : {QByteArray(), QByteArray("not a font at all"), ttf.left(400)}) {
        EXPECT_THROW(FontFace::fromData(bad), FormatError);
    }
    EXPECT_THROW(FontRegistry::instance().registerFamily(QStringLiteral("Broken"), {QByteArray("junk")}), FormatError);
    EXPECT_FALSE(FontRegistry::instance().hasFamily(QStringLiteral("Broken")));
}

TEST(FontRegistry, OpensEveryFaceOfACollectionOnItsSharedBytes)
{
    const QByteArray ttc = readFile(QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"));
    const auto faces = FontFace::allFromData(ttc);
    ASSERT_EQ(int(faces.size()), FontFace::faceCount(ttc));
    QSet<QString> families;
    for (const auto& face : faces) {
        families.insert(face->familyName());
    }
    EXPECT_TRUE(families.contains(QStringLiteral("Noto Sans CJK JP")));
    EXPECT_TRUE(families.contains(QStringLiteral("Noto Sans CJK KR")));
    EXPECT_TRUE(families.contains(QStringLiteral("Noto Sans CJK SC")));
    // A later face paints as itself, not as the collection's first.
    const auto& last = faces.back();
    const QRawFont& raw = last->rawFont(20);
    ASSERT_TRUE(raw.isValid());
    EXPECT_EQ(raw.familyName(), last->familyName());
    EXPECT_EQ(raw.glyphIndexesForString(QStringLiteral("\u4E00")).value(0), last->glyphFor(U'\u4E00'));

    // A plain font is painted from the very bytes it was given.
    const QByteArray ttf = readFile(dejavuDir + QStringLiteral("DejaVuSans.ttf"));
    const auto plain = FontFace::allFromData(ttf);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain.front()->sfntData().constData(), ttf.constData());
    EXPECT_TRUE(FontFace::allFromData(QByteArray("ttcf but nothing else")).empty());
}

TEST(FontRegistry, KeepsBookFontsOutOfQtsFontDatabase)
{
    pinFonts();
    const QString family = QStringLiteral("DejaVu Sans Private Copy");
    FontRegistry::instance().registerFamily(family, {readFile(dejavuDir + QStringLiteral("DejaVuSans.ttf"))});
    EXPECT_TRUE(FontRegistry::instance().hasFamily(family));
    EXPECT_FALSE(QFontDatabase::families().contains(family));
    // A text in that family still lays out with it.
    TextPainter p(text(QStringLiteral("Private"), style(20, {family})));
    p.layout();
    TextPainter reference(text(QStringLiteral("Private"), style(20)));
    reference.layout();
    EXPECT_NEAR(p.maxIntrinsicWidth(), reference.maxIntrinsicWidth(), 1e-9);
}

TEST(FontRegistry, FallsBackPerCharacterThroughTheFamilyListAndTheSystem)
{
    pinFonts();
    struct Case {
        QString text;
        QStringList families;
        QString expectedFamily;
        bool color;
    };
    for (const Case& c : {Case{QStringLiteral("漢"), {sansFamily}, QStringLiteral("Noto Sans CJK JP"), false},
                          Case{QStringLiteral("漢"), {sansFamily, cjkFamily}, QStringLiteral("Noto Sans CJK JP"), false},
                          Case{QStringLiteral("\u0639"), {QStringLiteral("Unknown Family"), arabicFamily},
                               QStringLiteral("Noto Sans Arabic"), false},
                          Case{QStringLiteral("\U0001F600"), {sansFamily}, QStringLiteral("Noto Color Emoji"), true},
                          Case{QStringLiteral("a"), {QStringLiteral("Unknown Family")}, QStringLiteral("DejaVu Sans"), false}}) {
        detail::ParagraphContent content;
        content.text = c.text;
        content.styleRuns.push_back({0, int(c.text.size()), nullptr, style(20, c.families)});
        const auto shaped = detail::ShapedParagraph::shape(content, false);
        ASSERT_EQ(shaped.runs.size(), 1u) << c.text.toStdString();
        ASSERT_TRUE(shaped.runs[0].face);
        EXPECT_EQ(shaped.runs[0].face->familyName(), c.expectedFamily) << c.text.toStdString();
        EXPECT_EQ(shaped.runs[0].face->hasColorGlyphs(), c.color);
    }
}

TEST(FontRegistry, ResolvedFacesFollowAChangeOfTheSystemsFonts)
{
    pinFonts();
    auto& resolver = FontResolver::instance();
    const QStringList families{QStringLiteral("Unknown Family")};
    EXPECT_EQ(resolver.faces(families, 400, false).back()->familyName(), QStringLiteral("DejaVu Sans"));

    // The same folders with sans-serif meaning another family, as after an update.
    QTemporaryDir dir;
    QByteArray conf = readFile(fixturePath(QStringLiteral("paragraph/fonts.conf")));
    conf.replace("<prefer><family>DejaVu Sans</family>", "<prefer><family>DejaVu Serif</family>");
    QFile file(dir.filePath(QStringLiteral("fonts.conf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(conf);
    file.close();
    ASSERT_TRUE(SystemFonts::instance().useConfigFile(file.fileName()));
    EXPECT_EQ(resolver.faces(families, 400, false).back()->familyName(), QStringLiteral("DejaVu Serif"));

    ASSERT_TRUE(SystemFonts::instance().useConfigFile(fixturePath(QStringLiteral("paragraph/fonts.conf"))));
    EXPECT_EQ(resolver.faces(families, 400, false).back()->familyName(), QStringLiteral("DejaVu Sans"));
}
