#pragma once

#include "reader_core/src/document/markup_bounds.h"
#include "reader_core/src/document/reader_document.h"

#include <QString>

// What the documents of one image EPUB may cost while its page list is made, read from a
// server or from the unpacked book: the container, the package, the page documents and
// the contents. A comic's page is a few hundred bytes showing one picture, so a real comic
// of thousands of pages stays far inside these; a small file whose documents would cost
// far more than its size (one document named by the spine thousands of times, a page of a
// million elements) is refused with a plain reason once it spends them.
class ComicEpubDocumentBudget {
public:
    // Documents the spine may name; each reference counts, as each is read.
    static constexpr qsizetype kMaxDocuments = 10'000;
    // Inflated bytes of one document; a larger one is skipped unread.
    static constexpr qint64 kMaxDocumentBytes = qint64(4) << 20;
    // Inflated bytes of every document read: the allowance and so many per byte of the
    // file, never over one book section's bound.
    static constexpr qint64 kDocumentBytesAllowance = qint64(1) << 20;
    static constexpr qint64 kDocumentBytesPerFileByte = 16;
    static constexpr qint64 kMaxTotalBytes = MarkupBounds::kMaxSectionBytes;
    // Elements of one document, counted while it is parsed: one over it shows no page.
    static constexpr qsizetype kMaxDocumentElements = 100'000;
    // Elements of every document: what one book section may hold.
    static constexpr qsizetype kMaxTotalElements = MarkupBounds::kMaxElements;
    // Picture references the page list keeps.
    static constexpr qsizetype kMaxPages = 50'000;
    // Contents documents tried, in order of preference, before the pages go without one.
    static constexpr qsizetype kMaxContentsCandidates = 8;

    explicit ComicEpubDocumentBudget(qint64 fileSize);

    // FormatError when the spine names more than kMaxDocuments documents.
    static void checkDocumentCount(qsizetype documents);
    // Before a document of that inflated size is read: false when it alone is over
    // kMaxDocumentBytes (it is skipped); FormatError once the documents together are over
    // the file's bytes.
    bool admit(qint64 bytes);
    // The document as XML with the HTML entities (HTML's parser when it is not well-formed
    // and htmlFallback), its elements counted against both bounds: none when it cannot be
    // read or is over kMaxDocumentElements, FormatError once the comic's elements are spent.
    ReaderDocumentPtr parse(const QString& text, const QString& path, bool htmlFallback = false);
    // Counts pictures kept: FormatError over kMaxPages.
    void keepPages(qsizetype count);

    qint64 byteLimit() const { return byteLimit_; }
    qint64 bytesAdmitted() const { return bytes_; }
    qsizetype elementsRead() const { return elements_; }

    static QString tooLargeMessage();
    static QString tooManyPagesMessage();

private:
    // Counts elements read: FormatError once over kMaxTotalElements.
    void spendElements(qsizetype count);

    qint64 byteLimit_;
    qint64 bytes_ = 0;
    qsizetype elements_ = 0;
    qsizetype pages_ = 0;
};
