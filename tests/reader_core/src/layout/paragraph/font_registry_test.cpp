/*
 * Checks how font bytes become faces and how a face is chosen for a text, using fixture files and
 * the DejaVu and Noto fonts installed under /usr/share/fonts. FontFace and FontCollection open
 * bytes, FontRegistry matches faces within a family registered by name, SystemFonts opens files by
 * path, and FontResolver turns a list of families into faces with a fallback. Several tests ask
 * both the face and its QRawFont for a glyph, since shaping and painting must agree on glyph
 * numbers. The registry, resolver and system fonts are shared by the whole process, so
 * registrations use distinct names and a changed configuration is put back.
 */
#include "tests/reader_core/src/layout/paragraph/paragraph_test_support.h"

#include "reader_core/src/layout/paragraph/font_collection.h"
#include "reader_core/src/layout/paragraph/font_face.h"
#include "reader_core/src/layout/paragraph/font_resolver.h"
#include "reader_core/src/layout/paragraph/shaped_paragraph.h"
#include "platform/tarvo_error.h"
#include "tests/support/child_test_environment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <optional>

using namespace paragraph_test;

namespace {

const QString dejavuDir = QStringLiteral("/usr/share/fonts/truetype/dejavu/");

}  // namespace

TEST(FontRegistry, ChoosesTheFaceByStyleThenWeight)
{
    pinFonts();
    const QString family = QStringLiteral("Weights Test");
    // The family has weights 200, 400 and 700 upright but a single italic of 400, so that style
    // and weight can pull in different directions.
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
    // Style wins over weight: 700 italic gets the 400 italic, not the upright bold. Among upright
    // faces 500 goes down to 400 and 600 up to 700, while 300, equally far from 200 and 400, takes
    // the lighter one.
    for (const Case& c : {Case{400, false, 400, false}, Case{500, false, 400, false}, Case{700, false, 700, false},
                          Case{900, false, 700, false}, Case{600, false, 700, false}, Case{100, false, 200, false},
                          Case{300, false, 200, false}, Case{400, true, 400, true}, Case{700, true, 400, true}}) {
        const auto face = FontRegistry::instance().match(family, c.weight, c.italic);
        ASSERT_TRUE(face);
        EXPECT_EQ(face->weight(), c.expectedWeight) << c.weight << (c.italic ? " italic" : "");
        EXPECT_EQ(face->italic(), c.expectedItalic) << c.weight;
    }
    // The registry does not substitute another family; a null face leaves the fallback to the
    // caller.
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
        // Glyph 0 is the font's missing-glyph entry, so a nonzero number shows that the character
        // map was read.
        EXPECT_NE(face->glyphFor(U'A'), 0u);
        // Painting reads the same face: its own glyph for "A" matches the shaper's.
        const QRawFont& raw = face->rawFont(24);
        ASSERT_TRUE(raw.isValid());
        EXPECT_EQ(raw.familyName(), c.family);
        // value(0) yields 0 for an empty list, which cannot equal the nonzero glyph above, so a
        // raw font that finds nothing fails here without an index out of range.
        EXPECT_EQ(raw.glyphIndexesForString(QStringLiteral("A")).value(0), face->glyphFor(U'A'));
    }
    EXPECT_GE(FontFace::faceCount(cases[3].bytes), 5);
    // The cut font still has the opening bytes of a real one, so looking at the signature alone
    // would let it through.
    for (const QByteArray& bad : {QByteArray(), QByteArray("not a font at all"), ttf.left(400)}) {
        EXPECT_THROW(FontFace::fromData(bad), FormatError);
    }
    EXPECT_THROW(FontRegistry::instance().registerFamily(QStringLiteral("Broken"), {QByteArray("junk")}), FormatError);
    // A failed registration must leave no trace, or later lookups would find a family without a
    // usable face.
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
    // Equal pointers mean that the face shares the QByteArray's buffer. ttf is const, so reading
    // it does not detach it into a copy.
    EXPECT_EQ(plain.front()->sfntData().constData(), ttf.constData());
    // allFromData answers unreadable bytes with an empty list, where fromData throws FormatError.
    EXPECT_TRUE(FontFace::allFromData(QByteArray("ttcf but nothing else")).empty());
}

