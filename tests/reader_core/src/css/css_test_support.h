#pragma once

#include "platform/tarvo_error.h"
#include "reader_core/src/css/css_source_reader.h"
#include "reader_core/src/css/css_resource.h"
#include "reader_core/src/css/reader_style_sheet.h"
#include "reader_core/src/document/reader_document.h"

#include <QHash>

#include <initializer_list>
#include <utility>

#include <ostream>

#include "tests/support/qstring_print.h"

// Style files of a book held in memory; counts reads so tests can see the caches work.
class MemoryCssSource : public CssSourceReader {
public:
    QHash<QString, QString> files;
    QHash<QString, int> reads;

    QCoro::Task<QString> readCssText(const QString& path) override
    {
        reads[path] += 1;
        const auto it = files.constFind(path);
        if (it == files.constEnd()) {
            throw FormatError(QStringLiteral("Missing EPUB resource"));
        }
        QString text = it.value();
        co_return text;
    }
};

inline ReaderDocumentPtr xhtml(const QString& body, const QString& head = {},
                               const QString& path = QStringLiteral("OEBPS/Text/c.xhtml"))
{
    return ReaderDocument::parse(QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>") + head
                                     + QStringLiteral("</head><body>") + body + QStringLiteral("</body></html>"),
                                 path);
}

// The first element with this id.
inline const ReaderNode& byId(const ReaderDocument& document, const QString& id)
{
    const ReaderNode* node = document.getElementById(id);
    if (!node) {
        throw ArgumentError(QStringLiteral("no element ") + id);
    }
    return *node;
}

// Computes every element on the path from the root down to the node, as layout does.
inline CssComputedStylePtr styleOf(ReaderStyleSheet& sheet, const ReaderNode& node, const CssEnvironment& env,
                                   std::optional<QString> pseudo = std::nullopt)
{
    std::vector<const ReaderNode*> path;
    for (const ReaderNode* n = &node; n; n = n->parent()) {
        path.insert(path.begin(), n);
    }
    CssComputedStylePtr style;
    for (const ReaderNode* n : path) {
        style = sheet.compute(*n, env, style);
    }
    return pseudo ? sheet.compute(node, env, style, pseudo) : style;
}

// A computed style holding just these values, as a cascade would leave them.
inline CssComputedStylePtr computedStyle(std::initializer_list<std::pair<const char*, const char*>> values)
{
    CssValueMap map;
    for (const auto& [name, value] : values) {
        map.set(QString::fromLatin1(name), std::make_shared<CssValue>(QString::fromLatin1(value)));
    }
    return std::make_shared<CssComputedStyle>(map, QSet<QString>(), QStringList());
}

// The piece written `times` times over.
inline QString repeated(const QString& piece, int times)
{
    QString out;
    out.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}
