#pragma once

#include "reader_core/src/layout/paragraph/font_registry.h"
#include "reader_core/src/layout/paragraph/inline_span.h"
#include "reader_core/src/layout/paragraph/shaped_paragraph.h"
#include "reader_core/src/layout/paragraph/system_fonts.h"
#include "reader_core/src/layout/paragraph/text_painter.h"
#include "tests/support/test_paths.h"

#include <QFile>
#include <QString>

#include <memory>
#include <tuple>
#include <vector>

// Fonts by file, so results never depend on what fontconfig would choose.
namespace paragraph_test {

inline const QString sansFamily = QStringLiteral("Test Sans");
inline const QString cjkFamily = QStringLiteral("Test CJK");
inline const QString arabicFamily = QStringLiteral("Test Arabic");
inline const QString hebrewFamily = QStringLiteral("Test Hebrew");

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// Pins the system fonts to the fixture's configuration for the running test: the test
// main puts the machine's back after every test, so a test that lays out with the
// machine's fonts never sees another test's.
inline void pinFonts()
{
    static bool registered = [] {
        auto& registry = FontRegistry::instance();
        registry.registerFamily(sansFamily,
                                {readFile(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")),
                                 readFile(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf")),
                                 readFile(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf"))});
        registry.registerFamily(cjkFamily,
                                {readFile(QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"))});
        registry.registerFamily(arabicFamily,
                                {readFile(QStringLiteral("/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf"))});
        registry.registerFamily(hebrewFamily,
                                {readFile(QStringLiteral("/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf"))});
        return true;
    }();
    (void)registered;
    const QString config = fixturePath(QStringLiteral("paragraph/fonts.conf"));
    if (SystemFonts::instance().configFile() != config) {
        SystemFonts::instance().useConfigFile(config);
    }
}

inline TextStyle style(double size, QStringList families = {sansFamily})
{
    TextStyle s;
    s.fontSize = size;
    s.fontFamilies = std::move(families);
    return s;
}

inline std::shared_ptr<const InlineSpan> text(const QString& content, const TextStyle& s)
{
    return std::make_shared<TextSpan>(content, s);
}

// A paragraph of pieces in their own styles, one style run each.
struct Piece {
    QString text;
    TextStyle style;
};

inline detail::ParagraphContent contentOf(const std::vector<Piece>& pieces)
{
    detail::ParagraphContent content;
    for (const Piece& piece : pieces) {
        const int start = int(content.text.size());
        content.text += piece.text;
        content.styleRuns.push_back({start, int(content.text.size()), nullptr, piece.style});
    }
    return content;
}

// Glyphs, clusters and advances of every run, in one comparable list.
inline std::vector<std::tuple<quint32, int, double>> glyphsOf(const detail::ShapedParagraph& shaped)
{
    std::vector<std::tuple<quint32, int, double>> out;
    for (const detail::ShapedRun& run : shaped.runs) {
        for (size_t g = size_t(run.glyphStart); g < size_t(run.glyphEnd); ++g) {
            out.emplace_back(shaped.glyphs[g], shaped.clusters[g], shaped.glyphAdvances[g]);
        }
    }
    return out;
}

// Every line as "line N: [start,end) top=.. baseline=.. height=.. width=.. left=.. hard".
QString dumpLines(const TextPainter& painter);

}  // namespace paragraph_test
