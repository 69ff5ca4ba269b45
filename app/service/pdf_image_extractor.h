#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace detail {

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

    PdfImageExtractor(QByteArray bytes, QString password);

    const QByteArray& bytes() const { return bytes_; }

    // ---- Objects ----

    void scanForObjects(const Progress& progress = {});
    // Object number -> offset of its header's first digit, in the order numbers were met.
    const std::vector<qint64>& objectNumbers() const { return order_; }
    std::optional<qint64> offsetOf(qint64 object) const;

    // The object's dictionary text ("<<" through its matching ">>"), or empty.
    QByteArray readObjDict(qint64 object);
    // The object's stream data, decrypted when the file is; none without one. Plain data is
    // a view into the file's bytes, valid while the extractor lives.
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

    // Largest inflated object stream, and all inflated data of one file together.
    static constexpr qint64 kMaxInflatedStream = 64LL * 1024 * 1024;
    static constexpr qint64 kMaxInflatedTotal = 512LL * 1024 * 1024;

private:
    enum class Cipher { none, rc4, aes128, aes256 };

    // Where the walk of the object at `offset` must stop: the next object header or the end.
    qint64 limitAfter(qint64 offset) const;
    qint64 find(const QByteArray& needle, qint64 from, qint64 limit) const;
    qint64 afterObjKeyword(qint64 offset, qint64 limit) const;
    QByteArray objectKey(qint64 object, Cipher cipher) const;
    QByteArray decryptWith(Cipher cipher, qint64 object, const QByteArray& data) const;
    std::optional<QByteArray> trailerDict();
    static std::optional<QByteArray> stringVal(const QByteArray& dict, const QByteArray& key);
    std::optional<Cipher> cipherOf(const QByteArray& encrypt, const QByteArray& filterKey) const;
    std::optional<QByteArray> tryAes256(const QByteArray& encrypt, int revision) const;
    bool streamIsEncrypted(qint64 object, const QByteArray& dict) const;

    QByteArray bytes_;
    QString password_;
    QHash<qint64, qint64> offsets_;
    std::vector<qint64> order_;
    std::vector<qint64> headers_;   // every header found, by position
    std::vector<qint64> endstreams_; // every "endstream", by position
    QHash<qint64, QByteArray> dictCache_;
    QHash<qint64, QByteArray> objStmObjects_;
    qint64 inflated_ = 0;

    bool encrypted_ = false;
    bool unreadable_ = false;
    std::optional<QByteArray> encryptionKey_;
    Cipher streamCipher_ = Cipher::none;
    Cipher stringCipher_ = Cipher::none;
    qint64 encryptObject_ = -1;
    bool encryptMetadata_ = true;
};

} // namespace detail
