#pragma once

#include <QByteArray>
#include <QString>

// GitHub Flavored Markdown to HTML on cmark-gfm: tables, strikethrough, automatic links,
// task lists, footnotes and inline HTML from its extensions; alert blocks, emoji
// shortcodes, colour swatches and heading ids from passes of our own over its tree.
class MarkdownHtmlRenderer {
public:
    MarkdownHtmlRenderer() = delete;

    // UTF-8 HTML of the document's body content.
    static QByteArray render(const QString& markdown);

    // The slug of a heading's plain text, before it is made unique.
    static QString slug(const QString& text);
};
