/*
 * Writes a page's fragment tree as text, one line per fragment, each group before its children and
 * siblings in stored order. A second helper picks out top-level fragments by type. Both only read
 * the page, and the pointers returned stay valid only while the page keeps its fragments.
 */
#pragma once

#include "reader_core/src/layout/page_layout/reader_group_fragment.h"
#include "reader_core/src/layout/page_layout/reader_layout.h"
#include "reader_core/src/layout/page_layout/reader_text_fragment.h"

#include <QString>
#include <QRegularExpression>
#include <QTextStream>

#include <cmath>

#include <typeinfo>
#include <utility>
#include <vector>

// A laid-out page as indented text: fragment kind, rectangle to 0.1 px, shown text and
// source start, so layout tests compare structure instead of pixels.
inline QString dumpLayoutPage(const ReaderLayoutPage& page)
{
    QString out;
    QTextStream stream(&out);
    const auto r = [](double v) { return QString::number(std::round(v * 10) / 10, 'f', 1); };
    // Explicit stack instead of recursion. The last entry pushed is popped first, so siblings go
    // in reversed to come out in order.
    std::vector<std::pair<const ReaderPaintFragment*, int>> stack;
    for (auto it = page.fragments.rbegin(); it != page.fragments.rend(); ++it) {
        stack.emplace_back(it->get(), 0);
    }
    while (!stack.empty()) {
        const auto [fragment, depth] = stack.back();
        stack.pop_back();
        const QRectF b = fragment->bounds();
        QString kind = QString::fromLatin1(typeid(*fragment).name());
        // Reduces an Itanium-mangled name to the bare class: "N6detail5ThingE" becomes "Thing".
        // Digits inside a class name are dropped too.
        kind.remove(QRegularExpression(QStringLiteral("^[0-9N]+|detail|[0-9]+|E$")));
        stream << QString(depth * 2, u' ') << kind << " (" << r(b.left()) << ", " << r(b.top()) << ", " << r(b.width())
               << " x " << r(b.height()) << ")";
        if (const auto* text = dynamic_cast<const ReaderTextFragment*>(fragment)) {
            stream << " \"" << text->displayedText() << "\"";
        }
        // Fragments without a source get no "@" part.
        if (const auto source = fragment->source()) {
            stream << " @" << source->start().node()->documentIndex() << ":" << source->start().offset();
        }
        stream << "\n";
        if (const auto* group = dynamic_cast<const ReaderGroupFragment*>(fragment)) {
            for (auto it = group->children().rbegin(); it != group->children().rend(); ++it) {
                stack.emplace_back(it->get(), depth + 1);
            }
        }
    }
    return out;
}

// The top-level fragments of one kind on a page, in paint order.
template <typename Kind>
std::vector<const Kind*> fragmentsOf(const ReaderLayoutPage& page)
{
    std::vector<const Kind*> out;
    for (const auto& fragment : page.fragments) {
        // The cast also accepts classes derived from Kind; children inside groups are not
        // searched.
        if (const auto* found = dynamic_cast<const Kind*>(fragment.get())) {
            out.push_back(found);
        }
    }
    return out;
}
