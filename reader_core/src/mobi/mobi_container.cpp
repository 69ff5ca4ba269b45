/*
 * Opens a book's record database, picks the header that governs the text, and serves text and
 * resources from it. Opening checks the record ranges and prepares the Huffman decoder when the
 * compression needs one, so later reads can rely on both. Text flows from a stored record through
 * trailing-data removal and decompression into a small cache, and raw() joins such records into
 * byte ranges. Text records are counted from the effective header, but resources from the start
 * position given by the file's first header. After closing, record, text record and resource reads
 * throw StateError.
 */
#include "reader_core/src/mobi/mobi_container.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/mobi/mobi_compression.h"

#include <zlib.h>

namespace {
constexpr size_t kCacheLimit = 8;
// Embedded fonts are small; a larger inflated stream is a hostile book.
constexpr qint64 kFontInflateLimit = 64 * 1024 * 1024;

// Inflates through a fixed chunk buffer because the final size is not taken from the book. The
// z_stream has no destructor, so inflateEnd must run before each throw in the loop.
QByteArray inflateFont(const QByteArray& data)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        throw FormatError(QStringLiteral("Invalid MOBI font data"));
    QByteArray out;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    char chunk[16384];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        rc = inflate(&stream, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&stream);
            throw FormatError(QStringLiteral("Invalid MOBI font data"));
        }
        const qint64 produced = qint64(sizeof chunk) - stream.avail_out;
        // Checked before appending, so the output never grows past the limit.
        if (out.size() + produced > kFontInflateLimit) {
            inflateEnd(&stream);
            throw FormatError(QStringLiteral("MOBI font exceeds size limit"));
        }
        out.append(chunk, produced);
        // The input is used up without an end marker and nothing more came out, so the stream is
        // cut short.
        if (rc == Z_OK && produced == 0 && stream.avail_in == 0) {
            inflateEnd(&stream);
            throw FormatError(QStringLiteral("Invalid MOBI font data"));
        }
    }
    inflateEnd(&stream);
    return out;
}
}

QString mobiBase32(quint64 value)
{
    return QString::number(value, 32);
}

std::unique_ptr<MobiContainer> MobiContainer::open(const QString& path)
{
    std::unique_ptr<MobiContainer> container(new MobiContainer(PalmDatabase::open(path)));
    try {
        auto& db = container->database_;
        const bool palmDoc = db.type() == QLatin1String("TEXtREAd");
        MobiHeader first(db.record(0), palmDoc);
        // Taken from the first header even for a combo book, and before that header may be moved
        // from below.
        container->resourceStart_ = first.resourceStart();
        const auto boundary = first.number(121);
        // The value 0xFFFFFFFF means there is no KF8 part. With a boundary of 300, record 300
        // becomes the effective header and text record 0 is database record 301.
        if ((first.palmDoc() || first.version() < 8) && boundary && *boundary < 0xFFFFFFFF) {
            if (qint64(*boundary) >= db.recordCount())
                throw FormatError(QStringLiteral("Missing MOBI text records"));
            MobiHeader kf8(db.record(int(*boundary)));
            if (kf8.version() < 8)
                throw FormatError(QStringLiteral("MOBI combo boundary is not KF8"));
            container->recordBase_ = int(*boundary);
            container->header_.emplace(std::move(kf8));
        } else {
            container->header_.emplace(std::move(first));
        }
        const MobiHeader& h = *container->header_;
        // Record 0 relative to the base is the header and text occupies 1 to the count, so 10 text
        // records need at least 11 records from the base on.
        if (qint64(container->recordBase_) + h.textRecordCount() >= db.recordCount())
            throw FormatError(QStringLiteral("Missing MOBI text records"));
        const quint32 compression = h.compression();
        if (compression != 1 && compression != 2 && compression != 17480)
            throw UnsupportedError(QStringLiteral("Unsupported MOBI compression: ") + QString::number(compression));
        if (compression == 17480) {
            // The header gives this position relative to its own part of the file, hence the added
            // base.
            const qint64 firstHuff = qint64(container->recordBase_) + h.field(112);
            const qint64 count = h.field(116);
            // At least two records are needed: the HUFF table and one CDIC dictionary.
            if (count < 2 || firstHuff + count > db.recordCount())
                throw FormatError(QStringLiteral("Invalid HUFF/CDIC record range"));
            QList<QByteArray> records;
            for (qint64 i = 0; i < count; ++i)
                records.append(db.record(int(firstHuff + i)));
            container->huffDecoder_ = std::make_unique<MobiHuffDecoder>(std::move(records));
        }
    } catch (...) {
        container->database_.close();
        throw;
    }
    return container;
}

MobiContainer::~MobiContainer()
{
    close();
}

void MobiContainer::requireOpen() const
{
    if (closed_)
        throw StateError(QStringLiteral("MOBI container is closed"));
}

// The index is relative to the effective header, so 0 is that header in a combo book too.
QByteArray MobiContainer::record(int index) const
{
    requireOpen();
    if (index < 0 || qint64(recordBase_) + index >= database_.recordCount())
        throw RangeError(QStringLiteral("Invalid record index: %1").arg(index));
    return database_.record(recordBase_ + index);
}

