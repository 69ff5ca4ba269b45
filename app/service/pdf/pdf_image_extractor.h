#pragma once

#include "app/service/extracted_image.h"
#include "app/service/pdf/pdf_byte_source.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <stdexcept>
#include <optional>
#include <vector>

namespace detail {

// A page tree that lists a node inside itself, or needs more visits than the file's objects
// allow: the shape that makes a PDF engine walk forever.
class PdfPageTreeDamaged : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Just enough of a PDF reader to find the images of a file: objects are found by scanning
// for their headers (the cross-reference table is never trusted), dictionaries are kept as
// their text and values are looked up in it. Malformed input never throws: lookups answer
// none or empty text and callers skip what they cannot read. Work is linear in the file:
// a dictionary or stream search never runs past the next object header, and inflated data
// is capped.
//
// Encrypted files are read through the standard security handler: RC4 and AES-128 (crypt
// filters) with revisions 2 to 4, AES-256 with revisions 5 and 6, with the user or the
// owner password. Streams come back decrypted; strings are decrypted by `decryptString`.
class PdfImageExtractor {
public:
    // Called with a percentage and the total (100).
    using Progress = std::function<void(int progress, int total)>;
    // Takes each image as it is found. What it throws ends the extraction.
    using Sink = std::function<void(ExtractedImage image)>;

    PdfImageExtractor(QByteArray bytes, QString password);
    // A file read through a window: memory does not grow with the file's size.
    PdfImageExtractor(PdfByteSource source, QString password);

    const PdfByteSource& source() const { return source_; }
    // Whether the file gave fewer bytes than it had when opened (cut short meanwhile).
    bool readFailed() const { return source_.readFailed(); }

    // ---- Objects ----

    void scanForObjects(const Progress& progress = {});
    // Object number -> offset of its header's first digit, in the order numbers were met.
    const std::vector<qint64>& objectNumbers() const { return order_; }
    std::optional<qint64> offsetOf(qint64 object) const;

    // The object's dictionary text ("<<" through its matching ">>"), or empty.
    QByteArray readObjDict(qint64 object);
    // The object's stream data, decrypted when the file is; none without one or over
    // kMaxImageBytes. Plain data of a held buffer is a view into it, valid while the
    // extractor lives; of a file, a copy.
    std::optional<QByteArray> readObjStream(qint64 object);
    std::optional<qint64> readIntObj(qint64 object);
    // Objects held in object streams: their whole text.
    void parseObjStreams(const Progress& progress = {});
    const QHash<qint64, QByteArray>& objStmObjects() const { return objStmObjects_; }

    qint64 findEndStream(qint64 start) const;
    bool matchBytes(qint64 position, const QByteArray& expected) const;
    std::optional<qint64> parseInt(qint64 start, qint64 end) const;
    qint64 skipPdfString(qint64 position) const;

    // ---- Dictionary text ----

    static std::optional<QByteArray> dictVal(const QByteArray& dict, const QByteArray& key);
    static QByteArray readBracket(const QByteArray& text, qsizetype start, char open, char close);
    static QByteArray readDictBracket(const QByteArray& text, qsizetype start);
    static std::optional<qint64> resolveRef(const std::optional<QByteArray>& value);
    // The value of `key` read as a whole integer (none for references and other values).
    static std::optional<qint64> intVal(const QByteArray& dict, const QByteArray& key);
    static std::optional<QByteArray> parsePdfStringLiteral(const QByteArray& text);
    static std::optional<QByteArray> parsePdfHexString(const QByteArray& text);
    // The value of `key` at the dictionary's own level, not inside a nested one.
    static std::optional<QByteArray> topLevelVal(const QByteArray& dict, const QByteArray& key);
    // "/Type /<type>" anywhere in the text; with `boundary` the name must end there.
    static bool hasType(const QByteArray& dict, const QByteArray& type, bool boundary = false);
    // "<key> /<name>" anywhere in the text, as `hasType` for another key ("/Subtype").
    static bool hasName(const QByteArray& dict, const QByteArray& key, const QByteArray& name, bool boundary);
    // An integer value at the dictionary's own level.
    static std::optional<qint64> topLevelInt(const QByteArray& dict, const QByteArray& key);
    // zlib data inflated to at most `limit` bytes; none when it is broken or larger.
    static std::optional<QByteArray> inflate(const QByteArray& data, qint64 limit);

    // ---- Security ----

    void tryDecryptPdf();
    bool encrypted() const { return encrypted_; }
    const std::optional<QByteArray>& encryptionKey() const { return encryptionKey_; }
    // Whether the file declares encryption that no handler here could open (another
    // handler, a refused password, missing check values): its streams are unreadable.
    bool unreadableEncryption() const { return unreadable_; }
    // A string found in `object`'s dictionary, decrypted as the file's string filter says;
    // strings of objects inside object streams are already plain.
    QByteArray decryptString(qint64 object, const QByteArray& bytes) const;

