#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// Turns a Markdown file into the files of a minimal EPUB: one chapter per heading
// ("chapter-0.xhtml" on), "META-INF/container.xml", "book.opf" and "nav.xhtml" with the
// nested contents. Links to fragments of the file itself are pointed into the chapters.
class MarkdownBookBuilder {
public:
    MarkdownBookBuilder() = delete;

    static const QString kStyleSheet;

    // Reads the whole file; errors of reading and decoding pass on.
    static QMap<QString, QByteArray> buildFile(const QString& path);
    // `fileName` is the Markdown file's own name (links to it stay inside the book).
    static QMap<QString, QByteArray> build(const QByteArray& fileBytes, const QString& fileName);
};
