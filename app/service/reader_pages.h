#pragma once

#include "app/model/book.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

// What a reader page is opened with. A registered builder wins; without one, text and PDF
// books get their reading pages and the readers that have not landed yet a placeholder
// page that names the book.
struct ReaderPageRequest {
    enum class Kind { text, comic, pdf };
    Kind kind = Kind::text;
    Book book;
    QString documentsPath;
    // The text reader: the book file, the saved location and an optional target.
    QString filePath;
    QString location;
    std::optional<QString> targetLocation;
    // The comic and PDF readers: the page to start at and the book's own style.
    int entryPage = 0;
    std::optional<QString> bookStyle;
    std::optional<QString> seriesStyle;
};

class ReaderPages {
public:
    using Builder = std::function<QWidget*(const ReaderPageRequest&)>;
    // An empty builder restores the placeholder.
    static void setBuilder(ReaderPageRequest::Kind kind, Builder builder);
    static QWidget* build(const ReaderPageRequest& request);
};
