/*
 * Writes a laid-out painter's lines as text, one row per line, so two layouts can be compared as
 * strings.
 */
#include "tests/reader_core/src/layout/paragraph/paragraph_test_support.h"

namespace paragraph_test {

QString dumpLines(const TextPainter& painter)
{
    QString out;
    const auto metrics = painter.computeLineMetrics();
    for (const LineMetrics& m : metrics) {
        // The text range comes from hit-testing: a point half a unit inside the left edge, on the
        // baseline, gives a position whose line boundary is then looked up.
        const double x = m.left + 0.5;
        const double y = m.baseline;
        const TextRange r = painter.getLineBoundary(painter.getPositionForOffset({x, y}));
        // Top is derived, not read: baseline 15 with ascent 12 prints top=3.00.
        out += QStringLiteral("line %1: [%2,%3) top=%4 baseline=%5 height=%6 width=%7 left=%8%9\n")
                   .arg(m.lineNumber)
                   .arg(r.start)
                   .arg(r.end)
                   .arg(m.baseline - m.ascent, 0, 'f', 2)
                   .arg(m.baseline, 0, 'f', 2)
                   .arg(m.height, 0, 'f', 2)
                   .arg(m.width, 0, 'f', 2)
                   .arg(m.left, 0, 'f', 2)
                   .arg(m.hardBreak ? QStringLiteral(" hard") : QString());
    }
    return out;
}

}  // namespace paragraph_test
