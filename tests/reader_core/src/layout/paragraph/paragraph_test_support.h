#pragma once

#include "reader_core/src/layout/paragraph/font_registry.h"
#include "reader_core/src/layout/paragraph/inline_span.h"
#include "reader_core/src/layout/paragraph/system_fonts.h"
#include "reader_core/src/layout/paragraph/text_painter.h"
#include "tests/support/test_paths.h"

#include <QFile>
#include <QString>

#include <memory>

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

inline void pinFonts()
{
    static bool done = [] {
        SystemFonts::instance().useConfigFile(fixturePath(QStringLiteral("paragraph/fonts.conf")));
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
    (void)done;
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

// Every line as "line N: [start,end) top=.. baseline=.. height=.. width=.. left=.. hard".
QString dumpLines(const TextPainter& painter);

}  // namespace paragraph_test