    std::optional<qint64> findTrailerEncryptRef();
    void tryDecryptWithObj(qint64 object);
    static std::optional<QByteArray> parseHexString(const QByteArray& dict, const QByteArray& key);
    std::optional<QByteArray> findFileId();
    static QByteArray padPassword(const QByteArray& password);
    static QByteArray computeEncryptionKey(const QByteArray& password, int revision, int lengthBits,
                                           const QByteArray& owner, qint32 permissions, const QByteArray& fileId,
                                           bool encryptMetadata);
    static std::optional<QByteArray> verifyUserPassword(const QByteArray& password, int revision, int lengthBits,
                                                        const QByteArray& owner, const QByteArray& user,
                                                        qint32 permissions, const QByteArray& fileId,
                                                        bool encryptMetadata);
    static std::optional<QByteArray> verifyOwnerPassword(const QByteArray& password, int revision, int lengthBits,
                                                         const QByteArray& owner, const QByteArray& user,
                                                         qint32 permissions, const QByteArray& fileId,
                                                         bool encryptMetadata);
    QByteArray decryptStream(qint64 object, const QByteArray& data) const;
    static QByteArray rc4(const QByteArray& key, const QByteArray& data);

    // ---- Images ----

    // The images of the file in the order a comic takes them: by page, else every image
    // object over 10000 bytes, else JPEG data found in the raw bytes over 50000 bytes.
    // Runs every stage from the object scan on. Images passed through from the file may be
    // views into its bytes: keep the extractor while they are used.
    std::vector<ExtractedImage> extract(const Progress& progress = {});
    // The same images handed to `sink` one by one, a page's before the next page is read, so
    // memory holds the file and one page; answers how many were given.
    qsizetype extract(const Sink& sink, const Progress& progress = {});

    // One image object as the bytes of a JPEG or PNG file; none when it cannot be used.
    std::optional<ExtractedImage> extractImageFromObj(qint64 object);
    static bool isJpeg4Component(const QByteArray& jpeg);
    bool isCmykColorSpace(const QByteArray& dict);
    static ExtractedImage decodeCmykJpeg(const QByteArray& jpeg);
    static void cmykToRgb(uchar* rgba, qsizetype position, double c, double m, double y, double k);
    std::optional<ExtractedImage> handleFlateImage(qint64 object, const QByteArray& dict, const QByteArray& data);
    static QByteArray applyInversePrediction(const QByteArray& data, const QByteArray& parms,
                                             const QByteArray& dict);
    static QByteArray pngPredictor(const QByteArray& data, qint64 rowLength, qint64 bytesPerPixel);
    // With 16-bit components the differences are of whole big-endian samples.
    static QByteArray tiffPredictor(const QByteArray& data, qint64 rowLength, qint64 bytesPerPixel,
                                    qint64 bits = 8);
    std::optional<ExtractedImage> buildImageFromRaw(qint64 object, const QByteArray& dict, const QByteArray& samples);
    // RGBA pixels of 8- or 16-bit samples; none when there are too few.
    static std::optional<QByteArray> toRgba(const QByteArray& samples, qint64 width, qint64 height,
                                            int components, int bits = 8);
    std::optional<ExtractedImage> buildIndexedImage(qint64 object, const QByteArray& colorSpace,
                                                    const QByteArray& samples, qint64 width, qint64 height,
                                                    int bits);
    static std::optional<ExtractedImage> buildPngFromIndexed(const QByteArray& samples, qint64 width,
                                                             qint64 height, int bits, const QByteArray& palette,
                                                             int count, qint64 rowLength);
    static QByteArray writePngChunk(const char* type, const QByteArray& data);
    static quint32 crc32(const char* data, qsizetype length);
    // "<name>\s+(\d+)", first match anywhere in the text.
    static std::optional<qint64> numberAfter(const QByteArray& text, const QByteArray& name);
    // "(?:<name>|<name>...)\s+(\d+)", first match anywhere in the text.
    static std::optional<qint64> numberAfterAny(const QByteArray& text, const std::vector<QByteArray>& names);
    // The object numbers of "(\d+)\s+\d+\s+R" in text order; with `closingBracket` only
    // those followed by "\s*]".
    static std::vector<qint64> references(const QByteArray& text, bool closingBracket = false);
    // A value that may be a reference, replaced by the text it names when there is one.
    QByteArray resolveValue(const QByteArray& value);

    // ---- Discovery ----

