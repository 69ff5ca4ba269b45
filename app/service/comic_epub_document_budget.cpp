/*
 * Keeps the running totals of bytes, elements and pages that one comic's documents have used, and
 * stops the work with FormatError when a total runs out. A document is first admitted by its size,
 * then parsed, which charges its elements. A document that is merely too big or unreadable by
 * itself is answered with false or null, so the caller can go on with the next one.
 */
#include "app/service/comic_epub_document_budget.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/document/markup_tree_reader.h"
#include "reader_core/src/document/xml_format_error.h"

#include <algorithm>
#include <exception>

ComicEpubDocumentBudget::ComicEpubDocumentBudget(qint64 fileSize)
{
    // The file size is clamped before it is multiplied, so the product cannot overflow. A file of
    // 100,000 bytes may use 1,048,576 + 1,600,000 = 2,648,576 bytes, if kMaxTotalBytes is not
    // lower.
    const qint64 perFile = std::clamp<qint64>(fileSize, 0, kMaxTotalBytes / kDocumentBytesPerFileByte);
    byteLimit_ = std::min(kMaxTotalBytes, kDocumentBytesAllowance + perFile * kDocumentBytesPerFileByte);
}

QString ComicEpubDocumentBudget::tooLargeMessage()
{
    return QStringLiteral("The comic's page files are too large to open");
}

QString ComicEpubDocumentBudget::tooManyPagesMessage()
{
    return QStringLiteral("The comic has more pages than the reader can open");
}

void ComicEpubDocumentBudget::checkDocumentCount(qsizetype documents)
{
    if (documents > kMaxDocuments) {
        throw FormatError(tooManyPagesMessage());
    }
}

bool ComicEpubDocumentBudget::admit(qint64 bytes)
{
    if (bytes < 0 || bytes > kMaxDocumentBytes) {
        return false;
    }
    // Comparing with what is left avoids adding an unchecked size, and a document that throws here
    // is not charged.
    if (bytes > byteLimit_ - bytes_) {
        throw FormatError(tooLargeMessage());
    }
    bytes_ += bytes;
    return true;
}

void ComicEpubDocumentBudget::spendElements(qsizetype count)
{
    elements_ += count;
    // Reaching the bound already counts as spent. `parse` charges at most what is left, so a
    // document that overruns the remainder lands exactly on the bound and must still throw.
    if (elements_ >= kMaxTotalElements) {
        throw FormatError(tooLargeMessage());
    }
}

void ComicEpubDocumentBudget::keepPages(qsizetype count)
{
    pages_ += count;
    if (pages_ > kMaxPages) {
        throw FormatError(tooManyPagesMessage());
    }
}

ReaderDocumentPtr ComicEpubDocumentBudget::parse(const QString& text, const QString& path, bool htmlFallback)
{
    // A UTF-8 byte gives at most one UTF-16 unit: a text longer than its document may be
    // did not come from an admitted one.
    if (text.size() > kMaxDocumentBytes) {
        return nullptr;
    }
    const qsizetype allowed = std::min(kMaxDocumentElements, kMaxTotalElements - elements_);
    detail::ParsedTree tree;
    try {
        tree = detail::readXmlTree(text, true, allowed);
    } catch (const XmlFormatError&) {
        if (!htmlFallback) {
            return nullptr;
        }
        try {
            tree = detail::readHtmlTree(text);
        } catch (const std::exception&) {
            return nullptr;
        }
    } catch (const FormatError&) {
        // Over a bound of one document (its elements, an element's attributes): the work it
        // may have cost counts.
        spendElements(allowed);
        return nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
    auto document = std::make_shared<const ReaderDocument>(path, std::move(tree.root), std::move(tree.arena));
    const qsizetype elements = std::count_if(document->nodes().cbegin(), document->nodes().cend(),
                                             [](const ReaderNode* node) { return node->isElement(); });
    // A fallback HTML tree may exceed the allowed count. With 100,000 allowed, one of 250,000
    // elements is charged 100,000 and then answered with null.
    spendElements(std::min(elements, allowed));
    // The HTML parser is bounded by the text alone.
    return elements > allowed ? nullptr : document;
}