TEST(FontRegistry, KeepsBookFontsOutOfQtsFontDatabase)
{
    pinFonts();
    const QString family = QStringLiteral("DejaVu Sans Private Copy");
    // The name given here counts, not the one inside the file, which is DejaVu Sans. A private
    // name makes it possible to tell whether the font leaked into Qt's list.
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
    // The first case reaches the CJK font without naming it, the second through the list. An
    // unknown family is skipped: the Arabic letter goes on to the next name, and the plain letter
    // ends at the default sans font.
    for (const Case& c : {Case{QStringLiteral("漢"), {sansFamily}, QStringLiteral("Noto Sans CJK JP"), false},
                          Case{QStringLiteral("漢"), {sansFamily, cjkFamily}, QStringLiteral("Noto Sans CJK JP"), false},
                          Case{QStringLiteral("\u0639"), {QStringLiteral("Unknown Family"), arabicFamily},
                               QStringLiteral("Noto Sans Arabic"), false},
                          Case{QStringLiteral("\U0001F600"), {sansFamily}, QStringLiteral("Noto Color Emoji"), true},
                          Case{QStringLiteral("a"), {QStringLiteral("Unknown Family")}, QStringLiteral("DejaVu Sans"), false}}) {
        detail::ParagraphContent content;
        content.text = c.text;
        // The run has to cover the text in UTF-16 units: the emoji is one character but has a size
        // of 2.
        content.styleRuns.push_back({0, int(c.text.size()), nullptr, style(20, c.families)});
        const auto shaped = detail::ShapedParagraph::shape(content, false);
        // A single run also shows that the surrogate pair of the emoji was not split between two
        // faces.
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
    // With nothing but an unknown name asked for, the last face is the system's fallback. This
    // call also gives the resolver a result that it must not reuse after the configuration
    // changes.
    EXPECT_EQ(resolver.faces(families, 400, false).back()->familyName(), QStringLiteral("DejaVu Sans"));

    // The same folders with sans-serif meaning another family, as after an update.
    QTemporaryDir dir;
    QByteArray conf = readFile(fixturePath(QStringLiteral("paragraph/fonts.conf")));
    // If the fixture no longer held this text, replace would change nothing and the expectation of
    // DejaVu Serif below would fail.
    conf.replace("<prefer><family>DejaVu Sans</family>", "<prefer><family>DejaVu Serif</family>");
    QFile file(dir.filePath(QStringLiteral("fonts.conf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(conf);
    // Closing writes out what QFile still buffers, before the font configuration reads the file by
    // name.
    file.close();
    ASSERT_TRUE(SystemFonts::instance().useConfigFile(file.fileName()));
    EXPECT_EQ(resolver.faces(families, 400, false).back()->familyName(), QStringLiteral("DejaVu Serif"));

    // Puts the fixture configuration back for the tests that follow in this process, and checks
    // that the resolver follows a change in this direction too.
    ASSERT_TRUE(SystemFonts::instance().useConfigFile(fixturePath(QStringLiteral("paragraph/fonts.conf"))));
    EXPECT_EQ(resolver.faces(families, 400, false).back()->familyName(), QStringLiteral("DejaVu Sans"));
}

TEST(FontRegistry, ReadsEachFacesStyleWithoutOpeningItAndOpensOnlyTheOneAskedFor)
{
    struct Case {
        QString file;
        int weight;
        bool italic;
    };
    for (const Case& c : {Case{QStringLiteral("DejaVuSans-ExtraLight.ttf"), 200, false}, Case{QStringLiteral("DejaVuSans-Bold.ttf"), 700, false},
                          Case{QStringLiteral("DejaVuSans-Oblique.ttf"), 400, true}, Case{QStringLiteral("DejaVuSans-BoldOblique.ttf"), 700, true},
                          Case{QStringLiteral("DejaVuSerifCondensed-Italic.ttf"), 400, true}}) {
        SCOPED_TRACE(c.file.toStdString());
        const QByteArray bytes = readFile(dejavuDir + c.file);
        const auto file = FontCollection::fromData(bytes);
        ASSERT_EQ(file->size(), 1);
        // Weight and italic are asked for before face(0) is called, so they come from the
        // collection's own reading of the file. The opened face must then report the same values.
        EXPECT_EQ(file->weight(0), c.weight);
        EXPECT_EQ(file->italic(0), c.italic);
        const auto opened = file->face(0);
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->weight(), c.weight);
        EXPECT_EQ(opened->italic(), c.italic);
    }

    const QByteArray ttc = readFile(QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"));
    const auto collection = FontCollection::fromData(ttc);
    ASSERT_EQ(collection->size(), FontFace::faceCount(ttc));
    // Opens face 1 and nothing else; the loop below relies on this being the first request to this
    // collection.
    ASSERT_TRUE(collection->face(1));
    EXPECT_EQ(collection->face(1)->familyName(), QStringLiteral("Noto Sans CJK KR"));
    for (int i = 0; i < collection->size(); ++i) {
        EXPECT_EQ(collection->opened(i), i == 1) << i;
    }

    // Every weight of a one-weight collection is its first face, opened once.
    FontRegistry::instance().registerFamily(QStringLiteral("Lazy CJK"), {ttc});
    const auto face = FontRegistry::instance().match(QStringLiteral("Lazy CJK"), 700, false);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->familyName(), QStringLiteral("Noto Sans CJK JP"));
    // The same pointer for another weight and for italic shows that the match ended at the face
    // already open, instead of opening a second copy.
    EXPECT_EQ(FontRegistry::instance().match(QStringLiteral("Lazy CJK"), 300, true).get(), face.get());

    // The first and last begin with genuine signatures, of a collection and of an OpenType font,
    // with no font behind them; the middle one is a real collection cut short.
    for (const QByteArray& bad : {QByteArray("ttcf"), ttc.left(4096), QByteArray("OTTO and nothing")}) {
        EXPECT_THROW(FontCollection::fromData(bad), FormatError);
    }
}

TEST(FontRegistry, SystemFacesComeFromMappedFilesAndPaintAsTheyShape)
{
    SystemFonts& fonts = SystemFonts::instance();
    struct Good {
        QString path;
        int index;
        QString family;
        char32_t character;
    };
    for (const Good& c : {Good{QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"), 1,
                               QStringLiteral("Noto Sans CJK KR"), U'\u4E00'},
                          Good{dejavuDir + QStringLiteral("DejaVuSans.ttf"), 0, QStringLiteral("DejaVu Sans"), U'A'}}) {
        SCOPED_TRACE(c.family.toStdString());
        const auto face = fonts.file(c.path, c.index);
        ASSERT_TRUE(face);
        EXPECT_EQ(face->familyName(), c.family);
        // A second request for the same path and index returns the same object, so the file is not
        // opened again.
        EXPECT_EQ(fonts.file(c.path, c.index).get(), face.get());
        const QRawFont raw = face->rawFont(18);
        ASSERT_TRUE(raw.isValid());
        const quint32 glyph = face->glyphFor(c.character);
        EXPECT_NE(glyph, 0u);
        EXPECT_EQ(raw.glyphIndexesForString(QString::fromUcs4(&c.character, 1)).value(0), glyph);
        // Matching glyph numbers do not prove that anything can be drawn; a nonempty outline shows
        // that Qt can read the glyph data as well.
        EXPECT_FALSE(raw.pathForGlyph(glyph).isEmpty());
    }

    // Files that are no font, or no file, give no face and leave the others alone.
    QTemporaryDir dir;
    const QByteArray ttf = readFile(dejavuDir + QStringLiteral("DejaVuSans.ttf"));
    struct Bad {
        QString name;
        std::optional<QByteArray> bytes;  // none: no file
    };
    for (const Bad& c : {Bad{QStringLiteral("empty.ttf"), QByteArray()}, Bad{QStringLiteral("cut.ttf"), ttf.left(400)},
                         Bad{QStringLiteral("text.ttf"), QByteArray("not a font")}, Bad{QStringLiteral("missing.ttf"), std::nullopt}}) {
        SCOPED_TRACE(c.name.toStdString());
        // The block ends the life of out, which flushes and closes the file before fonts.file
        // opens it. An empty byte array makes an empty file, while no value leaves the path
        // without one.
        if (c.bytes) {
            QFile out(dir.filePath(c.name));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(*c.bytes);
        }
        // Here a bad font is a null face and not a FormatError, so one broken file does not stop a
        // search through the others.
        EXPECT_EQ(fonts.file(dir.filePath(c.name), 0), nullptr);
    }
    // A directory exists but is not a file that can be read as a font.
    EXPECT_EQ(fonts.file(dir.path(), 0), nullptr);
}

// The font caches hold Qt fonts, which must be gone before Qt's font database is: a
// process that laid out and painted text exits cleanly (under the sanitizers in CI).
TEST(FontRegistry, AProcessThatLaidOutTextExitsCleanly)
{
    // Without the variable this is the parent, which runs this same case alone in a child process
    // and checks how it ended. The child has the variable set and goes on to the work below, so
    // that its exit, with the font caches filled, is what gets tested. The name passed on has to
    // match this test's name.
    if (qEnvironmentVariableIsEmpty("TARVO_FONT_EXIT_CHILD")) {
        EXPECT_TRUE(runCaseAlone(QStringLiteral("FontRegistry.AProcessThatLaidOutTextExitsCleanly"),
                                 QStringLiteral("TARVO_FONT_EXIT_CHILD")));
        // Without this return the parent would fill its own font caches as well.
        return;
    }
    pinFonts();
    // Book fonts, a system family and a system fallback (the CJK character), painted.
    TextPainter p(text(QStringLiteral("Exit \u6F22 cleanly"), style(20, {QStringLiteral("Unknown Family"), sansFamily})));
    p.layout(0, 300);
    TextPainter cjk(text(QStringLiteral("\u6F22\u5B57"), style(16, {cjkFamily})));
    cjk.layout(0, 300);
    QImage image(320, 80, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    p.paint(painter, QPointF(4, 4));
    cjk.paint(painter, QPointF(4, 40));
    // Painting has to be finished before the pixels are read back from the image.
    painter.end();
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            inked += image.pixel(x, y) != qRgb(255, 255, 255) ? 1 : 0;
        }
    }
    // Guards against a child that exits cleanly because it drew nothing: more than 50 pixels must
    // differ from the white background.
    EXPECT_GT(inked, 50);
}
