#pragma once

#include "app/service/pdf/pdf_engine.h"
#include "app/ui/reader/image_toc_layout.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// The lines of the PDF thumbnail contents: outline headers and rows of page thumbnails.
// An expanded entry with sub-entries shows them; one without shows the pages from its own
// destination to the page before the next entry's. Walks the outline without recursion:
// it comes from the file, which may nest it arbitrarily deep.
class PdfTocFlatList {
public:
    struct Image {
        int page = 0; // document page, from 0
        bool current = false;
    };
    struct Item {
        enum class Type { header, imageRow };
        Type type = Type::imageRow;
        QString title; // headers
        QString key;   // headers
        int depth = 0;
        bool current = false;  // headers: the entry leads to the current page
        bool expanded = false; // headers
        std::optional<int> destination; // headers: the entry's page, from 1
        QString trailing;               // headers: the page number shown at the right end
        QList<Image> images;            // image rows
    };

    // Title, "_" and destination (0 without one): equal entries expand together.
    static QString outlineKey(const PdfOutlineNode& node);
    // The keys of the entries that lead to the document page, themselves or below them.
    static QSet<QString> currentKeys(const QList<PdfOutlineNode>& outline, int currentPage);
    // The entries with sub-entries among them, which start expanded.
    static QSet<QString> initialExpansion(const QList<PdfOutlineNode>& outline, int currentPage);

    static QList<Item> build(bool showAllPages, const QList<PdfOutlineNode>& outline, int pageCount, int currentPage,
                             const ImageTocLayout& layout, const QSet<QString>& expanded);

    // The first image row holding the current page; -1 when none.
    static int currentRow(const QList<Item>& items);
};