// Keeps the most recently used records at the back of the cache. A hit is moved there, and a miss
// is decoded and appended, after which the front entry is dropped once there are more than
// kCacheLimit.
QByteArray MobiContainer::textRecord(int number)
{
    requireOpen();
    if (number < 0 || number >= textRecordCount())
        throw RangeError(QStringLiteral("Invalid text record: %1").arg(number));
    for (auto it = recordCache_.begin(); it != recordCache_.end(); ++it) {
        if (it->first == number) {
            auto entry = std::move(*it);
            recordCache_.erase(it);
            recordCache_.push_back(std::move(entry));
            return recordCache_.back().second;
        }
    }
    const QByteArray stored = record(number + 1);
    // This is a view into stored, which must therefore stay alive until decoding is done.
    const QByteArrayView text = removeMobiTrailingData(stored, header_->trailingFlags());
    QByteArray result;
    switch (header_->compression()) {
    case 1:
        result = text.toByteArray();
        break;
    case 2:
        result = decompressPalmDoc(text);
        break;
    case 17480:
        if (!huffDecoder_)
            throw StateError(QStringLiteral("MOBI decompressor was not initialized"));
        result = huffDecoder_->decode(text);
        break;
    default:
        throw StateError(QStringLiteral("MOBI decompressor was not initialized"));
    }
    recordCache_.emplace_back(number, result);
    while (recordCache_.size() > kCacheLimit)
        recordCache_.erase(recordCache_.begin());
    return result;
}

// Returns the half-open range from start to end of the decompressed text. textOffsets_ holds the
// running start of each record measured so far and grows only as far as end requires, since a
// record's size is known only after decoding. With 4096-byte records, raw(4000, 5000) takes 96
// bytes from record 0 and 904 from record 1.
QByteArray MobiContainer::raw(qint64 start, qint64 end)
{
    if (start < 0 || end < start)
        throw RangeError(QStringLiteral("Invalid MOBI text range"));
    const int n = textRecordCount();
    // The list has one more entry than measured records, so it stops growing at n + 1 entries.
    while (textOffsets_.size() <= n && textOffsets_.last() < end) {
        const QByteArray bytes = textRecord(int(textOffsets_.size() - 1));
        textOffsets_.append(textOffsets_.last() + bytes.size());
    }
    if (textOffsets_.last() < end)
        throw FormatError(QStringLiteral("MOBI text offset exceeds decompressed data"));
    QByteArray out;
    if (start == end)
        return out;
    out.reserve(end - start);
    for (qsizetype k = 0; k + 1 < textOffsets_.size(); ++k) {
        const qint64 begin = textOffsets_.at(k);
        const qint64 finish = textOffsets_.at(k + 1);
        if (begin >= end)
            break;
        if (finish <= start)
            continue;
        // A record measured earlier may have left the cache, in which case it is decoded again
        // here.
        const QByteArray bytes = textRecord(int(k));
        const qint64 from = std::clamp<qint64>(start - begin, 0, bytes.size());
        const qint64 to = std::clamp<qint64>(end - begin, 0, bytes.size());
        out.append(bytes.constData() + from, to - from);
    }
    return out;
}

// Takes a zero-based number and unwraps fonts, audio and video; other data is returned as stored.
QByteArray MobiContainer::resource(qint64 number) const
{
    requireOpen();
    const qint64 index = resourceStart_ + number;
    if (number < 0 || index >= database_.recordCount())
        throw RangeError(QStringLiteral("Invalid resource number: %1").arg(number));
    const QByteArray bytes = database_.record(int(index));
    // Four A0 bytes mark a removed image. Embed links count from one in base 32, so number 31 is
    // reported as kindle:embed:10.
    if (bytes.size() == 4 && bytes == QByteArray("\xA0\xA0\xA0\xA0", 4))
        throw FormatError(QStringLiteral("Kindle image resource was removed"),
                          QStringLiteral("kindle:embed:") + mobiBase32(quint64(number) + 1));
    // Too short for a signature, and magic() would throw on it.
    if (bytes.size() < 4)
        return bytes;
    const MobiBytes view(bytes);
    const QString magic = view.magic();
    if (magic == QLatin1String("FONT")) {
        const quint32 flags = view.uint32(8);
        const quint32 dataOffset = view.uint32(12);
        // sliced() requires an offset within the data, so a bad one has to be turned into a
        // FormatError first.
        view.require(dataOffset, 0);
        QByteArray data = bytes.sliced(dataOffset);
        if (flags & 2) {
            const QByteArrayView key = view.slice(view.uint32(20), view.uint32(16));
            if (key.isEmpty())
                throw FormatError(QStringLiteral("Empty MOBI font obfuscation key"));
            // Only the start of the data is XORed with the repeating key: 1024 bytes for a 16-byte
            // key, otherwise 1040, or less if the font is shorter.
            const qsizetype span = std::min<qsizetype>(key.size() == 16 ? 1024 : 1040, data.size());
            char* out = data.data();
            for (qsizetype i = 0; i < span; ++i)
                out[i] = char(out[i] ^ key[i % key.size()]);
        }
        // Inflating must come after the XOR, which covers the compressed bytes.
        if (flags & 1)
            return inflateFont(data);
        return data;
    }
    if (magic == QLatin1String("VIDE") || magic == QLatin1String("AUDI")) {
        view.require(12, 0);
        return bytes.sliced(12);
    }
    return bytes;
}

QList<int> MobiContainer::cachedTextRecords() const
{
    QList<int> numbers;
    for (const auto& entry : recordCache_)
        numbers.append(entry.first);
    return numbers;
}

// May be called repeatedly; the destructor calls it again after an explicit close.
void MobiContainer::close()
{
    if (closed_)
        return;
    closed_ = true;
    recordCache_.clear();
    database_.close();
}