    // Both throw std::runtime_error when the page tree cannot be read: no catalog or page
    // tree; PdfPageTreeDamaged for a node that is its own ancestor, or more visits than a
    // tree of this file's objects needs without heavy sharing (shared nodes are walked
    // once per path).
    std::vector<ExtractedImage> extractByPageOrder();
    // The pages in reading order, from the catalog's page tree; throws as above.
    std::vector<qint64> pageOrder();
    std::vector<qint64> collectPages(qint64 node);
    // The walk behind collectPages over the dictionaries `dictOf` answers, with at most
    // `maxVisits` nodes entered; throws PdfPageTreeDamaged as collectPages does.
    static std::vector<qint64> walkPageTree(qint64 node, qint64 maxVisits,
                                            const std::function<QByteArray(qint64)>& dictOf);
    // The same walk taken in steps: each run goes on from where the last stopped, until
    // `pages` holds `wanted` pages or the tree is done, and throws as walkPageTree does.
    // An engine that is asked for page n walks the tree in this order up to page n, so the
    // walk up to it has met every node that engine meets.
    class PageTreeWalk {
    public:
        PageTreeWalk(qint64 node, qint64 maxVisits) : root_(node), maxVisits_(maxVisits) {}
        void run(const std::function<QByteArray(qint64)>& dictOf, std::size_t wanted);
        bool done() const { return started_ && path_.empty(); }
        const std::vector<qint64>& pages() const { return pages_; }

    private:
        void enter(qint64 node, const std::function<QByteArray(qint64)>& dictOf);
        struct Frame {
            qint64 node;
            std::vector<qint64> kids;
            std::size_t next = 0;
        };
        qint64 root_;
        qint64 maxVisits_;
        qint64 visits_ = 0;
        bool started_ = false;
        std::vector<qint64> pages_;
        std::vector<Frame> path_;
        QSet<qint64> onPath_;
    };
    // Levels of page tree nodes above the pages that collectPages accepts.
    static constexpr int kMaxPageTreeDepth = 256;
    std::vector<ExtractedImage> extractImagesFromPage(qint64 page, QSet<qint64>& taken,
                                                      const QSet<qint64>& previous);
    std::vector<ExtractedImage> extractImagesFromForm(qint64 form, QSet<qint64>& taken,
                                                      const QSet<qint64>& previous);
    std::optional<QByteArray> resolveDict(const QByteArray& dict, const QByteArray& key);
    std::vector<ExtractedImage> extractAllImageObjects();
    qsizetype extractAllImageObjects(const Sink& sink);
    std::vector<ExtractedImage> scanForJpegImages() const;
    qsizetype scanForJpegImages(const Sink& sink) const;

    // Largest decoded image (RGBA bytes or samples), as in the reader's image pipeline; also
    // the largest stream read.
    static constexpr qint64 kMaxImageBytes = 256LL * 1024 * 1024;

    // Largest inflated object stream, and all inflated data of one file together.
    static constexpr qint64 kMaxInflatedStream = 64LL * 1024 * 1024;
    static constexpr qint64 kMaxInflatedTotal = 512LL * 1024 * 1024;
    // Dictionary texts kept for another lookup, all together.
    static constexpr qint64 kMaxDictCacheBytes = 64LL * 1024 * 1024;

private:
    enum class Cipher { none, rc4, aes128, aes256 };

    // Inflates image data within `limit` and the file's total budget.
    std::optional<QByteArray> inflateImageData(const QByteArray& data, qint64 limit);
    std::vector<ExtractedImage> imagesOfResources(const std::optional<QByteArray>& resources, bool followForms,
                                                  QSet<qint64>& taken, const QSet<qint64>& previous);

    // Where the walk of the object at `offset` must stop: the next object header or the end.
    qint64 limitAfter(qint64 offset) const;
    qint64 find(const QByteArray& needle, qint64 from, qint64 limit) const;
    qint64 afterObjKeyword(qint64 offset, qint64 limit) const;
    QByteArray objectKey(qint64 object, Cipher cipher) const;
    QByteArray decryptWith(Cipher cipher, qint64 object, const QByteArray& data) const;
    std::optional<QByteArray> trailerDict();
    std::optional<QByteArray> findTrailerDict();
    static std::optional<QByteArray> stringVal(const QByteArray& dict, const QByteArray& key);
    std::optional<Cipher> cipherOf(const QByteArray& encrypt, const QByteArray& filterKey) const;
    std::optional<QByteArray> tryAes256(const QByteArray& encrypt, int revision) const;
    bool streamIsEncrypted(qint64 object, const QByteArray& dict) const;

    // An owned copy of the bytes at [position, position + length).
    QByteArray copyOf(qint64 position, qint64 length) const;

    PdfByteSource source_;
    QString password_;
    QHash<qint64, qint64> offsets_;
    std::vector<qint64> order_;
    std::vector<qint64> headers_;   // every header found, by position
    std::vector<qint64> endstreams_; // every "endstream", by position
    QHash<qint64, QByteArray> dictCache_;
    qint64 dictCacheBytes_ = 0;
    QHash<qint64, QByteArray> objStmObjects_;
    qint64 inflated_ = 0;

    bool encrypted_ = false;
    bool unreadable_ = false;
    std::optional<QByteArray> encryptionKey_;
    Cipher streamCipher_ = Cipher::none;
    Cipher stringCipher_ = Cipher::none;
    qint64 encryptObject_ = -1;
    std::optional<std::optional<QByteArray>> trailer_;
    bool encryptMetadata_ = true;
};

} // namespace detail
