#pragma once

#include "app/service/pdf/pdf_byte_source.h"
#include "app/service/pdf/pdf_byte_span.h"

#include <QByteArray>
#include <QHash>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace detail {

// Reads a PDF's objects where its cross-reference sections say they are, touching only the
// blocks that hold them: for a file behind ranged reads, where a scan of the whole file is
// what must not happen. Classic tables, cross-reference streams (with their predictors),
// hybrid files, /Prev chains of incremental updates and objects inside object streams.
// The newest section wins for an object listed twice.
//
// Nothing here trusts the file: sections, entries, object texts and inflated streams are
// capped, every offset is checked against the file, and a section met twice ends the chain.
// Objects inside the object streams of an encrypted file are not read (their streams are
// encrypted); their dictionaries read as empty.
class PdfXrefReader {
public:
    explicit PdfXrefReader(PdfByteSource source);
    ~PdfXrefReader();
    PdfXrefReader(const PdfXrefReader&) = delete;
    PdfXrefReader& operator=(const PdfXrefReader&) = delete;

    // Told the spans of objects about to be read one after another (a page tree node's
    // kids), so that a file behind ranged reads can have them fetched together first.
    using Prefetch = std::function<void(std::vector<PdfByteSpan> spans)>;
    void setPrefetch(Prefetch prefetch) { prefetch_ = std::move(prefetch); }
    // The walk tells the first page's objects as it meets the page, for a prefetch that
    // goes on while the walk reads (one that blocks would hold the walk for the picture).
    void setPrefetchFirstPage(bool early) { firstPageEarly_ = early; }

    // Reads the trailer chain from "startxref" on; false when the file has no section that
    // can be read (the engine rebuilds such a file by a scan of its own).
    bool load();
    // The catalog's object number from the newest trailer that names one.
    std::optional<qint64> root() const { return root_; }
    bool encrypted() const { return encrypted_; }
    // Objects listed in use.
    qint64 entryCount() const { return entries_.size(); }
    // The object's dictionary text ("<<" through its matching ">>"), or empty when it is not
    // listed, not a dictionary or cannot be read.
    QByteArray dict(qint64 object);

    // Loads the sections and walks the catalog's page tree: true for a node that is its own
    // ancestor, a tree nested past PdfImageExtractor::kMaxPageTreeDepth or more visits than
    // the listed objects allow. A file it cannot read through is not called damaged.
    bool pageTreeIsDamaged();
    // The same walk only as far as an engine goes to open the file and reach page `page`
    // (from 0): through that page in reading order, or the whole tree when the root's
    // /Count is not a number the engine takes for the page count (it then counts by
    // walking). Each call goes on from where the last one stopped; a tree found damaged
    // stays damaged. A remote file's later pages, often a picture apart each, are read
    // only when they are asked for.
    bool pageTreeIsDamagedThrough(int page);
    // The page count an engine takes without walking the tree: the root's /Count when it
    // is a plain number below kMaxTrustedCount. None before a walk, or for any other.
    std::optional<qint64> trustedPageCount() const;
    static constexpr qint64 kMaxTrustedCount = 0xFFFFF;
    // Tells the spans of the next kids past the pages walked so far, the nearest
    // kPrefetchNearPages first on their own, then a batch, for the walk on to a later page
    // to find read: a remote file's jump then waits for the page objects it passes in a few
    // requests side by side, or none.
    void prefetchPagesAhead();
    // Only the nearest kPrefetchNearPages of those, which an engine reads as it opens.
    void prefetchNextPages();
    // Whether the catalog may name an outline, whose entries an engine finds the pages of
    // by walking the whole tree; true when the catalog could not be read.
    bool mayHaveOutline();

    // The pages in reading order that the walks have reached so far.
    const std::vector<qint64>& pages() const { return pages_; }
    // Tells the spans of the objects page `index` (from 0) draws from, level by level: its
    // dictionary, then what it names (contents, resources), then what those name (pictures,
    // fonts), each level's spans at once and then read for the next level's references.
    // Never the page tree's nodes or other pages; at most kPrefetchPageObjects objects, over
    // kPrefetchPageLevels levels and kPrefetchPageBytes in all.
    void prefetchPage(int index);
    // The same from a page's object, over `levels` levels.
    void prefetchPageObjects(qint64 page, int levels);

    // Where a listed object lies, from load(): from its offset to the next offset the
    // sections name (or the file's end), at most `most` bytes; an object inside an object
    // stream lies in that stream's span, at most kMaxPrefetchStream bytes of it.
    std::optional<PdfByteSpan> objectSpan(qint64 object, qint64 most) const;

    // A stream object's dictionary and where its data lies: after "stream" and its line
    // end, /Length bytes (a number, or an object at an offset holding one), inside the file
    // and followed by "endstream". Only an object at an offset whose header names it; none
    // when anything disagrees or the data passes `most` bytes.
    struct StreamPlace {
        QByteArray dict;
        PdfByteSpan data;
    };
    std::optional<StreamPlace> streamPlace(qint64 object, qint64 most);
    // That stream's data through its filters (PdfStreamFilters), none past `limit` bytes
    // decoded or four times that raw.
    std::optional<QByteArray> streamData(qint64 object, qint64 limit);

    const PdfByteSource& source() const { return source_; }
    bool readFailed() const { return source_.readFailed(); }

