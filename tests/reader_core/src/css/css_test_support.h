#pragma once

#include "platform/tarvo_error.h"
#include "reader_core/src/css/css_source_reader.h"
#include "reader_core/src/css/css_resource.h"
#include "reader_core/src/css/reader_style_sheet.h"
#include "reader_core/src/document/reader_document.h"

#include <QHash>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) { *os << text.toStdString(); }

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
