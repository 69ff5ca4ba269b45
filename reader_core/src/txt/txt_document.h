#pragma once

#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/document/source_point.h"
#include "reader_core/src/location/txt_location.h"
#include "reader_core/src/txt/txt_block_entry.h"
#include "reader_core/src/txt/txt_line_splitter.h"

#include <QSet>

#include <memory>
#include <unordered_map>
#include <vector>

// The document of one TXT block: a paragraph per line, an "h2" per known chapter
// heading, and for every text node the file byte offset of each code unit, so points
// and TXT locations translate both ways. The ReaderDocumentPtr it hands out keeps the
// TxtDocument alive, so `forPoint` works for as long as anyone holds the document.
class TxtDocument : public std::enable_shared_from_this<TxtDocument> {
public:
    static std::shared_ptr<TxtDocument> build(const TxtBlockEntry& block, const std::vector<TxtLine>& lines,
                                              const QSet<qint64>& chapterOffsets);
    ~TxtDocument();

    ReaderDocumentPtr document() const;
    const TxtBlockEntry& block() const { return block_; }
    // Byte offsets of each code unit of a text node, then where its text ends.
    const std::vector<quint64>* nodeBytes(const ReaderNode* node) const;

    // ArgumentError "Foreign TXT source node" for a point of another document.
    TxtLocation locationFor(const SourcePoint& point) const;
    SourcePoint resolve(qint64 byteOffset, qint64 codeUnitOffset, bool nearest = false) const;

    // ArgumentError "Location is not a TXT document point" when no TXT block document holds it.
    static std::shared_ptr<const TxtDocument> forPoint(const SourcePoint& point);
    static bool ownsDocument(const ReaderDocument& document);

private:
    TxtDocument(const TxtBlockEntry& block, std::unique_ptr<ReaderDocument> document,
                std::vector<std::pair<const ReaderNode*, std::vector<quint64>>> textNodes);
    TxtLocation locationAtNodeStart(const ReaderNode* text) const;

    TxtBlockEntry block_;
    std::unique_ptr<ReaderDocument> document_;
    // In document order.
    std::vector<std::pair<const ReaderNode*, std::vector<quint64>>> textNodes_;
    std::unordered_map<const ReaderNode*, size_t> textIndex_;
};