    // Sections followed along /Prev and /XRefStm.
    static constexpr int kMaxSections = 256;
    // Objects listed in all sections together; a file listing more is left unchecked.
    static constexpr qint64 kMaxEntries = 1024 * 1024;
    // A dictionary's text, and a cross-reference or object stream, raw or inflated.
    static constexpr qint64 kMaxObjectText = 4 * 1024 * 1024;
    static constexpr qint64 kMaxStreamBytes = 64LL * 1024 * 1024;
    // All inflated object streams together, and dictionary texts kept for another lookup.
    static constexpr qint64 kMaxInflatedTotal = 512LL * 1024 * 1024;
    static constexpr qint64 kMaxCacheBytes = 64LL * 1024 * 1024;
    // Dictionary bytes scanned in all, past which every lookup answers empty (and the tree
    // counts as unread): shared nodes that miss the cache cannot multiply the reading.
    static constexpr qint64 kMinScanBudget = 256LL * 1024 * 1024;
    bool gaveUp() const { return scanned_ > scanBudget_; }
    // Kids told at once, the bytes of each one at an offset, and of an object stream.
    static constexpr int kPrefetchBatch = 64;
    // The pages past the first whose objects an engine reads as it opens a file.
    static constexpr int kPrefetchNearPages = 3;
    static constexpr qint64 kPrefetchNodeBytes = 4096;
    // An engine reads an object in reads of this many bytes from its start: a span told
    // for it covers the first, which may pass the object's end (and a block's).
    static constexpr qint64 kEngineReadBytes = 512;
    static constexpr qint64 kMaxPrefetchStream = 1024 * 1024;
    static constexpr int kPrefetchPageObjects = 64;
    static constexpr int kPrefetchPageLevels = 5;
    static constexpr qint64 kPrefetchPageBytes = 8 * 1024 * 1024;

private:
    struct Entry {
        qint64 at = 0;     // offset, or the object stream's number
        qint64 index = 0;  // place inside the object stream
        int type = 0;      // 0 free, 1 at an offset, 2 inside an object stream
    };

    // One section at `offset`: its entries added under the newer ones, its trailer answered.
    std::optional<QByteArray> readSection(qint64 offset);
    std::optional<QByteArray> readTable(qint64 position);
    std::optional<QByteArray> readXrefStream(qint64 position);
    void addEntry(qint64 object, const Entry& entry);

    // The dictionary text starting at `position` ("<<"), or empty when it does not close
    // within kMaxObjectText.
    QByteArray dictTextAt(qint64 position) const;
    // Where the body of the object whose header starts at `offset` begins, or -1.
    qint64 bodyOf(qint64 offset) const;
    // The data of the stream whose dictionary `dict` ends at `dictEnd`, undecoded; none past
    // the limits or the file.
    std::optional<QByteArray> rawStream(const QByteArray& dict, qint64 dictEnd);
    // The data decoded by its filters (PdfStreamFilters), within the inflated budget.
    std::optional<QByteArray> decodedStream(const QByteArray& dict, qint64 dictEnd);
    std::optional<QByteArray> decodedData(const QByteArray& raw, const QByteArray& dict, qint64 limit);
    std::optional<qint64> streamLength(const QByteArray& dict);
    QByteArray objectInStream(qint64 stream, qint64 object);
    std::optional<qint64> directInt(qint64 object);
    void keep(qint64 object, const QByteArray& text);
    // A dictionary's or an array's text, for its references; empty for anything else.
    QByteArray referringText(qint64 object);
    // Tells the spans of `kids` from `from` on that were not told before, a batch of them
    // (at most `most`).
    void prefetchKids(const std::vector<qint64>& kids, std::size_t from, QSet<qint64>& told, std::size_t most);
    void prefetchAhead(bool batch);
    // The span, at least the engine's first read of the object long.
    std::optional<PdfByteSpan> engineReadOf(std::optional<PdfByteSpan> span) const;
    // Walks on until `wanted` pages are known or the tree ends.
    bool walkTree(std::size_t wanted);
    QByteArray walkDict(qint64 object);

    qint64 skipSpace(qint64 i, qint64 limit) const;
    // Decimal digits at `i`: their value and the position after them.
    std::optional<std::pair<qint64, qint64>> integerAt(qint64 i) const;

    PdfByteSource source_;
    Prefetch prefetch_;
    bool firstPageEarly_ = false;
    QHash<qint64, Entry> entries_;
    // Every offset the sections name, sorted, with the file's end: where objects end.
    std::vector<qint64> offsets_;
    std::vector<qint64> pages_;
    QSet<qint64> treeObjects_; // the walk's nodes and pages: never a page's own object
    std::optional<qint64> root_;
    struct TreeWalk;
    std::unique_ptr<TreeWalk> walk_;
    bool walkEnded_ = false;
    bool walkDamaged_ = false;
    bool encrypted_ = false;
    QHash<qint64, QByteArray> cache_;
    qint64 cacheBytes_ = 0;
    QHash<qint64, QHash<qint64, QByteArray>> streams_;
    QHash<qint64, bool> streamFailed_;
    qint64 inflated_ = 0;
    mutable qint64 scanned_ = 0;
    qint64 scanBudget_ = 0;
};

} // namespace detail
